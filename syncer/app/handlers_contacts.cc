// Handlers of contacts and the address book, document versions, and single
// actions on threads, folders and workgroups.

#include "syncer/app/handler_table.h"
#include "syncer/app/handlers.h"

namespace syncer {

void ServeContactAndActionHandlers(HandlerTable* /*table*/) {}

}  // namespace syncer

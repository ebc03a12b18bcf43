// Edit handlers: messages and reactions, new threads and documents, thread
// membership, starring, deleting and read state.

#include "syncer/app/handler_table.h"
#include "syncer/app/handlers.h"

namespace syncer {

void ServeCollaborationHandlers(HandlerTable* /*table*/) {}

}  // namespace syncer

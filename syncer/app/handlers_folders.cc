// Edit handlers: folders and workgroups, memberships, settings, moves, link
// resolution, and the user and company records.

#include "syncer/app/handler_table.h"
#include "syncer/app/handlers.h"

namespace syncer {

void ServeFolderAndAccountHandlers(HandlerTable* /*table*/) {}

}  // namespace syncer

// Handlers that pass a request on to the servers in one call, and the CRM
// record handlers.

#include "syncer/app/handler_table.h"
#include "syncer/app/handlers.h"

namespace syncer {

void ServeServerCallHandlers(HandlerTable* /*table*/) {}

}  // namespace syncer

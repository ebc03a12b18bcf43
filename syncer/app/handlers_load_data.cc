// The view loader: LOAD_DATA, which fills the user interface's views from the
// local store.

#include "syncer/app/handler_table.h"
#include "syncer/app/handlers.h"

namespace syncer {

void ServeLoadDataHandlers(HandlerTable* /*table*/) {}

}  // namespace syncer

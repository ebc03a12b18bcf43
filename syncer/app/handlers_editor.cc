// Handlers of the document editor, read state, search, lookups and move
// targets.

#include "syncer/app/handler_table.h"
#include "syncer/app/handlers.h"

namespace syncer {

void ServeEditorHandlers(HandlerTable* /*table*/) {}

}  // namespace syncer

// Handlers of live apps: the frame page with its content-security policy,
// resource paths, the configuration report and feedback.

#include "syncer/app/handler_table.h"
#include "syncer/app/handlers.h"

namespace syncer {

void ServeElementHandlers(HandlerTable* /*table*/) {}

}  // namespace syncer

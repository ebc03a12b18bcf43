/*
 * Carries a request from its handler number to the handler method and back, and sets up what the
 * methods share. Call turns away two handlers by name, finds the row, checks the response string
 * and runs the row's function, whose outcome it reduces to true or false. The caller cannot tell
 * one failure from another; only some of them are logged.
 */
#include "syncer/app/handlers/handlers.h"

#include "handlers_enum.pb.h"
#include "syncer/app/handlers/handler_table.h"
#include "syncer/app/runtime/engine.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/app/runtime/object_loader.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/database.h"

namespace syncer {

namespace {

std::unique_ptr<Metrics> OwnMetricsWithout(Engine* engine) {
  return engine == nullptr ? std::make_unique<Metrics>() : nullptr;
}

bool NotImplemented(proto::handlers::Handler handler) {
  return handler == proto::handlers::LOG_EXPERIMENT ||
         handler == proto::handlers::GET_REPORT_LOOKUP_COLUMNS_FOR_SUBSCRIPTION;
}

}  // namespace

// Members are initialized in declaration order: own_metrics_ must stay declared before metrics_,
// which may point into it, and metrics_ before object_loader_, which receives it.
Handlers::Handlers(Database* database, Engine* engine)
    : database_(database),
      engine_(engine),
      user_id_(database->user_id()),
      own_metrics_(OwnMetricsWithout(engine)),
      metrics_(engine != nullptr ? engine->metrics()
                                      : own_metrics_.get()),
      object_loader_(std::make_unique<ObjectLoader>(engine, metrics_)) {}

// Defined here because deleting the ObjectLoader and Metrics members needs their full types, which
// the header only forward declares.
Handlers::~Handlers() = default;

void Handlers::Start() { object_loader_->Start(); }

void Handlers::Stop() { object_loader_->Stop(); }

bool Handlers::Call(proto::handlers::Handler handler,
                    const std::string& request,
                    std::string* serialized_response, Changes* changes) {
  if (NotImplemented(handler)) {
    LOG(ERROR) << "Handler not implemented: "
               << proto::handlers::Handler_Name(handler);
    return false;
  }
  const HandlerTable::Row* row = HandlerTable::Get().Find(handler);
  if (row == nullptr) return false;
  // A listed number needs a valid, empty response even when its row is not switched on; an
  // unlisted one has already returned.
  CHECK(serialized_response);
  CHECK(serialized_response->empty());
  if (row->run == nullptr) return false;

  switch (row->run(this, request, serialized_response, changes)) {
    case HandlerTable::Outcome::kDone:
      return true;
    case HandlerTable::Outcome::kUnparsable:
      // The bytes hold user content: only their length is logged.
      LOG(ERROR) << "Could not parse " << proto::handlers::Handler_Name(handler)
                 << " handler request: " << request.size() << " bytes";
      return false;
    case HandlerTable::Outcome::kTooLarge:
      LOG(ERROR) << "Could not serialize "
                 << proto::handlers::Handler_Name(handler)
                 << " handler response: too large";
      serialized_response->clear();
      return false;
    case HandlerTable::Outcome::kFailed:
      // The method returned false and its result decides; encoding was never reached, so the
      // response is still empty.
      return false;
  }
  return false;
}

}  // namespace syncer

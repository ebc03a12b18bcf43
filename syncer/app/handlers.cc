/*
 * Chooses the metrics that the handlers use, the engine's or their own, and passes Start and Stop
 * on to the object loader.
 */
#include "syncer/app/handlers.h"

#include "syncer/app/application.h"
#include "syncer/app/metrics.h"
#include "syncer/app/object_loader.h"
#include "syncer/core/database.h"

namespace syncer {

namespace {

std::unique_ptr<Metrics> OwnMetricsWithout(Application* application) {
  return application == nullptr ? std::make_unique<Metrics>() : nullptr;
}

}  // namespace

// The initializers run in the order of the header's fields: own_metrics_ before metrics_, and
// metrics_ before object_loader_. Each uses the one before it, so the fields must keep that order.
Handlers::Handlers(Database* database, Application* application)
    : database_(database),
      application_(application),
      user_id_(database->user_id()),
      own_metrics_(OwnMetricsWithout(application)),
      metrics_(application != nullptr ? application->metrics()
                                      : own_metrics_.get()),
      object_loader_(std::make_unique<ObjectLoader>(application, metrics_)) {}

Handlers::~Handlers() = default;

void Handlers::Start() { object_loader_->Start(); }

void Handlers::Stop() { object_loader_->Stop(); }

}  // namespace syncer

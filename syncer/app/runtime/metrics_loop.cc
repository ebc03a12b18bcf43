/*
 * A pass owns what it claimed until the upload succeeds or Revert hands it back, so each exit
 * after a successful claim takes one of those two paths.
 */
#include "syncer/app/runtime/metrics_loop.h"

#include "api.pb.h"
#include "syncer/app/api/api.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"

namespace syncer {

MetricsLoop::MetricsLoop(API* api, Metrics* metrics, const Clock* clock)
    : Loop(clock != nullptr ? clock : Clock::Monotonic()),
      api_(api),
      metrics_(metrics) {
  CHECK(api_ != nullptr && metrics_ != nullptr);
}

// The loop's thread calls this class's ExecuteUpdate, so it must end before the object does.
MetricsLoop::~MetricsLoop() { Stop(); }

std::string MetricsLoop::Name() { return "MetricsLoop"; }

void MetricsLoop::ExecuteUpdate() {
  proto::api::RecordMetricsRequest request;
  if (!metrics_->Claim(&request)) {
    ScheduleAgain(kIntervalSeconds);
    return;
  }
  // Claim emptied the collector, so returning without Revert would lose the events.
  if (Stopping()) {
    metrics_->Revert(request);
    return;
  }
  proto::api::GenericResponse response;
  if (api_->RecordMetrics(request, &response)) {
    ScheduleAgain(kIntervalSeconds);
    return;
  }
  metrics_->Revert(request);
  ScheduleAgain(kRetrySeconds);
}

}  // namespace syncer

// Uploads the metrics the engine collected.
//
// Every kIntervalSeconds a pass claims everything the collector holds and
// sends it; a failed upload (or a stop between the claim and the upload)
// puts the claimed events back, so that the next upload carries them with
// whatever was recorded meanwhile, and the next pass follows in
// kRetrySeconds.
//
// Thread contract: the pass runs on the loop's own thread; the API and the
// collector carry their own contracts.

#ifndef SYNCER_APP_RUNTIME_METRICS_LOOP_H_
#define SYNCER_APP_RUNTIME_METRICS_LOOP_H_

#include <string>

#include "syncer/app/runtime/loop.h"

namespace syncer {

class API;
class Metrics;

class MetricsLoop : public Loop {
 public:
  static constexpr double kIntervalSeconds = 10;
  static constexpr double kRetrySeconds = 20;

  // Neither pointer is owned; both must outlive the loop. `clock` may be
  // null for the monotonic clock.
  MetricsLoop(API* api, Metrics* metrics, const Clock* clock = nullptr);
  ~MetricsLoop() override;

 protected:
  void ExecuteUpdate() override;
  std::string Name() override;

 private:
  API* const api_;
  Metrics* const metrics_;
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_METRICS_LOOP_H_

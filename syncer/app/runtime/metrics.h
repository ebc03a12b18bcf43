// Collects the client's usage and performance events until the metrics loop
// uploads them.
//
// Any thread records; the metrics loop claims everything pending, sends it and
// reverts it when the upload fails. A thread may mark the events it records
// with the id of the user's navigation action in progress. While uploads keep
// failing the collector keeps at most kMaxPendingEvents events of each kind,
// dropping the oldest, and reports how many it dropped in the next claim.
// Reverted events are recorded again, behind those recorded since their
// claim.
//
// Thread contract: every operation is thread-safe. mu_ guards the pending
// events; nav_mu_ guards the navigation ids. The two are never held together.

#ifndef SYNCER_APP_RUNTIME_METRICS_H_
#define SYNCER_APP_RUNTIME_METRICS_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <thread>

#include "metrics.pb.h"
#include "syncer/core/base/mutex.h"

namespace proto::api {
class RecordMetricsRequest;
}  // namespace proto::api

namespace syncer {

class Clock;

// False when `name` holds a character other than a-z, A-Z, 0-9 and "_".
bool IsValidName(const std::string& name);

class Metrics {
 public:
  // Pending events of each kind beyond this drop the oldest.
  static constexpr size_t kMaxPendingEvents = 10000;
  // Added to a claim after drops, with the argument "count".
  static constexpr char kDroppedMetricName[] = "metrics_dropped";

  Metrics();
  // `wall_clock` stamps `client_usec`; not owned.
  explicit Metrics(const Clock* wall_clock);
  ~Metrics();

  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // Records a copy of `metric` with cleaned argument values, the recording
  // time and this thread's navigation id; an invalid name records nothing.
  void Record(const proto::metrics::Metric& metric);
  void Record(const std::string& name);
  // One argument per entry, in key order.
  void Record(const std::string& name,
              const std::map<std::string, std::string>& arguments);
  void Record(const proto::metrics::ClientperfMetric& metric);
  void Record(proto::clientperf::Metric metric, double time);

  // Moves everything pending into `request` (replacing its content). True
  // when it holds at least one event.
  bool Claim(proto::api::RecordMetricsRequest* request);
  // Records the events of a claimed request again.
  void Revert(const proto::api::RecordMetricsRequest& request);

  void SetNavActionId(const std::string& id);
  void ClearNavActionId();
  std::string GetNavActionId();

 private:
  // Validates `metric` and fills `copy` as it is kept; false, logging, for
  // an invalid name.
  bool Prepare(const proto::metrics::Metric& metric,
               proto::metrics::Metric* copy);
  // Drops the oldest events beyond the cap, counting them; mu_ held.
  void DropOldestLocked();
  // Takes nav_mu_.
  std::string NavActionIdOfThisThread();

  const Clock* const wall_clock_;

  Mutex mu_;
  std::deque<proto::metrics::Metric> metrics_;                 // guarded by mu_
  std::deque<proto::metrics::ClientperfMetric> clientperf_;   // guarded by mu_
  int64_t dropped_ = 0;                                        // guarded by mu_

  Mutex nav_mu_;
  std::map<std::thread::id, std::string> nav_action_ids_;  // guarded by nav_mu_
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_METRICS_H_

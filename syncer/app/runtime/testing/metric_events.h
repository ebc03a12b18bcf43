// Collects the events a metrics collector receives, for tests that look at
// or wait for them.
//
// Thread contract: one test thread; the collector may be fed from any.

#ifndef SYNCER_APP_RUNTIME_TESTING_METRIC_EVENTS_H_
#define SYNCER_APP_RUNTIME_TESTING_METRIC_EVENTS_H_

#include <string>
#include <vector>

#include "api.pb.h"
#include "metrics.pb.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/testing/wait_until.h"

namespace syncer::testing {

class MetricEvents {
 public:
  explicit MetricEvents(Metrics* metrics) : metrics_(metrics) {}

  // Every event named `name` so far.
  std::vector<proto::metrics::Metric> Named(const std::string& name) {
    Collect();
    std::vector<proto::metrics::Metric> named;
    for (const proto::metrics::Metric& metric : events_) {
      if (metric.name() == name) named.push_back(metric);
    }
    return named;
  }

  // Waits until `count` events named `name` arrived; false at the time-out.
  bool WaitFor(const std::string& name, size_t count = 1) {
    return PollUntil([&] { return Named(name).size() >= count; });
  }

  // The value of `argument` in `metric`; "<absent>" when it has none.
  static std::string Argument(const proto::metrics::Metric& metric,
                              const std::string& argument) {
    for (const auto& entry : metric.arguments()) {
      if (entry.name() == argument) return entry.value();
    }
    return "<absent>";
  }

  // The values of `argument` over the events named `name`, in order.
  std::vector<std::string> Arguments(const std::string& name,
                                     const std::string& argument) {
    std::vector<std::string> values;
    for (const proto::metrics::Metric& metric : Named(name)) {
      values.push_back(Argument(metric, argument));
    }
    return values;
  }

 private:
  void Collect() {
    proto::api::RecordMetricsRequest request;
    if (!metrics_->Claim(&request)) return;
    events_.insert(events_.end(), request.metrics().begin(),
                   request.metrics().end());
  }

  Metrics* const metrics_;
  std::vector<proto::metrics::Metric> events_;
};

}  // namespace syncer::testing

#endif  // SYNCER_APP_RUNTIME_TESTING_METRIC_EVENTS_H_

/*
 * Named events go through Prepare, which checks the name and builds a cleaned, stamped copy,
 * before they are queued under mu_; clientperf events are queued as they come. Claim empties both
 * queues into a request, and Revert feeds such a request back through Record, so a returned event
 * is treated like a new one. Navigation ids sit in a map keyed by thread, and Prepare reads the
 * entry of the thread that calls it.
 */
#include "syncer/app/runtime/metrics.h"

#include <re2/re2.h>

#include <utility>

#include "api.pb.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"

namespace syncer {
namespace {

constexpr char kNavActionIdArgument[] = "source_nav_action_id";

// Latin-1, so that every byte is a character of its own: in UTF-8 mode a
// byte that is not valid UTF-8 matches no class and would pass.
const RE2& BadMetricName() {
  // Built on first use and never destroyed, so the reference stays good while the program exits.
  static const RE2* const kBadMetricName =
      new RE2("[^a-zA-Z0-9_]", RE2::Latin1);
  return *kBadMetricName;
}

// Replaces every byte outside printable ASCII; true when any was replaced.
bool CleanValue(std::string* value) {
  bool changed = false;
  for (char& c : *value) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // Space (0x20) and ~ (0x7E) stay; tab, newline and 0x7F go. One underscore per byte keeps the
    // length, so a two-byte UTF-8 letter becomes two.
    if (byte < 0x20 || byte > 0x7E) {
      c = '_';
      changed = true;
    }
  }
  return changed;
}

}  // namespace

bool IsValidName(const std::string& name) {
  // One bad byte anywhere is a match; an empty name has none and passes.
  if (RE2::PartialMatch(name, BadMetricName())) {
    LOG(ERROR) << "Illegal character in metric name: " << name;
    return false;
  }
  return true;
}

Metrics::Metrics() : Metrics(Clock::Wall()) {}

Metrics::Metrics(const Clock* wall_clock) : wall_clock_(wall_clock) {}

Metrics::~Metrics() = default;

void Metrics::Record(const proto::metrics::Metric& metric) {
  proto::metrics::Metric copy;
  // Runs before mu_ is taken because it locks nav_mu_ for a moment.
  if (!Prepare(metric, &copy)) return;
  MutexLock lock(&mu_);
  metrics_.push_back(std::move(copy));
  DropOldestLocked();
}

bool Metrics::Prepare(const proto::metrics::Metric& metric,
                      proto::metrics::Metric* copy) {
  if (!IsValidName(metric.name())) {
    LOG(WARN) << "Ignoring invalid metric name " << metric.name();
    return false;
  }
  *copy = metric;
  bool has_nav_argument = false;
  for (auto& argument : *copy->mutable_arguments()) {
    if (argument.name() == kNavActionIdArgument) has_nav_argument = true;
    // mutable_value() would set the field, turning an absent value into an empty one.
    if (!argument.has_value()) continue;
    if (CleanValue(argument.mutable_value())) {
      LOG(WARN) << "Removed non-printable characters from metric "
                << copy->name() << " argument " << argument.name();
    }
  }
  copy->set_client_usec(wall_clock_->NowMicros());
  const std::string nav_action_id = NavActionIdOfThisThread();
  // An argument the caller supplied under this name wins, so the name is not added twice.
  if (!nav_action_id.empty() && !has_nav_argument) {
    auto* argument = copy->add_arguments();
    argument->set_name(kNavActionIdArgument);
    argument->set_value(nav_action_id);
  }
  return true;
}

void Metrics::DropOldestLocked() {
  while (metrics_.size() > kMaxPendingEvents) {
    metrics_.pop_front();
    ++dropped_;
  }
  while (clientperf_.size() > kMaxPendingEvents) {
    clientperf_.pop_front();
    ++dropped_;
  }
}

void Metrics::Record(const std::string& name) { Record(name, {}); }

void Metrics::Record(const std::string& name,
                     const std::map<std::string, std::string>& arguments) {
  proto::metrics::Metric metric;
  metric.set_name(name);
  for (const auto& [key, value] : arguments) {
    auto* argument = metric.add_arguments();
    argument->set_name(key);
    argument->set_value(value);
  }
  Record(metric);
}

void Metrics::Record(const proto::metrics::ClientperfMetric& metric) {
  // These events bypass Prepare: no name check, time stamp or navigation id.
  MutexLock lock(&mu_);
  clientperf_.push_back(metric);
  DropOldestLocked();
}

void Metrics::Record(proto::clientperf::Metric metric, double time) {
  proto::metrics::ClientperfMetric event;
  event.set_metric(metric);
  event.set_time(time);
  Record(event);
}

bool Metrics::Claim(proto::api::RecordMetricsRequest* request) {
  request->Clear();
  MutexLock lock(&mu_);
  for (auto& metric : metrics_) request->add_metrics()->Swap(&metric);
  for (auto& metric : clientperf_) {
    request->add_clientperf_metrics()->Swap(&metric);
  }
  metrics_.clear();
  clientperf_.clear();
  if (dropped_ > 0) {
    // Added straight to the request, since Record would lock mu_ again. One count covers both
    // kinds: 5 named and 3 clientperf drops give "8".
    auto* metric = request->add_metrics();
    metric->set_name(kDroppedMetricName);
    auto* argument = metric->add_arguments();
    argument->set_name("count");
    argument->set_value(std::to_string(dropped_));
    metric->set_client_usec(wall_clock_->NowMicros());
    // The count now lives in the request; Revert brings it back as an ordinary event.
    dropped_ = 0;
  }
  return request->metrics_size() > 0 || request->clientperf_metrics_size() > 0;
}

void Metrics::Revert(const proto::api::RecordMetricsRequest& request) {
  // Record stamps client_usec anew, so a returned event carries the time of the revert.
  for (const auto& metric : request.metrics()) Record(metric);
  for (const auto& metric : request.clientperf_metrics()) Record(metric);
}

void Metrics::SetNavActionId(const std::string& id) {
  MutexLock lock(&nav_mu_);
  // Clear the id before the thread ends: the library may give the same thread id to a later
  // thread.
  nav_action_ids_[std::this_thread::get_id()] = id;
}

void Metrics::ClearNavActionId() {
  MutexLock lock(&nav_mu_);
  nav_action_ids_.erase(std::this_thread::get_id());
}

std::string Metrics::GetNavActionId() { return NavActionIdOfThisThread(); }

std::string Metrics::NavActionIdOfThisThread() {
  MutexLock lock(&nav_mu_);
  auto it = nav_action_ids_.find(std::this_thread::get_id());
  return it == nav_action_ids_.end() ? std::string() : it->second;
}

}  // namespace syncer

// A ShellState for the watchers' tests: switches for the default account,
// windows, flags, users and hosts, and a record of the metrics.
//
// Thread contract: single-threaded.

#ifndef DESKTOP_MAC_DESKTOP_WATCHERS_TESTING_FAKE_SHELL_STATE_H_
#define DESKTOP_MAC_DESKTOP_WATCHERS_TESTING_FAKE_SHELL_STATE_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cocoa/Core/host.h"
#include "desktop/mac/Desktop/Watchers/shell_state.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"

namespace watchers_testing {

class FakeShellState : public ShellState {
 public:
  struct Metric {
    std::string name;
    MetricArgs args;
  };

  bool RecordProgramMetric(const std::string& name, const MetricArgs& args) override {
    if (!has_default_account) return false;
    metrics.push_back({name, args});
    return true;
  }
  void UploadProgramMetrics() override {
    if (has_default_account) ++uploads;
  }
  size_t BrowserWindowCount() const override { return window_count; }
  std::optional<std::string> MainBrowserWindowUserId() const override {
    return main_window_user_id;
  }
  bool GetRolloutState(const std::string& user_id,
                       proto::rollouts::RolloutState* state) override {
    auto it = flags.find(user_id);
    if (it == flags.end()) return false;
    *state = it->second;
    return true;
  }
  bool LoadUser(const std::string& user_id, syncer::User* user) override {
    auto it = users.find(user_id);
    if (it == users.end()) return false;
    *user = it->second;
    return true;
  }
  bool HostForUser(const std::string& user_id, Host* host) override {
    auto it = hosts.find(user_id);
    if (it == hosts.end()) return false;
    *host = it->second;
    return true;
  }

  // Metrics named `name`, in order.
  std::vector<MetricArgs> Recorded(const std::string& name) const {
    std::vector<MetricArgs> found;
    for (const Metric& metric : metrics) {
      if (metric.name == name) found.push_back(metric.args);
    }
    return found;
  }

  // Switches. An account has an engine owner when it has flags.
  bool has_default_account = true;
  size_t window_count = 0;
  std::optional<std::string> main_window_user_id;
  std::map<std::string, proto::rollouts::RolloutState> flags;
  std::map<std::string, syncer::User> users;
  std::map<std::string, Host> hosts;

  // Records.
  std::vector<Metric> metrics;
  int uploads = 0;
};

}  // namespace watchers_testing

#endif  // DESKTOP_MAC_DESKTOP_WATCHERS_TESTING_FAKE_SHELL_STATE_H_

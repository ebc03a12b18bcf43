// What the watchers read of the rest of the shell and record through it:
// the default account (metrics of the whole program go there), the main
// windows, the accounts' rollout flags, users and hosts. LiveShellState
// (live_shell_state.h) is the program's; tests use a fake.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_WATCHERS_SHELL_STATE_H_
#define DESKTOP_MAC_DESKTOP_WATCHERS_SHELL_STATE_H_

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class Host;

namespace proto::rollouts {
class RolloutState;
}  // namespace proto::rollouts

namespace syncer {
class User;
}  // namespace syncer

class ShellState {
 public:
  using MetricArgs = std::vector<std::pair<std::string, std::string>>;

  virtual ~ShellState() = default;

  // Records on the default account; false, with nothing recorded, when no
  // one is signed in.
  virtual bool RecordProgramMetric(const std::string& name, const MetricArgs& args) = 0;
  // The default account uploads its metrics now (nothing without one).
  virtual void UploadProgramMetrics() = 0;
  virtual size_t BrowserWindowCount() const = 0;
  // The user of the main window when it is a browser window; none otherwise.
  virtual std::optional<std::string> MainBrowserWindowUserId() const = 0;
  // False, `state` untouched, when `user_id` has no engine owner.
  virtual bool GetRolloutState(const std::string& user_id,
                               proto::rollouts::RolloutState* state) = 0;
  // The user's own record from its account's store; false when the account
  // has no store or the record cannot be read.
  virtual bool LoadUser(const std::string& user_id, syncer::User* user) = 0;
  // The host `user_id`'s account runs against; false without an engine
  // owner.
  virtual bool HostForUser(const std::string& user_id, Host* host) = 0;
};

#endif  // DESKTOP_MAC_DESKTOP_WATCHERS_SHELL_STATE_H_

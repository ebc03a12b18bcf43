// The program's ShellState: the running account container
// (Application::instance()) and the main windows (BrowserController).
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_WATCHERS_LIVE_SHELL_STATE_H_
#define DESKTOP_MAC_DESKTOP_WATCHERS_LIVE_SHELL_STATE_H_

#include "desktop/mac/Desktop/Watchers/shell_state.h"

class LiveShellState : public ShellState {
 public:
  bool RecordProgramMetric(const std::string& name, const MetricArgs& args) override;
  void UploadProgramMetrics() override;
  size_t BrowserWindowCount() const override;
  std::optional<std::string> MainBrowserWindowUserId() const override;
  bool GetRolloutState(const std::string& user_id,
                       proto::rollouts::RolloutState* state) override;
  bool LoadUser(const std::string& user_id, syncer::User* user) override;
  bool HostForUser(const std::string& user_id, Host* host) override;
};

#endif  // DESKTOP_MAC_DESKTOP_WATCHERS_LIVE_SHELL_STATE_H_

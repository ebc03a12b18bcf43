// The program's policy around the software-update framework: when to
// check, and when a downloaded update may be installed.
//
// Checks: a background check 2700 to 4499 s after the last periodic one
// (drawn from the shared random source), start-up and account checks, and
// the user's "Check for Updates…". Only a build with the production bundle
// identifier checks at all; "disable-update-checks" stops every check the
// user did not ask for. An update that cannot be installed here (no
// download, an information URL) is shown through the framework's own
// window, at most once an hour.
//
// A ready update installs silently when the user has been idle for more
// than 300 s. Otherwise it waits, retrying every 300 s; after 12 h of
// waiting the user is asked, with "Remind Me Later" only while some window
// is editing, and a dialog left unanswered for 540 s installs by itself.
//
// Thread contract: main thread only; the framework calls back there.

#ifndef DESKTOP_MAC_DESKTOP_WATCHERS_APP_UPDATER_H_
#define DESKTOP_MAC_DESKTOP_WATCHERS_APP_UPDATER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/main_loop.h"
#include "platform/software_updater.h"
#include "platform/weak_ptr.h"

namespace platform {
class Defaults;
}  // namespace platform

namespace syncer {
class Clock;
}  // namespace syncer

class AppUpdater;

class AppUpdaterDelegate {
 public:
  using MetricArgs = std::vector<std::pair<std::string, std::string>>;

  virtual ~AppUpdaterDelegate() = default;
  // An install without the user's consent is about to happen.
  virtual void AppUpdaterDidDoSilentInstall(AppUpdater* updater) = 0;
  virtual std::string AppUpdaterFeedUrlString(AppUpdater* updater) = 0;
  virtual void AppUpdaterRecordMetric(AppUpdater* updater, const std::string& name,
                                      const MetricArgs& args) = 0;
  // Whether the update dialog may offer to postpone.
  virtual void AppUpdaterCanUserPostponeUpdate(AppUpdater* updater,
                                               std::function<void(bool)> callback) = 0;
};

class AppUpdater : public platform::SoftwareUpdaterDelegate {
 public:
  static constexpr char kDisableUpdateChecksKey[] = "disable-update-checks";
  static constexpr uint32_t kScheduleJitterSeconds = 1800;
  static constexpr double kScheduleBaseSeconds = 3600 - 900;
  static constexpr double kIdleInstallSeconds = 300;
  static constexpr double kRetryInstallSeconds = 300;
  static constexpr double kPromptAfterSeconds = 43200;
  static constexpr double kDialogAbortSeconds = 540;
  static constexpr double kInformationUiIntervalSeconds = 3600;
  static constexpr double kInformationCheckDelaySeconds = 0.1;
  static constexpr double kSimulatedDialogDelaySeconds = 2;

  static constexpr char kCheckMetric[] = "auto_update_check";
  static constexpr char kModalMetric[] = "auto_update_modal";
  static constexpr char kCompleteMetric[] = "auto_update_complete";

  struct Services {
    platform::MainLoop* loop = nullptr;
    const syncer::Clock* clock = nullptr;  // monotonic
    platform::Defaults* defaults = nullptr;
    std::string bundle_identifier;
    std::string production_bundle_identifier;
    // "CFBundleShortVersionString".
    std::string current_version;
    // Makes the framework's updater.
    std::function<std::unique_ptr<platform::SoftwareUpdater>()> new_updater;
    // Seconds since the user's last input event.
    std::function<double()> idle_seconds;
    std::string user_agent;
  };

  // The program's services: the installed platform and desktop, the main
  // bundle and the build's production identifier; the idle time from
  // `idle_seconds`.
  static Services ProgramServices(std::function<double()> idle_seconds);

  // Everything in `services` must outlive the updater.
  AppUpdater(Services services, platform::WeakPtr<AppUpdaterDelegate> delegate);
  ~AppUpdater() override;

  AppUpdater(const AppUpdater&) = delete;
  AppUpdater& operator=(const AppUpdater&) = delete;

  void ScheduleAutoUpdate();
  // The user's check.
  void CheckForUpdates() { CheckForUpdates(true); }
  void CheckForUpdates(bool user_asked);
  void SimulateUpdateDialog();
  bool DisableChecks() const;

  // SoftwareUpdaterDelegate.
  std::string FeedUrlString() override;
  void DidFindValidUpdate(const platform::UpdateItem& item) override;
  void WillInstallUpdateOnQuit(const platform::UpdateItem& item,
                               std::shared_ptr<platform::UpdateInstallAction> install) override;

  // Null before the first check.
  platform::SoftwareUpdater* updater() const { return updater_.get(); }

  // The framework's window for information-only updates is process-wide.
  static void ResetInformationUiForTesting() { last_ui_shown_micros_.reset(); }

 private:
  void AutoUpdate();
  void UpdateReady(const platform::UpdateItem& item,
                   std::shared_ptr<platform::UpdateInstallAction> install);
  void InstallSilently(const std::string& version, double idle,
                       const std::shared_ptr<platform::UpdateInstallAction>& install);
  void Remember(const platform::UpdateItem& item,
                std::shared_ptr<platform::UpdateInstallAction> install);
  void RetryInstall();
  // `item` and `install` are none for the simulation.
  void ShowUpdateDialog(const std::optional<std::string>& version, bool can_postpone,
                        const std::optional<platform::UpdateItem>& item,
                        std::shared_ptr<platform::UpdateInstallAction> install);
  void UpdateModalDialogAbort();
  void RecordMetric(const std::string& name, const AppUpdaterDelegate::MetricArgs& args);
  double IdleSeconds() const;
  double SecondsSince(int64_t micros) const;

  Services services_;
  platform::WeakPtr<AppUpdaterDelegate> delegate_;
  std::unique_ptr<platform::SoftwareUpdater> updater_;
  std::optional<platform::UpdateItem> postponed_update_item_;
  std::shared_ptr<platform::UpdateInstallAction> postponed_update_invocation_;
  // When waiting for an idle user began; never cleared once set.
  std::optional<int64_t> non_idle_update_check_start_micros_;
  std::unique_ptr<platform::Timer> retry_install_monitor_timer_;
  std::unique_ptr<platform::Timer> auto_update_timer_;
  // Between asking whether the user may postpone and the dialog's end.
  bool prompting_ = false;
  static std::optional<int64_t> last_ui_shown_micros_;
  platform::WeakPtrFactory<AppUpdater> weak_factory_{this};
};

#endif  // DESKTOP_MAC_DESKTOP_WATCHERS_APP_UPDATER_H_

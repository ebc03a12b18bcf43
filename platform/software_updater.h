// The software-update framework: fetches the program's update feed, and
// reports a valid update it found and an update ready to install. Back ends
// decide how (see their own notes); the program's policy around it is its
// own.
//
// Thread contract: main thread only; delegate calls arrive on the main
// thread.

#ifndef PLATFORM_SOFTWARE_UPDATER_H_
#define PLATFORM_SOFTWARE_UPDATER_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

struct UpdateItem {
  std::string display_version;
  // Absent for an update that cannot be installed here.
  std::optional<std::string> file_url;
  std::optional<std::string> info_url;
};

// Installs a downloaded update at once and restarts the program.
class UpdateInstallAction {
 public:
  explicit UpdateInstallAction(std::function<void()> install)
      : install_(std::move(install)) {}
  void Perform() {
    if (install_) install_();
  }

 private:
  std::function<void()> install_;
};

class SoftwareUpdaterDelegate {
 public:
  virtual ~SoftwareUpdaterDelegate() = default;
  virtual std::string FeedUrlString() = 0;
  virtual void DidFindValidUpdate(const UpdateItem& /*item*/) {}
  // Installed when the program quits, or at once through `install`.
  virtual void WillInstallUpdateOnQuit(
      const UpdateItem& /*item*/, std::shared_ptr<UpdateInstallAction> /*install*/) {}
};

class SoftwareUpdater {
 public:
  virtual ~SoftwareUpdater() = default;

  virtual void SetAutomaticallyChecksForUpdates(bool on) = 0;
  virtual void SetAutomaticallyDownloadsUpdates(bool on) = 0;
  // Not owned.
  virtual void SetDelegate(SoftwareUpdaterDelegate* delegate) = 0;
  virtual void SetUserAgent(const std::string& user_agent) = 0;
  // The delegate's answer; empty without a delegate.
  virtual std::string FeedUrl() = 0;
  // No window unless the framework decides to show one.
  virtual void CheckForUpdatesInBackground() = 0;
  // Asked by the user: the framework shows its own windows.
  virtual void CheckForUpdates() = 0;
};

}  // namespace platform

#endif  // PLATFORM_SOFTWARE_UPDATER_H_

// Recording fakes of the desktop's services for the shell's unit tests:
// notifications, system services, the crash reporter and the software
// updater. Each records what it was asked and has switches for failures.
//
// Thread contract: single-threaded, except FakeCrashReporter::AddLogLine,
// which may be called from any thread (mu_ guards the lines).

#ifndef PLATFORM_FAKE_FAKE_SERVICES_H_
#define PLATFORM_FAKE_FAKE_SERVICES_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/crash_reporter.h"
#include "platform/software_updater.h"
#include "platform/system_services.h"
#include "platform/user_notifications.h"
#include "syncer/core/base/mutex.h"

namespace platform {

class FakeNotificationPresenter : public NotificationPresenter {
 public:
  bool Present(const UserNotification& notification) override;
  void Withdraw(const std::string& identifier) override;

  // What is on screen now, oldest first.
  const std::vector<UserNotification>& shown() const { return shown_; }
  const std::vector<std::string>& withdrawn() const { return withdrawn_; }
  void set_refuse(bool refuse) { refuse_ = refuse; }

 private:
  std::vector<UserNotification> shown_;
  std::vector<std::string> withdrawn_;
  bool refuse_ = false;
};

class FakePasteboard : public Pasteboard {
 public:
  void Clear() override {
    text_.reset();
    html_.reset();
  }
  void SetString(const std::string& text) override { text_ = text; }
  std::optional<std::string> GetString() override { return text_; }
  void SetContents(const std::optional<std::string>& text,
                   const std::optional<std::string>& html) override {
    text_ = text;
    html_ = html;
  }
  const std::optional<std::string>& html() const { return html_; }

 private:
  std::optional<std::string> text_;
  std::optional<std::string> html_;
};

class FakeSystemServices : public SystemServices {
 public:
  std::optional<std::string> DefaultApplicationForScheme(const std::string& scheme) override;
  bool RevealFile(const std::string& path) override;
  Pasteboard* general_pasteboard() override { return &pasteboard_; }
  // Answers with the launch result from the main loop, as a program that
  // ran and ended.
  void LaunchProcess(const std::vector<std::string>& argv,
                     std::function<void(bool succeeded)> ended) override;

  // The URLs that passed the filter.
  const std::vector<std::string>& opened_urls() const { return opened_urls_; }
  const std::vector<std::string>& revealed() const { return revealed_; }
  const std::vector<std::vector<std::string>>& launched() const { return launched_; }
  void set_open_url_result(bool result) { open_url_result_ = result; }
  void set_launch_result(bool result) { launch_result_ = result; }
  void SetDefaultApplication(const std::string& scheme, std::string application) {
    default_applications_[scheme] = std::move(application);
  }

 protected:
  bool OpenAllowedUrl(const std::string& url) override;

 private:
  std::vector<std::string> opened_urls_;
  std::vector<std::string> revealed_;
  std::vector<std::vector<std::string>> launched_;
  std::map<std::string, std::string> default_applications_;
  FakePasteboard pasteboard_;
  bool open_url_result_ = true;
  bool launch_result_ = true;
};

class FakeCrashReporter : public CrashReporter {
 public:
  void SetUserId(const std::string& user_id) override { user_id_ = user_id; }
  void SetCustomValue(const std::string& key, const std::string& value) override {
    values_[key] = value;
  }
  void AddLogLine(const std::string& line) override;
  bool DidCrashDuringPreviousExecution() const override { return previous_crashed_; }
  [[noreturn]] void Crash() override;

  const std::string& user_id() const { return user_id_; }
  const std::map<std::string, std::string>& values() const { return values_; }
  std::vector<std::string> lines() const;
  void set_previous_crashed(bool crashed) { previous_crashed_ = crashed; }

 private:
  std::string user_id_;
  std::map<std::string, std::string> values_;
  mutable syncer::Mutex mu_;
  std::vector<std::string> lines_;  // guarded by mu_
  bool previous_crashed_ = false;
};

// The framework, as far as the program sees it: checks are recorded, and
// the test delivers what they find.
class FakeSoftwareUpdater : public SoftwareUpdater {
 public:
  void SetAutomaticallyChecksForUpdates(bool on) override { automatic_checks_ = on; }
  void SetAutomaticallyDownloadsUpdates(bool on) override { automatic_downloads_ = on; }
  void SetDelegate(SoftwareUpdaterDelegate* delegate) override { delegate_ = delegate; }
  void SetUserAgent(const std::string& user_agent) override { user_agent_ = user_agent; }
  std::string FeedUrl() override;
  void CheckForUpdatesInBackground() override { ++background_checks_; }
  void CheckForUpdates() override { ++user_checks_; }

  // A valid update was found.
  void DeliverFound(const UpdateItem& item);
  // An update is ready; its install action counts into installs().
  void DeliverReady(const UpdateItem& item);

  bool automatic_checks() const { return automatic_checks_; }
  bool automatic_downloads() const { return automatic_downloads_; }
  const std::string& user_agent() const { return user_agent_; }
  int background_checks() const { return background_checks_; }
  int user_checks() const { return user_checks_; }
  // Versions whose install action was performed, in order.
  const std::vector<std::string>& installs() const { return *installs_; }

 private:
  SoftwareUpdaterDelegate* delegate_ = nullptr;
  bool automatic_checks_ = false;
  bool automatic_downloads_ = false;
  std::string user_agent_;
  int background_checks_ = 0;
  int user_checks_ = 0;
  std::shared_ptr<std::vector<std::string>> installs_ =
      std::make_shared<std::vector<std::string>>();
};

}  // namespace platform

#endif  // PLATFORM_FAKE_FAKE_SERVICES_H_

/*
 * Records what the program asks of the desktop's services and answers from values the test has
 * set. Most calls finish at once, but the end of a launched process arrives through the current
 * platform's main loop, and updates reach the program only when the test delivers them to the
 * delegate.
 */
#include "platform/fake/fake_services.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/main_loop.h"
#include "platform/platform.h"

namespace platform {

bool FakeNotificationPresenter::Present(const UserNotification& notification) {
  if (refuse_) return false;
  shown_.push_back(notification);
  return true;
}

void FakeNotificationPresenter::Withdraw(const std::string& identifier) {
  withdrawn_.push_back(identifier);
  // Removes every shown notification with this identifier; the request is recorded above even when
  // none matches.
  std::erase_if(shown_, [&](const UserNotification& n) { return n.identifier == identifier; });
}

bool FakeSystemServices::OpenAllowedUrl(const std::string& url) {
  // Recorded even when the result set by the test is false.
  opened_urls_.push_back(url);
  return open_url_result_;
}

std::optional<std::string> FakeSystemServices::DefaultApplicationForScheme(
    const std::string& scheme) {
  auto it = default_applications_.find(scheme);
  if (it == default_applications_.end()) return std::nullopt;
  return it->second;
}

bool FakeSystemServices::RevealFile(const std::string& path) {
  revealed_.push_back(path);
  return true;
}

void FakeSystemServices::LaunchProcess(const std::vector<std::string>& argv,
                                       std::function<void(bool succeeded)> ended) {
  launched_.push_back(argv);
  // The callback runs only once the loop does, never inside this call. The result is copied now,
  // so changing the switch later does not affect a launch already made.
  Platform::Current()->main_loop()->Post(
      [ended = std::move(ended), succeeded = launch_result_] { ended(succeeded); });
}

void FakeCrashReporter::AddLogLine(const std::string& line) {
  syncer::MutexLock lock(&mu_);
  lines_.push_back(line);
}

std::vector<std::string> FakeCrashReporter::lines() const {
  syncer::MutexLock lock(&mu_);
  return lines_;
}

void FakeCrashReporter::Crash() { std::abort(); }

std::string FakeSoftwareUpdater::FeedUrl() {
  return delegate_ != nullptr ? delegate_->FeedUrlString() : std::string();
}

void FakeSoftwareUpdater::DeliverFound(const UpdateItem& item) {
  if (delegate_ != nullptr) delegate_->DidFindValidUpdate(item);
}

void FakeSoftwareUpdater::DeliverReady(const UpdateItem& item) {
  if (delegate_ == nullptr) return;
  // The action shares ownership of the list, so it can still be performed after the updater is
  // gone.
  auto install = std::make_shared<UpdateInstallAction>(
      [installs = installs_, version = item.display_version] {
        installs->push_back(version);
      });
  delegate_->WillInstallUpdateOnQuit(item, std::move(install));
}

}  // namespace platform

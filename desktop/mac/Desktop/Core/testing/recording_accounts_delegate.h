// The application delegate as the accounts' tests see it: every call is
// recorded, as a line of text in order, and the notifications it was asked
// to show with what came with them.
//
// Thread contract: main thread (the test's) only.

#ifndef DESKTOP_MAC_DESKTOP_CORE_TESTING_RECORDING_ACCOUNTS_DELEGATE_H_
#define DESKTOP_MAC_DESKTOP_CORE_TESTING_RECORDING_ACCOUNTS_DELEGATE_H_

#include <optional>
#include <string>
#include <vector>

#include "desktop/mac/Desktop/Core/accounts_delegate.h"
#include "platform/user_notifications.h"

namespace account_testing {

class RecordingAccountsDelegate : public AccountsDelegate {
 public:
  struct Shown {
    platform::UserNotification notification;
    std::string object_id;
    double expiration_seconds = 0;
    std::optional<std::string> image_path;
  };

  void UpdateDockBadge() override { calls.push_back("UpdateDockBadge"); }
  void DatabaseWriteErrorConfirm() override {
    calls.push_back("DatabaseWriteErrorConfirm");
  }
  void ClearSeenNotifications(const syncer::ChangesData&,
                              const std::string& user_id) override {
    calls.push_back("ClearSeenNotifications " + user_id);
  }
  void ShowNotification(const platform::UserNotification& notification,
                        const std::string& object_id, double expiration_seconds,
                        const std::optional<std::string>& image_path) override {
    shown.push_back({notification, object_id, expiration_seconds, image_path});
  }
  void SaveLaunchState() override { calls.push_back("SaveLaunchState"); }
  void SetUserIdToRestoreLaunchStateOnNextLogin(
      const std::string& user_id) override {
    calls.push_back("RestoreLaunchStateFor " + user_id);
  }
  void LogoutForUser(const std::string& user_id, Database database) override {
    calls.push_back("LogoutForUser " + user_id +
                    (database == Database::kWipe ? " wipe" : " keep"));
  }
  void ApplicationShouldSignOutAndWipeDatabase(bool wipe) override {
    calls.push_back(std::string("SignOutEveryone ") + (wipe ? "wipe" : "keep"));
  }

  // How many calls were exactly `call`.
  int Count(const std::string& call) const {
    int count = 0;
    for (const std::string& c : calls) count += c == call;
    return count;
  }

  std::vector<std::string> calls;
  std::vector<Shown> shown;
};

}  // namespace account_testing

#endif  // DESKTOP_MAC_DESKTOP_CORE_TESTING_RECORDING_ACCOUNTS_DELEGATE_H_

// What the account container and the engine owners ask of the application
// delegate: the dock badge, the critical database alert, system
// notifications, the saved window layout, and signing accounts out.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_CORE_ACCOUNTS_DELEGATE_H_
#define DESKTOP_MAC_DESKTOP_CORE_ACCOUNTS_DELEGATE_H_

#include <optional>
#include <string>

namespace platform {
struct UserNotification;
}  // namespace platform

namespace syncer {
class ChangesData;
}  // namespace syncer

class AccountsDelegate {
 public:
  // Whether signing one account out also wipes its store.
  enum class Database { kKeep, kWipe };

  virtual ~AccountsDelegate() = default;

  // The badge shows the unread count of every account.
  virtual void UpdateDockBadge() = 0;
  // A store write failed: the critical alert, then the program quits.
  virtual void DatabaseWriteErrorConfirm() = 0;
  // Withdraws the user's delivered notifications that `changes` marks seen.
  virtual void ClearSeenNotifications(const syncer::ChangesData& changes,
                                      const std::string& user_id) = 0;
  // Shows a notification of `object_id` for `expiration_seconds` (0: until
  // dismissed), with the picture at `image_path` when there is one.
  virtual void ShowNotification(const platform::UserNotification& notification,
                                const std::string& object_id,
                                double expiration_seconds,
                                const std::optional<std::string>& image_path) = 0;

  // Saves the windows' layout, and whose layout to bring back at that
  // user's next sign-in.
  virtual void SaveLaunchState() = 0;
  virtual void SetUserIdToRestoreLaunchStateOnNextLogin(
      const std::string& user_id) = 0;

  // Signs one account out (the container's LogoutForUser, its windows, its
  // cookies and notifications, the badge).
  virtual void LogoutForUser(const std::string& user_id, Database database) = 0;
  // Signs every account out and shows the sign-in window.
  virtual void ApplicationShouldSignOutAndWipeDatabase(bool wipe) = 0;
};

#endif  // DESKTOP_MAC_DESKTOP_CORE_ACCOUNTS_DELEGATE_H_

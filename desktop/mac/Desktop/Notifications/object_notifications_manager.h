// The program's notifications of the service (new messages, mentions,
// activity signals) and the download manager's notices, for every account
// of the process. At most one notification per object is on screen: a
// newer one replaces the older, whichever account it was for. A
// notification about an object the main window shows (or has open in a
// chat mole) is not shown while the program is active. Notifications go
// away when they expire, when their object is shown, when the account's
// changes say the user has seen the message, or when the account signs
// out.
//
// The shown notifications are the center's delivered ones; the manager
// keeps no list of its own and finds them by their user info
// (AccountNotifications' keys, DownloadNotices' keys).
//
// A reply typed into a message notification is sent on the account's
// operation queue; its changes come back to the account's windows on the
// main loop. Clicking a notification opens its object through the
// delegate: a chat thread as a chat mole, anything else in a window.
//
// Thread contract: main thread only; no locks. The reply's engine calls
// run on the account's operation queue and post back to the main loop.

#ifndef DESKTOP_MAC_DESKTOP_NOTIFICATIONS_OBJECT_NOTIFICATIONS_MANAGER_H_
#define DESKTOP_MAC_DESKTOP_NOTIFICATIONS_OBJECT_NOTIFICATIONS_MANAGER_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/user_notifications.h"
#include "platform/weak_ptr.h"

class DownloadNotices;
class NotificationWindows;
class ObjectNotificationsManagerDelegate;
class Syncer;

namespace syncer {
class ChangesData;
}  // namespace syncer

class ObjectNotificationsManager : public platform::NotificationCenterDelegate {
 public:
  static constexpr char kShowMetric[] = "mac_show_notification";
  static constexpr char kSuppressMetric[] = "mac_suppress_notification";
  static constexpr char kViaMoleArgument[] = "via_mole";
  static constexpr char kOpenMetric[] = "mac_open_object_notification";
  static constexpr char kReplySuccessMetric[] = "mac_notification_reply_success";
  static constexpr char kReplySendFailureMetric[] = "mac_notification_reply_send_failure";
  static constexpr char kReplyLoadFailureMetric[] = "mac_notification_reply_load_failure";

  // Becomes the delegate of `center`. Neither is owned; `windows` may be
  // null (nothing is suppressed) and must outlive the manager.
  ObjectNotificationsManager(platform::NotificationCenter* center, NotificationWindows* windows);
  ~ObjectNotificationsManager() override;

  ObjectNotificationsManager(const ObjectNotificationsManager&) = delete;
  ObjectNotificationsManager& operator=(const ObjectNotificationsManager&) = delete;

  ObjectNotificationsManagerDelegate* delegate() const { return delegate_; }
  // Not owned.
  void set_delegate(ObjectNotificationsManagerDelegate* delegate) { delegate_ = delegate; }
  // Not owned; null: no notice is a download's.
  void set_download_notices(DownloadNotices* downloads) { downloads_ = downloads; }

  // Shows `notification` of `object_id` unless its object is in the main
  // window; it goes after `expiration_seconds` (0: it stays).
  void ShowNotification(platform::UserNotification notification, const std::string& object_id,
                        double expiration_seconds, std::optional<platform::Image> image);

  void ClearNotificationsForUserId(const std::string& user_id);
  void ClearNotificationsForObjectId(const std::string& object_id);
  void ClearNotificationWithId(const std::string& notification_id);
  void ClearAllNotifications();
  // Removes `user_id`'s notifications of messages that `changes` marks
  // seen. Notifications with a time-out are left to expire.
  void ClearSeenNotifications(const syncer::ChangesData& changes, const std::string& user_id);

  // platform::NotificationCenterDelegate. Suppression happens before
  // delivery, so whatever is delivered is presented.
  bool ShouldPresentNotification(const platform::UserNotification& /*n*/) override {
    return true;
  }
  void DidActivateNotification(const platform::UserNotification& notification) override;

 private:
  // Whether the program is active and the main window shows the object or
  // has it in a chat mole; records the suppression when so.
  bool Suppressed(const std::string& object_id, const std::string* user_id, Syncer* syncer);
  // Clears the notification of `info`'s notification id after `seconds`.
  void ScheduleExpiry(const platform::UserInfo& info, double seconds);
  // Removes every delivered notification whose text under `key` is `value`.
  void ClearWhere(std::string_view key, const std::string& value);
  // Hands a typed reply to the account's queue; false when it cannot be
  // sent as a reply (it then opens like a click).
  bool SendReply(const platform::UserNotification& notification,
                 const std::shared_ptr<Syncer>& syncer);
  void Open(const platform::UserNotification& notification, const std::shared_ptr<Syncer>& syncer);
  std::shared_ptr<Syncer> SyncerFor(const std::string* user_id);

  platform::NotificationCenter* const center_;
  NotificationWindows* const windows_;
  DownloadNotices* downloads_ = nullptr;
  ObjectNotificationsManagerDelegate* delegate_ = nullptr;
  platform::WeakPtrFactory<ObjectNotificationsManager> weak_factory_{this};
};

#endif  // DESKTOP_MAC_DESKTOP_NOTIFICATIONS_OBJECT_NOTIFICATIONS_MANAGER_H_

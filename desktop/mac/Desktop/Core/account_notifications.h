// The system notifications one account's engine asks for. Each becomes a
// user notification carrying, in its user info, what the notification
// manager reads back when the user answers it. One that names a picture
// waits for it in the account's file cache; notifications waiting for one
// picture are shown together, in the order they came, when it arrives, and
// without a picture when the download failed.
//
// The file cache holds its delegates weakly, so this object is shared (made
// with std::make_shared).
//
// Thread contract: UserNotificationFor may run on any thread; everything
// else on the main thread, without locks.

#ifndef DESKTOP_MAC_DESKTOP_CORE_ACCOUNT_NOTIFICATIONS_H_
#define DESKTOP_MAC_DESKTOP_CORE_ACCOUNT_NOTIFICATIONS_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/mac/Desktop/Core/cdn.h"
#include "platform/user_notifications.h"

class AccountsDelegate;

namespace syncer {
class Notification;
}  // namespace syncer

class AccountNotifications
    : public CDNDelegate,
      public std::enable_shared_from_this<AccountNotifications> {
 public:
  // User-info keys.
  static constexpr char kNotificationId[] = "notification_id";
  static constexpr char kObjectId[] = "object_id";
  static constexpr char kRecipientId[] = "recipient_id";
  static constexpr char kTimeoutMs[] = "timeout_ms";
  static constexpr char kMessageId[] = "message_id";
  static constexpr char kThreadId[] = "thread_id";
  static constexpr char kSequence[] = "sequence";
  static constexpr char kAnnotationId[] = "annotation_id";
  static constexpr char kPictureHash[] = "picture_hash";

  // `accounts_delegate` (may be null) shows them; not owned.
  AccountNotifications(std::shared_ptr<CDN> cdn,
                       AccountsDelegate* accounts_delegate);

  // Title, text and user info of `notification`, under a new random
  // notification id. Texts that are not UTF-8 read as empty.
  static platform::UserNotification UserNotificationFor(
      const syncer::Notification& notification);

  // Shows each at once, or asks for its picture first.
  void Show(std::vector<platform::UserNotification> notifications);

  // CDNDelegate.
  void CdnFileLoaded(const std::string& path, const std::string& hash,
                     const std::string& name, const ShellError* error) override;

  // Notifications waiting for the picture of `hash`.
  size_t WaitingFor(const std::string& hash) const;

 private:
  void Present(const platform::UserNotification& notification,
               const std::optional<std::string>& image_path);

  const std::shared_ptr<CDN> cdn_;
  AccountsDelegate* const accounts_delegate_;
  // Picture hash -> the notifications waiting for it, in order.
  std::map<std::string, std::vector<platform::UserNotification>> downloading_;
};

#endif  // DESKTOP_MAC_DESKTOP_CORE_ACCOUNT_NOTIFICATIONS_H_

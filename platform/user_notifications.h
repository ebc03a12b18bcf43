// The program's notifications in the desktop's notification area, and the
// record of those still shown ("delivered"). The center keeps that record
// itself, the same on every back end: a notification stays in it until the
// program removes it or the back end reports that the user dismissed it.
//
// The delegate decides whether a notification is shown while the program is
// the active application, and hears activations: a click, the action
// button, or a reply (with its text).
//
// Thread contract: main thread only.

#ifndef PLATFORM_USER_NOTIFICATIONS_H_
#define PLATFORM_USER_NOTIFICATIONS_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "platform/user_info.h"

namespace platform {

enum class NotificationActivationType {
  kNone = 0,
  kContentsClicked = 1,
  kActionButtonClicked = 2,
  kReplied = 3,
  kAdditionalActionClicked = 4,
};

struct UserNotification {
  // Given by the center on delivery when empty.
  std::string identifier;
  std::string title;
  std::string informative_text;
  UserInfo user_info;
  std::optional<Image> content_image;
  bool has_reply_button = false;
  // Set on activation.
  NotificationActivationType activation_type = NotificationActivationType::kNone;
  std::string response;
};

class NotificationCenterDelegate {
 public:
  virtual ~NotificationCenterDelegate() = default;
  // Asked only while the program is active; false keeps it off screen (it
  // is still delivered).
  virtual bool ShouldPresentNotification(const UserNotification& /*n*/) {
    return false;
  }
  virtual void DidActivateNotification(const UserNotification& notification) = 0;
};

// What the back end does: show and take down.
class NotificationPresenter {
 public:
  virtual ~NotificationPresenter() = default;
  // False when the desktop refused it (it is then not delivered).
  virtual bool Present(const UserNotification& notification) = 0;
  virtual void Withdraw(const std::string& identifier) = 0;
};

class NotificationCenter {
 public:
  // `presenter` is not owned and must outlive the center.
  explicit NotificationCenter(NotificationPresenter* presenter);

  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // The application's center.
  static NotificationCenter* Default();

  NotificationCenterDelegate* delegate() const { return delegate_; }
  void set_delegate(NotificationCenterDelegate* delegate) { delegate_ = delegate; }

  // False (with an ERROR line) when the back end refused it.
  bool Deliver(UserNotification notification);
  void RemoveDelivered(const std::string& identifier);
  void RemoveAllDelivered();
  const std::vector<UserNotification>& delivered() const { return delivered_; }

  // From the back end.
  void PeerDidActivate(const std::string& identifier,
                       NotificationActivationType type, std::string response);
  void PeerDidClose(const std::string& identifier);

 private:
  NotificationPresenter* const presenter_;
  NotificationCenterDelegate* delegate_ = nullptr;
  std::vector<UserNotification> delivered_;
  uint64_t next_identifier_ = 1;
};

}  // namespace platform

#endif  // PLATFORM_USER_NOTIFICATIONS_H_

// Notifications through libnotify and the launcher badge through the
// launcher-entry D-Bus signal. A notification with a reply button gets a
// "Reply" action that opens a small reply window; clicking the
// notification activates it. Title and text are shown as text, never as
// markup: the text is escaped for servers that read bodies as markup.
// Without a notification server nothing is
// shown and Present fails; without a session bus the badge is dropped (one
// WARN line).
//
// Thread contract: main thread only.

#ifndef PLATFORM_GTK_GTK_NOTIFICATIONS_H_
#define PLATFORM_GTK_GTK_NOTIFICATIONS_H_

#include <map>
#include <optional>
#include <string>

#include "platform/user_notifications.h"

typedef struct _NotifyNotification NotifyNotification;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GtkWidget GtkWidget;

namespace platform {

class GtkNotificationPresenter : public NotificationPresenter {
 public:
  // `application_id` names the program's desktop entry.
  explicit GtkNotificationPresenter(std::string application_id);
  ~GtkNotificationPresenter() override;

  bool Present(const UserNotification& notification) override;
  void Withdraw(const std::string& identifier) override;

  void SetBadge(const std::optional<std::string>& label);

  // Whether a notification server answers on the session bus.
  static bool ServerAvailable();

 private:
  struct Shown;
  static void OnAction(NotifyNotification*, char* action, void* shown);
  static void OnClosed(NotifyNotification*, void* shown);
  void OpenReplyWindow(const std::string& identifier, const std::string& title);

  const std::string application_id_;
  bool initialized_ = false;
  std::map<std::string, Shown*> shown_;
  GDBusConnection* bus_ = nullptr;
  bool warned_no_bus_ = false;
};

}  // namespace platform

#endif  // PLATFORM_GTK_GTK_NOTIFICATIONS_H_

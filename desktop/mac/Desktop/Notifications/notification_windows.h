// What the notifications manager needs of the main windows: which window
// shows an object or has it open in a chat mole (a notification about it is
// not shown while that window is the main one), and the broadcast of the
// changes an inline reply made to every window of the account.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_NOTIFICATIONS_NOTIFICATION_WINDOWS_H_
#define DESKTOP_MAC_DESKTOP_NOTIFICATIONS_NOTIFICATION_WINDOWS_H_

#include <string>

namespace platform {
class Window;
}  // namespace platform

namespace syncer {
class ChangesData;
}  // namespace syncer

class NotificationWindows {
 public:
  virtual ~NotificationWindows() = default;

  // The window of `user_id` whose page shows `object_id`; null when none.
  virtual const platform::Window* WindowShowingObject(const std::string& object_id,
                                                      const std::string& user_id) = 0;
  // The window of `user_id` that has `object_id` open in a chat mole; null
  // when none.
  virtual const platform::Window* WindowWithMoleObject(const std::string& object_id,
                                                       const std::string& user_id) = 0;
  // The changes of a handler call made outside any window.
  virtual void UpdateFromHandler(const syncer::ChangesData& changes,
                                 const std::string& user_id) = 0;
};

#endif  // DESKTOP_MAC_DESKTOP_NOTIFICATIONS_NOTIFICATION_WINDOWS_H_

// The notifications manager's view of the main windows: the browser
// windows' registry for which window shows an object, and the content
// views for the broadcast of a reply's changes.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_APPLICATION_BROWSER_NOTIFICATION_WINDOWS_H_
#define DESKTOP_MAC_DESKTOP_APPLICATION_BROWSER_NOTIFICATION_WINDOWS_H_

#include <string>

#include "desktop/mac/Desktop/Notifications/notification_windows.h"

class BrowserController;
class ContentViews;

class BrowserNotificationWindows : public NotificationWindows {
 public:
  // `content_views` (not owned, may be null: nothing is broadcast) must
  // outlive this object.
  explicit BrowserNotificationWindows(ContentViews* content_views);

  const platform::Window* WindowShowingObject(const std::string& object_id,
                                              const std::string& user_id) override;
  const platform::Window* WindowWithMoleObject(const std::string& object_id,
                                               const std::string& user_id) override;
  void UpdateFromHandler(const syncer::ChangesData& changes, const std::string& user_id) override;

 private:
  ContentViews* const content_views_;
};

#endif  // DESKTOP_MAC_DESKTOP_APPLICATION_BROWSER_NOTIFICATION_WINDOWS_H_

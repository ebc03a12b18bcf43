// The notifications manager's view of the main windows: the browser
// windows' registry for which window shows an object, and the content
// views for the broadcast of a reply's changes.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_APPLICATION_BROWSER_NOTIFICATION_WINDOWS_H_
#define DESKTOP_MAC_DESKTOP_APPLICATION_BROWSER_NOTIFICATION_WINDOWS_H_

#include <functional>
#include <string>

#include "desktop/mac/Desktop/Notifications/notification_windows.h"

class BrowserController;
class ContentViews;

class BrowserNotificationWindows : public NotificationWindows {
 public:
  // The window of a user that has an object open in a chat mole.
  using MoleLookup =
      std::function<BrowserController*(const std::string& object_id, const std::string& user_id)>;

  // `content_views` (not owned, may be null: nothing is broadcast) must
  // outlive this object. Without `mole_lookup` no chat mole is found.
  BrowserNotificationWindows(ContentViews* content_views, MoleLookup mole_lookup);

  const platform::Window* WindowShowingObject(const std::string& object_id,
                                              const std::string& user_id) override;
  const platform::Window* WindowWithMoleObject(const std::string& object_id,
                                               const std::string& user_id) override;
  void UpdateFromHandler(const syncer::ChangesData& changes, const std::string& user_id) override;

 private:
  ContentViews* const content_views_;
  const MoleLookup mole_lookup_;
};

#endif  // DESKTOP_MAC_DESKTOP_APPLICATION_BROWSER_NOTIFICATION_WINDOWS_H_

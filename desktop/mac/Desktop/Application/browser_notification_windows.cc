/*
 * Connects notifications to the main windows by forwarding. Both window queries look up a
 * BrowserController by object and user and return its window, while a reply's changes go to the
 * content views. It keeps no state beyond that pointer.
 */
#include "desktop/mac/Desktop/Application/browser_notification_windows.h"

#include "desktop/mac/Desktop/Browser/browser_controller.h"
#include "desktop/mac/Desktop/WebView/content_views.h"

BrowserNotificationWindows::BrowserNotificationWindows(ContentViews* content_views)
    : content_views_(content_views) {}

const platform::Window* BrowserNotificationWindows::WindowShowingObject(
    const std::string& object_id, const std::string& user_id) {
  BrowserController* controller = BrowserController::InstanceForObjectId(object_id, user_id);
  // Null tells the caller that no window shows the object for this user.
  return controller ? controller->window() : nullptr;
}

const platform::Window* BrowserNotificationWindows::WindowWithMoleObject(
    const std::string& object_id, const std::string& user_id) {
  BrowserController* controller = BrowserController::InstanceForMoleObjectId(object_id, user_id);
  return controller ? controller->window() : nullptr;
}

void BrowserNotificationWindows::UpdateFromHandler(const syncer::ChangesData& changes,
                                                   const std::string& user_id) {
  // Without content views the changes are dropped silently.
  if (content_views_) content_views_->UpdateFromHandler(changes, nullptr, user_id);
}

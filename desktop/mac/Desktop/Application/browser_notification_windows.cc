#include "desktop/mac/Desktop/Application/browser_notification_windows.h"

#include <utility>

#include "desktop/mac/Desktop/Browser/browser_controller.h"
#include "desktop/mac/Desktop/WebView/content_views.h"

BrowserNotificationWindows::BrowserNotificationWindows(ContentViews* content_views,
                                                       MoleLookup mole_lookup)
    : content_views_(content_views), mole_lookup_(std::move(mole_lookup)) {}

const platform::Window* BrowserNotificationWindows::WindowShowingObject(
    const std::string& object_id, const std::string& user_id) {
  BrowserController* controller = BrowserController::InstanceForObjectId(object_id, user_id);
  return controller ? controller->window() : nullptr;
}

const platform::Window* BrowserNotificationWindows::WindowWithMoleObject(
    const std::string& object_id, const std::string& user_id) {
  if (!mole_lookup_) return nullptr;
  BrowserController* controller = mole_lookup_(object_id, user_id);
  return controller ? controller->window() : nullptr;
}

void BrowserNotificationWindows::UpdateFromHandler(const syncer::ChangesData& changes,
                                                   const std::string& user_id) {
  if (content_views_) content_views_->UpdateFromHandler(changes, nullptr, user_id);
}

// The application delegate's half of notifications and the unread badge.

#include <fstream>
#include <iterator>
#include <utility>

#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Application/browser_notification_windows.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/Notifications/dock_badge.h"
#include "desktop/mac/Desktop/Notifications/object_notifications_manager.h"
#include "platform/application.h"
#include "platform/user_notifications.h"
#include "syncer/core/base/log.h"

namespace {

constexpr char kNotificationSource[] = "desktop-notification";

std::optional<platform::Image> ReadImage(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  platform::Image image;
  // A file that did not open yields no bytes, so reading first and testing afterwards handles both
  // cases in one place.
  image.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  // A missing file, a read error and an empty file all give no picture, and the caller shows the
  // notification without one.
  if (!file.is_open() || file.bad() || image.bytes.empty()) {
    LOG(WARN) << "Could not read the notification picture " << path << "; shown without it";
    return std::nullopt;
  }
  return image;
}

}  // namespace

ObjectNotificationsManager* ApplicationDelegate::object_notifications_manager() {
  // The manager is made on first use and kept, so later calls return the same one.
  if (object_notifications_manager_) return object_notifications_manager_.get();
  platform::Application* app = platform::Application::SharedIfAny();
  // Nothing is stored on this path, so a later call tries again once an application exists.
  // Callers must accept null.
  if (!app) return nullptr;
  // The windows object is made before the manager, which receives a plain pointer to it; the
  // delegate owns both.
  notification_windows_ =
      std::make_unique<BrowserNotificationWindows>(window_services_.content_views);
  object_notifications_manager_ = std::make_unique<ObjectNotificationsManager>(
      app->notification_center(), notification_windows_.get());
  object_notifications_manager_->set_delegate(this);
  // The notices may have been set before the manager existed, so the remembered pointer is handed
  // over now.
  object_notifications_manager_->set_download_notices(download_notices_);
  return object_notifications_manager_.get();
}

void ApplicationDelegate::SetDownloadNotices(DownloadNotices* downloads) {
  // The pointer is kept for a manager made later and also passed to one that already exists.
  // Setting it does not create a manager.
  download_notices_ = downloads;
  if (object_notifications_manager_) object_notifications_manager_->set_download_notices(downloads);
}

void ApplicationDelegate::ShowNotification(const platform::UserNotification& notification,
                                           const std::string& object_id,
                                           double expiration_seconds,
                                           const std::optional<std::string>& image_path) {
  // The manager is fetched first, so the picture file is not read when there is nothing to show it
  // with.
  ObjectNotificationsManager* manager = object_notifications_manager();
  if (!manager) return;
  std::optional<platform::Image> image;
  // A picture that cannot be read leaves the image empty, and the notification is still shown.
  if (image_path) image = ReadImage(*image_path);
  manager->ShowNotification(notification, object_id, expiration_seconds, std::move(image));
}

void ApplicationDelegate::ClearNotificationsForObjectId(const std::string& object_id) {
  // Clearing goes through the same accessor as showing, so it may create the manager. Without an
  // application it does nothing.
  if (ObjectNotificationsManager* manager = object_notifications_manager()) {
    manager->ClearNotificationsForObjectId(object_id);
  }
}

void ApplicationDelegate::ClearSeenNotifications(const syncer::ChangesData& changes,
                                                 const std::string& user_id) {
  if (ObjectNotificationsManager* manager = object_notifications_manager()) {
    manager->ClearSeenNotifications(changes, user_id);
  }
}

void ApplicationDelegate::UpdateDockBadge() {
  platform::Application* app = platform::Application::SharedIfAny();
  if (!app) return;
  Application* container = Application::instance();
  // With no container the count is 0, so an old number does not stay on the badge after the
  // accounts are gone.
  DockBadge::Update(app, container ? container->TotalUnreadCount() : 0);
}

std::shared_ptr<Syncer> ApplicationDelegate::ObjectNotificationsManagerSyncerForUserId(
    ObjectNotificationsManager* /*manager*/, const std::string& user_id) {
  Application* container = Application::instance();
  // The manager gets shared ownership of the syncer, which therefore stays alive while in use even
  // if the account is removed. The result is null without a container.
  return container ? container->SharedSyncerForUserId(user_id) : nullptr;
}

void ApplicationDelegate::ObjectNotificationsManagerOpenObject(
    ObjectNotificationsManager* /*manager*/, const std::string& object_id,
    const OptionalString& message_id, const std::string& user_id, bool in_chat_mole) {
  // The flag picks the place where the object opens; both routes get the same ids and the same
  // source name.
  if (in_chat_mole) {
    OpenChatMoleWithThreadId(object_id, message_id, user_id, kNotificationSource);
  } else {
    OpenWindowFromNotification(object_id, message_id, user_id, kNotificationSource);
  }
}

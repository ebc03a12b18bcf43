/*
 * Keeps the list of delivered notifications in step with what the presenter shows. Delivery and
 * removal go from the program to the presenter, while activations and closings come back from it
 * by identifier, and identifiers not on the list are ignored.
 */
#include "platform/user_notifications.h"

#include <algorithm>
#include <utility>

#include "platform/application.h"
#include "syncer/core/base/log.h"

namespace platform {

NotificationCenter::NotificationCenter(NotificationPresenter* presenter)
    : presenter_(presenter) {}

NotificationCenter* NotificationCenter::Default() {
  return Application::Shared()->notification_center();
}

bool NotificationCenter::Deliver(UserNotification notification) {
  if (notification.identifier.empty()) {
    // The counter starts at 1 and moves only when a name is needed: "notification-1", then
    // "notification-2".
    notification.identifier = "notification-" + std::to_string(next_identifier_++);
  }
  notification.activation_type = NotificationActivationType::kNone;
  notification.response.clear();
  // Must come before Present: withdrawing afterwards would take down the new notification, which
  // has the same identifier. The old one stays gone even if the new one is refused.
  RemoveDelivered(notification.identifier);
  Application* application = Application::SharedIfAny();
  const bool active = application != nullptr && application->is_active();
  // While inactive, or with no application, it is shown without asking the delegate. While active
  // with no delegate it is not shown, yet still recorded.
  const bool present = !active || (delegate_ != nullptr &&
                                   delegate_->ShouldPresentNotification(notification));
  if (present && !presenter_->Present(notification)) {
    LOG(ERROR) << "The desktop did not show notification " << notification.identifier;
    return false;
  }
  delivered_.push_back(std::move(notification));
  return true;
}

void NotificationCenter::RemoveDelivered(const std::string& identifier) {
  auto it = std::find_if(delivered_.begin(), delivered_.end(),
                         [&](const UserNotification& n) { return n.identifier == identifier; });
  if (it == delivered_.end()) return;
  delivered_.erase(it);
  presenter_->Withdraw(identifier);
}

void NotificationCenter::RemoveAllDelivered() {
  // The list is emptied before the first Withdraw, so a close reported during the loop finds
  // nothing to erase.
  std::vector<UserNotification> all = std::move(delivered_);
  delivered_.clear();
  for (const UserNotification& n : all) presenter_->Withdraw(n.identifier);
}

void NotificationCenter::PeerDidActivate(const std::string& identifier,
                                         NotificationActivationType type,
                                         std::string response) {
  auto it = std::find_if(delivered_.begin(), delivered_.end(),
                         [&](const UserNotification& n) { return n.identifier == identifier; });
  if (it == delivered_.end()) return;
  // A copy, because the delegate may remove the notification during the call; the entry on the
  // list keeps kNone.
  UserNotification activated = *it;
  activated.activation_type = type;
  activated.response = std::move(response);
  if (delegate_ != nullptr) delegate_->DidActivateNotification(activated);
}

void NotificationCenter::PeerDidClose(const std::string& identifier) {
  std::erase_if(delivered_,
                [&](const UserNotification& n) { return n.identifier == identifier; });
}

}  // namespace platform

/*
 * Turns an unread count into badge text for the application, passing an empty optional rather than
 * "0" for zero.
 */
#include "desktop/mac/Desktop/Notifications/dock_badge.h"

#include "platform/application.h"

std::optional<std::string> DockBadge::LabelFor(uint64_t unread_count) {
  if (unread_count == 0) return std::nullopt;
  return std::to_string(unread_count);
}

void DockBadge::Update(platform::Application* application, uint64_t unread_count) {
  application->SetBadgeLabel(LabelFor(unread_count));
}

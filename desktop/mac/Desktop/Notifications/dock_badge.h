// The badge on the program's launcher icon: the number of unread items
// over every signed-in account, or no badge at all when nothing is unread.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_NOTIFICATIONS_DOCK_BADGE_H_
#define DESKTOP_MAC_DESKTOP_NOTIFICATIONS_DOCK_BADGE_H_

#include <cstdint>
#include <optional>
#include <string>

namespace platform {
class Application;
}  // namespace platform

class DockBadge {
 public:
  // The decimal count; none for 0.
  static std::optional<std::string> LabelFor(uint64_t unread_count);
  static void Update(platform::Application* application, uint64_t unread_count);
};

#endif  // DESKTOP_MAC_DESKTOP_NOTIFICATIONS_DOCK_BADGE_H_

/*
 * Adds to the platform's application a record of the last user input, a second shortcut for
 * pasting as plain text, and a check for page setup. Events pass through SendEvent, which notes
 * the time before handing them to the base class.
 */
#include "desktop/mac/Desktop/Application/drux_ns_application.h"

#include "desktop/mac/Desktop/Core/application.h"
#include "platform/desktop.h"
#include "platform/menu.h"
#include "syncer/core/base/log.h"

namespace {

using platform::Event;
using platform::EventType;

// Command and Shift and nothing else of the device-independent flags.
constexpr platform::ModifierFlags kShiftCommand = 0x120000;
// Command, Option and Shift: Paste and Match Style.
constexpr platform::ModifierFlags kOptionShiftCommand = 0x1A0000;

}  // namespace

DruxNSApplication::DruxNSApplication(platform::Desktop* desktop)
    : platform::Application(desktop) {}

DruxNSApplication* DruxNSApplication::Instance() {
  // The cast gives null when the shared application is missing or of another class, and the check
  // then stops the program.
  auto* application = dynamic_cast<DruxNSApplication*>(platform::Application::Shared());
  CHECK(application != nullptr);
  return application;
}

double DruxNSApplication::TimeIntervalSinceLastGestureEvent() const {
  return desktop()->SystemUptime() - last_gesture_event_timestamp_;
}

bool DruxNSApplication::IsUserInputEvent(EventType type) {
  const int number = static_cast<int>(type);
  // The bounds are inclusive, so 13 to 21 and 28 do not count as input.
  return (number >= 1 && number <= 12) || (number >= 22 && number <= 27) || number == 29;
}

void DruxNSApplication::SendEvent(const Event& event) {
  if (IsUserInputEvent(event.type)) last_gesture_event_timestamp_ = event.timestamp;
  if (event.type == EventType::kKeyDown &&
      (event.modifier_flags & platform::kDeviceIndependentModifierMask) == kShiftCommand &&
      event.characters_ignoring_modifiers == "V") {
    // Shift and Command with "V" is resent with Option added (0x120000 + 0x80000 = 0x1A0000) and a
    // lower-case "v", the form in which the menu writes Paste and Match Style.
    platform::Application::SendEvent(Event::KeyEvent(
        event.type, event.location_in_window, kOptionShiftCommand, event.timestamp,
        event.window_number, event.characters, "v", event.is_repeat, event.key_code));
    return;
  }
  platform::Application::SendEvent(event);
}

bool DruxNSApplication::ValidateUserInterfaceItem(platform::UserInterfaceItem* item) {
  if (item->action() == "runPageLayout:") return ::Application::instance() != nullptr;
  return platform::Application::ValidateUserInterfaceItem(item);
}

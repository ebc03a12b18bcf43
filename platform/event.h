// Input events as the application object receives them: the platform's event
// type numbers, modifier flags and time stamps, so that code written against
// them reads the same on every back end.
//
// Time stamps are seconds since system start-up, the base of
// Desktop::SystemUptime(). Back ends stamp events when they take them from
// their toolkit, on the platform's monotonic clock.
//
// Thread contract: value types; no shared state.

#ifndef PLATFORM_EVENT_H_
#define PLATFORM_EVENT_H_

#include <cstdint>
#include <string>

#include "platform/geometry.h"

namespace platform {

enum class EventType : int {
  kLeftMouseDown = 1,
  kLeftMouseUp = 2,
  kRightMouseDown = 3,
  kRightMouseUp = 4,
  kMouseMoved = 5,
  kLeftMouseDragged = 6,
  kRightMouseDragged = 7,
  kMouseEntered = 8,
  kMouseExited = 9,
  kKeyDown = 10,
  kKeyUp = 11,
  kFlagsChanged = 12,
  kAppKitDefined = 13,
  kSystemDefined = 14,
  kApplicationDefined = 15,
  kPeriodic = 16,
  kCursorUpdate = 17,
  kRotate = 18,
  kBeginGesture = 19,
  kEndGesture = 20,
  kScrollWheel = 22,
  kTabletPoint = 23,
  kTabletProximity = 24,
  kOtherMouseDown = 25,
  kOtherMouseUp = 26,
  kOtherMouseDragged = 27,
  kGesture = 29,
  kMagnify = 30,
  kSwipe = 31,
  kSmartMagnify = 32,
  kQuickLook = 33,
  kPressure = 34,
  kDirectTouch = 37,
  kChangeMode = 38,
};

using ModifierFlags = uint64_t;

inline constexpr ModifierFlags kCapsLockModifier = 1 << 16;
inline constexpr ModifierFlags kShiftModifier = 1 << 17;
inline constexpr ModifierFlags kControlModifier = 1 << 18;
inline constexpr ModifierFlags kOptionModifier = 1 << 19;
inline constexpr ModifierFlags kCommandModifier = 1 << 20;
inline constexpr ModifierFlags kNumericPadModifier = 1 << 21;
inline constexpr ModifierFlags kHelpModifier = 1 << 22;
inline constexpr ModifierFlags kFunctionModifier = 1 << 23;
// The flags that mean the same on every keyboard.
inline constexpr ModifierFlags kDeviceIndependentModifierMask = 0xffff0000;

// The platform's characters for keys that type none (private-use code
// points), UTF-8 encoded.
inline constexpr char kUpArrowKey[] = "\xEF\x9C\x80";     // U+F700
inline constexpr char kDownArrowKey[] = "\xEF\x9C\x81";   // U+F701
inline constexpr char kLeftArrowKey[] = "\xEF\x9C\x82";   // U+F702
inline constexpr char kRightArrowKey[] = "\xEF\x9C\x83";  // U+F703

struct Event {
  EventType type = EventType::kApplicationDefined;
  ModifierFlags modifier_flags = 0;
  double timestamp = 0;
  // The window the event belongs to; 0 for none, -1 for a window of the
  // back end's own (a dialog), where the menus' key equivalents do not
  // apply.
  int window_number = 0;
  Point location_in_window;
  // Key events only: what the key typed, with and without the modifiers
  // (Shift still applies to the second, as on the platform).
  std::string characters;
  std::string characters_ignoring_modifiers;
  bool is_repeat = false;
  uint16_t key_code = 0;

  // A key event made by the program (key down, key up or flags changed).
  static Event KeyEvent(EventType type, Point location, ModifierFlags flags,
                        double timestamp, int window_number,
                        std::string characters,
                        std::string characters_ignoring_modifiers,
                        bool is_repeat, uint16_t key_code);
};

}  // namespace platform

#endif  // PLATFORM_EVENT_H_

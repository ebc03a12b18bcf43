/*
 * Builds a key event from its parts in one call, moving both strings into the event instead of
 * copying them a second time.
 */
#include "platform/event.h"

#include <utility>

namespace platform {

Event Event::KeyEvent(EventType type, Point location, ModifierFlags flags,
                      double timestamp, int window_number,
                      std::string characters,
                      std::string characters_ignoring_modifiers,
                      bool is_repeat, uint16_t key_code) {
  // Starts from the member defaults; the type is stored as given, so the caller must pass a key
  // type.
  Event event;
  event.type = type;
  event.location_in_window = location;
  event.modifier_flags = flags;
  event.timestamp = timestamp;
  event.window_number = window_number;
  event.characters = std::move(characters);
  event.characters_ignoring_modifiers =
      std::move(characters_ignoring_modifiers);
  event.is_repeat = is_repeat;
  event.key_code = key_code;
  return event;
}

}  // namespace platform

// Whether a key event is the Escape key, which cancels sheets.
//
// Thread contract: stateless.

#ifndef DESKTOP_MAC_DESKTOP_PAGEWINDOWS_ESCAPE_KEY_H_
#define DESKTOP_MAC_DESKTOP_PAGEWINDOWS_ESCAPE_KEY_H_

#include "platform/event.h"

inline constexpr uint16_t kEscapeKeyCode = 53;

inline bool IsEscapeKey(const platform::Event& event) {
  return event.type == platform::EventType::kKeyDown &&
         (event.key_code == kEscapeKeyCode || event.characters_ignoring_modifiers == "\x1b");
}

#endif  // DESKTOP_MAC_DESKTOP_PAGEWINDOWS_ESCAPE_KEY_H_

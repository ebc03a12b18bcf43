/*
 * Translates between GDK's input events and the platform's own, in both directions for modifiers
 * and keys. EventFromGdk does the main work: it fills in the modifiers and position common to many
 * events, then lets the event type choose the rest. Key events carry their text twice, once as
 * typed and once looked up again with Shift alone. The functions keep no state between calls.
 */
#include "platform/gtk/gtk_events.h"

#include <gdk/gdkkeysyms.h>

namespace platform {
namespace {

std::string Utf8(gunichar c) {
  // UTF-8 as GLib writes it needs at most six bytes. The result is not null-terminated, so the
  // string is built from the returned length.
  char buffer[8];
  const int n = g_unichar_to_utf8(c, buffer);
  return std::string(buffer, static_cast<size_t>(n));
}

// The key as typed with Shift alone, as the platform's characters ignoring
// modifiers.
guint KeyvalIgnoringModifiers(const GdkEventKey* key) {
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(key->window));
  guint keyval = key->keyval;
  // Masking the state to Shift makes the keymap ignore the other modifiers. With Caps Lock on, the
  // A key has the keyval for "A" but gives "a" here. The layout group is kept, so the lookup stays
  // in the user's current layout.
  gdk_keymap_translate_keyboard_state(
      keymap, key->hardware_keycode,
      static_cast<GdkModifierType>(key->state & GDK_SHIFT_MASK), key->group, &keyval,
      nullptr, nullptr, nullptr);
  return keyval;
}

// GDK numbers the buttons 1 for left, 2 for middle and 3 for right; the middle and any extra
// buttons count as other.
EventType MouseType(guint button, bool down) {
  if (button == 1) return down ? EventType::kLeftMouseDown : EventType::kLeftMouseUp;
  if (button == 3) return down ? EventType::kRightMouseDown : EventType::kRightMouseUp;
  return down ? EventType::kOtherMouseDown : EventType::kOtherMouseUp;
}

}  // namespace

ModifierFlags ModifierFlagsFromGdk(guint state) {
  ModifierFlags flags = 0;
  if (state & GDK_LOCK_MASK) flags |= kCapsLockModifier;
  if (state & GDK_SHIFT_MASK) flags |= kShiftModifier;
  if (state & GDK_CONTROL_MASK) flags |= kCommandModifier;
  if (state & GDK_MOD1_MASK) flags |= kOptionModifier;
  if (state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) flags |= kControlModifier;
  return flags;
}

// Not an exact inverse of ModifierFlagsFromGdk: Caps Lock is dropped, and Control comes back as
// the Super mask alone, even if it was read from Mod4.
GdkModifierType GdkModifiersFromFlags(ModifierFlags flags) {
  guint state = 0;
  if (flags & kShiftModifier) state |= GDK_SHIFT_MASK;
  if (flags & kCommandModifier) state |= GDK_CONTROL_MASK;
  if (flags & kOptionModifier) state |= GDK_MOD1_MASK;
  if (flags & kControlModifier) state |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(state);
}

std::string CharactersForKeyval(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Up: return kUpArrowKey;
    case GDK_KEY_Down: return kDownArrowKey;
    case GDK_KEY_Left: return kLeftArrowKey;
    case GDK_KEY_Right: return kRightArrowKey;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return "\r";
    case GDK_KEY_Tab: return "\t";
    case GDK_KEY_Escape: return "\x1b";
    case GDK_KEY_BackSpace: return "\x7f";
    default: break;
  }
  // Keys without a character, such as F1, give 0 here and so an empty string.
  const gunichar c = gdk_keyval_to_unicode(keyval);
  return c != 0 ? Utf8(c) : std::string();
}

guint KeyvalForKeyEquivalent(const std::string& key) {
  // The arrows are compared first because their private-use characters are the platform's own and
  // mean nothing to GDK's Unicode lookup. For other strings only the first character counts; an
  // empty or invalid one gives 0.
  if (key == kLeftArrowKey) return GDK_KEY_Left;
  if (key == kRightArrowKey) return GDK_KEY_Right;
  if (key == kUpArrowKey) return GDK_KEY_Up;
  if (key == kDownArrowKey) return GDK_KEY_Down;
  const gchar* end = nullptr;
  if (key.empty() || !g_utf8_validate(key.c_str(), -1, &end)) return 0;
  return gdk_unicode_to_keyval(g_utf8_get_char(key.c_str()));
}

std::optional<Event> EventFromGdk(const GdkEvent* event, double timestamp,
                                  int window_number) {
  Event out;
  out.timestamp = timestamp;
  out.window_number = window_number;
  guint state = 0;
  gdk_event_get_state(event, reinterpret_cast<GdkModifierType*>(&state));
  out.modifier_flags = ModifierFlagsFromGdk(state);
  gdouble x = 0;
  gdouble y = 0;
  // Events without coordinates leave the location at its default.
  if (gdk_event_get_coords(event, &x, &y)) out.location_in_window = {x, y};
  switch (event->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE: {
      const GdkEventKey* key = &event->key;
      // Pressing and releasing a modifier key both become kFlagsChanged, so Shift on its own is
      // not reported as a key down or up.
      if (key->is_modifier) {
        out.type = EventType::kFlagsChanged;
      } else {
        out.type = event->type == GDK_KEY_PRESS ? EventType::kKeyDown : EventType::kKeyUp;
      }
      out.characters = CharactersForKeyval(key->keyval);
      out.characters_ignoring_modifiers = CharactersForKeyval(KeyvalIgnoringModifiers(key));
      out.key_code = key->hardware_keycode;
      return out;
    }
    case GDK_BUTTON_PRESS:
      out.type = MouseType(event->button.button, true);
      return out;
    case GDK_BUTTON_RELEASE:
      out.type = MouseType(event->button.button, false);
      return out;
    case GDK_MOTION_NOTIFY:
      // With several buttons held, the left one wins over the right, and the right over the
      // others, so a drag has one type.
      if (state & GDK_BUTTON1_MASK) {
        out.type = EventType::kLeftMouseDragged;
      } else if (state & GDK_BUTTON3_MASK) {
        out.type = EventType::kRightMouseDragged;
      } else if (state & (GDK_BUTTON2_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK)) {
        out.type = EventType::kOtherMouseDragged;
      } else {
        out.type = EventType::kMouseMoved;
      }
      return out;
    case GDK_ENTER_NOTIFY:
      out.type = EventType::kMouseEntered;
      return out;
    case GDK_LEAVE_NOTIFY:
      out.type = EventType::kMouseExited;
      return out;
    case GDK_SCROLL:
      out.type = EventType::kScrollWheel;
      return out;
    case GDK_PROXIMITY_IN:
    case GDK_PROXIMITY_OUT:
      out.type = EventType::kTabletProximity;
      return out;
    case GDK_TOUCHPAD_SWIPE:
      out.type = EventType::kSwipe;
      return out;
    case GDK_TOUCHPAD_PINCH:
      out.type = EventType::kMagnify;
      return out;
    // GDK's double and triple click events end here as well. GDK sends them in addition to the
    // plain presses, which are already reported above.
    default:
      return std::nullopt;
  }
}

}  // namespace platform

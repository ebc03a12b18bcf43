// GDK's events and keys in the platform's terms. Control and Alt are the
// platform's Command and Option; Super is its Control.
//
// Thread contract: main thread only.

#ifndef PLATFORM_GTK_GTK_EVENTS_H_
#define PLATFORM_GTK_GTK_EVENTS_H_

#include <gdk/gdk.h>

#include <optional>
#include <string>

#include "platform/event.h"

namespace platform {

ModifierFlags ModifierFlagsFromGdk(guint state);
// The GDK modifiers for a key equivalent's mask.
GdkModifierType GdkModifiersFromFlags(ModifierFlags flags);

// The platform's characters for a key (arrows as its private-use
// characters); empty for keys that type nothing.
std::string CharactersForKeyval(guint keyval);
// The key that types a key equivalent's character; 0 when none does.
guint KeyvalForKeyEquivalent(const std::string& key);

// The event, stamped `timestamp`, or none for events the platform does not
// report.
std::optional<Event> EventFromGdk(const GdkEvent* event, double timestamp,
                                  int window_number);

}  // namespace platform

#endif  // PLATFORM_GTK_GTK_EVENTS_H_

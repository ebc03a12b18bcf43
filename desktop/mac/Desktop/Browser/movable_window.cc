/*
 * Selects a window's tabs from the keyboard: a matching key press brings the chosen tab to the
 * front, and every other event goes to the base window.
 */
#include "desktop/mac/Desktop/Browser/movable_window.h"

#include <algorithm>

bool MovableWindow::PerformKeyEquivalent(const platform::Event& event) {
  const std::vector<platform::Window*> tabs = tabbed_windows();
  const bool handled =
      !tabs.empty() && event.type == platform::EventType::kKeyDown &&
      (event.modifier_flags & platform::kDeviceIndependentModifierMask) ==
          kTabSelectionModifier &&
      event.characters_ignoring_modifiers.size() == 1 &&
      event.characters_ignoring_modifiers[0] >= '1' &&
      event.characters_ignoring_modifiers[0] <= '9';
  if (!handled) return platform::Window::PerformKeyEquivalent(event);
  TabForDigit(tabs, event.characters_ignoring_modifiers[0] - '0')->MakeKeyAndOrderFront();
  return true;
}

platform::Window* MovableWindow::TabForDigit(const std::vector<platform::Window*>& tabs,
                                             int digit) {
  if (digit == 9) return tabs.back();
  // With three tabs, digit 2 gives index 1 and digit 7 gives min(6, 2) = 2, the last. An empty
  // list would wrap size() - 1, so the caller rules it out.
  const size_t index = std::min(static_cast<size_t>(digit - 1), tabs.size() - 1);
  return tabs[index];
}

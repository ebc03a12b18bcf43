// A main window: dragged by any part of its background, and selecting its
// tabs with Control and a digit (1 to 8 the tab at that place, or the last
// when there are fewer; 9 the last).
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_BROWSER_MOVABLE_WINDOW_H_
#define DESKTOP_MAC_DESKTOP_BROWSER_MOVABLE_WINDOW_H_

#include "platform/window.h"

class MovableWindow : public platform::Window {
 public:
  // Tab selection takes exactly this modifier; Command belongs to the
  // desktop's own shortcuts here.
  static constexpr platform::ModifierFlags kTabSelectionModifier =
      platform::kControlModifier;

  using platform::Window::Window;

  bool IsMovableByWindowBackground() const override { return true; }
  bool PerformKeyEquivalent(const platform::Event& event) override;

 private:
  // The tab for `digit` (1 to 9) of `tabs`; never null for a group.
  static platform::Window* TabForDigit(const std::vector<platform::Window*>& tabs,
                                       int digit);
};

#endif  // DESKTOP_MAC_DESKTOP_BROWSER_MOVABLE_WINDOW_H_

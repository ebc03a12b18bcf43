// The Debug menu for developers and the maker's staff: its items, in menu
// order, as data. Titles are plain texts, never translated; the items have
// no target, so their actions travel the responder chain (content view,
// window controller, then the application delegate).
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_APPLICATION_DEBUG_MENU_H_
#define DESKTOP_MAC_DESKTOP_APPLICATION_DEBUG_MENU_H_

#include <vector>

#include "desktop/mac/Desktop/Application/application_menu.h"

namespace debug_menu {

// The menu's title, by which it is found again.
inline constexpr char kTitle[] = "Debug";
// User defaults: whether this machine wants the menu, and the web views'
// developer extras (the inspector).
inline constexpr char kEnableDebugUiKey[] = "enable-debug-ui";
inline constexpr char kWebKitDeveloperExtrasKey[] = "WebKitDeveloperExtras";

std::vector<application_menu::ItemSpec> Items();

}  // namespace debug_menu

#endif  // DESKTOP_MAC_DESKTOP_APPLICATION_DEBUG_MENU_H_

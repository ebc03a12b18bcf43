// Trims the context menus the web view proposes: the items that navigate
// (open in a new window, download, back, forward, stop, reload, open with
// the default program) go; copy, paste, spelling and the like stay.
//
// Thread contract: stateless.

#ifndef DESKTOP_MAC_DESKTOP_WEBVIEW_WK_CONTEXT_MENU_H_
#define DESKTOP_MAC_DESKTOP_WEBVIEW_WK_CONTEXT_MENU_H_

#include <vector>

#include "platform/web_view.h"

class WKContextMenu {
 public:
  static constexpr int kRemovedTags[] = {1, 2, 4, 7, 9, 10, 11, 12, 23, 33};

  static void RemoveNavigationItemsFromMenu(std::vector<platform::ContextMenuItem>* items);
};

#endif  // DESKTOP_MAC_DESKTOP_WEBVIEW_WK_CONTEXT_MENU_H_

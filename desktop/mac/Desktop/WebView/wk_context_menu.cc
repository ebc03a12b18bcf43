#include "desktop/mac/Desktop/WebView/wk_context_menu.h"

#include <algorithm>

void WKContextMenu::RemoveNavigationItemsFromMenu(std::vector<platform::ContextMenuItem>* items) {
  std::erase_if(*items, [](const platform::ContextMenuItem& item) {
    return std::ranges::find(kRemovedTags, item.tag) != std::end(kRemovedTags);
  });
}

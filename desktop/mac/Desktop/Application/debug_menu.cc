/*
 * Supplies the Debug menu as a list of item specs, which has to be turned into real menu items
 * elsewhere. Two small helpers fill in the specs, so that the table reads as one line per item.
 * Nothing is performed here: each entry only names the action to send.
 */
#include "desktop/mac/Desktop/Application/debug_menu.h"

#include <string>
#include <utility>

namespace debug_menu {
namespace {

using application_menu::ItemSpec;

// Most entries give only a title and an action; the empty default key leaves them without a
// shortcut, and the Command modifier then has no key to go with.
ItemSpec Item(std::string title, std::string action, std::string key = "",
              platform::ModifierFlags modifiers = platform::kCommandModifier) {
  ItemSpec spec;
  spec.title = std::move(title);
  spec.action = std::move(action);
  spec.key = std::move(key);
  spec.modifiers = modifiers;
  return spec;
}

// The other fields keep their defaults, since the flag alone marks the entry as a divider.
ItemSpec Separator() {
  ItemSpec spec;
  spec.separator = true;
  return spec;
}

}  // namespace

std::vector<ItemSpec> Items() {
  using platform::kCommandModifier;
  using platform::kControlModifier;
  using platform::kOptionModifier;
  using platform::kShiftModifier;
  // The order here is the menu order. The three reloads share "r" and differ only in the modifier
  // added to Command: Option, Control or Shift. Plain Command with "r" is already Refresh in the
  // main menu, and Shift and Command with "i" is Updates, so a new shortcut has to be checked
  // against both tables.
  return {
      Item("CSS Reload", "contentViewCssReload", "r", kOptionModifier | kCommandModifier),
      Item("Soft Reload", "contentViewSoftReload", "r", kControlModifier | kCommandModifier),
      Item("Hard Reload", "contentViewHardReload", "r", kShiftModifier | kCommandModifier),
      Item("Developer Tools", "toggleDevTools", "i", kOptionModifier | kCommandModifier),
      Item("Clear All WebKit Cookies", "clearAllWebKitCookies"),
      Item("Clear Cache Directory", "clearCacheDirectory"),
      Separator(),
      Item("Toggle Debug Borders", "contentViewToggleDebugBorders"),
      Separator(),
      Item("Send WebKit Full GC Notification", "sendWebKitGcNotification"),
      Item("Send WebKit Low Memory Notification", "sendWebKitLowMemoryNotification"),
      Item("WebKit Heap Dump", "webKitHeapDump"),
      Item("Check for Window Leaks", "checkForWindowLeaks"),
      Item("Check for Web View Leaks", "checkForWebViewLeaks"),
      Separator(),
      Item("Go To about:blank", "contentViewOpenAboutBlank"),
      Item("Log View Hierarchy", "logViewHierarchy"),
      Item("Log Layer Hierarchy", "logLayerHierarchy"),
      Separator(),
      Item("New Model Browser", "newModelBrowser"),
      Separator(),
      Item("Rebuild Indexes", "rebuildIndexes"),
      Item("Checksum", "checksum"),
      Item("Backlog", "backlog"),
      Item("Wipe Database", "wipeDatabaseConfirm"),
      Separator(),
      Item("Upload CPU Profile", "uploadCpuProfile"),
      Item("Upload Web View CPU Profile", "uploadWebViewCpuProfile"),
      Item("Simulate Web View Hang", "contentViewDebugSimulateHang"),
      Separator(),
      Item("Simulate Update Dialog", "simulateUpdateDialog"),
      Item("Simulate Universal Link", "simulateUniversalLink"),
      Item("Wipe Spotlight", "wipeSpotlight"),
      Separator(),
      Item("Crash Application", "crash"),
      Item("Crash Web View", "crashWebView"),
  };
}

}  // namespace debug_menu

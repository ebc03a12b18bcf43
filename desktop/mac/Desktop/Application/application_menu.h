// The program's menu bar, built once as data: the application, File, Edit,
// View, Go, Window and Help menus. Almost every item has no target, so its
// action travels the responder chain; items whose action is
// kJsShortcutAction are performed by the web application from their key
// equivalent. Titles are localisation keys; the key equivalents are in the
// platform's terms (Command is the Ctrl key on this desktop).
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_APPLICATION_APPLICATION_MENU_H_
#define DESKTOP_MAC_DESKTOP_APPLICATION_APPLICATION_MENU_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/event.h"

class Localization;

namespace platform {
class Application;
class Menu;
class MenuItem;
}  // namespace platform

namespace application_menu {

inline constexpr char kJsShortcutAction[] = "invokeJsKeyboardShortcut:";
inline constexpr char kImportFileAction[] = "importFile";
inline constexpr char kNewWindowAction[] = "newWindowWithActiveFolder";
inline constexpr char kNewTabAction[] = "newWindowForTab:";

// One menu item as the tables below write it; `title` is a localisation
// key (a plain text in menus that are not localised).
struct ItemSpec {
  std::string title;
  std::string key;
  platform::ModifierFlags modifiers = platform::kCommandModifier;
  std::string action;
  int64_t tag = 0;
  bool alternate = false;
  bool separator = false;
  // Set for an item that holds an untitled submenu of these items.
  std::vector<ItemSpec> submenu;
};

std::unique_ptr<platform::MenuItem> MakeItem(const ItemSpec& spec,
                                             const Localization& localization);

// Adds a menu titled `title` with `items` in order to the end of the main
// menu (made when the application has none) and returns it.
platform::Menu* AddMenu(platform::Application* application, const std::string& title,
                        std::vector<std::unique_ptr<platform::MenuItem>> items);

// A new main menu with the seven menus; registers the services, windows and
// help menus with the application. The services item stays hidden: this
// desktop has no services to put in it.
void BuildMainMenu(platform::Application* application, const Localization& localization);

}  // namespace application_menu

#endif  // DESKTOP_MAC_DESKTOP_APPLICATION_APPLICATION_MENU_H_

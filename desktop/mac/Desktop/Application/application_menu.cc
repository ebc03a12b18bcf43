/*
 * Builds the menu bar from plain lists of item specs. Each list function describes one menu, with
 * localization keys as titles; MakeItems and MakeItem turn the specs into platform items, calling
 * each other for nested menus. AddMenu then appends a finished menu to the bar under a holder
 * item. BuildMainMenu runs this for each menu in bar order and afterwards hands the services,
 * window and help menus to the application. Ownership moves down into the bar through unique
 * pointers, so the raw menu pointers passed around here are borrowed.
 */
#include "desktop/mac/Desktop/Application/application_menu.h"

#include <utility>

#include "cocoa/Core/localization.h"
#include "platform/application.h"
#include "platform/menu.h"

namespace application_menu {
namespace {

using platform::kCommandModifier;
using platform::kControlModifier;
using platform::kOptionModifier;
using platform::kShiftModifier;

constexpr platform::ModifierFlags kOptionCommand = kOptionModifier | kCommandModifier;
constexpr platform::ModifierFlags kShiftCommand = kShiftModifier | kCommandModifier;

// The flag is enough: MakeItem returns on it before it reads any other field.
ItemSpec Separator() {
  ItemSpec spec;
  spec.separator = true;
  return spec;
}

// The title is a localization key, bracketed suffix included, and is translated only in MakeItem.
// Modifiers default to Command, so "n" alone means Command-N.
ItemSpec Item(std::string title, std::string key, std::string action,
              platform::ModifierFlags modifiers = kCommandModifier) {
  ItemSpec spec;
  spec.title = std::move(title);
  spec.key = std::move(key);
  spec.action = std::move(action);
  spec.modifiers = modifiers;
  return spec;
}

// Items made here share one action, so Back and Forward differ only in title, key and modifiers.
ItemSpec Js(std::string title, std::string key,
            platform::ModifierFlags modifiers = kCommandModifier) {
  return Item(std::move(title), std::move(key), kJsShortcutAction, modifiers);
}

// The spec has no key or action of its own. With an empty list MakeItem attaches no menu at all,
// as for Services, which gets its menu in BuildMainMenu.
ItemSpec Holder(std::string title, std::vector<ItemSpec> submenu) {
  ItemSpec spec;
  spec.title = std::move(title);
  spec.submenu = std::move(submenu);
  return spec;
}

// Keeps the order of the specs. MakeItem calls back into this for a submenu, so nesting goes as
// deep as the specs do: Edit, then Find, then Find Next.
std::vector<std::unique_ptr<platform::MenuItem>> MakeItems(const std::vector<ItemSpec>& specs,
                                                           const Localization& localization) {
  std::vector<std::unique_ptr<platform::MenuItem>> items;
  for (const ItemSpec& spec : specs) items.push_back(MakeItem(spec, localization));
  return items;
}

// BuildMainMenu finds the Services item by its translated title and hides the entry right after
// it. The key must therefore stay the same in both places, and the separator must stay directly
// below Services.
std::vector<ItemSpec> ApplicationItems() {
  return {
      Item("About Drux [menu bar item]", "", "about"),
      Separator(),
      Js("Preferences… [menu bar item]", ","),
      Separator(),
      Js("Refresh [menu bar item]", "r"),
      Item("Check for Updates… [menu bar item]", "", "checkForUpdates"),
      Separator(),
      Holder("Services [Built-in Mac OS X menu bar item]", {}),
      Separator(),
      Item("Hide Drux [menu bar item]", "h", "hide:"),
      Item("Hide Others [menu bar item]", "h", "hideOtherApplications:", kOptionCommand),
      Item("Show All [menu bar item]", "", "unhideAllApplications:"),
      Separator(),
      Item("Quit Drux [menu bar item]", "q", "terminate:"),
  };
}

std::vector<ItemSpec> FileItems() {
  // Built apart from the list because Item has no parameter for the alternate flag. As in Cocoa
  // menus, an alternate stands in for the item above it while the extra modifier is held, so it
  // follows Close directly and shares its key "w", with Option added.
  ItemSpec close_all =
      Item("Close All [menu bar item]", "w", "closeAllWindows", kOptionCommand);
  close_all.alternate = true;
  return {
      Item("New Window [menu bar item]", "n", kNewWindowAction),
      Item("New Tab [menu bar item]", "t", kNewTabAction),
      Js("New Document [menu bar item]", "n", kOptionCommand),
      Js("New Message [menu bar item]", "m", kOptionCommand),
      Separator(),
      Item("Close [menu bar item]", "w", "performClose:"),
      close_all,
      Separator(),
      Item("Import… [menu bar item]", "", kImportFileAction),
      Separator(),
      Item("Print Options… [menu bar item]", "", "showPrintOptions:"),
      Item("Print [menu bar item]", "p", "printDocument:"),
  };
}

std::vector<ItemSpec> FindItems() {
  std::vector<ItemSpec> items = {
      Item("Find… [menu bar item]", "f", "performTextFinderAction:"),
      Item("Find Next [menu bar item]", "g", "performTextFinderAction:"),
      Item("Find Previous [menu bar item]", "g", "performTextFinderAction:", kShiftCommand),
      Item("Use Selection for Find [menu bar item]", "e", "performTextFinderAction:"),
  };
  // The platform's text-finder action numbers.
  const int64_t tags[] = {1, 2, 3, 7};
  // The four items share one action, and the tag tells them apart. Tags pair with items by
  // position, so Use Selection for Find, at index 3, gets 7. An item and its tag must be added
  // together, at the same place in both lists.
  for (size_t i = 0; i < items.size(); ++i) items[i].tag = tags[i];
  return items;
}

std::vector<ItemSpec> EditItems() {
  return {
      Item("Undo [menu bar item]", "z", "undo:"),
      Item("Redo [menu bar item]", "z", "redo:", kShiftCommand),
      Separator(),
      Item("Cut [menu bar item]", "x", "cut:"),
      Item("Copy [menu bar item]", "c", "copy:"),
      Item("Paste [menu bar item]", "v", "paste:"),
      Item("Paste and Match Style [menu bar item]", "v", "pasteAsPlainText:",
           kOptionModifier | kShiftCommand),
      Item("Select All [menu bar item]", "a", "selectAll:"),
      Separator(),
      Holder("Find [menu bar item]", FindItems()),
      Holder("Spelling and Grammar [menu bar item]",
             {
                 Item("Show Spelling and Grammar [menu bar item]", ":", "showGuessPanel:"),
                 Item("Check Document Now [menu bar item]", ";", "checkSpelling:"),
                 Separator(),
                 Item("Check Spelling While Typing [menu bar item]", "",
                      "toggleContinuousSpellChecking:"),
                 Item("Check Grammar With Spelling [menu bar item]", "",
                      "toggleGrammarChecking:"),
                 Item("Correct Spelling Automatically [menu bar item]", "",
                      "toggleAutomaticSpellingCorrection:"),
             }),
  };
}

std::vector<ItemSpec> ViewItems() {
  return {
      Item("Zoom In [menu bar item]", "+", "zoomIn:"),
      Item("Zoom Out [menu bar item]", "-", "zoomOut:"),
      Item("Actual Size [menu bar item]", "0", "resetZoom:"),
      Separator(),
      Item("Show Conversation [menu bar item]", "c", "toggleConversation:", kOptionCommand),
      Separator(),
      Item("Enter Full Screen [menu bar item]", "f", "toggleFullScreen:",
           kControlModifier | kCommandModifier),
  };
}

// Several keys here are also used in the Edit menu, and only the modifiers keep them apart: "v" is
// Paste with Command, Home with Option-Command, and Paste and Match Style with
// Shift-Option-Command. Check the other menus before changing a shortcut.
std::vector<ItemSpec> GoItems() {
  return {
      Js("Back [menu bar item]", "["),
      Js("Forward [menu bar item]", "]"),
      Separator(),
      Js("Quick Search… [menu bar item]", "j"),
      Separator(),
      Js("Updates [menu bar item]", "i", kShiftCommand),
      Js("Folders [menu bar item]", "a", kShiftCommand),
      Js("Recent [menu bar item]", "y", kShiftCommand),
      Js("Shared With Me [menu bar item]", "k", kShiftCommand),
      Separator(),
      Js("Home [menu bar item]", "v", kOptionCommand),
      Js("Notifications [menu bar item]", "e", kShiftCommand),
      Js("Chat [menu bar item]", "s", kShiftCommand),
      Js("Tasks [menu bar item]", "u", kShiftCommand),
  };
}

std::vector<ItemSpec> WindowItems() {
  return {
      Item("Minimize [menu bar item]", "m", "performMiniaturize:"),
      Item("Zoom [menu bar item]", "", "performZoom:"),
      Separator(),
      Item("Previous Tab [menu bar item]", platform::kLeftArrowKey, "selectPreviousTab:",
           kOptionCommand),
      Item("Next Tab [menu bar item]", platform::kRightArrowKey, "selectNextTab:",
           kOptionCommand),
      Separator(),
      Item("Bring All to Front [menu bar item]", "", "arrangeInFront:"),
  };
}

std::vector<ItemSpec> HelpItems() {
  return {
      Item("Drux Help [menu bar item]", "", "openHelp"),
      Js("Keyboard Shortcuts [menu bar item]", "/"),
  };
}

// Takes a key for the title, where AddMenu takes the text to show.
platform::Menu* AddLocalizedMenu(platform::Application* application, const std::string& title_key,
                                 const std::vector<ItemSpec>& items,
                                 const Localization& localization) {
  return AddMenu(application, localization.Translate(title_key), MakeItems(items, localization));
}

}  // namespace

std::unique_ptr<platform::MenuItem> MakeItem(const ItemSpec& spec,
                                             const Localization& localization) {
  if (spec.separator) return platform::MenuItem::Separator();
  auto item = std::make_unique<platform::MenuItem>(localization.Translate(spec.title),
                                                   spec.action, spec.key);
  item->set_modifier_mask(spec.modifiers);
  item->set_tag(spec.tag);
  item->set_alternate(spec.alternate);
  // A menu is attached only when there are children, so an ordinary item stays a plain command.
  // The submenu's own title is empty because the holding item carries the visible name.
  if (!spec.submenu.empty()) {
    auto submenu = std::make_unique<platform::Menu>("");
    for (auto& child : MakeItems(spec.submenu, localization)) submenu->AddItem(std::move(child));
    item->set_submenu(std::move(submenu));
  }
  return item;
}

platform::Menu* AddMenu(platform::Application* application, const std::string& title,
                        std::vector<std::unique_ptr<platform::MenuItem>> items) {
  // Creates the bar on first use, so a menu can be added without BuildMainMenu having run.
  if (!application->main_menu()) application->SetMainMenu(std::make_unique<platform::Menu>(""));
  auto menu = std::make_unique<platform::Menu>(title);
  for (auto& item : items) menu->AddItem(std::move(item));
  auto holder = std::make_unique<platform::MenuItem>(title, "", "");
  // Taken before the move below empties the unique pointer. The menu itself stays at the same
  // address, so the result is valid for as long as the bar keeps the menu.
  platform::Menu* added = menu.get();
  holder->set_submenu(std::move(menu));
  application->main_menu()->AddItem(std::move(holder));
  return added;
}

void BuildMainMenu(platform::Application* application, const Localization& localization) {
  // Starting from an empty bar keeps a second call from appending another set of menus after the
  // first.
  application->SetMainMenu(std::make_unique<platform::Menu>(""));
  // The application menu's title is the program's name, not a key.
  platform::Menu* app_menu =
      AddMenu(application, "Drux", MakeItems(ApplicationItems(), localization));
  // AddMenu appends, so the order of these calls is the order of the menus on the bar.
  AddLocalizedMenu(application, "File [menu bar item]", FileItems(), localization);
  AddLocalizedMenu(application, "Edit [menu bar item]", EditItems(), localization);
  AddLocalizedMenu(application, "View [menu bar item]", ViewItems(), localization);
  AddLocalizedMenu(application, "Go [menu bar item]", GoItems(), localization);
  platform::Menu* window_menu =
      AddLocalizedMenu(application, "Window [menu bar item]", WindowItems(), localization);
  platform::Menu* help_menu =
      AddLocalizedMenu(application, "Help [menu bar item]", HelpItems(), localization);

  // The services holder and the separator after it stay hidden: nothing
  // fills the menu on this desktop.
  platform::MenuItem* services =
      app_menu->ItemWithTitle(localization.Translate("Services [Built-in Mac OS X menu bar item]"));
  auto services_menu = std::make_unique<platform::Menu>("");
  // The application gets the raw pointer while the local still holds the menu; the next line gives
  // ownership to the Services item.
  application->set_services_menu(services_menu.get());
  services->set_submenu(std::move(services_menu));
  services->set_hidden(true);
  // Services is at index 7, so the separator at 8 is hidden and the one at 6 alone divides Check
  // for Updates from Hide Drux. The bound i + 1 keeps the access to the next item in range, and
  // does not wrap around on an empty menu as size() - 1 would.
  for (size_t i = 0; i + 1 < app_menu->size(); ++i) {
    if (app_menu->item(i) == services) app_menu->item(i + 1)->set_hidden(true);
  }
  application->set_windows_menu(window_menu);
  application->set_help_menu(help_menu);
}

}  // namespace application_menu

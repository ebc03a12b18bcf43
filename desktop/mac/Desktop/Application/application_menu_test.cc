/*
 * Builds the whole menu bar against a fake desktop and compares it with the expected menus as
 * text, so a changed title, key, modifier or action shows up as a differing line. Describe
 * flattens a menu into strings and the fixture's Items picks one menu of the bar for it. Each test
 * first calls BuildMainMenu on its own application, since the bar is read through main_menu()
 * afterwards. Further tests cover the menus registered with the application, the lookup from a key
 * event to an item, and appending an extra menu.
 */
#include "desktop/mac/Desktop/Application/application_menu.h"

#include <string>
#include <vector>

#include "cocoa/Core/localization.h"
#include "gtest/gtest.h"
#include "platform/application.h"
#include "platform/fake/fake_desktop.h"
#include "platform/menu.h"

namespace {
namespace DRUX_UNITY_ID {

using platform::kCommandModifier;
using platform::kControlModifier;
using platform::kOptionModifier;
using platform::kShiftModifier;

// "title|key|modifiers|action" with the modifiers as letters (^ Control,
// o Option, s Shift, c Command); "-" for a separator; a submenu holder
// shows its items indented after it; tags, alternates and hidden items
// are marked.
void Describe(const platform::Menu& menu, const std::string& indent,
              std::vector<std::string>* out) {
  // Walks by index, so the lines keep menu order and the comparison also catches items that were
  // swapped.
  for (size_t i = 0; i < menu.size(); ++i) {
    const platform::MenuItem& item = *menu.item(i);
    std::string line = indent;
    if (item.is_separator()) {
      line += "-";
    } else {
      std::string mods;
      // The letters are added in a fixed order, whatever order the flags were combined in: Option,
      // Shift and Command print as "osc", as for Paste and Match Style.
      if (item.modifier_mask() & kControlModifier) mods += "^";
      if (item.modifier_mask() & kOptionModifier) mods += "o";
      if (item.modifier_mask() & kShiftModifier) mods += "s";
      if (item.modifier_mask() & kCommandModifier) mods += "c";
      line += item.title() + "|" + item.key_equivalent() + "|" + mods + "|" + item.action();
      // Zero is the default tag and is left out, so only items such as Find Next, with tag 2,
      // carry the suffix.
      if (item.tag() != 0) line += " tag=" + std::to_string(item.tag());
      if (item.is_alternate()) line += " alternate";
    }
    // Stands outside the branch above because a separator can be hidden too, which gives the line
    // "- hidden".
    if (item.hidden()) line += " hidden";
    out->push_back(line);
    // A missing or empty submenu adds no lines, so its holder stands alone, as the Services item
    // does.
    if (item.submenu() && item.submenu()->size() > 0) {
      // Each level indents by two more spaces, which tells "  Find Next" inside the Find submenu
      // from an item of the menu itself.
      Describe(*item.submenu(), indent + "  ", out);
    }
  }
}

class ApplicationMenuTest : public testing::Test {
 protected:
  // Menus are counted from 0 at the left of the bar, so 2 is the Edit menu. BuildMainMenu must
  // have run, because the main menu and the holder's submenu are dereferenced unchecked.
  std::vector<std::string> Items(size_t menu_index) const {
    std::vector<std::string> out;
    Describe(*application_.main_menu()->item(menu_index)->submenu(), "", &out);
    return out;
  }

  // Declared before application_, which is given its address: members are built in this order and
  // destroyed in reverse, so the desktop outlives the application.
  platform::FakeDesktop desktop_;
  platform::Application application_{&desktop_};
  // One translated key; the others fall back to their text.
  Localization localization_{StringsTable{{"Edit [menu bar item]", "Bearbeiten"},
                                          {"Undo [menu bar item]", "Widerrufen"}}};
};

TEST_F(ApplicationMenuTest, MenuBarHoldsTheSevenMenusWithTheirItems) {
  application_menu::BuildMainMenu(&application_, localization_);
  const platform::Menu* bar = application_.main_menu();
  // An assertion rather than an expectation, because the code below indexes all seven menus and
  // must not run on a shorter bar.
  ASSERT_EQ(bar->size(), 7u);
  const std::vector<std::string> titles = {"Drux", "File", "Bearbeiten", "View",
                                           "Go",   "Window", "Help"};
  // The title is held twice, by the item in the bar and by its submenu, and both must be the
  // localised one: index 2 reads "Bearbeiten" in both places.
  for (size_t i = 0; i < titles.size(); ++i) {
    EXPECT_EQ(bar->item(i)->title(), titles[i]);
    EXPECT_EQ(bar->item(i)->submenu()->title(), titles[i]);
  }

  // Row i belongs to titles[i]. Items without a key still show "c", because ItemSpec defaults its
  // modifiers to Command, as in "About Drux||c|about". A submenu holder has an empty action, so
  // "Find||c|" ends with the bar.
  const std::vector<std::vector<std::string>> expected = {
      {"About Drux||c|about", "-", "Preferences…|,|c|invokeJsKeyboardShortcut:", "-",
       "Refresh|r|c|invokeJsKeyboardShortcut:", "Check for Updates…||c|checkForUpdates", "-",
       "Services||c| hidden", "- hidden", "Hide Drux|h|c|hide:",
       "Hide Others|h|oc|hideOtherApplications:", "Show All||c|unhideAllApplications:", "-",
       "Quit Drux|q|c|terminate:"},
      {"New Window|n|c|newWindowWithActiveFolder", "New Tab|t|c|newWindowForTab:",
       "New Document|n|oc|invokeJsKeyboardShortcut:",
       "New Message|m|oc|invokeJsKeyboardShortcut:", "-", "Close|w|c|performClose:",
       "Close All|w|oc|closeAllWindows alternate", "-", "Import…||c|importFile", "-",
       "Print Options…||c|showPrintOptions:", "Print|p|c|printDocument:"},
      {"Widerrufen|z|c|undo:", "Redo|z|sc|redo:", "-", "Cut|x|c|cut:", "Copy|c|c|copy:",
       "Paste|v|c|paste:", "Paste and Match Style|v|osc|pasteAsPlainText:",
       "Select All|a|c|selectAll:", "-", "Find||c|",
       "  Find…|f|c|performTextFinderAction: tag=1",
       "  Find Next|g|c|performTextFinderAction: tag=2",
       "  Find Previous|g|sc|performTextFinderAction: tag=3",
       "  Use Selection for Find|e|c|performTextFinderAction: tag=7",
       "Spelling and Grammar||c|", "  Show Spelling and Grammar|:|c|showGuessPanel:",
       "  Check Document Now|;|c|checkSpelling:", "  -",
       "  Check Spelling While Typing||c|toggleContinuousSpellChecking:",
       "  Check Grammar With Spelling||c|toggleGrammarChecking:",
       "  Correct Spelling Automatically||c|toggleAutomaticSpellingCorrection:"},
      {"Zoom In|+|c|zoomIn:", "Zoom Out|-|c|zoomOut:", "Actual Size|0|c|resetZoom:", "-",
       "Show Conversation|c|oc|toggleConversation:", "-",
       "Enter Full Screen|f|^c|toggleFullScreen:"},
      {"Back|[|c|invokeJsKeyboardShortcut:", "Forward|]|c|invokeJsKeyboardShortcut:", "-",
       "Quick Search…|j|c|invokeJsKeyboardShortcut:", "-",
       "Updates|i|sc|invokeJsKeyboardShortcut:", "Folders|a|sc|invokeJsKeyboardShortcut:",
       "Recent|y|sc|invokeJsKeyboardShortcut:", "Shared With Me|k|sc|invokeJsKeyboardShortcut:",
       "-", "Home|v|oc|invokeJsKeyboardShortcut:",
       "Notifications|e|sc|invokeJsKeyboardShortcut:", "Chat|s|sc|invokeJsKeyboardShortcut:",
       "Tasks|u|sc|invokeJsKeyboardShortcut:"},
      {"Minimize|m|c|performMiniaturize:", "Zoom||c|performZoom:", "-",
       "Previous Tab|\xEF\x9C\x82|oc|selectPreviousTab:",
       "Next Tab|\xEF\x9C\x83|oc|selectNextTab:", "-", "Bring All to Front||c|arrangeInFront:"},
      {"Drux Help||c|openHelp", "Keyboard Shortcuts|/|c|invokeJsKeyboardShortcut:"},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    // Names the menu in a failure message, which would otherwise show only two long lists.
    SCOPED_TRACE(titles[i]);
    std::vector<std::string> items = Items(i);
    // The Window menu also lists the open windows after its own items.
    if (i == 5) items.resize(std::min(items.size(), expected[i].size()));
    // The Window list was cut to at most its seven expected lines, so additional entries there are
    // accepted while a missing one still fails. The other menus must match in full.
    EXPECT_EQ(items, expected[i]);
  }
}

TEST_F(ApplicationMenuTest, RegistersTheServicesWindowsAndHelpMenus) {
  application_menu::BuildMainMenu(&application_, localization_);
  const platform::Menu* bar = application_.main_menu();
  // Separators count as items: About is 0, Preferences 2, Refresh 4, Check for Updates 5, the
  // separator after it 6 and Services 7. An item inserted above it shifts this index.
  const platform::MenuItem* services = bar->item(0)->submenu()->item(7);
  // These compare pointers, so the registered menus must be the very objects in the bar, not equal
  // copies.
  EXPECT_EQ(application_.services_menu(), services->submenu());
  EXPECT_EQ(application_.windows_menu(), bar->item(5)->submenu());
  EXPECT_EQ(application_.help_menu(), bar->item(6)->submenu());
}

// The key equivalents as the desktop delivers them: Command is the Ctrl key,
// and holding Option picks the alternate.
TEST_F(ApplicationMenuTest, KeyEquivalentsFindTheirItems) {
  application_menu::BuildMainMenu(&application_, localization_);
  struct Case {
    platform::ModifierFlags flags;
    std::string characters;
    std::string action;
  };
  // Pairs that share a key show that the modifiers decide: "w" with Command closes one window, and
  // with Option added it reaches the alternate. The action of "/" is shared by many items, so that
  // case shows the kind of item found, not which one.
  const Case cases[] = {
      {kCommandModifier, "q", "terminate:"},
      {kCommandModifier, "w", "performClose:"},
      {kOptionModifier | kCommandModifier, "w", "closeAllWindows"},
      {kShiftModifier | kCommandModifier, "z", "redo:"},
      {kOptionModifier | kCommandModifier, "\xEF\x9C\x83", "selectNextTab:"},
      {kCommandModifier, "/", "invokeJsKeyboardShortcut:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // The same text is passed as the characters with and without modifiers, so Shift with "z"
    // arrives in lower case, as the Redo item writes its key.
    const platform::Event event = platform::Event::KeyEvent(
        platform::EventType::kKeyDown, {}, c.flags, 0, 0, c.characters, c.characters, false, 0);
    // The search starts at the bar and has to descend into the submenus, where the matching items
    // are.
    const platform::MenuItem* item = application_.main_menu()->FindKeyEquivalent(event);
    // Stops the test before the null item would be dereferenced; the remaining cases are then not
    // run.
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->action(), c.action);
  }
}

TEST_F(ApplicationMenuTest, AddMenuAppendsAfterTheLastMenu) {
  application_menu::BuildMainMenu(&application_, localization_);
  std::vector<std::unique_ptr<platform::MenuItem>> items;
  items.push_back(std::make_unique<platform::MenuItem>("One", "one", ""));
  items.push_back(platform::MenuItem::Separator());
  // The items are moved in, so the vector is not used again; the checks go through the returned
  // menu.
  platform::Menu* menu = application_menu::AddMenu(&application_, "Extra", std::move(items));
  ASSERT_EQ(application_.main_menu()->size(), 8u);
  // The seven standard menus take 0 to 6, so an appended menu must be at 7.
  const platform::MenuItem* holder = application_.main_menu()->item(7);
  EXPECT_EQ(holder->title(), "Extra");
  EXPECT_EQ(holder->submenu(), menu);
  EXPECT_EQ(menu->title(), "Extra");
  ASSERT_EQ(menu->size(), 2u);
  EXPECT_EQ(menu->item(0)->action(), "one");
  EXPECT_TRUE(menu->item(1)->is_separator());
}

}  // namespace DRUX_UNITY_ID
}  // namespace

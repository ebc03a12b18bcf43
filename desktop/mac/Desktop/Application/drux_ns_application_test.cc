/*
 * Drives a DruxNSApplication on a fake platform and desktop and checks how it handles input times,
 * key events and menu validation. Events go in through DispatchEvent; the results are read from
 * the idle time, from the events a key window records and from the actions a delegate logs. The
 * fixture connects the application to a main menu with two paste items and to that delegate, so a
 * key press can be followed from dispatch to the action it triggers.
 */
#include "desktop/mac/Desktop/Application/drux_ns_application.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/multi_account.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_platform.h"
#include "platform/menu.h"
#include "platform/window.h"

namespace {
namespace DRUX_UNITY_ID {

using platform::Event;
using platform::EventType;
using platform::MenuItem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr platform::ModifierFlags kCommand = platform::kCommandModifier;
constexpr platform::ModifierFlags kShift = platform::kShiftModifier;
constexpr platform::ModifierFlags kOption = platform::kOptionModifier;
constexpr platform::ModifierFlags kControl = platform::kControlModifier;
constexpr platform::ModifierFlags kCapsLock = platform::kCapsLockModifier;

// Sees the events the application passes on, before the menus do.
class RecordingWindow : public platform::Window {
 public:
  RecordingWindow()
      : platform::Window(platform::MakeRect(0, 0, 400, 300), platform::kTitledWindowMask) {}
  // False leaves the key unhandled, so the menus still get it after the copy is stored. True would
  // claim it, and no paste action would ever be logged.
  bool PerformKeyEquivalent(const Event& event) override {
    seen.push_back(event);
    return false;
  }
  std::vector<Event> seen;
};

// Stands at the end of the path: a menu item's action name is looked up here, and the log then
// tells which of the two paste items a key press chose.
class Pastes : public platform::ApplicationDelegate {
 public:
  Pastes() {
    SetAction("paste:", [this](platform::UserInterfaceItem*) { log.push_back("paste:"); });
    SetAction("pasteAsPlainText:",
              [this](platform::UserInterfaceItem*) { log.push_back("pasteAsPlainText:"); });
  }
  std::vector<std::string> log;
};

class DruxNSApplicationTest : public ::testing::Test {
 protected:
  DruxNSApplicationTest() {
    auto menu = std::make_unique<platform::Menu>("");
    auto edit = std::make_unique<platform::Menu>("Edit");
    edit->AddItem(std::make_unique<MenuItem>("Paste", "paste:", "v"));
    // Both items have the key "v", so only the modifier mask tells them apart.
    edit->AddItem(std::make_unique<MenuItem>("Paste and Match Style", "pasteAsPlainText:", "v"))
        ->set_modifier_mask(kOption | kShift | kCommand);
    auto holder = std::make_unique<MenuItem>("Edit", "", "");
    holder->set_submenu(std::move(edit));
    menu->AddItem(std::move(holder));
    app_.SetMainMenu(std::move(menu));
    app_.SetDelegate(&pastes_);
  }
  // pastes_ is declared after app_ and so is destroyed first; without this the application would
  // still point to a dead delegate during its own destruction.
  ~DruxNSApplicationTest() override { app_.SetDelegate(nullptr); }

  double Uptime() { return desktop_.SystemUptime(); }

  platform::FakePlatform platform_;
  platform::FakeDesktop desktop_;
  DruxNSApplication app_{&desktop_};
  Pastes pastes_;
};

TEST_F(DruxNSApplicationTest, InstanceIsTheSharedApplication) {
  EXPECT_EQ(DruxNSApplication::Instance(), &app_);
  EXPECT_EQ(platform::Application::Shared(), &app_);
}

TEST_F(DruxNSApplicationTest, OnlyUserInputEventTypesCount) {
  const std::vector<int> counted = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                    22, 23, 24, 25, 26, 27, 29};
  // Every type number the platform has, and a few it does not.
  for (int number = 0; number <= 40; ++number) {
    SCOPED_TRACE(number);
    const bool counts =
        std::find(counted.begin(), counted.end(), number) != counted.end();
    EXPECT_EQ(DruxNSApplication::IsUserInputEvent(static_cast<EventType>(number)), counts);
    Event event;
    event.type = static_cast<EventType>(number);
    // A different time for each type shows whether this very event was recorded: type 12 sets
    // 1012, and type 13, which does not count, must leave it at 1012.
    event.timestamp = 1000 + number;
    const double before = app_.last_gesture_event_timestamp();
    app_.DispatchEvent(event);
    EXPECT_EQ(app_.last_gesture_event_timestamp(), counts ? 1000 + number : before);
  }
}

TEST_F(DruxNSApplicationTest, IdleTime) {
  // Before any input the whole uptime is idle.
  EXPECT_GT(Uptime(), 0);
  // The last input time is still 0, so the difference is the uptime itself.
  EXPECT_EQ(app_.TimeIntervalSinceLastGestureEvent(), Uptime());

  Event move;
  move.type = EventType::kMouseMoved;
  move.timestamp = Uptime();
  app_.DispatchEvent(move);
  platform_.clock()->AdvanceSeconds(301);
  EXPECT_DOUBLE_EQ(app_.TimeIntervalSinceLastGestureEvent(), 301);

  // These events carry the current uptime, 301 seconds after the mouse move. If one of them
  // counted as input, the idle time would fall to 0.
  for (EventType type : {EventType::kApplicationDefined, EventType::kPeriodic,
                         EventType::kCursorUpdate, EventType::kMagnify, EventType::kSwipe}) {
    Event other;
    other.type = type;
    other.timestamp = Uptime();
    app_.DispatchEvent(other);
  }
  EXPECT_DOUBLE_EQ(app_.TimeIntervalSinceLastGestureEvent(), 301);
}

TEST_F(DruxNSApplicationTest, ShiftCommandVBecomesPasteAndMatchStyle) {
  RecordingWindow window;
  // Key events are offered to the key window, so the recorder must be key before the first case
  // runs.
  window.MakeKeyAndOrderFront();
  // A key press is replaced only when it is a key-down of capital "V" and its high modifier flags
  // are exactly Shift and Command. `replaced` and `action` are separate because
  // Option-Shift-Command-V passes unchanged and still reaches pasteAsPlainText: by the item's own
  // mask.
  const struct {
    const char* name;
    EventType type;
    platform::ModifierFlags flags;
    std::string ignoring;
    bool repeat;
    bool replaced;
    const char* action;  // "" for none
  } cases[] = {
      {"shift-command-V", EventType::kKeyDown, kShift | kCommand, "V", false, true,
       "pasteAsPlainText:"},
      {"auto-repeat keeps its flag", EventType::kKeyDown, kShift | kCommand, "V", true, true,
       "pasteAsPlainText:"},
      {"low flags are not looked at", EventType::kKeyDown, kShift | kCommand | 0x102, "V",
       false, true, "pasteAsPlainText:"},
      {"caps lock", EventType::kKeyDown, kCapsLock | kShift | kCommand, "V", false, false, ""},
      {"option too: the item's own key", EventType::kKeyDown, kOption | kShift | kCommand,
       "V", false, false, "pasteAsPlainText:"},
      {"control too", EventType::kKeyDown, kControl | kShift | kCommand, "V", false, false,
       ""},
      {"numeric pad", EventType::kKeyDown, platform::kNumericPadModifier | kShift | kCommand,
       "V", false, false, ""},
      {"function", EventType::kKeyDown, platform::kFunctionModifier | kShift | kCommand, "V",
       false, false, ""},
      {"lower-case v", EventType::kKeyDown, kShift | kCommand, "v", false, false, ""},
      {"key up", EventType::kKeyUp, kShift | kCommand, "V", false, false, ""},
      {"command-V", EventType::kKeyDown, kCommand, "v", false, false, "paste:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window.seen.clear();
    pastes_.log.clear();
    // The point, time, characters and key code are arbitrary but recognisable, so a field lost
    // when the event is rebuilt shows up below.
    const Event event = Event::KeyEvent(c.type, {12, 34}, c.flags, 55.5,
                                        window.window_number(), "chars", c.ignoring,
                                        c.repeat, 9);
    app_.DispatchEvent(event);
    // The key-up case is judged by the empty action log alone.
    if (c.type == EventType::kKeyDown) {
      // Exactly one event may arrive, the original or its replacement but not both. The check is
      // fatal because the next line reads the first element.
      ASSERT_EQ(window.seen.size(), 1u);
      const Event& passed = window.seen[0];
      // 0x1A0000 is Option, Shift and Command together (0x80000 + 0x20000 + 0x100000). The case
      // with 0x102 added expects the same value, so a replacement does not carry the low flags
      // over.
      EXPECT_EQ(passed.modifier_flags, c.replaced ? 0x1A0000 : c.flags);
      EXPECT_EQ(passed.characters_ignoring_modifiers, c.replaced ? "v" : c.ignoring);
      EXPECT_EQ(passed.characters, "chars");
      EXPECT_EQ(passed.is_repeat, c.repeat);
      EXPECT_EQ(passed.timestamp, 55.5);
      EXPECT_EQ(passed.window_number, window.window_number());
      EXPECT_EQ(passed.location_in_window, (platform::Point{12, 34}));
      EXPECT_EQ(passed.key_code, 9);
    }
    if (std::string(c.action).empty()) {
      EXPECT_THAT(pastes_.log, IsEmpty());
    } else {
      EXPECT_THAT(pastes_.log, ElementsAre(c.action));
    }
  }
}

TEST_F(DruxNSApplicationTest, PageSetupWaitsForTheAccountContainer) {
  MenuItem page_setup("Page Setup…", "runPageLayout:", "");
  MenuItem hide("Hide", "hide:", "h");
  EXPECT_FALSE(app_.ValidateItem(&page_setup));
  // Hide is valid without a container, which shows that the condition applies to Page Setup and
  // not to the whole menu.
  EXPECT_TRUE(app_.ValidateItem(&hide));
  ::Application container(Host::WithBaseUrl("https://drux.example"),
                          MultiAccount("", {}), std::nullopt, false, {});
  ::Application::set_instance(&container);
  EXPECT_TRUE(app_.ValidateItem(&page_setup));
  EXPECT_TRUE(app_.SendAction("runPageLayout:", &page_setup));
  EXPECT_EQ(desktop_.page_layouts(), 1);
  ::Application::set_instance(nullptr);
  // Validation follows the current instance, so clearing it disables the item again. Clearing also
  // keeps the shared pointer from outliving the local container.
  EXPECT_FALSE(app_.ValidateItem(&page_setup));
}

}  // namespace DRUX_UNITY_ID
}  // namespace

// The menu commands of a window's content view: validation, the shortcuts
// handed to the page, the shared zoom, reloads and CPU profiles.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge.pb.h"
#include "desktop/mac/Desktop/WebView/content_view.h"
#include "desktop/mac/Desktop/WebView/testing/content_view_fixture.h"
#include "gtest/gtest.h"
#include "id.pb.h"
#include "platform/defaults.h"
#include "platform/event.h"
#include "platform/menu.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"

namespace {
namespace DRUX_UNITY_ID {

using content_view_testing::ContentViewFixture;
using content_view_testing::FakeCpuProfiler;
using proto::bridge::ToJs;
using Shortcut = ToJs::InvokeKeyboardShortcut;

// Drives a content view the way the menus do, through ValidateMenuItem and PerformAction, and
// reads the effects from the fixture's fakes. Tests that look at page messages call Start and then
// empty the recorded calls with TakeCalls, so later checks see just what the action sent. Profiles
// are finished by hand: the test calls the pending callback and then runs the main loop until
// idle, because the view gets the result in a posted task.
constexpr char kThread[] = "abcAAthrd01";
constexpr char kDocument[] = "abcACdocu01";
constexpr char kFolder[] = "abcAOfold01";
// SetUp signs in kUserA alone, so a window opened for this id has no account behind it.
constexpr char kSignedOut[] = "xyzAEuser09";
const std::string kCompany = syncer::ID::RandomId(proto::id::COMPANY, "");

constexpr platform::ModifierFlags kCommand = platform::kCommandModifier;
constexpr platform::ModifierFlags kShift = platform::kShiftModifier;

// What a test needs to say about a menu item; Make turns it into a real one. Command is the
// default modifier because most shortcuts here use it.
struct ItemSpec {
  std::string action;
  std::string key;
  platform::ModifierFlags mask = kCommand;
};

ItemSpec Item(const std::string& action, const std::string& key = "",
              platform::ModifierFlags mask = kCommand) {
  return {action, key, mask};
}

// The caller keeps the item, so it can read the state and hidden flag that validation wrote into
// it.
std::unique_ptr<platform::MenuItem> Make(const ItemSpec& spec) {
  auto item = std::make_unique<platform::MenuItem>("item", spec.action, spec.key);
  item->set_modifier_mask(spec.mask);
  return item;
}

class ContentViewCommandsTest : public ContentViewFixture {
 protected:
  void SetUp() override {
    // The fixture has to be set up before an account can be signed in.
    ContentViewFixture::SetUp();
    SignIn({kUserA});
  }

  // The account's user belongs to a company that does or does not allow
  // taking files out; none: the user has no company.
  void SetCompany(std::optional<bool> allow_file_export) {
    // Needs kUserA signed in, since the syncer is used without a null check.
    syncer::Database* database = container_->SyncerForUserId(kUserA)->database();
    syncer::User user;
    user.set_id(kUserA);
    // This id alone ties the user to the company. The company is written either way, so with none
    // it exists but does not apply to the user.
    if (allow_file_export) user.set_company_id(kCompany);
    syncer::Company company;
    company.set_id(kCompany);
    company.set_allow_file_export(allow_file_export.value_or(true));
    syncer::Changes changes(syncer::Changes::Source::CLIENT);
    // A failed ASSERT in a helper leaves just the helper; the calling test goes on with its next
    // line.
    ASSERT_TRUE(database->WriteLocalChanges({&user, &company}, &changes));
  }

  // Keeps the calls that carry a message and drops the others. The calls are taken out of the
  // fake, so a second call returns just what was sent since.
  std::vector<ToJs> TakeMessages(ContentView* view) {
    std::vector<ToJs> messages;
    for (const auto& call : TakeCalls(view)) {
      if (call.message) messages.push_back(*call.message);
    }
    return messages;
  }
};

// Which menu items a window enables, from what its page reported and what
// the account's company allows.
TEST_F(ContentViewCommandsTest, MenuValidation) {
  // One row is one item in one window: state prepares the view, and enabled and hidden are what
  // validation must leave behind.
  struct Case {
    const char* name;
    ItemSpec item;
    std::function<void(ContentView*)> state;
    std::optional<bool> allow_file_export;  // none: no company
    bool signed_in;
    bool enabled;
    bool hidden;
  };
  auto editor = [](ContentView* view) { view->SetActiveDocumentEditorId(kDocument); };
  auto nothing = [](ContentView*) {};
  std::vector<Case> cases;
  // Both undo and redo are reported as possible, yet the missing editor decides, because
  // validation tests it first.
  cases.push_back({"undo without an editor, though it could", Item("undo:"),
                   [](ContentView* view) { view->SetEditorUndoState(true, true); }, std::nullopt,
                   true, false, false});
  cases.push_back({"undo with an editor", Item("undo:"),
                   [](ContentView* view) {
                     view->SetActiveDocumentEditorId(kDocument);
                     view->SetEditorUndoState(true, false);
                   },
                   std::nullopt, true, true, false});
  // The first flag is undo and the second redo, so the same state that enables undo in the row
  // above disables redo here.
  cases.push_back({"redo with an editor that cannot", Item("redo:"),
                   [](ContentView* view) {
                     view->SetActiveDocumentEditorId(kDocument);
                     view->SetEditorUndoState(true, false);
                   },
                   std::nullopt, true, false, false});
  // Export is allowed in this row, so the missing editor is the sole reason for the disabled item.
  cases.push_back({"print without an editor", Item("printDocument:", "p"), nothing, true, true,
                   false, false});
  cases.push_back({"print, export allowed", Item("printDocument:", "p"), editor, true, true,
                   true, false});
  // Hidden as well as disabled: PrintItemEnabled writes the flag and returns its opposite.
  cases.push_back({"print, export forbidden: hidden", Item("printDocument:", "p"), editor, false,
                   true, false, true});
  cases.push_back({"print options, export forbidden: hidden", Item("showPrintOptions:"), editor,
                   false, true, false, true});
  cases.push_back({"print, user without a company", Item("printDocument:", "p"), editor,
                   std::nullopt, true, true, false});
  // The forbidden export is not written for this row, as signed_in is false. With no database to
  // ask, the item stays enabled.
  cases.push_back({"print, account not signed in", Item("printDocument:", "p"), editor, false,
                   false, true, false});
  cases.push_back({"back", Item("invokeJsKeyboardShortcut:", "["),
                   [](ContentView* view) { view->SetCanGoBack(false); }, std::nullopt, true,
                   false, false});
  cases.push_back({"forward", Item("invokeJsKeyboardShortcut:", "]"),
                   [](ContentView* view) { view->SetCanGoForward(true); }, std::nullopt, true,
                   true, false});
  // Command+Shift+"[" fails the exact modifier comparison and gets the default answer, enabled.
  cases.push_back({"\"[\" with an extra modifier is not back",
                   Item("invokeJsKeyboardShortcut:", "[", kCommand | kShift), nothing,
                   std::nullopt, true, true, false});
  // The same item and key as in the folder row below; the type of the active object's id makes the
  // difference.
  cases.push_back({"find in a thread", Item("performTextFinderAction:", "f"),
                   [](ContentView* view) { view->set_active_object_id(kThread); }, std::nullopt,
                   true, false, false});
  cases.push_back({"find in a folder", Item("performTextFinderAction:", "f"),
                   [](ContentView* view) { view->set_active_object_id(kFolder); }, std::nullopt,
                   true, true, false});
  cases.push_back({"conversation toggle without a conversation", Item("toggleConversation:"),
                   nothing, std::nullopt, true, false, false});
  cases.push_back({"zoom in", Item("zoomIn:"), nothing, std::nullopt, true, true, false});
  // One more step of 1.2 from 2.9 would give 3.48, and the web view refuses it.
  cases.push_back({"zoom in at the top", Item("zoomIn:"),
                   [](ContentView* view) { view->web_view()->SetPageZoomFactor(2.9f); },
                   std::nullopt, true, false, false});
  cases.push_back({"profile with a profiler", Item("uploadCpuProfile"), nothing, std::nullopt,
                   true, true, false});
  cases.push_back({"anything else", Item("newDocument:"), nothing, std::nullopt, true, true,
                   false});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written before the window opens, and again for each signed-in row, so a row does not depend
    // on the company left by the one before.
    if (c.signed_in) SetCompany(c.allow_file_export);
    // A new window per row keeps the editor, history and zoom state set on one view from carrying
    // over to the next view's members.
    ContentView* view = OpenWindow(c.signed_in ? kUserA : kSignedOut);
    c.state(view);
    std::unique_ptr<platform::MenuItem> item = Make(c.item);
    EXPECT_EQ(view->ValidateMenuItem(item.get()), c.enabled);
    EXPECT_EQ(item->hidden(), c.hidden);
    CloseWindow(view);
  }

  // The check mark follows the conversation shown; no sampling tool, no
  // profiles.
  ContentView* view = OpenWindow(kUserA);
  // The second flag says there is a conversation and the third that it is shown. Below, just the
  // third changes: the item stays enabled and loses its check mark.
  view->SetViewState(false, true, true);
  std::unique_ptr<platform::MenuItem> conversation = Make(Item("toggleConversation:"));
  EXPECT_TRUE(view->ValidateMenuItem(conversation.get()));
  EXPECT_EQ(conversation->state(), platform::ControlState::kOn);
  view->SetViewState(false, true, false);
  EXPECT_TRUE(view->ValidateMenuItem(conversation.get()));
  EXPECT_EQ(conversation->state(), platform::ControlState::kOff);
  // The profiler is still there but reports itself unavailable, which must disable the item just
  // as a null one would.
  profiler_.available = false;
  std::unique_ptr<platform::MenuItem> profile = Make(Item("uploadWebViewCpuProfile"));
  EXPECT_FALSE(view->ValidateMenuItem(profile.get()));
}

// Menu items the page implements reach it as their own shortcuts, the
// desktop's Ctrl key (the platform's Command) as the page's Ctrl.
TEST_F(ContentViewCommandsTest, ShortcutsReachThePage) {
  struct Case {
    const char* action;
    const char* key;
    platform::ModifierFlags mask;
    uint32_t modifiers;
  };
  // The expected values cover the swap of Command and Control: Command+Control arrives as CTRL |
  // META. In the last row Caps Lock is pressed too and must leave no trace.
  const Case cases[] = {
      {"printDocument:", "p", kCommand, Shortcut::CTRL},
      {"performTextFinderAction:", "g", kCommand | kShift, Shortcut::CTRL | Shortcut::SHIFT},
      {"invokeJsKeyboardShortcut:", ",", kCommand | platform::kOptionModifier,
       Shortcut::CTRL | Shortcut::ALT},
      {"invokeJsKeyboardShortcut:", "n", kCommand | platform::kControlModifier,
       Shortcut::CTRL | Shortcut::META},
      {"invokeJsKeyboardShortcut:", "r", platform::kCapsLockModifier | kCommand, Shortcut::CTRL},
  };
  ContentView* view = OpenWindow(kUserA);
  Start(view);
  // Throws away what starting the page produced, so that the count of one message below is exact.
  TakeCalls(view);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.key);
    std::unique_ptr<platform::MenuItem> item = Make(Item(c.action, c.key, c.mask));
    view->PerformAction(c.action, item.get());
    const std::vector<ToJs> sent = TakeMessages(view);
    // An ASSERT, because the lines after it index the first message.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].op(), ToJs::INVOKE_KEYBOARD_SHORTCUT);
    EXPECT_EQ(sent[0].invoke_keyboard_shortcut().key(), c.key);
    EXPECT_EQ(sent[0].invoke_keyboard_shortcut().modifiers(), c.modifiers);
  }

  // Find and print from anything but a menu item send nothing.
  syncer::testing::ScopedLogCapture log;
  // A null sender fails the cast to a menu item, which leads to the logged error and must not
  // crash while the text is put together.
  view->PerformAction("printDocument:", nullptr);
  view->PerformAction("performTextFinderAction:", nullptr);
  EXPECT_TRUE(TakeMessages(view).empty());
  EXPECT_TRUE(log.ContainsAnywhere("Unexpected print sender "));
  EXPECT_TRUE(log.ContainsAnywhere("Unexpected performTextFinderAction sender "));

  // The others are messages of their own.
  for (const char* action : {"undo:", "redo:", "showPrintOptions:", "toggleConversation:"}) {
    // No editor was made active, and undo and redo still go out: PerformAction runs the handler
    // without asking ValidateMenuItem.
    std::unique_ptr<platform::MenuItem> item = Make(Item(action));
    view->PerformAction(action, item.get());
  }
  std::vector<int> ops;
  for (const ToJs& message : TakeMessages(view)) ops.push_back(message.op());
  // Compares the whole list, so a missing, extra or reordered message fails the test.
  EXPECT_EQ(ops, (std::vector<int>{ToJs::UNDO, ToJs::REDO, ToJs::SHOW_PRINT_OPTIONS,
                                   ToJs::TOGGLE_CONVERSATION}));
}

// One zoom for every window: a step in one reaches the others and the
// windows opened later, and survives in the user defaults.
TEST_F(ContentViewCommandsTest, ZoomIsSharedAndStored) {
  ContentView* first = OpenWindow(kUserA);
  ContentView* second = OpenWindow(kUserA);
  first->ZoomIn();
  first->ZoomIn();
  // Two steps of 1.2 from 1.0 give 1.44, computed as a float like the web view's factor.
  const float zoomed = 1.2f * 1.2f;
  EXPECT_FLOAT_EQ(first->web_view()->page_zoom_factor(), zoomed);
  EXPECT_FLOAT_EQ(second->web_view()->page_zoom_factor(), zoomed);
  // The stored double is the widened float, not the double nearest 1.44, so the expected value is
  // widened in the same way.
  EXPECT_DOUBLE_EQ(platform_.defaults()->GetDouble(ContentView::kZoomKey),
                   static_cast<double>(zoomed));
  // Opened after the steps, so it can have the factor only from what was kept.
  ContentView* later = OpenWindow(kUserA);
  EXPECT_FLOAT_EQ(later->web_view()->page_zoom_factor(), zoomed);

  // Reset from a window other than the one that zoomed, to show that no window owns the factor.
  second->ResetZoom();
  for (ContentView* view : {first, second, later}) {
    EXPECT_FLOAT_EQ(view->web_view()->page_zoom_factor(), 1.0f);
  }

  // A stored 0 changes nothing; a view without a factor answers 1.0 to its
  // managers.
  platform_.defaults()->SetDouble(ContentView::kZoomKey, 0);
  EXPECT_FLOAT_EQ(first->web_view()->page_zoom_factor(), 1.0f);
  // Puts the web view in the state without a factor, for which managers must be told 1.0.
  first->web_view()->SetPageZoomFactor(0);
  EXPECT_FLOAT_EQ(first->PageZoomFactorForManagers(), 1.0f);
  first->SaveZoomState();
  EXPECT_DOUBLE_EQ(platform_.defaults()->GetDouble(ContentView::kZoomKey), 0);
}

// Both reloads must clear rendered_app; the soft one must also reach the delegate with the active
// object's id.
TEST_F(ContentViewCommandsTest, Reloads) {
  ContentView* view = OpenWindow(kUserA);
  view->set_active_object_id(kThread);
  // Sets the flag first; otherwise finding it false after the reload would prove nothing.
  view->DidRenderApp();
  Start(view);
  TakeCalls(view);
  // Made for the soft reload and reused for the other actions, whose handlers ignore their sender.
  std::unique_ptr<platform::MenuItem> item = Make(Item("contentViewSoftReload"));
  view->PerformAction("contentViewSoftReload", item.get());
  EXPECT_FALSE(view->rendered_app());
  EXPECT_EQ(shell_.reloads, std::vector<std::string>{kThread});

  view->DidRenderApp();
  view->PerformAction("contentViewHardReload", item.get());
  EXPECT_FALSE(view->rendered_app());
  EXPECT_EQ(FakeView(view)->reloads(), 1);

  view->PerformAction("contentViewOpenAboutBlank", item.get());
  EXPECT_EQ(FakeView(view)->loads().back().url, "about:blank?debug");
}

TEST_F(ContentViewCommandsTest, CpuProfiles) {
  ContentView* view = OpenWindow(kUserA);
  Start(view);
  TakeCalls(view);
  // Empties the recorded calls and keeps the profiles among them, so each use covers the time
  // since the last one.
  auto profiles = [&] {
    std::vector<ToJs::DebugSendCpuProfile> sent;
    for (const ToJs& message : TakeMessages(view)) {
      if (message.has_debug_send_cpu_profile()) sent.push_back(message.debug_send_cpu_profile());
    }
    return sent;
  };

  // The program, from the menu: the payload alone.
  view->UploadCpuProfile();
  // A run is a process id and a length in seconds; 0 stands for this process, sampled for 10
  // seconds.
  ASSERT_EQ(profiler_.runs.back(), (FakeCpuProfiler::Run{0, 10}));
  profiler_.pending.back()("stacks");
  // Until the loop runs, the profile waits in the posted task and the page has nothing.
  platform_.RunUntilIdle();
  std::vector<ToJs::DebugSendCpuProfile> sent = profiles();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload(), "stacks");
  EXPECT_FALSE(sent[0].has_cpu_use_percent());
  EXPECT_FALSE(sent[0].has_window_count());

  // Automatic: 3 s, with what triggered it.
  view->UploadCpuProfileFromAutomaticTrigger({87.5, 4, 3600});
  ASSERT_EQ(profiler_.runs.back(), (FakeCpuProfiler::Run{0, 3}));
  profiler_.pending.back()("busy");
  platform_.RunUntilIdle();
  sent = profiles();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_DOUBLE_EQ(sent[0].cpu_use_percent(), 87.5);
  EXPECT_EQ(sent[0].window_count(), 4);
  EXPECT_DOUBLE_EQ(sent[0].app_uptime_sec(), 3600);

  // An empty sample sends nothing; nor does a web view without a process id.
  view->UploadCpuProfile();
  profiler_.pending.back()("");
  platform_.RunUntilIdle();
  EXPECT_TRUE(profiles().empty());
  // The count before the call; comparing it afterwards shows that the profiler was not started for
  // a web view whose process id is 0.
  const size_t runs = profiler_.runs.size();
  syncer::testing::ScopedLogCapture log;
  view->UploadWebViewCpuProfile();
  EXPECT_EQ(profiler_.runs.size(), runs);
  EXPECT_TRUE(log.ContainsAnywhere("Could not get PID for web view, not uploading a profile"));

  // A sample that arrives after its window closed reaches nobody.
  view->UploadCpuProfile();
  // Copied out while the window is open, then called after it has closed. The weak pointer is null
  // by the time the posted task runs, so the profile is dropped; the test passes by getting
  // through without touching the closed view.
  CpuProfiler::Done late = profiler_.pending.back();
  CloseWindow(view);
  late("stacks");
  platform_.RunUntilIdle();
}

}  // namespace DRUX_UNITY_ID
}  // namespace

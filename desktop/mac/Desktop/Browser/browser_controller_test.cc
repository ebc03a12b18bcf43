/*
 * Drives real browser controllers on a fake desktop with a simulated clock, from opening and
 * placing a window to what its closing leaves behind. Tests open windows for two accounts, post
 * messages as their pages would, move the clock or run the loop, and then look at the key window,
 * the loading view, the stored defaults and the log. Controllers are found through static lookups
 * and so outlast one round of a table, which is why several tests close or release their windows
 * before the next round starts.
 */
#include "desktop/mac/Desktop/Browser/browser_controller.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bridge.pb.h"
#include "cocoa/Core/testing/js_native_bridge_testing.h"
#include "desktop/mac/Desktop/Browser/browser_controller_restore_state.h"
#include "desktop/mac/Desktop/Browser/browser_loading_view.h"
#include "desktop/mac/Desktop/Browser/movable_window.h"
#include "desktop/mac/Desktop/Browser/testing/browser_fixture.h"
#include "desktop/mac/Desktop/WebView/content_web_view.h"
#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "id.pb.h"
#include "platform/defaults.h"
#include "platform/event.h"
#include "platform/fake/fake_web_view.h"
#include "platform/geometry.h"
#include "platform/window.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/testing/log_capture.h"

namespace {
namespace DRUX_UNITY_ID {

using browser_testing::BrowserFixture;
using platform::Rect;

// The ids differ from run to run but their types are fixed. The tests for user activity and for
// the active folder depend on the type, so a thread id cannot stand in for a folder or a document.
const std::string kThread1 = syncer::ID::RandomId(proto::id::THREAD, "");
const std::string kThread2 = syncer::ID::RandomId(proto::id::THREAD, "");
const std::string kFolder = syncer::ID::RandomId(proto::id::FOLDER, "");
const std::string kDocument = syncer::ID::RandomId(proto::id::DOCUMENT, "");

class BrowserControllerTest : public BrowserFixture {
 protected:
  platform::Defaults* defaults() { return platform_.defaults(); }

  // Lists the group in tab order. A window that is in no group gives an empty list, not a list
  // with itself, and the account test relies on that.
  std::vector<BrowserController*> Tabs(BrowserController* controller) {
    std::vector<BrowserController*> tabs;
    for (platform::Window* window : controller->window()->tabbed_windows()) {
      tabs.push_back(BrowserController::ForWindow(window));
    }
    return tabs;
  }

  // Tests vary the modifier flags and the text alone; the same text is passed for both character
  // arguments.
  static platform::Event Key(platform::ModifierFlags flags, const std::string& characters) {
    return platform::Event::KeyEvent(platform::EventType::kKeyDown, {}, flags, 0, 0, characters,
                                     characters, false, 0);
  }
};

// Where a new window's content goes, from the stored rectangle of the last
// closed window and the screen (the platform keeps a cascaded window on it).
TEST_F(BrowserControllerTest, NewWindowRectangles) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    Rect expected;
  };
  // The width cases start from x = 50 on a screen 1440 wide. A width of 1420 would end at 1470, 30
  // too far, so the window moves left to x = 20. A width of 1600 would end at 1650, and moving it
  // back by 210 would pass the left edge, so it stops at 0.
  const Case cases[] = {
      {"fresh install: fallback cascaded from (50, 50)", std::nullopt, {{50, 0}, {1024, 768}}},
      {"stored rectangle taken as it is", "{{200, 300}, {800, 600}}", {{200, 300}, {800, 600}}},
      {"zero width: fallback", "{{200, 300}, {0, 600}}", {{50, 0}, {1024, 768}}},
      {"zero height: fallback", "{{200, 300}, {800, 0}}", {{50, 0}, {1024, 768}}},
      {"unreadable text: fallback", "not a rect", {{50, 0}, {1024, 768}}},
      {"stored at the origin is cascaded", "{{0, 0}, {800, 600}}", {{50, 0}, {800, 600}}},
      {"wider than the screen: kept at its left edge", "{{0, 0}, {1600, 600}}",
       {{0, 0}, {1600, 600}}},
      {"cascade near the right edge: moved left", "{{0, 0}, {1420, 600}}",
       {{20, 0}, {1420, 600}}},
  };
  desktop_.set_screen({{0, 0}, {1440, 900}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round writes or deletes the key, so that neither an earlier round's rectangle nor one
    // stored by closing its window can place this one.
    if (c.stored) {
      defaults()->SetString(BrowserController::kDefaultWindowContentRectKey, *c.stored);
    } else {
      defaults()->Remove(BrowserController::kDefaultWindowContentRectKey);
    }
    BrowserController* controller = BrowserController::Create(services_, kUserA);
    EXPECT_EQ(controller->window()->content_rect(), c.expected);
    controller->window()->Close();
    // The close has to be finished before the next round, because a browser window still in front
    // would be the one the next window cascades from.
    platform_.RunUntilIdle();
  }
}

TEST_F(BrowserControllerTest, SecondWindowCascadesFromTheFrontWindow) {
  defaults()->SetString(BrowserController::kDefaultWindowContentRectKey,
                        "{{300, 400}, {800, 600}}");
  BrowserController* first = OpenShown(kUserA);
  BrowserController* second = OpenShown(kUserB);
  // One cascade step is 23 to the right and 23 down, with y growing upwards: 300 + 23 = 323 and
  // 400 - 23 = 377.
  EXPECT_EQ(second->window()->content_rect(), (Rect{{323, 377}, {800, 600}}));
  // Cascades from whichever browser window is in front, of any account.
  first->window()->MakeKeyAndOrderFront();
  BrowserController* third = OpenShown(kUserA);
  // The first window is still at (300, 400), so the step gives the second window's place again. A
  // cascade from the second window would have given (346, 354).
  EXPECT_EQ(third->window()->content_rect(), (Rect{{323, 377}, {800, 600}}));
  EXPECT_NE(first->content_view()->window_index(), second->content_view()->window_index());
  // The index grows by one from one window to the next, whatever account they belong to.
  EXPECT_EQ(third->content_view()->window_index(), second->content_view()->window_index() + 1);
}

TEST_F(BrowserControllerTest, TabsJoinRightAfterTheirOpenerAndOnlyWithinOneAccount) {
  BrowserController* a1 = OpenShown(kUserA, kThread1);
  BrowserController* b1 = OpenShown(kUserB, kThread1);
  EXPECT_FALSE(a1->tab_bar_visible());

  // The tab comes back as a content view, so its controller is found through the view's window.
  ContentView* a2 = a1->AddTabWithObjectId(kThread2);
  ASSERT_NE(a2, nullptr);
  BrowserController* a2_controller = BrowserController::ForWindow(a2->window());
  EXPECT_EQ(Tabs(a1), (std::vector<BrowserController*>{a1, a2_controller}));
  EXPECT_EQ(KeyController(), a2_controller);
  EXPECT_TRUE(a1->tab_bar_visible());

  // A new tab from the first window goes between it and the older tab.
  a1->NewWindowForTab();
  // The older tab has to move from place 1 to place 2; a tab added at the end of the group would
  // leave it at 1 and fail below.
  std::vector<BrowserController*> tabs = Tabs(a1);
  ASSERT_EQ(tabs.size(), 3u);
  EXPECT_EQ(tabs[0], a1);
  EXPECT_EQ(tabs[2], a2_controller);
  // Opened with the loading view and no show timer: its opener showed it.
  EXPECT_NE(tabs[1]->loading_view(), nullptr);
  EXPECT_FALSE(tabs[1]->show_timer_pending());
  // The account's id is the tabbing identifier, which keeps windows of different accounts out of
  // one another's groups.
  EXPECT_EQ(tabs[1]->window()->tabbing_identifier(), kUserA);

  EXPECT_TRUE(Tabs(b1).empty());
  EXPECT_EQ(BrowserController::InstanceForUserId(kUserB), b1);
  // Three windows belong to A by now, and the lookup gives the tab opened last rather than the
  // first one created.
  EXPECT_EQ(BrowserController::InstanceForUserId(kUserA), tabs[1]);
  EXPECT_EQ(BrowserController::InstanceForObjectId(kThread2, kUserA), a2_controller);
  // B has a window of its own but does not show this thread, so the lookup has to match the
  // account as well as the object.
  EXPECT_EQ(BrowserController::InstanceForObjectId(kThread2, kUserB), nullptr);
  // A tab counts as a window: A has three and B has one.
  EXPECT_EQ(BrowserController::WindowCount(), 4u);
}

TEST_F(BrowserControllerTest, BackgroundTabIsNotBroughtForwardByItsRender) {
  BrowserController* a1 = OpenShown(kUserA, kThread1);
  a1->OpenWindowWithObjectId(kThread2, std::nullopt, /*in_background=*/true);
  BrowserController* tab = BrowserController::InstanceForObjectId(kThread2, kUserA);
  ASSERT_NE(tab, nullptr);
  // No timer may be waiting, since its time-out would show the tab just as a late render might.
  EXPECT_FALSE(tab->show_timer_pending());
  tab->ContentViewDidRenderApp(tab->content_view());
  // The render takes the loading view off the tab but leaves the key window as it was, and the tab
  // keeps its place in the group.
  EXPECT_EQ(KeyController(), a1);
  EXPECT_EQ(tab->loading_view(), nullptr);
  EXPECT_EQ(Tabs(a1), (std::vector<BrowserController*>{a1, tab}));
}

// The lookups read what each page reported of itself: its foreground
// object, its active document editor and its chat moles.
TEST_F(BrowserControllerTest, LookupsFollowWhatThePagesReport) {
  BrowserController* a1 = OpenShown(kUserA, kThread1);
  BrowserController* a2 = OpenShown(kUserA, kThread2);
  BrowserController* b1 = OpenShown(kUserB, kThread1);
  for (BrowserController* controller : {a1, a2, b1}) Start(controller->content_view());

  auto post = [this](BrowserController* controller, const proto::bridge::FromJs& message) {
    PostFromPage(controller->content_view(), message);
  };
  proto::bridge::FromJs editor;
  editor.set_op(proto::bridge::FromJs::SET_ACTIVE_DOCUMENT_EDITOR);
  editor.mutable_set_active_document_editor()->set_document_id(kDocument);
  post(a2, editor);
  proto::bridge::FromJs moles;
  moles.set_op(proto::bridge::FromJs::SET_OPEN_MOLE_OBJECT_IDS);
  moles.mutable_set_open_mole_object_ids()->add_object_ids(kFolder);
  // The folder is added twice on purpose: the view keeps a set, so the report of three ids is
  // expected to leave two.
  moles.mutable_set_open_mole_object_ids()->add_object_ids(kFolder);
  moles.mutable_set_open_mole_object_ids()->add_object_ids(kThread2);
  post(a1, moles);
  // Both accounts report the same moles, so the mole lookups below can tell the windows apart by
  // account alone.
  post(b1, moles);
  EXPECT_EQ(a1->content_view()->mole_object_ids(),
            (std::set<std::string>{kFolder, kThread2}));

  struct Case {
    const char* name;
    // A function pointer lets one table cover both lookups, which take the same arguments in the
    // same order.
    BrowserController* (*lookup)(const std::string&, const std::string&);
    std::string object_id;
    const char* user;
    BrowserController* expected;
  };
  // A window is found by its foreground object or by its active editor's document, while moles
  // have a lookup of their own. The folder is open as a mole in two windows and still must not be
  // found as a foreground object.
  const Case cases[] = {
      {"foreground object", &BrowserController::InstanceForObjectId, kThread2, kUserA, a2},
      {"document editor", &BrowserController::InstanceForObjectId, kDocument, kUserA, a2},
      {"editor of another account", &BrowserController::InstanceForObjectId, kDocument, kUserB,
       nullptr},
      {"a mole is not the foreground", &BrowserController::InstanceForObjectId, kFolder, kUserA,
       nullptr},
      {"mole", &BrowserController::InstanceForMoleObjectId, kFolder, kUserA, a1},
      {"mole of the other account", &BrowserController::InstanceForMoleObjectId, kFolder,
       kUserB, b1},
      {"foreground is no mole", &BrowserController::InstanceForMoleObjectId, kThread1, kUserA,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.lookup(c.object_id, c.user), c.expected);
  }

  // No document id: the editor closed.
  editor.mutable_set_active_document_editor()->clear_document_id();
  post(a2, editor);
  // The closed editor has to read as no id rather than as an empty one, and the document's lookup
  // must then miss although the window is still open.
  EXPECT_EQ(a2->content_view()->active_document_editor_id(), std::nullopt);
  EXPECT_EQ(BrowserController::InstanceForObjectId(kDocument, kUserA), nullptr);
  // A report replaces the whole set, so an empty list closes the moles that were reported before.
  moles.mutable_set_open_mole_object_ids()->clear_object_ids();
  post(a1, moles);
  EXPECT_EQ(BrowserController::InstanceForMoleObjectId(kFolder, kUserA), nullptr);
}

// The page's render report reaches the window's controller, which shows
// the window, or finds it shown by the time-out. A page paints only once
// its window is on screen, so either way the window stays covered by the
// loading view until the page has been drawn, however long that takes.
TEST_F(BrowserControllerTest, ThePagesRenderReportShowsTheWindowCoveredUntilItsPageIsDrawn) {
  struct Case {
    const char* name;
    double render_after;
    bool loading_before_render;
    std::vector<std::string> logged;
  };
  // The time-out is 2 seconds. A render at 1 second comes first and shows the window itself, so
  // one line is logged. A render at 3 seconds finds the window already shown at 2000ms with its
  // loading view, and a second line says so.
  const Case cases[] = {
      {"before the time-out", 1.0, false, {"Showed window after render in 1000ms"}},
      {"after the time-out",
       3.0,
       true,
       {"Showed window after timeout in 2000ms",
        "Render finished in 3000ms, but window had already been shown."}},
  };
  proto::bridge::FromJs rendered;
  rendered.set_op(proto::bridge::FromJs::DID_RENDER_APP);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture lives for one round, so a line logged in the first case cannot satisfy the
    // second.
    syncer::testing::ScopedLogCapture log;
    BrowserController* controller = BrowserController::Create(services_, kUserA);
    auto* page =
        static_cast<platform::FakeWebView*>(controller->content_view()->web_view()->view());
    // The fake page must not draw on its own here, or the gap between the render report and the
    // first drawing could not be held open.
    page->set_paints_by_itself(false);
    controller->ShowWindowOnAppRender();
    Start(controller->content_view());
    platform_.AdvanceBy(c.render_after);
    // Before the time-out the window is still waiting without a loading view; after it the loading
    // view is already there.
    EXPECT_EQ(controller->loading_view() != nullptr, c.loading_before_render);
    EXPECT_FALSE(controller->content_view()->rendered_app());
    PostFromPage(controller->content_view(), rendered);
    EXPECT_TRUE(controller->content_view()->rendered_app());
    EXPECT_TRUE(controller->window()->is_visible());
    EXPECT_EQ(KeyController(), controller);
    for (const std::string& line : c.logged) EXPECT_TRUE(log.ContainsAnywhere(line)) << line;

    platform_.AdvanceBy(5);
    // Five more seconds without a drawing change nothing: the report alone does not uncover the
    // page, and no timer does either.
    EXPECT_NE(controller->loading_view(), nullptr);
    EXPECT_TRUE(controller->content_view_hidden());
    page->SimulatePaint();
    EXPECT_EQ(controller->loading_view(), nullptr);
    EXPECT_FALSE(controller->content_view_hidden());
    // Uncovering also gives the keyboard to the content view, which was hidden until then.
    EXPECT_EQ(controller->window()->first_responder(), controller->content_view());
    controller->window()->Close();
    platform_.RunUntilIdle();
  }
}

// Menu commands without a target reach the key window's page.
TEST_F(BrowserControllerTest, MenuCommandsReachTheKeyWindowsPage) {
  BrowserController* a1 = OpenShown(kUserA, kThread1);
  BrowserController* a2 = OpenShown(kUserA, kThread2);
  Start(a1->content_view());
  Start(a2->content_view());
  // Starting a page produces calls of its own. They are taken and dropped here, so that what is
  // read later comes from the menu command alone.
  TakeCalls(a1->content_view());
  TakeCalls(a2->content_view());
  ASSERT_EQ(KeyController(), a2);
  EXPECT_TRUE(application_.SendAction("toggleConversation:", nullptr));
  // The whole list is compared, so a command delivered twice would fail as well as one that never
  // came.
  EXPECT_EQ(TakeOps(a2->content_view()),
            std::vector<int>{proto::bridge::ToJs::TOGGLE_CONVERSATION});
  EXPECT_TRUE(TakeOps(a1->content_view()).empty());
}

TEST_F(BrowserControllerTest, FocusingAThreadHandsOverADifferentObject) {
  BrowserController* thread_window = OpenShown(kUserA, kThread1);
  BrowserController* other = OpenShown(kUserA, kThread2);
  Start(thread_window->content_view());
  Start(other->content_view());
  TakeCalls(thread_window->content_view());
  TakeCalls(other->content_view());
  // Takes the calls that the page has received since the last look and keeps the object ids of its
  // resume messages. Taking empties the list, so each use sees what is new.
  auto resumed = [this](BrowserController* controller) {
    std::vector<std::string> ids;
    for (const auto& call : TakeCalls(controller->content_view())) {
      if (call.message && call.message->has_resume_open()) {
        ids.push_back(call.message->resume_open().object_id());
      }
    }
    return ids;
  };
  // The window is looked for by the thread, the second argument. The object to open, the first,
  // differs from it, so the window comes forward and its page is also told to open the document.
  EXPECT_TRUE(other->FocusExistingWindowWithObjectId(kDocument, kThread1, std::nullopt));
  EXPECT_EQ(KeyController(), thread_window);
  EXPECT_EQ(resumed(thread_window), std::vector<std::string>{kDocument});

  EXPECT_TRUE(other->FocusExistingWindowWithObjectId(kThread2, kThread2, std::nullopt));
  EXPECT_EQ(KeyController(), other);
  // Object and thread are the same here and the window shows it already, so it is brought forward
  // without a message to its page.
  EXPECT_TRUE(resumed(other).empty());
  // No window shows the folder, and the false result tells the caller that nothing was focused.
  EXPECT_FALSE(other->FocusExistingWindowWithObjectId(kFolder, kFolder, std::nullopt));
}

// How long a new window waits for its page before it is shown with the
// loading view.
TEST_F(BrowserControllerTest, ShowTimeouts) {
  struct Case {
    const char* name;
    bool other_window_shows_object;
    bool low_power;
    double seconds_since_launch;
    double expected_timeout;
  };
  // The plain wait is 2 seconds, or half a second when some window already shows an object. A
  // low-power display cuts it to a quarter second and wins over the half second, but this no
  // longer holds 11 seconds after launch.
  const Case cases[] = {
      {"plain", false, false, 0, 2.0},
      {"another window shows an object", true, false, 0, 0.5},
      {"low-power display early after launch", false, true, 0, 0.25},
      {"low-power display after 10 s", false, true, 11, 2.0},
      {"low power wins over a shown object", true, true, 0, 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A window left from the round before could show an object and shorten the wait measured in
    // this one.
    BrowserController::ReleaseAll();
    platform_.RunUntilIdle();
    desktop_.set_low_power(c.low_power);
    // The first show of the process marks the launch.
    BrowserController* first = OpenShown(kUserB, c.other_window_shows_object ? kThread1 : "");
    // The clock moves before the tested window exists, so this time counts towards the launch and
    // not towards the window's own wait.
    platform_.AdvanceBy(c.seconds_since_launch);
    BrowserController* controller = BrowserController::Create(services_, kUserA);
    controller->ShowWindowOnAppRender();
    // The two steps straddle the time-out: with 2.0 expected, the window is still hidden at 1.99
    // and visible at 2.01.
    platform_.AdvanceBy(c.expected_timeout - 0.01);
    EXPECT_FALSE(controller->window()->is_visible());
    EXPECT_TRUE(controller->show_timer_pending());
    platform_.AdvanceBy(0.02);
    EXPECT_TRUE(controller->window()->is_visible());
    EXPECT_NE(controller->loading_view(), nullptr);
    EXPECT_TRUE(controller->content_view_hidden());
    // The late render removes the overlay, once the page has been drawn,
    // and leaves the window where it is.
    first->window()->MakeKeyAndOrderFront();
    controller->ContentViewDidRenderApp(controller->content_view());
    platform_.RunUntilIdle();
    EXPECT_EQ(controller->loading_view(), nullptr);
    EXPECT_FALSE(controller->content_view_hidden());
    // Another window was made key before the late render, so this fails if the render brings its
    // own window forward again.
    EXPECT_EQ(KeyController(), first);
  }
}

// Once the page is drawn, the time-out that the render stopped brings no
// loading view back.
TEST_F(BrowserControllerTest, RenderBeforeTheTimeoutStopsIt) {
  BrowserController* controller = BrowserController::Create(services_, kUserA);
  controller->ShowWindowOnAppRender();
  // One second is inside the plain wait of 2 seconds, so the render is what shows the window.
  platform_.AdvanceBy(1.0);
  controller->ContentViewDidRenderApp(controller->content_view());
  EXPECT_TRUE(controller->window()->is_visible());
  EXPECT_EQ(KeyController(), controller);
  EXPECT_FALSE(controller->show_timer_pending());
  platform_.RunUntilIdle();
  EXPECT_EQ(controller->loading_view(), nullptr);
  // This passes the moment at which the stopped time-out would have fired, so a timer left running
  // would show its loading view now.
  platform_.AdvanceBy(5);
  EXPECT_EQ(controller->loading_view(), nullptr);

  // A miniaturized window stays down when its render arrives.
  BrowserController* down = BrowserController::Create(services_, kUserA);
  down->ShowWindowOnAppRender();
  down->window()->Miniaturize();
  // Its render comes while the window is miniaturized, and the key window has to stay the earlier
  // one.
  down->ContentViewDidRenderApp(down->content_view());
  EXPECT_EQ(KeyController(), controller);
}

// The window draws the overlay: a white cover with the spinner centred.
TEST_F(BrowserControllerTest, LoadingViewTwiceKeepsOne) {
  BrowserController* controller = OpenShown(kUserA);
  platform::Window* window = controller->window();
  const std::string number = std::to_string(window->window_number());
  // Opening the window may have logged entries already, and the final check compares the whole
  // log.
  desktop_.clear_window_log();
  controller->SetLoading(true);
  const BrowserLoadingView* first = controller->loading_view();
  controller->SetLoading(true);
  // The second call keeps the same view instead of stacking another. Otherwise one call with false
  // would leave a cover behind.
  EXPECT_EQ(controller->loading_view(), first);
  EXPECT_TRUE(first->spinner_animating());
  EXPECT_FALSE(first->is_dark());
  EXPECT_EQ(first->background_grey(), 1.0);
  ASSERT_TRUE(window->overlay().has_value());
  const platform::WindowOverlay& overlay = *window->overlay();
  EXPECT_EQ(overlay.background, platform::kWhiteColor);
  EXPECT_FALSE(overlay.dark);
  EXPECT_TRUE(overlay.image_path.empty());
  const platform::Size size = window->content_rect().size;
  EXPECT_EQ(overlay.layout_size, size);
  // The spinner is centred when its left edge plus half its width is half the width of the
  // content, and the same holds for the height.
  EXPECT_EQ(overlay.spinner_frame.x() + overlay.spinner_frame.width() / 2, size.width / 2);
  EXPECT_EQ(overlay.spinner_frame.y() + overlay.spinner_frame.height() / 2, size.height / 2);
  controller->SetLoading(false);
  EXPECT_EQ(controller->loading_view(), nullptr);
  EXPECT_FALSE(controller->content_view_hidden());
  EXPECT_FALSE(window->overlay().has_value());
  // Two calls with true have to reach the window as a single "on", matched by a single "off".
  EXPECT_EQ(desktop_.window_log(),
            (std::vector<std::string>{"overlay " + number + " on", "overlay " + number + " off"}));
}

// Developer Tools from the Debug menu on a window still covered by its
// overlay: the controller takes the overlay away and opens the inspector.
TEST_F(BrowserControllerTest, DeveloperToolsFromTheMenuUncoverAWaitingWindow) {
  BrowserController* controller = BrowserController::Create(services_, kUserA);
  controller->ShowWindowOnAppRender();
  // Going past the time-out without a render gives a window that is shown and key but still
  // covered, which is the state this test needs.
  platform_.AdvanceBy(BrowserController::kShowTimeoutSeconds + 0.1);
  ASSERT_TRUE(controller->window()->is_key());
  ASSERT_TRUE(controller->window()->overlay().has_value());
  platform::WebView* page = controller->content_view()->web_view()->view();
  EXPECT_TRUE(application_.SendAction("toggleDevTools", nullptr));
  // The cover goes although the page never reported a render, because the person asked to see the
  // page's tools.
  EXPECT_FALSE(controller->window()->overlay().has_value());
  EXPECT_FALSE(controller->content_view_hidden());
  EXPECT_TRUE(page->inspector_visible());
  // Uncovered, the page's own view answers again.
  EXPECT_EQ(controller->window()->first_responder(), controller->content_view());
  // The same action closes the inspector again.
  EXPECT_TRUE(application_.SendAction("toggleDevTools", nullptr));
  EXPECT_FALSE(page->inspector_visible());
}

TEST_F(BrowserControllerTest, HierarchiesOfTheKeyWindowAreLogged) {
  struct Case {
    const char* action;
    std::optional<std::string> tree;
    syncer::LogLevel level;
    std::string expected;
  };
  BrowserController* controller = OpenShown(kUserA);
  // The layer heading names the view by its window index, so the expected text can be built only
  // after the window is open.
  const std::string layer_heading =
      "Layer hierarchy for <ContentView " +
      std::to_string(controller->content_view()->window_index()) + ">:\n";
  // An empty tree stands for a hierarchy that cannot be read. Both actions then log the same
  // warning, at a level of its own.
  const Case cases[] = {
      {"logViewHierarchy", "Box\n  WebView\n", syncer::LogLevel::INFO,
       "View Hierarchy:\nBox\n  WebView\n"},
      {"logLayerHierarchy", "Box\n", syncer::LogLevel::INFO, layer_heading + "Box\n"},
      {"logViewHierarchy", std::nullopt, syncer::LogLevel::WARN, "Could not get view hierarchy"},
      {"logLayerHierarchy", std::nullopt, syncer::LogLevel::WARN, "Could not get view hierarchy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    desktop_.set_view_hierarchy(c.tree);
    syncer::testing::ScopedLogCapture log;
    // The action counts as handled even when there is no tree to log.
    EXPECT_TRUE(application_.SendAction(c.action, nullptr));
    // Comparing every text of that level means one action has to log exactly one entry.
    EXPECT_EQ(log.Texts(c.level), std::vector<std::string>{c.expected});
  }
}

// Control and a digit picks a tab in a group of two.
TEST_F(BrowserControllerTest, DigitTabSelection) {
  struct Case {
    const char* name;
    platform::ModifierFlags flags;
    std::string characters;
    bool handled;
    int selected;  // index into the group
  };
  // Digit n picks index n - 1, limited to the last tab: in a group of two, 5 would be index 4 and
  // becomes 1. Zero, any further modifier and longer text are left for others to handle, and their
  // -1 is never used as an index.
  const Case cases[] = {
      {"Control-1 first tab", platform::kControlModifier, "1", true, 0},
      {"Control-2 second tab", platform::kControlModifier, "2", true, 1},
      {"Control-5 beyond the group: last tab", platform::kControlModifier, "5", true, 1},
      {"Control-9 last tab", platform::kControlModifier, "9", true, 1},
      {"Control-0 passed on", platform::kControlModifier, "0", false, -1},
      {"Control-Shift-2 passed on", platform::kControlModifier | platform::kShiftModifier, "2",
       false, -1},
      {"Command-2 passed on", platform::kCommandModifier, "2", false, -1},
      {"two characters passed on", platform::kControlModifier, "12", false, -1},
  };
  BrowserController* first = OpenShown(kUserA, kThread1);
  first->AddTabWithObjectId(kThread2);
  const std::vector<BrowserController*> tabs = Tabs(first);
  ASSERT_EQ(tabs.size(), 2u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round starts from the first tab, so a selection made by the round before cannot pass
    // for this one's result.
    tabs[0]->window()->MakeKeyAndOrderFront();
    BrowserController* before = KeyController();
    const bool handled = tabs[0]->window()->PerformKeyEquivalent(Key(c.flags, c.characters));
    EXPECT_EQ(handled, c.handled);
    // A key that was passed on must also leave the key window as it was, not merely return false.
    EXPECT_EQ(KeyController(), c.handled ? tabs[c.selected] : before);
  }
  // A window in no group passes every digit on.
  BrowserController* alone = OpenShown(kUserB);
  // Even Control-1 is refused here, although the window itself could be taken for the first tab.
  EXPECT_FALSE(alone->window()->PerformKeyEquivalent(Key(platform::kControlModifier, "1")));
}

// The updater asks whether the user is typing in any window.
TEST_F(BrowserControllerTest, EditingAggregation) {
  struct Case {
    const char* name;
    std::vector<bool> editing;  // one window each
    bool expected;
  };
  // One editing window is enough for a yes. The case with the second window editing guards against
  // an answer taken from the first window alone.
  const Case cases[] = {
      {"no window answers no at once", {}, false},
      {"one window editing", {true}, true},
      {"one window not editing", {false}, false},
      {"two windows, the second editing", {false, true}, true},
      {"two windows, both editing", {true, true}, true},
      {"two windows, neither editing", {false, false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The question goes to every open window, so windows of the round before have to be gone
    // first.
    BrowserController::ReleaseAll();
    platform_.RunUntilIdle();
    for (bool editing : c.editing) {
      BrowserController* controller = OpenShown(kUserA);
      // The page's answer arrives as the text of a script result, so the fake view is given the
      // words true or false rather than a boolean.
      FakeView(controller->content_view())
          ->set_script_result({true, editing ? "true" : "false", ""});
    }
    // Answers are collected in a list because the callback has to run exactly once, also when
    // several windows reply.
    std::vector<bool> answers;
    BrowserController::IsAnyWebViewEditing([&](bool editing) { answers.push_back(editing); });
    platform_.RunUntilIdle();
    EXPECT_EQ(answers, std::vector<bool>{c.expected});
  }
}

// What closing a window leaves for the next window and the next start.
TEST_F(BrowserControllerTest, LastWindowKeysOnClose) {
  BrowserController* a = OpenShown(kUserA);
  BrowserController* b = OpenShown(kUserB);
  // The rectangle is read now because the window is gone when it is compared.
  const Rect b_rect = b->window()->content_rect();
  Syncer* syncer_a = container_->SyncerForUserId(kUserA);
  // The account has to be awake at first, or finding it asleep after the close would prove
  // nothing.
  ASSERT_TRUE(syncer_a->active());

  // Another account's window stays: A goes to the background, no keys.
  a->window()->PerformClose();
  EXPECT_FALSE(syncer_a->active());
  // B's window is still open. The rectangle and the last user are written when the last window of
  // any account closes, not when an account loses its last one.
  EXPECT_EQ(defaults()->GetString(BrowserController::kDefaultWindowContentRectKey), std::nullopt);
  EXPECT_EQ(BrowserController::LastWindowUserId(), std::nullopt);

  b->window()->PerformClose();
  EXPECT_EQ(defaults()->GetString(BrowserController::kDefaultWindowContentRectKey),
            platform::RectToString(b_rect));
  // The last window to close decides the user, so it is B although A was opened first.
  EXPECT_EQ(BrowserController::LastWindowUserId(), kUserB);
  EXPECT_EQ(container_->default_user_id(), kUserB);
  platform_.RunUntilIdle();
  EXPECT_EQ(BrowserController::WindowCount(), 0u);
  // Their pages are heard out before the process ends.
  platform_.AdvanceBy(ContentView::kCloseReleaseSeconds);

  // The keys outlive the process and place the next window.
  platform_.ReloadDefaults();
  BrowserController* next = BrowserController::Create(services_, kUserA);
  // The stored rectangle is used as it is, without a cascade, since no other browser window is
  // open and it does not lie at the origin.
  EXPECT_EQ(next->window()->content_rect(), b_rect);
  // Opening a window for A does not change the stored user; the key still names the account of the
  // last close.
  EXPECT_EQ(BrowserController::LastWindowUserId(), kUserB);
}

// One second after a close, leaked windows and web views alert the
// developer and are counted in metrics for everyone else.
TEST_F(BrowserControllerTest, LeakChecks) {
  struct Case {
    const char* name;
    const char* closing_user;
    bool window_leak;
    bool web_view_leak;
    std::vector<std::string> alerts;
    std::vector<std::string> metrics;
  };
  // The same leak goes to alerts when the closing user is the developer and to metrics otherwise.
  // Windows and web views are judged apart, so one may be reported without the other. The window
  // metric gives one leaked window beside zero open ones, as the closed window was the only one.
  const Case cases[] = {
      {"developer, both leak: two alerts",
       kUserA,
       true,
       true,
       {"Possible Leaked Windows", "Possible Leaked WKWebViews"},
       {}},
      {"developer, no leak: nothing shown", kUserA, false, false, {}, {}},
      {"other user, both leak: two metrics",
       kUserB,
       true,
       true,
       {},
       {"mac_leaked_windows leaked_window_count=1 window_count=0",
        "mac_leaked_web_views leaked_web_view_count=1"}},
      {"other user, a web view leaks: its metric",
       kUserB,
       false,
       true,
       {},
       {"mac_leaked_web_views leaked_web_view_count=1"}},
  };
  services_.developer_user_id = kUserA;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Alerts pile up on the desktop over the rounds, so each round looks only at those added after
    // this count.
    const size_t alerts_before = desktop_.alerts().size();
    std::unique_ptr<MovableWindow> leaked_window;
    if (c.window_leak) {
      // A window that exists without a browser controller is what the check counts as leaked. It
      // stays alive to the end of the round, past the moment of the check.
      leaked_window = std::make_unique<MovableWindow>(Rect{{0, 0}, {10, 10}}, 0);
    }
    // Alive without a content view: something kept it past its window.
    std::unique_ptr<ContentWebView> leaked_web_view;
    if (c.web_view_leak) {
      leaked_web_view = std::make_unique<ContentWebView>(ContentWebView::Services{});
    }
    BrowserController* controller = OpenShown(c.closing_user);
    controller->window()->PerformClose();
    // The check runs 1 second after the close: nothing may show at 0.9, and the step of 0.2 leads
    // to 1.1, just past it.
    platform_.AdvanceBy(0.9);
    EXPECT_EQ(desktop_.alerts().size(), alerts_before);
    platform_.AdvanceBy(0.2);
    std::vector<std::string> alerts;
    for (size_t i = alerts_before; i < desktop_.alerts().size(); ++i) {
      alerts.push_back(desktop_.alerts()[i].message_text);
      EXPECT_EQ(desktop_.alerts()[i].buttons, std::vector<std::string>{"Bummer"});
    }
    // The alerts must match in number and order, the one for windows before the one for web views.
    EXPECT_EQ(alerts, c.alerts);
    if (!c.metrics.empty()) {
      // Closing its last window sent B to the background, where its engine
      // uploads nothing; the metrics wait for it to wake.
      Syncer* syncer_b = container_->SyncerForUserId(kUserB);
      ASSERT_NE(syncer_b, nullptr);
      // Waking an account that is already active is avoided by asking first.
      if (!syncer_b->active()) syncer_b->WillBecomeActive();
      for (const std::string& metric : c.metrics) EXPECT_TRUE(Uploaded(kUserB, metric)) << metric;
    }
  }
}

TEST_F(BrowserControllerTest, OpenWindowMetricAndWakingTheAccount) {
  Syncer* syncer_b = container_->SyncerForUserId(kUserB);
  // B has to be asleep before the window opens, or the check after it could not show that opening
  // woke the account.
  ASSERT_FALSE(syncer_b->active());
  OpenShown(kUserB);
  EXPECT_TRUE(syncer_b->active());
  EXPECT_TRUE(Uploaded(kUserB, std::string("open_window user_id=") + kUserB));
}

// The window publishes its thread or folder as the user's activity.
TEST_F(BrowserControllerTest, UserActivityFollowsTheForegroundObject) {
  struct Step {
    std::string object_id;
    std::optional<std::string> activity_type;
  };
  // The order matters: the document and the empty id follow a folder, so they show that an
  // activity already published is taken back and not just left unset.
  const Step steps[] = {
      {kThread1, BrowserController::kThreadActivityType},
      {kThread2, BrowserController::kThreadActivityType},
      {kFolder, BrowserController::kFolderActivityType},
      {kDocument, std::nullopt},
      {"", std::nullopt},
  };
  BrowserController* controller = OpenShown(kUserA);
  // The crash reporter's value checked below is that of the main window, so the window has to be
  // main before its object changes.
  ASSERT_TRUE(controller->window()->is_main());
  for (const Step& step : steps) {
    SCOPED_TRACE(step.object_id);
    // Setting the id does not tell the controller here, so the test makes the delegate call
    // itself, as the view would after a change.
    controller->content_view()->set_active_object_id(step.object_id);
    controller->ContentViewActiveObjectIdDidChange(controller->content_view());
    const auto& activity = controller->user_activity();
    // This has to be an assertion, since the activity is read right after it.
    ASSERT_EQ(activity.has_value(), step.activity_type.has_value());
    if (activity) {
      EXPECT_EQ(activity->activity_type, *step.activity_type);
      EXPECT_EQ(activity->title, step.object_id);
      EXPECT_TRUE(activity->needs_save);
    }
    // The crash value follows objects that publish no activity too, and becomes empty when nothing
    // is shown.
    EXPECT_EQ(desktop_.fake_crash_reporter()->values().at(
                  BrowserController::kMainWindowObjectIdKey),
              step.object_id);
    // Every change saves the layout.
    std::string error;
    // A missing key turns into empty text, which is not JSON, so it fails below with an error
    // message.
    const auto saved = BrowserControllerRestoreState::Unarchive(
        defaults()->GetString(BrowserController::kLaunchStateKey).value_or(""), &error);
    ASSERT_TRUE(saved) << error;
    ASSERT_EQ(saved->size(), 1u);
    // An absent id and an empty one count as the same here, which the last step with no object
    // needs.
    EXPECT_EQ(saved->front().object_id.value_or(""), step.object_id);
  }
}

TEST_F(BrowserControllerTest, BecomingMainClearsTheObjectsNotifications) {
  BrowserController* first = OpenShown(kUserA, kThread1);
  OpenShown(kUserA);
  // Opening the two windows may have cleared notifications already, so the list is emptied to
  // leave what the switch back causes.
  opener_.cleared.clear();
  first->window()->MakeKeyAndOrderFront();
  // The second window showed no object, so the thread of the first is the one id that may appear.
  EXPECT_EQ(opener_.cleared, std::vector<std::string>{kThread1});
  EXPECT_EQ(desktop_.fake_crash_reporter()->values().at(
                BrowserController::kMainWindowObjectIdKey),
            kThread1);
}

TEST_F(BrowserControllerTest, NewWindowWithActiveFolder) {
  struct Case {
    std::string shown;
    std::optional<std::string> opened;
  };
  // A folder on screen is handed to the new window. A document or no object still opens a window,
  // but with no folder, so the opener is called once in every case.
  const Case cases[] = {{kFolder, kFolder}, {kDocument, std::nullopt}, {"", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // Opening the tested window comes after this, so the list compared below starts empty for each
    // round.
    opener_.opened.clear();
    BrowserController* controller = OpenShown(kUserA, c.shown);
    controller->NewWindowWithActiveFolder();
    EXPECT_EQ(opener_.opened, std::vector<std::optional<std::string>>{c.opened});
  }
}

// A closing window's page is heard for its last half second, after its
// controller has gone: a handler call it makes then reaches the engine and
// is answered. Then the view goes, without turning the loop in between.
TEST_F(BrowserControllerTest, AClosingWindowsPageIsHeardUntilItsCloseEnds) {
  BrowserController* controller = OpenShown(kUserA);
  ContentView* view = controller->content_view();
  Start(view);
  TakeCalls(view);
  controller->window()->Close();
  platform_.RunUntilIdle();
  EXPECT_EQ(BrowserController::WindowCount(), 0u);
  // The controller is gone by now, but the set of content views still holds this view, which is
  // why the saved pointer can be used below.
  ASSERT_EQ(content_views_->views(), std::vector<ContentView*>{view});
  EXPECT_EQ(view->window(), nullptr);
  // With no window and no delegate left, a message from the page must be handled without either.
  EXPECT_EQ(view->delegate(), nullptr);

  // The page flushes what it held when told of the close.
  proto::bridge::FromJs call;
  call.set_op(proto::bridge::FromJs::CALL_HANDLER);
  call.set_request_id(7);
  call.mutable_call_handler()->set_handler(proto::handlers::MARK_ALL_THREADS_READ);
  PostFromPage(view, call);
  std::optional<bridge_testing::Answer> answer;
  // The answer comes after the loop has turned. Taking the calls empties the list, so an answer
  // found is stored outside the lambda before the next turn can lose it.
  ASSERT_TRUE(RunUntil([&] {
    for (const content_view_testing::PageCall& page_call : TakeCalls(view)) {
      if (page_call.answer) answer = page_call.answer;
    }
    return answer.has_value();
  }));
  // The request's number comes back with the answer, which ties it to the call posted above.
  EXPECT_EQ(answer->request_id, 7);
  EXPECT_TRUE(answer->response.call_handler().success());

  // Moving the clock by the release time ends the close, and the view must then be gone from the
  // list and from the count of closing views.
  platform_.AdvanceBy(ContentView::kCloseReleaseSeconds);
  EXPECT_TRUE(content_views_->views().empty());
  EXPECT_EQ(content_views_->closing_views(), 0u);
  // Gone: another view may take its address.
  seen_scripts_.erase(view);
}

TEST_F(BrowserControllerTest, ClosingTheWindowsOfOneAccount) {
  OpenShown(kUserA);
  // One of A's windows also has a second tab, so the close has to reach three controllers, tabs
  // included.
  OpenShown(kUserA)->AddTabWithObjectId(kThread1);
  BrowserController* b = OpenShown(kUserB, kFolder);
  BrowserController::CloseWindowsForUserId(kUserA);
  platform_.RunUntilIdle();
  // What is left is B's one window, although A's were the majority and one of them was in a tab
  // group.
  EXPECT_EQ(BrowserController::WindowCount(), 1u);
  EXPECT_EQ(BrowserController::InstanceForUserId(kUserB), b);
  // The layout left is B's window alone.
  std::string error;
  const auto saved = BrowserControllerRestoreState::Unarchive(
      defaults()->GetString(BrowserController::kLaunchStateKey).value_or(""), &error);
  ASSERT_TRUE(saved) << error;
  // The saved layout has to shrink with the closes. A record of A left in it would bring that
  // window back into the saved list.
  ASSERT_EQ(saved->size(), 1u);
  EXPECT_EQ(saved->front().user_id, kUserB);
}

}  // namespace DRUX_UNITY_ID
}  // namespace

/*
 * Drives content views against a fake web view and a fake clock, and checks which scripts and
 * messages reach the page, in what order and in which windows. A test signs accounts in, opens
 * windows and, where it needs a live page, starts them; what it then sends is either run at once,
 * buffered until the start or dropped. TakeCalls, TakeOps and Kinds drain the record of what the
 * page was given, so a test drains once after the start and later checks see only what is new.
 * Time moves only by AdvanceBy, which makes the watchdog and close delays exact.
 */
#include "desktop/mac/Desktop/WebView/content_view.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api.pb.h"
#include "bridge.pb.h"
#include "desktop/mac/Desktop/WebView/content_web_view.h"
#include "desktop/mac/Desktop/WebView/page_watchdog.h"
#include "desktop/mac/Desktop/WebView/testing/content_view_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/user_info.h"
#include "platform/user_notifications.h"
#include "syncer.pb.h"
#include "syncer/app/engine/application.h"
#include "syncer/core/base/random.h"

namespace {
namespace DRUX_UNITY_ID {

using content_view_testing::ContentViewFixture;
using content_view_testing::PageCall;
using proto::bridge::FromJs;
using proto::bridge::ToJs;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Two accounts, so that a broadcast for one can be shown to miss the other's windows.
constexpr char kX[] = "abcAEuser01";
constexpr char kY[] = "defAEuser02";
// Serves both as a thread's id in change sets and as the id of the object a window shows.
constexpr char kThread[] = "abcAAthrd01";

class ContentViewTest : public ContentViewFixture {
 protected:
  // "main" for the start, "<op>" for a ToJs message, "script" for others.
  std::vector<std::string> Kinds(ContentView* view) {
    // Reading drains: a second call right after this one returns an empty list.
    std::vector<std::string> kinds;
    for (const PageCall& call : TakeCalls(view)) {
      // The start is tested first, so a call that carries options counts as "main" whatever else
      // it holds.
      if (call.init_options) {
        kinds.push_back("main");
      } else if (call.message) {
        // The op goes in as its decimal number, the same form as kFocus, so both can be compared
        // as text.
        kinds.push_back(std::to_string(call.message->op()));
      } else {
        kinds.push_back(call.script);
      }
    }
    return kinds;
  }

  // The answer goes in as a message posted from the page, not as a direct call on the watchdog, so
  // the handling of page messages is exercised too.
  void Pong(ContentView* view) {
    FromJs pong;
    pong.set_op(FromJs::WATCHDOG_PONG);
    PostFromPage(view, pong);
  }

  // std::count returns a signed difference type; the cast lets the result be compared with the int
  // columns of the case tables.
  static int Count(const std::vector<int>& ops, int op) {
    return static_cast<int>(std::count(ops.begin(), ops.end(), op));
  }
};

const std::string kUnsaved = std::to_string(ToJs::UPDATE_UNSAVED_CHANGES);
const std::string kFocus = std::to_string(ToJs::FOCUS_MESSAGE);

// The start, whichever of the page and the options comes first, once per
// ready report, with what was sent before it.
TEST_F(ContentViewTest, StartOfTheWebApplication) {
  // One account only: with a second one the start would also send linked-account data, and the
  // count of five calls below would not hold.
  SignIn({kX});
  struct Case {
    const char* name;
    bool ready_first;
    bool initializer;
  } cases[] = {
      {"options, then the page's ready report", false, false},
      {"the ready report, then the options", true, false},
      {"an initializer script", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContentView* view = OpenWindow(kX);
    // A closure, a message and a blocking closure, sent before the start. They share one buffer,
    // and their order is checked at calls[1] to calls[3].
    view->ExecuteJs("first()", false);
    view->FocusMessage("abcAAmsg001");
    view->ExecuteJs("last()", true);
    EXPECT_THAT(TakeCalls(view), IsEmpty());
    EXPECT_EQ(view->buffered_scripts(), 3u);

    if (c.ready_first) {
      // The page being ready is not enough: without options or an initializer there is nothing to
      // start it with.
      ReportReady(view);
      EXPECT_FALSE(view->js_initialized());
      EXPECT_THAT(TakeCalls(view), IsEmpty());
    }
    if (c.initializer) {
      view->LoadWithJsInitializer("window.model = 1");
    } else {
      view->LoadWithInitOptions(OptionsFor(view));
    }
    if (!c.ready_first) {
      // The reverse order: options or an initializer alone wait for the ready report.
      EXPECT_FALSE(view->js_initialized());
      ReportReady(view);
    }
    ASSERT_TRUE(view->js_initialized());
    std::vector<PageCall> calls = TakeCalls(view);
    // One start, the three buffered calls, then the unsaved changes that the start itself sends: 1
    // + 3 + 1 = 5.
    ASSERT_EQ(calls.size(), 5u);
    if (c.initializer) {
      EXPECT_EQ(calls[0].script, "window.model = 1");
    } else {
      ASSERT_TRUE(calls[0].init_options);
      EXPECT_TRUE(calls[0].script.starts_with(
          "platform.native.bridge.executeClosure(function() { app.desktop.main(\""));
      EXPECT_TRUE(calls[0].init_options->has_seed_data_request());
      EXPECT_TRUE(calls[0].init_options->environment().has_window_state());
    }
    EXPECT_EQ(calls[1].script,
              "platform.native.bridge.executeClosure(function() { first() })");
    ASSERT_TRUE(calls[2].message);
    EXPECT_EQ(calls[2].message->focus_message().message_id(), "abcAAmsg001");
    // The second argument of ExecuteJs picks the bridge entry: true gives executeClosureBlocking,
    // false executeClosure.
    EXPECT_EQ(calls[3].script,
              "platform.native.bridge.executeClosureBlocking(function() { last() })");
    ASSERT_TRUE(calls[4].message);
    EXPECT_EQ(calls[4].message->op(), ToJs::UPDATE_UNSAVED_CHANGES);
    EXPECT_EQ(view->buffered_scripts(), 0u);

    // The seed served that start only; the rest stays.
    EXPECT_FALSE(view->init_options().has_seed_data());
    EXPECT_FALSE(view->init_options().has_seed_data_request());
    // The initializer case loaded no options, so it has no user id, random seed or presence
    // session to check.
    if (!c.initializer) {
      EXPECT_EQ(view->init_options().user_id(), kX);
      EXPECT_EQ(view->init_options().random_seed(), "seed");
      // The session id joins user and window index, so two windows of one account differ: index 1
      // would give "presence-abcAEuser01/1".
      EXPECT_EQ(view->presence_session_id(),
                "presence-" + std::string(kX) + "/" + std::to_string(view->window_index()));
    }

    // Started: scripts run at once. A reload's ready report starts again.
    view->ExecuteJs("now()", false);
    EXPECT_THAT(Kinds(view),
                ElementsAre("platform.native.bridge.executeClosure(function() { now() })"));
    ReportReady(view);
    calls = TakeCalls(view);
    ASSERT_FALSE(calls.empty());
    if (!c.initializer) {
      ASSERT_TRUE(calls[0].init_options);
      // The second start reuses the stored options, from which the first one removed the seed
      // request; the user id is still there.
      EXPECT_FALSE(calls[0].init_options->has_seed_data_request());
      EXPECT_EQ(calls[0].init_options->user_id(), kX);
    } else {
      // The initializer is kept as well, and runs again on the reload.
      EXPECT_EQ(calls[0].script, "window.model = 1");
    }
    CloseWindow(view);
  }
}

// A page that takes the main frame (a live app, say) gets none of the
// account's scripts, not even a ready report's start; the app's page,
// back, starts again and gets what waited, but no network change.
TEST_F(ContentViewTest, ANavigationAwayEndsTheStart) {
  SignIn({kX});
  ContentView* view = OpenWindow(kX);
  Start(view);
  TakeCalls(view);
  const std::string live_app =
      "https://x1.elements.drux.test/-/element/view-frame?element_config_id=abcAjconf01";
  // Committing another page in the main frame is what ends the start; the view itself stays open.
  FakeView(view)->SimulateCommit(live_app);

  // The three sends that follow meet different fates: the network change is dropped, while the
  // closure and the focus message wait for the app's page.
  syncer::ChangesData changes;
  changes.mutable_data()->add_threads()->set_id(kThread);
  content_views_->windows()->UpdateFromNetwork(changes, kX);
  view->ExecuteJs("secret()", false);
  view->FocusMessage("abcAAmsg001");
  EXPECT_THAT(TakeCalls(view), IsEmpty());
  EXPECT_FALSE(view->page_initialized());

  // New options find the web view's ready flag of the page that went: no
  // start in the page that is there now.
  view->LoadWithInitOptions(OptionsFor(view));
  EXPECT_THAT(TakeCalls(view), IsEmpty());

  ReportReady(view);
  const std::vector<std::string> kinds = Kinds(view);
  // At least three, because the start adds messages of its own after the buffered ones.
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds[0], "main");
  EXPECT_EQ(kinds[1], "platform.native.bridge.executeClosure(function() { secret() })");
  EXPECT_EQ(kinds[2], kFocus);
  // The whole list is searched, not just its head, so a network change delivered late would be
  // caught as well.
  EXPECT_THAT(kinds, Not(Contains(std::to_string(ToJs::UPDATE_FROM_NETWORK))));
}

TEST_F(ContentViewTest, NoStartWithoutOptions) {
  SignIn({kX});
  ContentView* view = OpenWindow(kX);
  ReportReady(view);
  ReportReady(view);
  EXPECT_FALSE(view->js_initialized());
  EXPECT_THAT(TakeCalls(view), IsEmpty());
  // 60 s is well past the 10 s after which a started page is pinged, so the empty list also shows
  // that no ping was sent to a page that never started.
  platform_.AdvanceBy(60);
  EXPECT_THAT(TakeCalls(view), IsEmpty());
}

// Pings and hangs on the fake clock.
TEST_F(ContentViewTest, WatchdogTimings) {
  SignIn({kX});
  // Hangs are expected to take a CPU profile with this flag on for the account; it is set before
  // the window opens.
  SetRolloutFlag(kX, "mac_automatic_cpu_profiling");
  ContentView* view = OpenWindow(kX);
  // The process id comes back in the profiler's run below, which ties the profile to this window's
  // web process.
  FakeView(view)->set_web_process_id(4242);
  // The hang report names the object on screen, so one has to be set before the hang.
  view->set_active_object_id(kThread);
  Start(view);
  TakeCalls(view);
  // pings counts those sent during the step alone, since TakeOps drains them; profiles is the
  // running total since the test began.
  struct Step {
    const char* name;
    double advance;
    bool pong_first;
    int pings;
    int profiles;
  } steps[] = {
      {"not yet 10 s after the start", 9.9, false, 0, 0},
      {"10 s after the start", 0.1, false, 1, 0},
      {"answered: nothing for 10 s", 9.9, true, 0, 0},
      {"10 s after the answer", 0.1, false, 1, 0},
      {"no answer within 2 s: a hang", 2.0, false, 0, 1},
      {"not yet 100 s after the hang", 99.9, false, 0, 1},
      {"100 s after the hang", 0.1, false, 1, 1},
      {"a second hang takes no second profile", 2.0, false, 0, 1},
      {"100 s later", 100.0, false, 1, 1},
      {"an answer cancels the pending pings", 0.0, true, 0, 1},
      {"and pings 10 s later", 10.0, false, 1, 1},
  };
  // A pong is posted before the clock moves, so the step's time counts from the answer. Added up,
  // the pings go out at 10, 20, 122, 224 and 234 s and the hangs fall at 22 and 124 s: an
  // unanswered ping becomes a hang after 2 s, and the next ping then waits 100 s instead of 10.
  for (const Step& step : steps) {
    if (step.pong_first) Pong(view);
    platform_.AdvanceBy(step.advance);
    EXPECT_EQ(Count(TakeOps(view), ToJs::WATCHDOG_PING), step.pings) << step.name;
    EXPECT_EQ(profiler_.runs.size(), static_cast<size_t>(step.profiles)) << step.name;
  }
  // The view remembers that it took a profile; the total stays at 1 although two hangs occurred.
  EXPECT_TRUE(view->recorded_watchdog_cpu_profile());
  EXPECT_EQ(profiler_.runs.front(), (content_view_testing::FakeCpuProfiler::Run{4242, 5}));
  EXPECT_TRUE(Uploaded(kX, "mac_web_view_hang object_id=" + std::string(kThread)));
}

// A pong cancels every pending ping, however many a restart scheduled.
TEST_F(ContentViewTest, APongLeavesOnePendingPing) {
  SignIn({kX});
  ContentView* view = OpenWindow(kX);
  Start(view);
  ReportReady(view);  // a reload: a second start, a second pending ping
  // The second start schedules its ping without cancelling the first one's.
  EXPECT_EQ(view->watchdog().pending_pings(), 2);
  Pong(view);
  // Both are cancelled and the answer schedules one new ping: 2 - 2 + 1 = 1.
  EXPECT_EQ(view->watchdog().pending_pings(), 1);
  // The clock has not moved, so no ping went out and no hang timer was started; the pong is
  // accepted all the same.
  EXPECT_FALSE(view->watchdog().hang_timer_pending());
}

TEST_F(ContentViewTest, ClosingAWindow) {
  SignIn({kX});
  for (bool started : {false, true}) {
    SCOPED_TRACE(started ? "started" : "never started");
    ContentView* view = OpenWindow(kX);
    if (started) Start(view);
    TakeCalls(view);
    // Taken before the close and read after it, which works because the view and its web view live
    // on until CloseWindow.
    const auto& controller = *FakeView(view)->configuration().user_content_controller;
    // The close never turns the main loop: what waits on it stays waiting.
    bool ran_inside = false;
    platform_.main_loop()->Post([&ran_inside] { ran_inside = true; });
    view->WindowWillClose();
    EXPECT_FALSE(ran_inside);
    std::vector<PageCall> calls = TakeCalls(view);
    if (started) {
      // Only a started page is told of the close; in a window that never started nothing is sent.
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_TRUE(calls[0].script.starts_with("platform.native.bridge.executeClosureBlocking("));
      // The page's side uses the blocking entry, yet the program does not wait for the script's
      // result.
      EXPECT_FALSE(FakeView(view)->scripts().back().waited);
      ASSERT_TRUE(calls[0].message);
      EXPECT_EQ(calls[0].message->op(), ToJs::WINDOW_WILL_CLOSE);
    } else {
      EXPECT_THAT(calls, IsEmpty());
    }
    // Pings are cancelled at once, while the message handlers stay for a moment: still there right
    // after the close, gone 0.5 s later.
    EXPECT_EQ(view->watchdog().pending_pings(), 0);
    EXPECT_TRUE(controller.HasScriptMessageHandler("ContentWebViewBridgeJsInitialized"));
    platform_.AdvanceBy(0.5);
    EXPECT_FALSE(controller.HasScriptMessageHandler("ContentWebViewBridgeJsInitialized"));
    EXPECT_FALSE(controller.HasScriptMessageHandler("ContentWebViewBridgeHandleBinaryMessage"));
    // Three times the 10 s ping delay, so a ping that survived the close would show up here.
    platform_.AdvanceBy(30);
    EXPECT_THAT(TakeCalls(view), IsEmpty());
    CloseWindow(view);
  }
}

TEST_F(ContentViewTest, CrashSheetAndReload) {
  SignIn({kX});
  struct Case {
    const char* name;
    platform::WebProcessTerminationReason reason;
    // The answer to the alert: 1000 stands for its first button, Reload, and 1001 for the second,
    // Close.
    int response;
    const char* metric;
  } cases[] = {
      {"no reason, closed", platform::WebProcessTerminationReason::kUnknown, 1001,
       "webview_process_crashed wk_process_termination_reason=-1"},
      {"a crash, reloaded", platform::WebProcessTerminationReason::kCrash, 1000,
       "webview_process_crashed wk_process_termination_reason=3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContentView* view = OpenWindow(kX);
    view->set_active_object_id(kThread);
    Start(view);
    // Kept to compare addresses after the answer, and not dereferenced: a reload puts a new web
    // view in its place.
    const ContentWebView* crashed = view->web_view();
    const std::shared_ptr<JsNativeBridge> bridge = view->js_bridge();
    // The desktop is shared by both cases, so the new alert is found by the count before the
    // crash: 0 in the first case, 1 in the second. The same number is its index for AnswerAlert.
    const size_t alerts = desktop_.alerts().size();
    // Set before the crash so that the shell has options at hand when the reload is asked for.
    shell_.reload_options = OptionsFor(view);
    FakeView(view)->SimulateWebProcessTermination(c.reason);
    ASSERT_EQ(desktop_.alerts().size(), alerts + 1);
    const auto& alert = desktop_.alerts().back();
    EXPECT_EQ(alert.message_text, "Critical Error");
    EXPECT_EQ(alert.style, platform::AlertStyle::kCritical);
    EXPECT_THAT(alert.buttons, ElementsAre("Reload", "Close"));
    EXPECT_TRUE(alert.informative_text.starts_with("Something caused this Drux window"));
    EXPECT_TRUE(Uploaded(kX, c.metric));

    ASSERT_TRUE(desktop_.AnswerAlert(alerts, c.response));
    // The reaction to the answer may wait on the main loop, so the loop is run dry before the
    // result is checked.
    platform_.RunUntilIdle();
    if (c.response == 1000) {
      // Same view, bridge and registry entry; only the web view is new.
      EXPECT_NE(view->web_view(), crashed);
      EXPECT_EQ(view->js_bridge(), bridge);
      EXPECT_THAT(content_views_->views(), Contains(view));
      EXPECT_THAT(shell_.reloads, Contains(kThread));
      // The new web view has shown no page yet. The app's page has to be committed first; its
      // ready report then starts it with options again.
      FakeView(view)->SimulateCommit(main_url_);
      ReportReady(view);
      std::vector<PageCall> calls = TakeCalls(view);
      ASSERT_FALSE(calls.empty());
      EXPECT_TRUE(calls[0].init_options);
    } else {
      // Closing the alert leaves the crashed web view in place; no new one is made.
      EXPECT_EQ(view->web_view(), crashed);
    }
    CloseWindow(view);
  }
}

// --- Messages and broadcasts --------------------------------------------------

TEST_F(ContentViewTest, BroadcastsReachTheRightWindows) {
  SignIn({kX, kY});
  ContentView* x1 = OpenWindow(kX);
  ContentView* x2 = OpenWindow(kX);  // its page has not started
  ContentView* y1 = OpenWindow(kY);
  Start(x1);
  Start(y1);
  // The starts sent messages of their own, unsaved changes among them, which would otherwise be
  // counted in the cases below.
  for (ContentView* view : {x1, x2, y1}) TakeCalls(view);

  syncer::ChangesData changes;
  changes.mutable_data()->add_threads()->set_id(kThread);
  syncer::TransientSections sections;
  // The sections carry x1's session id, which is how the broadcast knows x1 as their sender and
  // leaves it out.
  sections.set_session_id(x1->presence_session_id());
  syncer::UnsavedChanges unsaved;

  struct Case {
    const char* name;
    std::function<void()> send;
    int op;
    std::vector<bool> reach;  // x1, x2 (after its start), y1
  } cases[] = {
      {"network changes: started windows of the account",
       [&] { content_views_->windows()->UpdateFromNetwork(changes, kX); },
       ToJs::UPDATE_FROM_NETWORK, {true, false, false}},
      {"handler changes: the account's other windows",
       [&] { x1->UpdateWithHandlerChanges(changes); }, ToJs::UPDATE_FROM_HANDLER,
       {false, true, false}},
      {"transient sections: not the window that sent them",
       [&] { content_views_->windows()->UpdateWithTransientSections(sections, kX); },
       ToJs::RECEIVE_TRANSIENT_SECTIONS, {false, true, false}},
      {"unsaved changes: every window of the account",
       [&] { content_views_->windows()->UpdateUnsavedChanges(unsaved, kX); },
       ToJs::UPDATE_UNSAVED_CHANGES, {true, true, false}},
      {"linked-account data: the other accounts' windows",
       [&] { content_views_->UpdateLinkedAccountData(kX); }, ToJs::UPDATE_LINKED_ACCOUNT_DATA,
       {false, false, true}},
  };
  std::vector<std::vector<int>> x2_expected;
  for (const Case& c : cases) {
    c.send();
    EXPECT_EQ(Count(TakeOps(x1), c.op), c.reach[0] ? 1 : 0) << c.name;
    EXPECT_EQ(Count(TakeOps(y1), c.op), c.reach[2] ? 1 : 0) << c.name;
    // x2 has to stay silent in each case, as its page has not started; what was kept for it shows
    // up in the list after its start.
    EXPECT_THAT(TakeCalls(x2), IsEmpty()) << c.name;
  }
  // x2's page starts: what waited arrives in order, and no network change.
  Start(x2);
  std::vector<int> ops = TakeOps(x2);
  // The first three waited in the buffer, in the order they were sent. The last two come from the
  // start itself: the linked account's data, because two accounts are signed in, and the unsaved
  // changes that end a start. So UPDATE_UNSAVED_CHANGES appears twice. The call that starts the
  // app is not a message and is missing from the ops.
  EXPECT_THAT(ops, ElementsAre(ToJs::UPDATE_FROM_HANDLER, ToJs::RECEIVE_TRANSIENT_SECTIONS,
                               ToJs::UPDATE_UNSAVED_CHANGES, ToJs::UPDATE_LINKED_ACCOUNT_DATA,
                               ToJs::UPDATE_UNSAVED_CHANGES));
  EXPECT_THAT(ops, Not(Contains(ToJs::UPDATE_FROM_NETWORK)));
}

// The broadcasts' one shared script is the script the plain path (the
// window's bridge, message by message) would run, for random change sets.
TEST_F(ContentViewTest, SharedBroadcastScriptsMatchThePlainPath) {
  SignIn({kX});
  ContentView* a = OpenWindow(kX);
  ContentView* b = OpenWindow(kX);
  Start(a);
  Start(b);
  // Returns the raw script texts, not the parsed messages, so that the comparison below is exact
  // to the character. It drains the view as it reads.
  auto scripts = [&](ContentView* view) {
    std::vector<std::string> texts;
    for (const PageCall& call : TakeCalls(view)) texts.push_back(call.script);
    return texts;
  };
  scripts(a);
  scripts(b);
  for (uint32_t seed = 1; seed <= 25; ++seed) {
    SCOPED_TRACE(seed);
    // The seed fixes the whole change set, and the trace names it, so a failing round can be
    // repeated alone.
    syncer::SeedRandomForTesting(seed);
    syncer::ChangesData changes;
    // The count may be 0, so an empty change set is compared as well.
    const uint32_t threads = syncer::rand_uint32_in_range(0, 40);
    for (uint32_t i = 0; i < threads; ++i) {
      syncer::Thread* thread = changes.mutable_data()->add_threads();
      thread->set_id(syncer::rand_str(11));
      thread->set_title(syncer::rand_str(syncer::rand_uint32_in_range(0, 300)));
      thread->set_sequence(syncer::rand_uint32());
    }
    changes.set_unread_count_changed(syncer::rand_uint32_in_range(0, 1) == 1);

    content_views_->windows()->UpdateFromNetwork(changes, kX);
    const std::vector<std::string> shared_a = scripts(a);
    const std::vector<std::string> shared_b = scripts(b);
    ToJs plain;
    plain.set_op(ToJs::UPDATE_FROM_NETWORK);
    *plain.mutable_update_from_network()->mutable_changes() = changes;
    // Goes to a's own page only; b is compared with a's broadcast script instead.
    a->Send(plain);
    EXPECT_EQ(shared_a, scripts(a));
    EXPECT_EQ(shared_b, shared_a);

    // a is passed as the window the changes came from, so only b hears of them.
    content_views_->UpdateFromHandler(changes, a, kX);
    const std::vector<std::string> from_handler = scripts(b);
    // The message is reused; clearing it keeps the network payload out of the handler message,
    // where it could make the scripts differ.
    plain.Clear();
    plain.set_op(ToJs::UPDATE_FROM_HANDLER);
    *plain.mutable_update_from_handler()->mutable_changes() = changes;
    b->Send(plain);
    EXPECT_EQ(from_handler, scripts(b));
    // a's plain send was drained above, so anything found here would be the broadcast coming back
    // to its sender.
    EXPECT_THAT(scripts(a), IsEmpty());
  }
}

TEST_F(ContentViewTest, LinkedAccountData) {
  SignIn({kX, kY});
  ContentView* y1 = OpenWindow(kY);
  Start(y1);
  // A page starting with two accounts signed in hears of the other one.
  std::vector<PageCall> calls = TakeCalls(y1);
  // Will point into calls, so calls must stay alive and unchanged while it is used.
  const ToJs* linked = nullptr;
  for (const PageCall& call : calls) {
    if (call.message && call.message->op() == ToJs::UPDATE_LINKED_ACCOUNT_DATA) {
      linked = &*call.message;
    }
  }
  ASSERT_NE(linked, nullptr);
  const auto& entries = linked->update_linked_account_data().changes().data().linked_account_data();
  // The window's own account is left out: of the two signed in, only kX is listed.
  ASSERT_EQ(entries.size(), 1);
  EXPECT_EQ(entries[0].user_id(), kX);
  EXPECT_EQ(entries[0].unseen_signals_count(), 0);
  // Exact equality holds because the fake clock has not moved since the start.
  EXPECT_EQ(entries[0].data_usec(), platform_.clock()->NowMicros());
}

TEST_F(ContentViewTest, OneAccountSendsNoLinkedAccountData) {
  SignIn({kX});
  ContentView* x1 = OpenWindow(kX);
  Start(x1);
  EXPECT_THAT(TakeOps(x1), Not(Contains(ToJs::UPDATE_LINKED_ACCOUNT_DATA)));
  // An explicit update finds no window of another account, so nothing goes out here either.
  content_views_->UpdateLinkedAccountData(kX);
  EXPECT_THAT(TakeOps(x1), IsEmpty());
}

// Changes merged by a real engine reach the started windows of the account.
TEST_F(ContentViewTest, EngineChangesReachTheWindows) {
  SignIn({kX, kY});
  ContentView* x1 = OpenWindow(kX);
  ContentView* y1 = OpenWindow(kY);
  Start(x1);
  Start(y1);
  TakeCalls(x1);
  TakeCalls(y1);
  // One thread in a server response, handed to the engine of kX; the windows are not called
  // directly, so the path from engine to page is tested whole.
  proto::api::SyncerResponse response;
  syncer::Thread* thread = response.mutable_payloads()->add_threads();
  thread->set_id(kThread);
  thread->set_sequence(1);
  thread->set_part_checksum(1);
  thread->set_root_id(kThread);
  thread->set_title("Plans");
  ASSERT_TRUE(container_->SyncerForUserId(kX)->application()->UpdateFromNetwork(
      response, syncer::Source::LISTEN));
  const ToJs* update = nullptr;
  std::vector<PageCall> calls;
  // The engine's changes may arrive later through the loop, so it is run until the message shows
  // up.
  ASSERT_TRUE(RunUntil([&] {
    // Each poll drains the view, so the calls are collected across polls. The pointer is taken
    // only after this round's calls were added, since growing the vector can move its elements.
    for (PageCall& call : TakeCalls(x1)) calls.push_back(std::move(call));
    for (const PageCall& call : calls) {
      if (call.message && call.message->op() == ToJs::UPDATE_FROM_NETWORK) update = &*call.message;
    }
    return update != nullptr;
  }));
  // Checked with ASSERT because the next line reads threads(0), which needs an element to exist.
  ASSERT_GT(update->update_from_network().changes().data().threads_size(), 0);
  EXPECT_EQ(update->update_from_network().changes().data().threads(0).id(), kThread);
  // By now kX's window has its update, so the absence in kY's window is not just a matter of
  // waiting too short a time.
  EXPECT_THAT(TakeOps(y1), Not(Contains(ToJs::UPDATE_FROM_NETWORK)));
}

TEST_F(ContentViewTest, PendingObjectAndSmallSenders) {
  SignIn({kX});
  ContentView* view = OpenWindow(kX);
  Start(view);
  TakeCalls(view);

  // Pending object equal to the foreground one: kept, not sent.
  view->set_active_object_id(kThread);
  view->SetNextObjectId(kThread);
  EXPECT_THAT(TakeOps(view), IsEmpty());
  EXPECT_EQ(view->next_object_id(), kThread);
  // With another object in the foreground the pending id no longer matches it, and can be sent.
  view->set_active_object_id("abcAAother1");
  view->WindowDidBecomeMain();
  std::vector<PageCall> calls = TakeCalls(view);
  // Becoming main sends its own message first and then opens the pending object, which is cleared
  // so that it is opened once.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].message->op(), ToJs::WINDOW_DID_BECOME_MAIN);
  EXPECT_EQ(calls[1].message->resume_open().object_id(), kThread);
  EXPECT_EQ(view->next_object_id(), "");

  // A chat mole without ids carries the thread only.
  view->OpenChatMoleWithThreadId(kThread, std::nullopt, std::nullopt);
  view->OpenChatMoleWithThreadId(kThread, "abcAAmsg001", "desktop-notification");
  calls = TakeCalls(view);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].message->open_chat_mole().has_thread_id());
  EXPECT_FALSE(calls[0].message->open_chat_mole().has_message_id());
  EXPECT_FALSE(calls[0].message->open_chat_mole().has_open_thread_source());
  EXPECT_EQ(calls[1].message->open_chat_mole().message_id(), "abcAAmsg001");
  EXPECT_EQ(calls[1].message->open_chat_mole().open_thread_source(), "desktop-notification");

  view->GoBack();
  view->GoForward();
  calls = TakeCalls(view);
  ASSERT_EQ(calls.size(), 2u);
  // Back and forward have no message of their own: they are sent as the page's keyboard shortcuts,
  // Ctrl+[ and Ctrl+].
  EXPECT_EQ(calls[0].message->invoke_keyboard_shortcut().key(), "[");
  EXPECT_EQ(calls[1].message->invoke_keyboard_shortcut().key(), "]");
  // The desktop's Ctrl key (the platform's Command) is the page's Ctrl.
  EXPECT_EQ(calls[1].message->invoke_keyboard_shortcut().modifiers(),
            static_cast<uint32_t>(ToJs::InvokeKeyboardShortcut::CTRL));
  view->Undo();
  view->Redo();
  view->ToggleConversation();
  view->ShowPrintOptions();
  // A profile with empty text is not sent: the six calls here give five messages.
  view->SendCpuProfile({"", {}, {}, {}});
  view->SendCpuProfile({"profile text", 12.5, 3, 60.0});
  EXPECT_THAT(TakeOps(view), ElementsAre(ToJs::UNDO, ToJs::REDO, ToJs::TOGGLE_CONVERSATION,
                                         ToJs::SHOW_PRINT_OPTIONS, ToJs::DEBUG_SEND_CPU_PROFILE));
}

// A foreground change withdraws that object's notifications only.
TEST_F(ContentViewTest, ForegroundChangeRemovesItsNotifications) {
  SignIn({kX});
  ContentView* view = OpenWindow(kX);
  platform::NotificationCenter* center = platform::NotificationCenter::Default();
  // Two notifications for kThread and one for another object, so the test shows both that all of
  // an object's notifications go and that others stay.
  for (const char* object : {kThread, "abcAAother1", kThread}) {
    platform::UserNotification notification;
    notification.user_info["object_id"] = std::string(object);
    ASSERT_TRUE(center->Deliver(notification));
  }
  view->set_active_object_id(kThread);
  // Called after the new id is set, as the removal is for the object now in the foreground.
  view->ActiveObjectChanged();
  // Of the three delivered, the two for kThread are gone: 3 - 2 = 1.
  ASSERT_EQ(center->delivered().size(), 1u);
  EXPECT_EQ(*platform::UserInfoString(center->delivered()[0].user_info, "object_id"),
            "abcAAother1");
}

}  // namespace DRUX_UNITY_ID
}  // namespace

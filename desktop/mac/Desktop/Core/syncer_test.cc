/*
 * Drives a Syncer against the fake sync service and checks what it leaves behind: the store on
 * disk, the Spotlight log, the engine loops that run, the calls the service counted. A test makes
 * its owner with MakeSyncer, moves it through updating, stopping or wiping, and turns the main
 * loop with RunUntil until the work of the other threads shows. Release then drops the owner and
 * settles the platform. That has to come before the store is opened again or looked at on disk,
 * because the rounds of a table share one account and one folder.
 */
#include "desktop/mac/Desktop/Core/syncer.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "api.pb.h"
#include "bridge.pb.h"
#include "cocoa/Core/testing/js_native_bridge_testing.h"
#include "desktop/mac/Desktop/Core/account_bridge_delegate.h"
#include "desktop/mac/Desktop/Core/testing/account_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "metrics.pb.h"
#include "platform/operation_queue.h"
#include "syncer.pb.h"
#include "syncer/app/engine/application.h"
#include "syncer/app/runtime/backlog_loop.h"
#include "syncer/app/runtime/checksum_loop.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/mutex.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/preferences.h"

namespace account_testing {
namespace {
namespace DRUX_UNITY_ID {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using syncer::testing::FakeSyncService;
using syncer::testing::ScopedLogCapture;

constexpr char kThread[] = "abcAAthrd01";

// Adds ways to reach the store without a Syncer and to count inbox updates. The store helpers work
// on kUserA alone.
class SyncerTest : public AccountFixture {
 protected:
  std::string Directory() { return platform_.folders().application_support; }

  // Reads or sets a store preference while no owner has the store open.
  std::string StoredPreference(const std::string& name) {
    // Lives for this call only, so that the next owner can open the folder: leveldb lets one
    // holder in at a time.
    syncer::Database database(platform_.wall_clock());
    // EXPECT and not ASSERT, since ASSERT returns without a value and this function has to return
    // one.
    EXPECT_TRUE(database.Open(kUserA, Directory(), service_.base_url(), false,
                              true, false, nullptr, nullptr));
    return database.preferences()->Get(name);
  }
  void StorePreference(const std::string& name, const std::string& value) {
    syncer::Database database(platform_.wall_clock());
    // A failure here ends this helper, not the test that called it; the test goes on with the
    // store unchanged.
    ASSERT_TRUE(database.Open(kUserA, Directory(), service_.base_url(), false,
                              true, false, nullptr, nullptr));
    ASSERT_TRUE(database.preferences()->Set(name, value));
  }

  // An inbox update can go out through either endpoint, so only the sum counts updates. The count
  // runs on for the whole test, so a test with several rounds compares it with an earlier reading.
  int InboxCalls() const {
    return service_.CallCount(FakeSyncService::Endpoint::kZeroPartial) +
           service_.CallCount(FakeSyncService::Endpoint::kPartial);
  }

  // Drops the owner and waits for its release to finish.
  void Release(std::shared_ptr<Syncer>* syncer) {
    // Gives up only the test's own reference, so anything else that holds the owner has to be
    // dropped before. A null owner is fine, as after a refused construction.
    syncer->reset();
    platform_.Settle();
  }
};

// --- Construction ------------------------------------------------------------

TEST_F(SyncerTest, ConstructionOpensPrimesAndStartsNothing) {
  // No slash at the end, so that is_symlink and remove act on a link at this path and not on the
  // folder behind it.
  const std::string resources = Directory() + "/" + kUserA + ".staticResources";
  struct Case {
    const char* name;
    // Runs after the common set-up, so it spoils a complete state; null leaves that state as it
    // is.
    std::function<void()> before;
    bool wipe;
    // Whether MakeSyncer returns an owner. Where it is false, marker_kept is not looked at.
    bool built;
    bool marker_kept;      // a preference stored before
    bool resources_kept;   // a file in the live-app resource folder
    bool outside_kept;     // what a link there points at
  } cases[] = {
      {"plain", nullptr, false, true, true, true, true},
      {"wipe", nullptr, true, true, false, false, true},
      {"store cannot be opened",
       [this] {
         // A file where the store's folder goes.
         fs::remove_all(StorePath(kUserA));
         // The store needs a folder at this path, so a plain file makes the open fail and no owner
         // comes back.
         std::ofstream(StorePath(kUserA)) << "not a database";
       },
       false, false, false, true, true},
      {"link as resource folder, wipe",
       [&] {
         // The real folder has to go before a link can take its name. Its app.js goes with it, yet
         // resources_kept is true: the path then leads through the link to the app.js outside. The
         // store is still wiped and the owner still built, since only the resource folder is a
         // link.
         fs::remove_all(resources);
         fs::create_directory_symlink(Directory() + "/../outside", resources);
       },
       true, true, false, true, true},
      {"link as store folder, wipe",
       [this] {
         // The path still leads to a complete store, so a null owner here comes from the link and
         // not from missing data.
         const std::string moved = Directory() + "/../moved-store";
         fs::rename(StorePath(kUserA), moved);
         fs::create_directory_symlink(moved, StorePath(kUserA));
       },
       true, false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A store with a marker, resources, and a folder outside.
    fs::remove_all(StorePath(kUserA));
    // A rename onto a folder with files in it fails, so one left by an earlier run of the link
    // case would break the next.
    fs::remove_all(Directory() + "/../moved-store");
    if (fs::is_symlink(resources)) fs::remove(resources);
    fs::remove_all(resources);
    StorePreference("marker", "kept");
    fs::create_directories(resources);
    std::ofstream(resources + "/app.js") << "x";
    fs::create_directories(Directory() + "/../outside");
    std::ofstream(Directory() + "/../outside/app.js") << "x";
    if (c.before) c.before();

    // Starts before the owner is made, because the lines looked for below are logged during
    // construction.
    ScopedLogCapture log;
    std::shared_ptr<Syncer> syncer = MakeSyncer(MakeAccount(kUserA), c.wipe);
    ASSERT_EQ(syncer != nullptr, c.built);
    if (syncer != nullptr) {
      EXPECT_EQ(syncer->database()->preferences()->Get("marker") == "kept",
                c.marker_kept);
      EXPECT_NE(syncer->application(), nullptr);
      EXPECT_NE(syncer->operation_queue(), nullptr);
      EXPECT_TRUE(syncer->empty());
      // Nothing runs until the container starts updating.
      EXPECT_FALSE(syncer->application()
                       ->checksum_loop_for_testing()
                       ->RunningForTesting());
      EXPECT_EQ(service_.CallCount(FakeSyncService::Endpoint::kPartial), 0);
    }
    // Follows links, so for the linked folder this asks about the file outside.
    EXPECT_EQ(fs::exists(resources + "/app.js"), c.resources_kept);
    EXPECT_TRUE(fs::exists(Directory() + "/../outside/app.js"));
    // Among the wiping cases only the two with links keep the resources, and both have to log the
    // refusal. The plain wipe takes the other branch, where the 1 in the log line is app.js.
    if (c.wipe && c.resources_kept) {
      EXPECT_TRUE(log.Contains(syncer::LogLevel::ERROR, "symbolic link"));
    }
    if (c.wipe && !c.resources_kept) {
      EXPECT_TRUE(log.Contains(syncer::LogLevel::INFO,
                               "Removed 1 element static resources files"));
    }
    Release(&syncer);
    if (fs::is_symlink(StorePath(kUserA))) {
      // Refused: the store behind the link was neither wiped nor opened.
      EXPECT_TRUE(fs::exists(Directory() + "/../moved-store/CURRENT"));
      // Takes away the link and leaves the store it points at.
      fs::remove(StorePath(kUserA));
    }
  }
}

// The version stored when a wipe of the account's items runs, as the
// indexer reads it through its delegate.
class VersionAtWipe {
 public:
  // The hook holds a pointer to this object, so the object has to stay in place for as long as it
  // is hooked.
  explicit VersionAtWipe(RecordingSpotlight* spotlight) : spotlight_(spotlight) {
    spotlight_->on_wipe = [this](const std::string&,
                                 SpotlightIndexerDelegate* delegate) {
      seen.push_back(delegate->SpotlightDatabase()->preferences()->Get(
          Syncer::kSpotlightInitialized));
    };
  }
  ~VersionAtWipe() { spotlight_->on_wipe = nullptr; }

  // One entry for each wipe, in the order they ran. An empty list means that no wipe ran.
  std::vector<std::string> seen;

 private:
  RecordingSpotlight* const spotlight_;
};

// For "allowed, older version", construction queues a wipe while the store still says "3".
// RunPending then plays the wipe, which reads "3", the empty update and the block, and after that
// the store says "4". An interrupted rebuild thus leaves the old version behind and is started
// again next time.
TEST_F(SyncerTest, SpotlightSetUpFollowsTheStoredVersionAndThePolicy) {
  struct Case {
    const char* name;
    bool allowed;
    const char* stored;
    // The whole log at the moment MakeSyncer returns, compared line by line and in order.
    std::vector<std::string> log_at_construction;
    bool has_indexer;
    const char* stored_after;
    // The version each wipe found when it ran.
    std::vector<std::string> at_wipes;
  } cases[] = {
      {"allowed, built for this version", true, "4", {"new abcAEuser01"}, true,
       "4", {}},
      {"allowed, never built",
       true,
       "",
       {"new abcAEuser01", "wipe old abcAEuser01"},
       true,
       "4",
       {""}},
      {"allowed, older version",
       true,
       "3",
       {"new abcAEuser01", "wipe old abcAEuser01"},
       true,
       "4",
       {"3"}},
      {"disallowed, never built", false, "", {}, false, "", {}},
      // The stand-in's queue has not run: dropping the indexer runs the wipe,
      // and only then is the version forgotten.
      {"disallowed, built",
       false,
       "4",
       {"wipe old abcAEuser01", "new abcAEuser01", "abcAEuser01: stop",
        "abcAEuser01: wipe", "abcAEuser01: gone"},
       false,
       "",
       {"4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store, so each writes its own version over what the case before left
    // there.
    StorePreference(Syncer::kSpotlightInitialized, c.stored);
    spotlight_.log.clear();
    // Hooked before construction, because the "disallowed, built" case runs its wipe inside
    // MakeSyncer.
    VersionAtWipe versions(&spotlight_);
    // The last argument is the policy: it reaches the Syncer as enable_mac_spotlight of the host.
    std::shared_ptr<Syncer> syncer =
        MakeSyncer(MakeAccount(kUserA), false, true, c.allowed);
    ASSERT_NE(syncer, nullptr);
    EXPECT_EQ(spotlight_.log, c.log_at_construction);
    EXPECT_EQ(syncer->spotlight() != nullptr, c.has_indexer);
    syncer::Preferences* preferences = syncer->database()->preferences();
    if (std::string(c.stored) != "4" && c.allowed) {
      // "4" is stored only once the rebuild is queued behind the update.
      EXPECT_EQ(preferences->Get(Syncer::kSpotlightInitialized), c.stored);
      spotlight_.log.clear();
      spotlight_.RunPending();
      EXPECT_THAT(spotlight_.log,
                  ElementsAre("abcAEuser01: wipe",
                              "abcAEuser01: update 0 threads",
                              "abcAEuser01: block"));
    }
    EXPECT_EQ(preferences->Get(Syncer::kSpotlightInitialized), c.stored_after);
    EXPECT_EQ(versions.seen, c.at_wipes);
    Release(&syncer);
  }
}

// Signing out asks for the wipe before or after the queues stop; releasing
// the owner stops them too. Either way the wipe runs, and the version is
// forgotten only after it.
TEST_F(SyncerTest, ASpotlightWipeOutlivesTheStopAndTheVersionGoesAfterIt) {
  struct Case {
    const char* name;
    std::function<void(Syncer*)> sign_out;
  } cases[] = {
      {"wipe, then stop",
       [](Syncer* syncer) {
         syncer->WipeSpotlight();
         syncer->StopUpdating();
         syncer->StopQueues();
       }},
      {"stop, then wipe",
       [](Syncer* syncer) {
         syncer->StopUpdating();
         syncer->StopQueues();
         syncer->WipeSpotlight();
       }},
      {"wipe, then release", [](Syncer* syncer) { syncer->WipeSpotlight(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The current version, so construction starts no rebuild and the sign-out's wipe is the only
    // one to be seen.
    StorePreference(Syncer::kSpotlightInitialized, "4");
    std::shared_ptr<Syncer> syncer = MakeSyncer(MakeAccount(kUserA));
    ASSERT_NE(syncer, nullptr);
    // An update waits in the indexer's queue, as while the user works.
    syncer::ChangesData changes;
    changes.mutable_data()->add_threads()->set_id(kThread);
    syncer->spotlight()->UpdateSpotlightFromChanges(changes);
    spotlight_.log.clear();
    // Has to stay hooked past Release, since with "wipe, then release" the wipe may not run before
    // the owner goes.
    VersionAtWipe versions(&spotlight_);
    c.sign_out(syncer.get());
    Release(&syncer);
    // Exactly one wipe, which still found the version: it was forgotten neither before the wipe
    // nor by a second one.
    EXPECT_EQ(versions.seen, std::vector<std::string>{"4"});
    EXPECT_EQ(StoredPreference(Syncer::kSpotlightInitialized), "");
    // The waiting update was dropped by the stop, never written.
    EXPECT_THAT(spotlight_.log,
                Not(Contains("abcAEuser01: update 1 threads")));
  }
}

// --- Updating and release ----------------------------------------------------

TEST_F(SyncerTest, ActiveAndInactiveAccountsUpdateFullyOrInTheBackground) {
  for (const bool active : {true, false}) {
    SCOPED_TRACE(active ? "active" : "inactive");
    std::shared_ptr<Syncer> syncer =
        MakeSyncer(MakeAccount(kUserA), false, active);
    ASSERT_NE(syncer, nullptr);
    syncer::Application* engine = syncer->application();
    // Read anew in each round, because the service also counted the calls of the round before.
    const int inbox_calls_before = InboxCalls();
    syncer->EnterForeground(/*update_inbox=*/true);
    if (active) {
      // The checksum loop marks full updating. Once it runs the inbox call has been made, so the
      // count can be compared exactly.
      ASSERT_TRUE(RunUntil([&] {
        return engine->checksum_loop_for_testing()->RunningForTesting();
      }));
      EXPECT_EQ(InboxCalls(), inbox_calls_before + 1);
    } else {
      ASSERT_TRUE(RunUntil([&] {
        return engine->backlog_loop_for_testing()->RunningForTesting();
      }));
      // Means something only after the backlog loop runs; earlier, it would just show that the
      // start had not got that far.
      EXPECT_FALSE(engine->checksum_loop_for_testing()->RunningForTesting());
    }
    // Background: saving and the backlog poll only.
    syncer->EnterBackground();
    ASSERT_TRUE(RunUntil([&] {
      return !engine->checksum_loop_for_testing()->RunningForTesting() &&
             engine->backlog_loop_for_testing()->RunningForTesting();
    }));
    syncer->StopUpdating();
    ASSERT_TRUE(RunUntil([&] {
      return !engine->backlog_loop_for_testing()->RunningForTesting();
    }));
    // Going to the background and stopping added no inbox call. The inactive account made none at
    // all, although update_inbox was true.
    EXPECT_EQ(InboxCalls(), inbox_calls_before + (active ? 1 : 0));
    Release(&syncer);
  }
}

TEST_F(SyncerTest, AStopWaitsForAStartThatIsStillUpdatingTheInbox) {
  std::shared_ptr<Syncer> syncer = MakeSyncer(MakeAccount(kUserA));
  ASSERT_NE(syncer, nullptr);
  syncer::Application* engine = syncer->application();
  // Set before the start, so that the reply cannot slip through before the stop is asked for.
  service_.HoldReplies(FakeSyncService::Endpoint::kZeroPartial, true);
  syncer->EnterForeground(/*update_inbox=*/true);
  ASSERT_TRUE(service_.WaitForHeld(FakeSyncService::Endpoint::kZeroPartial, 1));
  // Stopping while the start waits for the inbox; the start must not win.
  syncer->StopUpdating();
  // Background mode runs the backlog loop without the checksum loop, so a checksum loop running at
  // the end could only come from the held start.
  syncer->StartUpdatingInBackgroundMode();
  // Holding ends before the held call is let go, or a call arriving in between would be held too.
  service_.HoldReplies(FakeSyncService::Endpoint::kZeroPartial, false);
  service_.ReleaseHeld(FakeSyncService::Endpoint::kZeroPartial);
  // The last step ran once the backlog loop runs.
  ASSERT_TRUE(RunUntil([&] {
    return engine->backlog_loop_for_testing()->RunningForTesting();
  }));
  EXPECT_FALSE(engine->checksum_loop_for_testing()->RunningForTesting());
  syncer->StopUpdating();
  Release(&syncer);
}

TEST_F(SyncerTest, ReleaseWipesTheStoreOnlyWhenAsked) {
  for (const bool wipe : {false, true}) {
    SCOPED_TRACE(wipe ? "wipe" : "keep");
    std::shared_ptr<Syncer> syncer = MakeSyncer(MakeAccount(kUserA));
    ASSERT_NE(syncer, nullptr);
    ASSERT_TRUE(syncer->database()->preferences()->Set("marker", "x"));
    // Takes effect at release, so it can be set at any time while the owner lives.
    syncer->set_wipe_database_on_close(wipe);
    Release(&syncer);
    EXPECT_EQ(fs::exists(StorePath(kUserA)), !wipe);
    // The folder alone would not show that its contents survived, so the marker is read back from
    // a reopened store.
    if (!wipe) EXPECT_EQ(StoredPreference("marker"), "x");
  }
}

TEST_F(SyncerTest, ReleaseDuringAHeldServerCallReturnsAtOnce) {
  std::shared_ptr<Syncer> syncer = MakeSyncer(MakeAccount(kUserA));
  ASSERT_NE(syncer, nullptr);
  // One inbox update held at the server, and one engine step that no
  // cancelling ends: the release must wait for neither on this thread.
  service_.HoldReplies(FakeSyncService::Endpoint::kZeroPartial, true);
  // Starts as true, so that the false expected below can only come from the callback.
  bool inbox_result = true;
  bool inbox_answered = false;
  syncer->UpdateInbox([&](bool ok) {
    inbox_result = ok;
    inbox_answered = true;
  });
  ASSERT_TRUE(service_.WaitForHeld(FakeSyncService::Endpoint::kZeroPartial, 1));
  // The step below uses these locals from a queue thread, so the test has to stay until the step
  // has ended. Waiting for the store to disappear at the end sees to that.
  syncer::Mutex mu;
  syncer::CondVar cond(&mu);
  bool open = false;
  bool step_started = false;
  syncer->operation_queue()->AddOperation([&] {
    syncer::MutexLock lock(&mu);
    step_started = true;
    cond.SignalAll();
    while (!open) cond.Wait();
  });
  {
    // The step has to be running before the queues stop; one still waiting might not start at all,
    // and nothing would then hold the store open.
    syncer::MutexLock lock(&mu);
    while (!step_started) cond.Wait();
  }

  syncer->set_wipe_database_on_close(true);
  syncer->StopUpdating();
  syncer->StopQueues();
  // Null once StopQueues has returned, so code that queues engine steps has to ask for the queue
  // each time and check it.
  EXPECT_EQ(syncer->operation_queue(), nullptr);
  syncer.reset();  // returns: the test goes on
  // The held call was cancelled, not answered.
  ASSERT_TRUE(RunUntil([&] { return inbox_answered; }));
  EXPECT_FALSE(inbox_result);
  // One call was still held, so the service had sent no reply and the false answer came from the
  // cancelling.
  EXPECT_EQ(service_.ReleaseHeld(FakeSyncService::Endpoint::kZeroPartial), 1);
  // The store stays until the last engine step ended.
  platform_.RunUntil([] { return false; }, 0.2);
  // The condition of the wait above never holds, so the loop turned for the full 0.2 seconds, time
  // enough for a store deleted too early to be missed here.
  EXPECT_TRUE(fs::exists(StorePath(kUserA)));
  {
    syncer::MutexLock lock(&mu);
    // Set under the mutex, so the step cannot check the flag, miss the signal and wait on.
    open = true;
    cond.SignalAll();
  }
  EXPECT_TRUE(RunUntil([&] { return !fs::exists(StorePath(kUserA)); }));
}

TEST_F(SyncerTest, InboxUpdatesAnswerOnTheMainLoop) {
  std::shared_ptr<Syncer> syncer = MakeSyncer(MakeAccount(kUserA));
  ASSERT_NE(syncer, nullptr);
  // Needs no lock: the callbacks run on the main loop, which RunUntil turns on this thread.
  std::vector<bool> results;
  syncer->UpdateInbox([&](bool ok) { results.push_back(ok); });
  syncer->UpdateInbox(nullptr);  // posts nothing
  ASSERT_TRUE(RunUntil([&] { return results.size() == 1; }));
  EXPECT_THAT(results, ElementsAre(true));
  // The second call shows that an update without a callback still reaches the server.
  ASSERT_TRUE(RunUntil([&] {
    return service_.CallCount(FakeSyncService::Endpoint::kZeroPartial) +
               service_.CallCount(FakeSyncService::Endpoint::kPartial) ==
           2;
  }));
  // With the queues stopped an update is answered with false, still through the main loop, so a
  // caller that waits for its callback is not left hanging.
  syncer->StopQueues();
  syncer->UpdateInbox([&](bool ok) { results.push_back(ok); });
  ASSERT_TRUE(RunUntil([&] { return results.size() == 2; }));
  EXPECT_THAT(results, ElementsAre(true, false));
  Release(&syncer);
}

TEST_F(SyncerTest, MetricsCarryTheirArgumentsInOrder) {
  std::shared_ptr<Syncer> syncer = MakeSyncer(MakeAccount(kUserA));
  ASSERT_NE(syncer, nullptr);
  // Writes a metric as its name and then name=value pairs in the order received, as in
  // "mac_memory_use bytes=1024 window_count=2". The whole line has to match, so swapped, missing
  // or extra arguments fail.
  auto uploaded = [this](const std::string& line) {
    for (const proto::metrics::Metric& metric : service_.metrics()) {
      std::string text = metric.name();
      for (const auto& argument : metric.arguments()) {
        text += " " + argument.name() + "=" + argument.value();
      }
      if (text == line) return true;
    }
    return false;
  };
  // Recorded before updating starts, so these two have to be kept until the first upload.
  syncer->RecordMetric("open_window");
  syncer->RecordMetric("mac_memory_use",
                       {{"bytes", "1024"}, {"window_count", "2"}});
  // Updating uploads what was recorded; later, UploadMetrics does.
  syncer->EnterForeground(/*update_inbox=*/false);
  ASSERT_TRUE(RunUntil([&] {
    return uploaded("open_window") &&
           uploaded("mac_memory_use bytes=1024 window_count=2");
  }));
  syncer->RecordMetric("mac_cpu_use", {{"percent", "25"}});
  // Asks again on each turn, so the test does not depend on a single upload that may leave before
  // the metric is ready.
  ASSERT_TRUE(RunUntil([&] {
    syncer->UploadMetrics();
    return uploaded("mac_cpu_use percent=25");
  }));
  syncer->StopUpdating();
  Release(&syncer);
}

// --- The windows' engine steps -------------------------------------------------

class PageWindow : public AccountBridgeDelegate {
 public:
  using AccountBridgeDelegate::AccountBridgeDelegate;
  // Keeps the script instead of running it. Both kinds of call fill one list, so their order is
  // kept and a test need not know which one the bridge used.
  void ExecuteJs(const std::string& script) override { scripts.push_back(script); }
  void ExecuteJsBlocking(const std::string& script) override {
    scripts.push_back(script);
  }
  std::vector<std::string> scripts;
};

// Follows a page's call all the way: encoded message, bridge, handler on the operation queue, and
// back to the window as a script that carries the answer.
TEST_F(SyncerTest, BridgeCallsReachTheHandlersOnTheOperationQueue) {
  std::shared_ptr<Syncer> syncer = MakeSyncer(MakeAccount(kUserA));
  ASSERT_NE(syncer, nullptr);
  auto window = std::make_shared<PageWindow>(syncer);
  std::shared_ptr<JsNativeBridge> bridge = JsNativeBridge::Create(window);

  proto::bridge::FromJs message;
  message.set_op(proto::bridge::FromJs::CALL_HANDLER);
  // Comes back in the answer, which ties the script to this call.
  message.set_request_id(7);
  message.mutable_call_handler()->set_handler(
      proto::handlers::MARK_ALL_THREADS_READ);
  message.mutable_call_handler()->set_nav_action_id("nav-1");
  bridge->HandleMessageBinary(bridge_testing::Encode(message));
  ASSERT_TRUE(RunUntil([&] { return !window->scripts.empty(); }));
  const std::optional<bridge_testing::Answer> answer =
      bridge_testing::ParseAnswer(window->scripts.back());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->request_id, 7);
  EXPECT_TRUE(answer->response.call_handler().success());

  // Once the queues are stopped, the page gets no answer and nothing runs.
  syncer->StopQueues();
  window->scripts.clear();
  message.set_request_id(8);
  bridge->HandleMessageBinary(bridge_testing::Encode(message));
  // Without settling, an empty list could just mean that an answer was still on its way.
  platform_.Settle();
  EXPECT_THAT(window->scripts, IsEmpty());
  // The bridge and the window were made on top of the owner and may keep it alive, so they go
  // first and Release drops the last reference.
  bridge.reset();
  window.reset();
  Release(&syncer);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace account_testing

/*
 * Drives the main loop on a fake platform and checks which callbacks ran, in what order and at
 * which millisecond. Each scenario schedules work in its setup; the clock is then advanced, and
 * the log left by the callbacks is compared whole, so a missing, extra or reordered run fails the
 * test. The callbacks refer back to the scenario's Scene, which has to stay alive and in place
 * until the advance is over. Two further tests cover the validity of timers and a blocking run
 * that ends in simulated time.
 */
#include "platform/main_loop.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/fake/fake_platform.h"

namespace platform {
namespace {
namespace DRUX_UNITY_ID {

// What one scenario sees: the loop, a log of "what@milliseconds since the
// start", and somewhere to keep its timers and handles.
struct Scene {
  // Declared first because loop and start are initialised from it, in declaration order. It is
  // also destroyed last, after the timers and the handle obtained from its loop.
  FakePlatform platform;
  MainLoop* loop = platform.main_loop();
  const int64_t start = platform.clock()->NowMicros();
  std::vector<std::string> log;
  std::vector<std::unique_ptr<Timer>> timers;
  PendingTask handle;

  // The division drops fractions of a millisecond: 500000 microseconds after the start is logged
  // as "@500".
  void Note(const std::string& what) {
    log.push_back(what + "@" +
                  std::to_string((platform.clock()->NowMicros() - start) / 1000));
  }
  // The task copies the text but keeps a plain pointer to the Scene, so it must not run after the
  // Scene is gone.
  Task Noting(std::string what) {
    return [this, what] { Note(what); };
  }
};

TEST(MainLoopTest, Scenarios) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> setup;
    // Simulated time to pass after setup; 0 still runs what is due at once.
    double advance_seconds;
    std::vector<std::string> expected;
  } cases[] = {
      {"work due at one instant runs in the order it was scheduled",
       [](Scene& s) {
         // Two posts and a timer share the 1 second mark, so both kinds of work must follow one
         // scheduling order. The last post is due at 500 ms and comes first, which shows that due
         // time counts before scheduling order.
         s.loop->PostDelayed(1, s.Noting("a"));
         s.timers.push_back(s.loop->ScheduleTimer(1, false, TimerMode::kDefault,
                                                  s.Noting("timer")));
         s.loop->PostDelayed(1, s.Noting("c"));
         s.loop->PostDelayed(0.5, s.Noting("earlier"));
       },
       2,
       {"earlier@500", "a@1000", "timer@1000", "c@1000"}},
      {"a block posted while running runs after the work already due",
       [](Scene& s) {
         // The inner post is made while x runs, when z is already queued, so it lands behind z. It
         // still runs within the same advance of 0 seconds.
         s.loop->Post([&s] {
           s.Note("x");
           s.loop->Post(s.Noting("posted by x"));
         });
         s.loop->Post(s.Noting("z"));
       },
       0,
       {"x@0", "z@0", "posted by x@0"}},
      {"a cancelled post and an invalidated timer never run",
       [](Scene& s) {
         s.handle = s.loop->PostDelayed(1, s.Noting("cancelled"));
         s.handle.Cancel();
         s.timers.push_back(s.loop->ScheduleTimer(1, true, TimerMode::kDefault,
                                                  s.Noting("invalidated")));
         s.timers.back()->Invalidate();
         // Looks at the handle at 2 seconds, after the cancelled post's due time. The 3 second
         // span would also hold three firings of the repeating timer had it stayed valid.
         s.loop->PostDelayed(2, [&s] {
           s.Note(s.handle.IsPending() ? "pending" : "not pending");
         });
       },
       3,
       {"not pending@2000"}},
      {"cancelling after the run changes nothing",
       [](Scene& s) {
         s.handle = s.loop->PostDelayed(1, s.Noting("ran"));
         s.loop->PostDelayed(1.5, [&s] {
           s.handle.Cancel();
           s.Note(s.handle.IsPending() ? "pending" : "not pending");
         });
       },
       2,
       {"ran@1000", "not pending@1500"}},
      {"a repeating timer fires at each of its times across a long span",
       [](Scene& s) {
         // One advance of 1000 seconds spans three periods, and each firing has to see the clock
         // at its own time. The fourth, at 1200 seconds, lies outside.
         s.timers.push_back(s.loop->ScheduleTimer(
             300, true, TimerMode::kDefault, s.Noting("tick")));
       },
       1000,
       {"tick@300000", "tick@600000", "tick@900000"}},
      {"a timer invalidated inside its callback fires no more",
       [](Scene& s) {
         // Setup returns before the first tick, so the callback shares ownership of the count. The
         // second tick invalidates the timer, leaving eight of the ten seconds silent.
         auto count = std::make_shared<int>(0);
         s.timers.push_back(s.loop->ScheduleTimer(
             1, true, TimerMode::kDefault, [&s, count] {
               s.Note("tick");
               if (++*count == 2) s.timers[0]->Invalidate();
             }));
       },
       10,
       {"tick@1000", "tick@2000"}},
      {"a timer destroyed inside its callback fires no more",
       [](Scene& s) {
         s.timers.push_back(s.loop->ScheduleTimer(
             1, true, TimerMode::kDefault, [&s] {
               s.Note("tick");
               // Destroys the Timer while its own callback is still running; the callback uses
               // nothing it captured after this.
               s.timers.clear();
             }));
       },
       10,
       {"tick@1000"}},
      {"default-mode timers wait out a modal run; posts and modal-mode "
       "timers run inside it",
       [](Scene& s) {
         // Due at 5 seconds, in the middle of the modal run that lasts from 1 to 11 seconds, so it
         // is held back and fires late instead of being lost.
         s.timers.push_back(s.loop->ScheduleTimer(
             5, false, TimerMode::kDefault, s.Noting("default")));
         s.loop->PostDelayed(1, [&s] {
           s.Note("modal starts");
           s.timers.push_back(s.loop->ScheduleTimer(
               10, false, TimerMode::kModalPanel, [&s] {
                 s.Note("modal timer");
                 s.loop->StopModal(7);
               }));
           s.loop->PostDelayed(1, s.Noting("post"));
           // Blocks inside this callback while the loop runs nested. The post comes at 1 + 1 = 2
           // seconds and the modal timer at 1 + 10 = 11, where StopModal(7) makes this call return
           // 7. The rest of the callback runs before the outer loop goes on, so the response is
           // logged ahead of the default timer.
           const int response = s.loop->RunModal();
           s.Note("response " + std::to_string(response));
         });
       },
       20,
       {"modal starts@1000", "post@2000", "modal timer@11000",
        "response 7@11000", "default@11000"}},
      {"a modal-mode timer does not fire outside a modal run",
       [](Scene& s) {
         s.timers.push_back(s.loop->ScheduleTimer(
             1, false, TimerMode::kModalPanel, s.Noting("modal timer")));
       },
       5,
       {}},
  };
  for (const Case& c : cases) {
    // A fresh Scene for each case starts the clock, the log and the timers anew.
    Scene scene;
    c.setup(scene);
    scene.platform.AdvanceBy(c.advance_seconds);
    EXPECT_EQ(scene.log, c.expected) << c.name;
  }
}

TEST(MainLoopTest, TimerValidity) {
  FakePlatform platform;
  MainLoop* loop = platform.main_loop();
  std::unique_ptr<Timer> once =
      loop->ScheduleTimer(1, false, TimerMode::kDefault, [] {});
  std::unique_ptr<Timer> repeating =
      loop->ScheduleTimer(1, true, TimerMode::kDefault, [] {});
  EXPECT_TRUE(once->IsValid());
  // The advance includes work due exactly at its end, so both timers fire here. Firing uses up the
  // one-shot timer, while the repeating one stays valid until it is invalidated.
  platform.AdvanceBy(1);
  EXPECT_FALSE(once->IsValid());
  EXPECT_TRUE(repeating->IsValid());
  repeating->Invalidate();
  EXPECT_FALSE(repeating->IsValid());
}

TEST(MainLoopTest, FakeRunEndsAtQuitAtItsTime) {
  FakePlatform platform;
  MainLoop* loop = platform.main_loop();
  loop->PostDelayed(30, [loop] { loop->Quit(); });
  // Returns once the block due at 30 seconds quits the loop, leaving the fake clock exactly
  // 30000000 microseconds past its start.
  loop->Run();
  EXPECT_EQ(platform.clock()->NowMicros(),
            syncer::testing::FakeClock::kStartMicros + 30 * 1000000);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace platform

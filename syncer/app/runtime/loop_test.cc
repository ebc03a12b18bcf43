/*
 * Tests the loop's scheduling, back-off, stop and restart rules with real threads. TestLoop
 * records each run under its own mutex and wakes the test, while Gate lets a test hold a body at a
 * known point. Where exact times matter a fake clock stands still, so a future run never comes due
 * by itself; the other tests use the monotonic clock and assert lower bounds on elapsed time. The
 * death tests cover the rules that end the process when broken.
 */
#include "syncer/app/runtime/loop.h"

#include <pthread.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/mutex.h"
#include "syncer/core/base/testing/fake_clock.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

// Bounds every wait, either as a deadline or as a count of sleeps of one millisecond, so a broken
// loop fails a test instead of hanging it.
constexpr int kWaitMillis = 5000;

// Where the fake clocks of these tests start.
constexpr int64_t kNow = 1000000000000;

using testing::FakeClock;

// Records what the loop runs and lets the test wait for it.
class TestLoop : public Loop {
 public:
  using Body = std::function<void(TestLoop*, int run)>;

  // The body may be null, in which case a run is only recorded. Its `run` argument counts from 0.
  explicit TestLoop(Body body, const Clock* clock = Clock::Monotonic(),
                    std::string name = "TestLoop")
      : Loop(clock), body_(std::move(body)), name_(std::move(name)),
        changed_(&mu_) {}
  // Stopping here keeps body_, mu_ and changed_ alive until the thread has left; they are
  // destroyed before ~Loop runs.
  ~TestLoop() override { Stop(); }

  int runs() {
    MutexLock lock(&mu_);
    return runs_;
  }
  std::string events() {
    MutexLock lock(&mu_);
    return events_;
  }

  // Waits until at least `count` bodies have returned.
  bool WaitForRuns(int count) {
    // The deadline uses the real clock even when the loop has a fake one, since a frozen clock
    // would never reach it.
    const int64_t deadline =
        Clock::Monotonic()->NowMicros() + kWaitMillis * 1000;
    MutexLock lock(&mu_);
    // The count is checked again after each wake-up, because one signal may stand for fewer runs
    // than the test wants.
    while (runs_ < count) {
      const int64_t left = deadline - Clock::Monotonic()->NowMicros();
      if (left <= 0) return false;
      changed_.TimedWait(left / 1e6);
    }
    return true;
  }

  // ExecuteNow refuses while a body is still finishing; retries briefly.
  bool ExecuteNowWhenIdle() {
    // A run is counted inside ExecuteUpdate, before the loop clears in_loop_. A test that has just
    // returned from WaitForRuns can therefore still be refused for a moment.
    for (int i = 0; i < kWaitMillis; ++i) {
      if (ExecuteNow()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

 protected:
  void FirstUpdate() override {
    MutexLock lock(&mu_);
    events_ += "F";
  }
  void ExecuteUpdate() override {
    int run;
    {
      // The lock is dropped before the body is called, so that the body may block or call runs()
      // without a deadlock.
      MutexLock lock(&mu_);
      run = runs_;
    }
    if (body_) body_(this, run);
    MutexLock lock(&mu_);
    // Recorded after the body returns, so whoever sees the new count also sees what the body did.
    events_ += "E";
    ++runs_;
    changed_.SignalAll();
  }
  std::string Name() override { return name_; }

 private:
  const Body body_;
  const std::string name_;
  // Separate from the loop's own mutex, which is private to Loop and not held while the body runs.
  Mutex mu_;
  CondVar changed_;
  int runs_ = 0;        // guarded by mu_
  std::string events_;  // guarded by mu_
};

// A one-shot flag another thread can wait for, with a bound.
class Gate {
 public:
  void Open() { open_ = true; }
  bool Wait() {
    for (int i = 0; i < kWaitMillis && !open_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return open_;
  }

 private:
  // Atomic because one thread opens the gate while another polls it.
  std::atomic<bool> open_{false};
};

// The scheduling rules on a frozen clock: no run ever comes due, so the
// schedule is observed exactly.
TEST(LoopTest, SchedulingRules) {
  enum Kind { kSchedule, kScheduleAgain, kNotBefore, kEnablePreempt };
  struct Op {
    Kind kind;
    double seconds;
    double expected;  // seconds from now; -1: nothing scheduled
  };
  struct Case {
    const char* name;
    bool start;
    std::vector<Op> ops;
  } cases[] = {
      {"schedule keeps the earliest run",
       true,
       {{kSchedule, 10, 10}, {kSchedule, 30, 10}, {kSchedule, 5, 5},
        {kSchedule, 5, 5}}},
      {"not-before holds off schedule until preemption is enabled",
       true,
       {{kNotBefore, 8, 8}, {kSchedule, 1, 8}, {kScheduleAgain, 1, 8},
        {kEnablePreempt, 0, 8}, {kSchedule, 1, 1}}},
      {"not-before moves the run later and earlier",
       true,
       {{kSchedule, 5, 5}, {kNotBefore, 20, 20}, {kNotBefore, 3, 3}}},
      {"schedule again outside the body acts like schedule",
       true,
       {{kScheduleAgain, 10, 10}, {kScheduleAgain, 20, 10}}},
      {"a loop that does not run ignores every schedule",
       false,
       {{kSchedule, 10, -1}, {kScheduleAgain, 10, -1}, {kNotBefore, 10, -1}}},
  };
  // Shared by all cases and never advanced. The loop thread may wake from a timed wait, but it
  // then finds the run still in the future and waits again.
  FakeClock clock(kNow);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestLoop loop(nullptr, &clock);
    if (c.start) loop.Start();
    for (const Op& op : c.ops) {
      switch (op.kind) {
        case kSchedule: loop.Schedule(op.seconds); break;
        case kScheduleAgain: loop.ScheduleAgain(op.seconds); break;
        case kNotBefore: loop.ScheduleAgainNotBefore(op.seconds); break;
        case kEnablePreempt: loop.EnablePreempt(); break;
      }
      // A delay of 5 seconds gives 1000000000000 + 5000000 = 1000005000000, while -1 becomes 0,
      // the loop's value for no scheduled run.
      const int64_t expected =
          op.expected < 0 ? 0 : kNow + static_cast<int64_t>(op.expected * 1e6);
      EXPECT_EQ(loop.ScheduledTimeForTesting(), expected)
          << "after op " << op.kind << "(" << op.seconds << ")";
    }
    EXPECT_EQ(loop.runs(), 0);
  }
}

TEST(LoopTest, ExecuteNowBreaksThroughBackOffFromTheBody) {
  TestLoop loop([](TestLoop* self, int run) {
    if (run == 0) self->ScheduleAgainNotBefore(8);
  });
  EXPECT_FALSE(loop.ExecuteNow());  // never started
  loop.Start();
  ASSERT_TRUE(loop.ExecuteNow());
  ASSERT_TRUE(loop.WaitForRuns(1));

  const int64_t backed_off = loop.ScheduledTimeForTesting();
  // The back-off is 8 seconds and the check asks for more than 7, which leaves a second for the
  // test thread to get here.
  EXPECT_GT(backed_off, Clock::Monotonic()->NowMicros() + 7000000);
  // Refused because the back-off cleared preempt_; were the body still finishing, in_loop_ would
  // refuse it too.
  loop.Schedule(0);
  EXPECT_EQ(loop.ScheduledTimeForTesting(), backed_off);

  // ExecuteNow does not look at preempt_, so it replaces the backed-off time with the present one.
  EXPECT_TRUE(loop.ExecuteNowWhenIdle());
  EXPECT_TRUE(loop.WaitForRuns(2));
}

TEST(LoopTest, ExecuteNowAndScheduleAreIgnoredWhileTheBodyRuns) {
  Gate entered, release;
  TestLoop loop([&](TestLoop* self, int run) {
    if (run != 0) return;
    self->Schedule(0);  // the body itself may not use Schedule
    entered.Open();
    release.Wait();
  });
  loop.Start();
  ASSERT_TRUE(loop.ExecuteNow());
  ASSERT_TRUE(entered.Wait());
  EXPECT_FALSE(loop.ExecuteNow());
  loop.Schedule(0);
  // The loop cleared the time before it entered the body, so 0 shows that neither Schedule call,
  // from the body or from here, left anything behind.
  EXPECT_EQ(loop.ScheduledTimeForTesting(), 0);
  release.Open();
  ASSERT_TRUE(loop.WaitForRuns(1));

  // Nothing queued up while the body ran: the next run is the one asked for
  // now, and after it nothing is left.
  ASSERT_TRUE(loop.ExecuteNowWhenIdle());
  ASSERT_TRUE(loop.WaitForRuns(2));
  EXPECT_EQ(loop.ScheduledTimeForTesting(), 0);
  // Stop first, so that no further run can be in progress when the count is read.
  loop.Stop();
  EXPECT_EQ(loop.runs(), 2);
}

TEST(LoopTest, BodyReschedulesItselfWithScheduleAgain) {
  TestLoop loop([](TestLoop* self, int run) {
    // Runs 0 and 1 ask for another and run 2 does not, giving three runs with two delays of 10 ms,
    // hence the 20000 microseconds below.
    if (run < 2) self->ScheduleAgain(0.01);
  });
  loop.Start();
  const int64_t start = Clock::Monotonic()->NowMicros();
  ASSERT_TRUE(loop.ExecuteNow());
  ASSERT_TRUE(loop.WaitForRuns(3));
  EXPECT_GE(Clock::Monotonic()->NowMicros() - start, 20000);
  EXPECT_EQ(loop.ScheduledTimeForTesting(), 0);
}

TEST(LoopTest, ScheduledRunComesAfterItsDelay) {
  TestLoop loop(nullptr);
  loop.Start();
  // Taken before Schedule reads the clock, so the measured time cannot fall short of the delay of
  // 50000 microseconds.
  const int64_t start = Clock::Monotonic()->NowMicros();
  loop.Schedule(0.05);
  ASSERT_TRUE(loop.WaitForRuns(1));
  EXPECT_GE(Clock::Monotonic()->NowMicros() - start, 50000);
}

TEST(LoopTest, StopWaitsForTheRunningBody) {
  Gate entered;
  std::atomic<bool> saw_stopping{false}, finished{false};
  TestLoop loop([&](TestLoop* self, int) {
    entered.Open();
    // The body stays until it sees the stop request, which proves that Stop raises the flag before
    // it waits. The bound ends the body if the flag never comes.
    for (int i = 0; i < kWaitMillis && !self->Stopping(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    saw_stopping = self->Stopping();
    finished = true;
  });
  loop.Start();
  ASSERT_TRUE(loop.ExecuteNow());
  ASSERT_TRUE(entered.Wait());
  loop.Stop();
  // Read straight after Stop with no further wait: it may return only once the body has finished.
  EXPECT_TRUE(finished);
  EXPECT_TRUE(saw_stopping);

  // Stopped: nothing runs until the next Start.
  EXPECT_FALSE(loop.ExecuteNow());
  loop.Schedule(0);
  // The run that started the body had already cleared the time, and Schedule leaves it alone once
  // the thread is gone.
  EXPECT_EQ(loop.ScheduledTimeForTesting(), 0);
  EXPECT_EQ(loop.runs(), 1);
}

TEST(LoopTest, RestartRunsFirstUpdateAgainAndKeepsTheSchedule) {
  FakeClock clock(kNow);
  TestLoop loop(
      [](TestLoop* self, int run) {
        // Only the second run schedules another, so the first leaves the loop idle for the next
        // ExecuteNow.
        if (run == 1) self->ScheduleAgainNotBefore(60);
      },
      &clock);
  loop.Start();
  loop.Start();  // returns at once; still one thread
  // Due at once even on the frozen clock, since a run scheduled for exactly now counts as due.
  ASSERT_TRUE(loop.ExecuteNow());
  ASSERT_TRUE(loop.WaitForRuns(1));
  ASSERT_TRUE(loop.ExecuteNowWhenIdle());
  ASSERT_TRUE(loop.WaitForRuns(2));
  EXPECT_EQ(loop.events(), "FEE");

  // The run that the body scheduled survives the stop and comes by itself
  // after the restart, behind a fresh FirstUpdate.
  loop.Stop();
  EXPECT_EQ(loop.ScheduledTimeForTesting(), kNow + 60000000);
  // The clock moves while no thread runs. At 61 seconds the run set for 60 is overdue, so the new
  // thread executes it without an ExecuteNow.
  clock.AdvanceSeconds(61);
  loop.Start();
  ASSERT_TRUE(loop.WaitForRuns(3));
  // The second F appears because the loop counts runs afresh for each thread, while TestLoop's own
  // count goes on to 3.
  EXPECT_EQ(loop.events(), "FEEFE");
}

TEST(LoopTest, ThreadNameIsCutToFifteenCharacters) {
  std::string seen;
  TestLoop loop(
      [&](TestLoop*, int) {
        // Larger than the name set, so a cut seen here comes from setting the name and not from
        // reading it back.
        char name[32] = {0};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        seen = name;
      },
      Clock::Monotonic(), "ThisLoopNameIsLongerThanFifteen");
  loop.Start();
  ASSERT_TRUE(loop.ExecuteNow());
  ASSERT_TRUE(loop.WaitForRuns(1));
  // Linux allows a thread name 16 bytes with its terminating zero, which leaves 15 characters.
  EXPECT_EQ(seen, "ThisLoopNameIsL");
}

TEST(LoopDeathTest, BrokenRulesAreFatal) {
  // This style runs the test binary anew for each death statement instead of continuing from a
  // bare fork, which matters because the statements start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TestLoop loop(nullptr);
        loop.Start();
        loop.Schedule(-1);
      },
      "CHECK failed: seconds >= 0");
  // No Start is needed: the argument is checked before the loop looks at whether it runs.
  EXPECT_DEATH(
      {
        TestLoop loop(nullptr);
        loop.ScheduleAgainNotBefore(-0.5);
      },
      "CHECK failed: seconds >= 0");
  EXPECT_DEATH(
      {
        TestLoop loop(nullptr);
        loop.Stopping();
      },
      "CHECK failed: running_");
}

// A subclass that forgets to stop its thread before its members go.
class UnstoppedLoop : public Loop {
 protected:
  void ExecuteUpdate() override {}
  std::string Name() override { return "UnstoppedLoop"; }
};

TEST(LoopDeathTest, DestroyingARunningLoopIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Start returns with the thread running and this subclass never calls Stop, so ~Loop finds
  // running_ set.
  EXPECT_DEATH(
      {
        auto loop = std::make_unique<UnstoppedLoop>();
        loop->Start();
        loop.reset();
      },
      "CHECK failed: !running_ && !starting_");
  // Stopped in time, the same loop goes quietly.
  auto loop = std::make_unique<UnstoppedLoop>();
  loop->Start();
  loop->Stop();
  loop.reset();
}

TEST(LoopDeathTest, StopFromTheLoopsOwnThreadIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is a regular expression, so the parentheses of get_id() are escaped. The process
  // dies on the loop's thread while the test thread waits in WaitForRuns.
  EXPECT_DEATH(
      {
        TestLoop loop([](TestLoop* self, int) { self->Stop(); });
        loop.Start();
        loop.ExecuteNow();
        loop.WaitForRuns(1);
        // Not reached: the body's Stop ends the process.
        std::this_thread::sleep_for(std::chrono::seconds(10));
      },
      "CHECK failed: loop_thread_ != std::this_thread::get_id\\(\\)");
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

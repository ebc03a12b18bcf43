/*
 * Runs the mutex and condition variable against real threads and measures waits on the steady
 * clock. Each test shares plain variables under one Mutex and joins its threads before the final
 * checks, so those reads need no lock. Waiters loop on their own flag, because a wait can return
 * without a signal. The last test expects the process to die, since a failed POSIX call ends in
 * CHECK.
 */
#include "syncer/core/base/mutex.h"

#include <signal.h>

#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/log_channels.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(MutexTest, SerialisesWriters) {
  Mutex mu;
  long counter = 0;  // deliberately not atomic
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        MutexLock lock(&mu);
        ++counter;
      }
    });
  }
  // If two increments ever overlapped, updates would be lost and the total would fall short of 4 *
  // 20000 = 80000.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, 80000);
}

TEST(CondVarTest, NonPositiveTimeoutsReturnWithoutTheMutex) {
  const double kTimeouts[] = {
      0.0, -0.0, -1e-9, -5.0, -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN()};
  Mutex mu;
  CondVar cv(&mu);
  // Another thread holds the mutex throughout: a wait that touched it could
  // not return.
  std::promise<void> locked;
  // Keeps the holder inside its locked scope until every time-out has been tried.
  std::promise<void> release;
  std::thread holder([&] {
    MutexLock lock(&mu);
    locked.set_value();
    release.get_future().wait();
  });
  // Without this the loop could start before the holder has the mutex, and the test would prove
  // nothing.
  locked.get_future().wait();
  for (double seconds : kTimeouts) {
    SCOPED_TRACE(seconds);
    const Clock::time_point start = Clock::now();
    cv.TimedWait(seconds);
    EXPECT_LT(SecondsSince(start), 1.0);
  }
  release.set_value();
  holder.join();
}

TEST(CondVarTest, TimedWaitTimesOutWithoutSignal) {
  Mutex mu;
  CondVar cv(&mu);
  MutexLock lock(&mu);
  const Clock::time_point start = Clock::now();
  cv.TimedWait(0.5);
  const double waited = SecondsSince(start);
  // The lower bound shows that the wait really blocked; the wide upper one tolerates a slow
  // machine.
  EXPECT_GE(waited, 0.45);
  EXPECT_LT(waited, 10.0);
}

// Waiters use long or unbounded time-outs; only a wake-up lets them finish
// within the test's patience.
TEST(CondVarTest, SignalsWakeTimedWaitersEarly) {
  struct Case {
    const char* name;
    int waiters;
    bool all;
    double timeout;
  };
  // The last two cases reach the clamp in TimedWait: 1e300 seconds is far beyond int64
  // microseconds, so the deadline becomes INT64_MAX. Signal is paired with a single waiter because
  // it need not wake more than one.
  const Case kCases[] = {
      {"Signal", 1, false, 60},
      {"SignalAll", 3, true, 60},
      {"Signal, infinite time-out", 1, false, std::numeric_limits<double>::infinity()},
      {"SignalAll, huge time-out", 2, true, 1e300},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Mutex mu;
    CondVar cv(&mu);
    bool go = false;
    int waiting = 0;
    int woken = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < c.waiters; ++i) {
      threads.emplace_back([&] {
        MutexLock lock(&mu);
        ++waiting;
        while (!go) cv.TimedWait(c.timeout);
        ++woken;
      });
    }
    const Clock::time_point start = Clock::now();
    // A waiter counts itself under the mutex and gives the mutex up only inside TimedWait. Seeing
    // the full count here therefore means that all of them are already waiting and the signal
    // below cannot come too early. The short wait releases the mutex so that the remaining threads
    // can get in.
    while (true) {
      MutexLock lock(&mu);
      if (waiting == c.waiters) break;
      cv.TimedWait(0.001);
    }
    {
      MutexLock lock(&mu);
      go = true;
      if (c.all) {
        cv.SignalAll();
      } else {
        cv.Signal();
      }
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(woken, c.waiters);
    EXPECT_LT(SecondsSince(start), 30.0);
  }
}

TEST(CondVarTest, WaitReturnsAfterSignal) {
  Mutex mu;
  CondVar cv(&mu);
  bool ready = false;
  // The signaller may run before the wait begins. The flag, set under the mutex, then keeps the
  // main thread from waiting for a signal that has already gone.
  std::thread signaller([&] {
    MutexLock lock(&mu);
    ready = true;
    cv.Signal();
  });
  {
    MutexLock lock(&mu);
    while (!ready) cv.Wait();
  }
  signaller.join();
  EXPECT_TRUE(ready);
}

TEST(MutexDeathTest, DestroyingALockedMutexIsFatal) {
  // The statement runs in a child process, so neither the abort nor the added log channel reaches
  // the other tests.
  EXPECT_EXIT(
      {
        Log::instance()->AddChannel(std::make_shared<StderrLogChannel>());
        auto mu = std::make_unique<Mutex>();
        mu->Lock();
        mu.reset();
      },
      testing::KilledBySignal(SIGABRT),
      testing::AllOf(
          testing::HasSubstr("\x1b[31m["),  // ERROR
          testing::HasSubstr("mutex.cc:"),
          testing::HasSubstr("\x1b[0mCHECK failed: !pthread_mutex_destroy(&mutex_)\n")));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

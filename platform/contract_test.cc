// The contract every back end keeps: the same cases run on the fake and on
// the Linux back end. On Linux they wait on what they can observe (with a
// generous time limit that only a hang reaches), never on fixed sleeps.

#include <stdlib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/fake/fake_platform.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/linux_platform.h"
#include "platform/main_loop.h"
#include "platform/operation_queue.h"
#include "platform/platform.h"
#include "platform/weak_ptr.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"

namespace platform {
namespace {
namespace DRUX_UNITY_ID {

// The tests reach a back end only through this interface, so a case has to be written without
// knowing whether time is simulated or real.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual Platform* platform() = 0;
  // Turns the main loop until `done` holds; false when it never does.
  virtual bool RunUntil(const std::function<bool()>& done) = 0;
  // Whether queue blocks run on threads of their own.
  virtual bool threaded() const = 0;
};

class FakeBackend : public Backend {
 public:
  Platform* platform() override { return &platform_; }
  // Time here moves only when told to. Work that is ready runs first, then the clock jumps to the
  // next due time and `done` is asked again, so a 30 ms delay costs no real waiting. With nothing
  // left to come due the condition can never turn true, and the answer is false.
  bool RunUntil(const std::function<bool()>& done) override {
    platform_.RunUntilIdle();
    while (!done()) {
      const std::optional<int64_t> next =
          platform_.fake_main_loop()->NextDueMicros();
      if (!next) return false;
      // Due times are in microseconds and AdvanceBy takes seconds, hence the division.
      platform_.AdvanceBy((*next - platform_.clock()->NowMicros()) / 1e6);
    }
    return true;
  }
  bool threaded() const override { return false; }

 private:
  FakePlatform platform_;
};

class LinuxBackend : public Backend {
 public:
  // The variables must be set before the platform is constructed, so that it already finds the
  // temporary directory when it looks them up.
  LinuxBackend() {
    // Nothing of the user's own settings is read or written.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME",
                             "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
      setenv(name, temp_.path().c_str(), 1);
    }
    platform_ = std::make_unique<LinuxPlatform>();
  }
  Platform* platform() override { return platform_.get(); }
  bool RunUntil(const std::function<bool()>& done) override {
    return platform_->glib_main_loop()->RunUntil(done, 30);
  }
  bool threaded() const override { return true; }

 private:
  // Declared before platform_, so it is destroyed after it and the directory outlives the platform
  // that may still use it.
  syncer::testing::ScopedTempDir temp_;
  std::unique_ptr<LinuxPlatform> platform_;
};

// A list that blocks on any thread may append to.
class Record {
 public:
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.push_back(entry);
  }
  // Returns a copy made under the lock, so a test can compare it while blocks on other threads go
  // on appending.
  std::vector<std::string> entries() const {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_;
  }
  size_t size() const { return entries().size(); }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> entries_;
};

class ContractTest : public ::testing::TestWithParam<const char*> {
 protected:
  // Runs before each test, so no queue, timer or pending quit carries over from one case to the
  // next.
  void SetUp() override {
    if (std::string(GetParam()) == "fake") {
      backend_ = std::make_unique<FakeBackend>();
    } else {
      backend_ = std::make_unique<LinuxBackend>();
    }
  }

  Platform* platform() { return backend_->platform(); }
  MainLoop* loop() { return platform()->main_loop(); }
  bool RunUntil(const std::function<bool()>& done) {
    return backend_->RunUntil(done);
  }

  // Queues and timers are locals of the test bodies and are therefore gone before the back end is
  // destroyed with the fixture.
  std::unique_ptr<Backend> backend_;
};

TEST_P(ContractTest, SerialQueueRunsBlocksInOrder) {
  auto queue = platform()->NewOperationQueue("serial", QueueKind::kSerial);
  EXPECT_EQ(queue->name(), "serial");
  Record record;
  for (int i = 0; i < 50; ++i) {
    // The index is captured by value, because the loop has usually moved on by the time a block
    // runs on another thread.
    queue->AddOperation([&record, i] { record.Add(std::to_string(i)); });
  }
  // The blocks refer to the local record, so the wait is also what keeps it alive long enough for
  // them.
  queue->WaitUntilAllOperationsAreFinished();
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) expected.push_back(std::to_string(i));
  EXPECT_EQ(record.entries(), expected);
  EXPECT_EQ(queue->OperationCount(), 0u);
}

TEST_P(ContractTest, CancelAllLetsTheRunningBlockFinishAndDropsWaitingOnes) {
  auto queue = platform()->NewOperationQueue("cancel", QueueKind::kSerial);
  Record record;
  // All three blocks have to be queued before the first one starts. On a threaded queue it could
  // otherwise cancel before the other two were added, and they would then run.
  queue->SetSuspended(true);
  // The block gets a plain pointer, which stays valid because the test waits for the queue before
  // `queue` goes out of scope.
  OperationQueue* raw = queue.get();
  queue->AddOperation([&record, raw] {
    raw->CancelAllOperations();
    record.Add("running finished");
  });
  queue->AddOperation([&record] { record.Add("waiting 1"); });
  queue->AddOperation([&record] { record.Add("waiting 2"); });
  queue->SetSuspended(false);
  queue->WaitUntilAllOperationsAreFinished();
  EXPECT_EQ(record.entries(), std::vector<std::string>{"running finished"});
}

TEST_P(ContractTest, WaitReturnsWhenEveryBlockHasFinished) {
  for (QueueKind kind : {QueueKind::kSerial, QueueKind::kConcurrent}) {
    auto queue = platform()->NewOperationQueue("wait", kind);
    // Atomic because blocks of the concurrent kind may increment it from several threads at once.
    std::atomic<int> done{0};
    for (int i = 0; i < 20; ++i) queue->AddOperation([&done] { ++done; });
    queue->WaitUntilAllOperationsAreFinished();
    EXPECT_EQ(done.load(), 20);
    EXPECT_EQ(queue->OperationCount(), 0u);
  }
}

TEST_P(ContractTest, SuspendedQueueStartsNothingUntilResumed) {
  auto queue = platform()->NewOperationQueue("suspend", QueueKind::kSerial);
  queue->SetSuspended(true);
  EXPECT_TRUE(queue->IsSuspended());
  std::atomic<bool> ran{false};
  queue->AddOperation([&ran] { ran = true; });
  // A marker through the main loop: by the time it is seen, a fake queue has
  // had every chance to run.
  bool marker = false;
  loop()->Post([&marker] { marker = true; });
  ASSERT_TRUE(RunUntil([&marker] { return marker; }));
  EXPECT_FALSE(ran.load());
  // A block that waits in a suspended queue counts as an operation, so the count is 1 and not 0.
  EXPECT_EQ(queue->OperationCount(), 1u);
  queue->SetSuspended(false);
  queue->WaitUntilAllOperationsAreFinished();
  EXPECT_TRUE(ran.load());
}

TEST_P(ContractTest, DestroyingAQueueDropsWhatHasNotStarted) {
  // Lives outside the inner scope, so it can still be read after the queue has been destroyed.
  std::atomic<bool> ran{false};
  {
    auto queue = platform()->NewOperationQueue("gone", QueueKind::kConcurrent);
    queue->SetSuspended(true);
    queue->AddOperation([&ran] { ran = true; });
  }
  EXPECT_FALSE(ran.load());
}

// The flag is set only by the inner block. Seeing it true shows both hops: from the global queue
// to the main loop, and from there into the posted block.
TEST_P(ContractTest, BlocksOnQueuesReachTheMainLoop) {
  std::atomic<bool> posted{false};
  platform()->global_queue()->AddOperation([this, &posted] {
    loop()->Post([&posted] { posted = true; });
  });
  EXPECT_TRUE(RunUntil([&posted] { return posted.load(); }));
}

TEST_P(ContractTest, ConcurrentQueueRunsBlocksAtTheSameTime) {
  // Run in turn, the first block would spin for ever waiting for a second one that cannot start.
  if (!backend_->threaded()) GTEST_SKIP() << "the fake runs blocks in turn";
  auto queue = platform()->NewOperationQueue("both", QueueKind::kConcurrent);
  // Each block waits for the other; only running both at once ends them.
  std::atomic<int> arrived{0};
  for (int i = 0; i < 2; ++i) {
    queue->AddOperation([&arrived] {
      ++arrived;
      while (arrived.load() < 2) std::this_thread::yield();
    });
  }
  queue->WaitUntilAllOperationsAreFinished();
  EXPECT_EQ(arrived.load(), 2);
}

// Counts the callbacks that reach it. The factory is the last member and so the first to be
// destroyed, before the counter that callbacks touch.
class Owner {
 public:
  void Hit() { ++hits; }
  int hits = 0;
  WeakPtrFactory<Owner> weak_factory{this};
};

// Covers both forms of BindWeak: one takes a pointer from the owner's factory, the other a
// std::weak_ptr. In each half one owner survives and one dies between the hand-over of the
// callback and its turn to run.
TEST_P(ContractTest, WeakCallbacksDoNothingOnceTheOwnerIsGone) {
  // Main loop, with an owner that has one owner.
  auto alive = std::make_unique<Owner>();
  auto gone = std::make_unique<Owner>();
  Owner* alive_raw = alive.get();
  loop()->Post(BindWeak(alive->weak_factory.GetWeakPtr(),
                        [](Owner* owner) { owner->Hit(); }));
  loop()->Post(BindWeak(gone->weak_factory.GetWeakPtr(),
                        [](Owner* owner) { owner->Hit(); }));
  // Destroyed after its callback was posted but before the loop is turned, so the callback is
  // still pending when its owner goes.
  gone.reset();
  bool marker = false;
  loop()->Post([&marker] { marker = true; });
  ASSERT_TRUE(RunUntil([&marker] { return marker; }));
  EXPECT_EQ(alive_raw->hits, 1);

  // A queue, with a shared owner held weakly across threads.
  auto queue = platform()->NewOperationQueue("weak", QueueKind::kSerial);
  auto shared_alive = std::make_shared<Owner>();
  auto shared_gone = std::make_shared<Owner>();
  // Holds both callbacks back until shared_gone has been released; a threaded queue could
  // otherwise run them too early to show anything.
  queue->SetSuspended(true);
  queue->AddOperation(BindWeak(std::weak_ptr<Owner>(shared_alive),
                               [](Owner* owner) { owner->Hit(); }));
  queue->AddOperation(BindWeak(std::weak_ptr<Owner>(shared_gone),
                               [](Owner* owner) { owner->Hit(); }));
  std::weak_ptr<Owner> watch = shared_gone;
  shared_gone.reset();
  // The queued callback must not keep its owner alive. If BindWeak stored a strong reference, the
  // object would still exist here.
  EXPECT_TRUE(watch.expired());
  queue->SetSuspended(false);
  queue->WaitUntilAllOperationsAreFinished();
  EXPECT_EQ(shared_alive->hits, 1);
}

// Posted as 30, 10, 20 and 20 ms, so the order of posting cannot pass for the order of time. The
// cancelled task shares its due time with one that is kept, which shows that Cancel takes out just
// its own task.
TEST_P(ContractTest, DelayedPostsRunInTimeOrderAndCancelledOnesNever) {
  Record record;
  loop()->PostDelayed(0.03, [&record] { record.Add("30ms"); });
  loop()->PostDelayed(0.01, [&record] { record.Add("10ms"); });
  PendingTask cancelled =
      loop()->PostDelayed(0.02, [&record] { record.Add("cancelled"); });
  loop()->PostDelayed(0.02, [&record] { record.Add("20ms"); });
  cancelled.Cancel();
  // Three entries are expected. Had the cancelled task run, its entry would be in the list and the
  // comparison below would fail.
  ASSERT_TRUE(RunUntil([&record] { return record.size() == 3; }));
  EXPECT_EQ(record.entries(),
            (std::vector<std::string>{"10ms", "20ms", "30ms"}));
  EXPECT_FALSE(cancelled.IsPending());
}

TEST_P(ContractTest, RepeatingTimerFiresUntilInvalidatedInItsCallback) {
  int fires = 0;
  std::unique_ptr<Timer> timer;
  // The callback takes `timer` by reference because the variable is filled only when ScheduleTimer
  // returns, which is before the loop is turned and the first fire can come.
  timer = loop()->ScheduleTimer(0.005, true, TimerMode::kDefault,
                                [&fires, &timer] {
                                  if (++fires == 3) timer->Invalidate();
                                });
  ASSERT_TRUE(RunUntil([&timer] { return !timer->IsValid(); }));
  // A later marker shows that no fourth fire comes.
  bool marker = false;
  // 20 ms is four periods of the 5 ms timer, time enough for a further fire to show up in the
  // count.
  loop()->PostDelayed(0.02, [&marker] { marker = true; });
  ASSERT_TRUE(RunUntil([&marker] { return marker; }));
  EXPECT_EQ(fires, 3);
}

// The default timer is due at 10 ms, in the middle of a modal run that lasts until 30 ms. It has
// to be held back, not lost: its entry comes last, after RunModal has returned. Plain posts are
// not held back.
TEST_P(ContractTest, DefaultModeTimersWaitOutAModalRun) {
  Record record;
  std::unique_ptr<Timer> default_timer = loop()->ScheduleTimer(
      0.01, false, TimerMode::kDefault, [&record] { record.Add("default"); });
  std::unique_ptr<Timer> modal_timer;
  loop()->Post([this, &record, &modal_timer] {
    EXPECT_FALSE(loop()->InModalRun());
    modal_timer = loop()->ScheduleTimer(0.03, false, TimerMode::kModalPanel,
                                        [this, &record] {
                                          record.Add("modal");
                                          // Ends the run started below and becomes the return
                                          // value of RunModal, so the entry reads "response 5".
                                          loop()->StopModal(5);
                                        });
    // Posted before RunModal is entered, but runs only once the modal run turns the loop.
    loop()->Post([this, &record] {
      record.Add(loop()->InModalRun() ? "post inside" : "post outside");
    });
    // RunModal blocks inside this block, so the entry is added only after the modal timer has
    // stopped the run.
    record.Add("response " + std::to_string(loop()->RunModal()));
  });
  ASSERT_TRUE(RunUntil([&record] { return record.size() == 4; }));
  EXPECT_EQ(record.entries(), (std::vector<std::string>{
                                  "post inside", "modal", "response 5",
                                  "default"}));
}

// A quit asked before the loop runs (a launch step that ends the program)
// ends the next run at once; it is used up by that run.
TEST_P(ContractTest, AQuitBeforeTheLoopRunsEndsTheNextRunAtOnce) {
  bool rescued = false;
  loop()->Quit();
  // A way out in case the early quit is forgotten: the run would then end after 5 seconds with
  // `rescued` set, and the test fails instead of hanging.
  PendingTask rescue = loop()->PostDelayed(5, [this, &rescued] {
    rescued = true;
    loop()->Quit();
  });
  loop()->Run();
  EXPECT_FALSE(rescued);

  // The next run goes on until its own quit.
  bool ran = false;
  // If the early quit were still in force, this run could end before the block had its turn and
  // `ran` would stay false.
  loop()->Post([this, &ran] {
    ran = true;
    loop()->Quit();
  });
  loop()->Run();
  EXPECT_TRUE(ran);
  // The rescue task refers to locals of this test and must not be left pending when they go.
  rescue.Cancel();
}

// The parameter itself becomes the last part of the test name, as in
// Backends/ContractTest.SerialQueueRunsBlocksInOrder/fake.
INSTANTIATE_TEST_SUITE_P(Backends, ContractTest,
                         ::testing::Values("fake", "linux"),
                         [](const auto& info) { return info.param; });

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace platform

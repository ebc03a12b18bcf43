/*
 * Tests UpdaterImpl against the fake sync service with real threads and real time. Holding replies
 * freezes an update inside its request, which lets a test line up more callers and see which
 * update serves them. Call counts, metric events and the local database then show what happened.
 * The time checks use 0.9 seconds as their bound, a little under the updater's spacing of one
 * second.
 */
#include "syncer/app/runtime/updater.h"

#include <future>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/app/api/api.h"
#include "syncer/app/engine/application.h"
#include "syncer/app/engine/testing/engine_fixture.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/app/runtime/testing/metric_events.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/store/preferences.h"
#include "syncer/core/store/storage.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using testing::FakeSyncService;
using testing::MetricEvents;
using testing::PollUntil;
using Endpoint = FakeSyncService::Endpoint;

class UpdaterTest : public testing::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    updater_ = std::make_unique<UpdaterImpl>(application_.get(), &metrics_);
  }

  void TearDown() override {
    // The updater's destructor waits for its threads, and one may be blocked on a held reply, so
    // requests are cut off first. The updater then goes before the engine it points to.
    api_->StopAcceptingRequests();
    updater_.reset();
    EngineFixture::TearDown();
  }

  std::future<bool> UpdateLater(float timeout_seconds = 20) {
    // Update blocks its caller, so each call gets a thread of its own. The future's destructor
    // also waits for the call to end.
    return std::async(std::launch::async, [this, timeout_seconds] {
      return updater_->Update({}, timeout_seconds);
    });
  }

  std::string PutMessage() {
    Message message;
    message.set_id(service_.NewId(proto::id::MESSAGE));
    message.set_thread_id(service_.NewId(proto::id::THREAD));
    message.set_root_id(message.thread_id());
    service_.Put(message);
    return message.id();
  }

  // Looks in the local database, not on the service, so true shows that an update merged the
  // message.
  bool Stored(const std::string& id) {
    Message message;
    return database_->storage()->Read(id, &message, false);
  }

  // The updater times itself by this clock, not by the fixture's clock_, so elapsed time is
  // measured on it too.
  static double SecondsNow() {
    return static_cast<double>(Clock::Monotonic()->NowMicros()) / 1e6;
  }

  Metrics metrics_{&clock_};
  MetricEvents events_{&metrics_};
  std::unique_ptr<UpdaterImpl> updater_;
};

TEST_F(UpdaterTest, CheckpointChoosesTheEndpoint) {
  const struct {
    const char* checkpoint;
    Endpoint endpoint;
  } kCases[] = {{"", Endpoint::kZeroUpdate}, {"5", Endpoint::kUpdate}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.checkpoint);
    // Exchange builds its request from the database when the update runs, so the checkpoint must
    // be in place before the call. The value "5" is above zero and leads to Update.
    database_->preferences()->Set("update_checkpoint_usec", row.checkpoint);
    const std::string id = PutMessage();
    const int before = service_.CallCount(row.endpoint);
    EXPECT_TRUE(updater_->Update({}, 20));
    EXPECT_EQ(service_.CallCount(row.endpoint), before + 1);
    EXPECT_TRUE(Stored(id));
  }
  EXPECT_EQ(events_.Named("update_complete").size(), 2u);
}

TEST_F(UpdaterTest, CallersWaitingTogetherShareOneUpdate) {
  service_.HoldReplies(Endpoint::kZeroUpdate, true);
  // Read before the update starts: the held request is seen only later.
  const double first_sent = SecondsNow();
  std::future<bool> running = UpdateLater();
  // Once its request is held, the first update has taken its caller, so later callers cannot join
  // it.
  ASSERT_TRUE(service_.WaitForHeld(Endpoint::kZeroUpdate, 1));
  std::vector<std::future<bool>> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(UpdateLater());
  // The first of the three starts the next thread; all must be registered before it takes the
  // waiting set.
  ASSERT_TRUE(PollUntil([&] { return updater_->WaitingCountForTesting() == 3; }));
  // The next update starts one second after the running one did.
  ASSERT_TRUE(service_.WaitForHeld(Endpoint::kZeroUpdate, 2));
  EXPECT_GE(SecondsNow() - first_sent, 0.9);
  // The set empties when the update starts, though its callers still have no result.
  EXPECT_EQ(updater_->WaitingCountForTesting(), 0u);
  service_.HoldReplies(Endpoint::kZeroUpdate, false);
  EXPECT_EQ(service_.ReleaseHeld(Endpoint::kZeroUpdate), 2);
  EXPECT_TRUE(running.get());
  for (auto& caller : waiting) EXPECT_TRUE(caller.get());
  // Four callers, two requests: one for the first caller and one shared by the other three.
  EXPECT_EQ(service_.CallCount(Endpoint::kZeroUpdate), 2);
}

TEST_F(UpdaterTest, NextUpdateStartsWhenTheRunningOneEnds) {
  service_.HoldReplies(Endpoint::kZeroUpdate, true);
  std::future<bool> running = UpdateLater();
  ASSERT_TRUE(service_.WaitForHeld(Endpoint::kZeroUpdate, 1));
  std::future<bool> next = UpdateLater();
  ASSERT_TRUE(PollUntil([&] { return updater_->WaitingCountForTesting() == 1; }));
  // Holding ends before the release, or the next update's request could be held in its turn and
  // both futures would not finish.
  service_.HoldReplies(Endpoint::kZeroUpdate, false);
  const double released = SecondsNow();
  service_.ReleaseHeld(Endpoint::kZeroUpdate);
  EXPECT_TRUE(running.get());
  EXPECT_TRUE(next.get());
  // Well before the second that would have passed since the first start.
  EXPECT_LT(SecondsNow() - released, 0.9);
}

TEST_F(UpdaterTest, StopGivesWaitingCallersFalseWithoutAnExchange) {
  service_.HoldReplies(Endpoint::kZeroUpdate, true);
  std::future<bool> running = UpdateLater();
  ASSERT_TRUE(service_.WaitForHeld(Endpoint::kZeroUpdate, 1));
  std::future<bool> waiting = UpdateLater();
  ASSERT_TRUE(PollUntil([&] { return updater_->WaitingCountForTesting() == 1; }));
  // Stop waits for the running update, which sits in a held request, so the API has to refuse
  // requests first.
  api_->StopAcceptingRequests();
  updater_->Stop();
  EXPECT_FALSE(running.get());
  EXPECT_FALSE(waiting.get());
  // The second update thread woke on the stop and returned before Exchange, so only the first
  // request was counted.
  EXPECT_EQ(service_.CallCount(Endpoint::kZeroUpdate), 1);
  EXPECT_FALSE(updater_->Update({}, 20));  // refused at once while stopped
  // Requests and replies must flow again before the restart, since the last Update needs a full
  // exchange to return true.
  api_->ResumeAcceptingRequests();
  service_.HoldReplies(Endpoint::kZeroUpdate, false);
  service_.ReleaseHeld(Endpoint::kZeroUpdate);
  updater_->Start();
  EXPECT_TRUE(updater_->Update({}, 20));
}

TEST_F(UpdaterTest, CallerThatGivesUpLeavesNoResultBehind) {
  const std::string id = PutMessage();
  service_.HoldReplies(Endpoint::kZeroUpdate, true);
  // The reply is held, so the 0.2 seconds run out and the caller withdraws its id while the update
  // lives on.
  EXPECT_FALSE(updater_->Update({}, 0.2f));
  // On a loaded machine the request may reach the service only now.
  ASSERT_TRUE(service_.WaitForHeld(Endpoint::kZeroUpdate, 1));
  service_.HoldReplies(Endpoint::kZeroUpdate, false);
  EXPECT_EQ(service_.ReleaseHeld(Endpoint::kZeroUpdate), 1);
  // The update goes on and merges.
  ASSERT_TRUE(events_.WaitFor("update_complete"));
  // The event is recorded after the merge, so the message is already stored once the event is
  // seen.
  EXPECT_TRUE(Stored(id));
  EXPECT_EQ(updater_->ResultCountForTesting(), 0u);
}

TEST_F(UpdaterTest, FailuresAndEndlessMoreDataEndTheUpdate) {
  // Exchange does not try again after a failed call, so one failure ends the update with one
  // event.
  service_.FailNext(Endpoint::kZeroUpdate, 1, 503);
  EXPECT_FALSE(updater_->Update({}, 20));
  EXPECT_EQ(events_.Named("update_failure").size(), 1u);

  service_.SetEndlessMoreData(Endpoint::kZeroUpdate, true);
  testing::ScopedLogCapture log;
  const int before = service_.CallCount(Endpoint::kZeroUpdate);
  // The longer time-out leaves room for a thousand exchanges within one update.
  EXPECT_FALSE(updater_->Update({}, 120));
  // The difference leaves out the calls made earlier in this test.
  EXPECT_EQ(service_.CallCount(Endpoint::kZeroUpdate) - before,
            Application::kMaxExchanges);
  EXPECT_EQ(events_.Named("update_exchange_limit").size(), 1u);
  // The text holds the limit as a number, so a change of kMaxExchanges has to be made here too.
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, "more data after 1000 exchanges"));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

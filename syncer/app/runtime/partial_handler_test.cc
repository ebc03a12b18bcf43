/*
 * Drives PartialHandler, and in one test the whole application, against a fake sync service whose
 * paged answers make up a sequence. PutPages() decides how many exchanges a sequence needs, and
 * Stored() on the last message tells whether the worker reached its end. Tests hold or delay
 * replies to catch a sequence midway. Since the worker outlives the caller's wait, they then wait
 * for a metric or poll the store before checking the outcome.
 */
#include "syncer/app/runtime/partial_handler.h"

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "id.pb.h"
#include "leveldb/env.h"
#include "syncer.pb.h"
#include "syncer/app/engine/application.h"
#include "syncer/app/runtime/testing/inbox_worker_fixture.h"
#include "syncer/app/runtime/testing/metric_events.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/store/preferences.h"
#include "syncer/core/store/storage.h"
#include "syncer/db/testing/fault_injection_env.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using testing::FakeSyncService;
using testing::MetricEvents;
using testing::PollUntil;
using testing::ScopedLogCapture;
using Endpoint = FakeSyncService::Endpoint;

constexpr PartialStatus kFirstResponse =
    proto::handlers::UpdateInbox::FIRST_RESPONSE;
constexpr PartialStatus kComplete = proto::handlers::UpdateInbox::COMPLETE;

class PartialHandlerTest
    : public testing::InboxWorkerFixture<PartialHandler> {
 protected:
  // A thread whose messages fill `pages` answers; returns the last message.
  std::string PutPages(int pages) {
    // At two messages per answer, this count leaves a single message for the last page. Four pages
    // take 7 messages, sent as 2, 2, 2 and 1.
    return PutPagedThread(pages * 2 - 1).last_message_id;
  }

  void RunSequence(int pages, const std::vector<std::string>& sequences,
                   const std::string& preference);

  bool Stored(const std::string& id) {
    Message message;
    return database_->storage()->Read(id, &message, false);
  }
};

// A sequence of `pages` exchanges: the caller's wait for the first response,
// then the worker on to the end.
void PartialHandlerTest::RunSequence(int pages,
                                     const std::vector<std::string>& sequences,
                                     const std::string& preference) {
  const std::string last = PutPages(pages);
  // A wait for the first response is also met by COMPLETE, which is how the one-page sequence
  // returns true without ever reaching the earlier stage.
  EXPECT_TRUE(worker_->Await(true, "action", kFirstResponse, 20, 1));
  // The caller may be back after the first page, so the metrics, the store and the requests are
  // read only once the sequence has completed.
  ASSERT_TRUE(events_.WaitFor("partial_v1_complete"));
  EXPECT_EQ(events_.Arguments("partial_v1", "user_action_sequence"),
            sequences);
  EXPECT_THAT(events_.Arguments("partial_v1", "user_action_id"),
              ::testing::Each(std::string("action")));
  EXPECT_TRUE(Stored(last));
  EXPECT_EQ(
      database_->preferences()->Get("update_inbox_first_response_complete"),
      preference);
  // All exchanges of the sequence are expected at the zero-partial endpoint, the later pages
  // included, so this one list must be as long as the list of sequence numbers.
  const auto requests =
      service_.Requests<proto::api::PartialRequest>(Endpoint::kZeroPartial);
  ASSERT_EQ(requests.size(), sequences.size());
  EXPECT_TRUE(requests[0].user_initiated());
  EXPECT_EQ(requests[0].user_action_id(), "action");
}

TEST_F(PartialHandlerTest, OneExchangeCompletesWithoutAFirstResponse) {
  // The only answer has no more data, so the stage goes straight to COMPLETE and the
  // first-response preference stays unset.
  RunSequence(1, {"0"}, "");
}

TEST_F(PartialHandlerTest, SequenceRunsOnAfterTheFirstResponse) {
  RunSequence(4, {"0", "1", "2", "3"}, "1");
}

TEST_F(PartialHandlerTest, InboxUpdateReturnsAtTheFirstResponse) {
  // With this rollout on, UpdateInbox is expected to return at the first response instead of at
  // the end of the sequence.
  SetRollouts([](proto::rollouts::RolloutState* rollouts) {
    rollouts->set_partial_eventual_sync(true);
  });
  const std::string last = PutPages(4);
  // The later pages wait until the caller has its answer.
  service_.HoldReplies(Endpoint::kZeroPartial, true);
  std::future<bool> inbox = std::async(std::launch::async, [this] {
    return application_->UpdateInbox(false);
  });
  ASSERT_TRUE(service_.WaitForHeld(Endpoint::kZeroPartial, 1));
  service_.ReleaseHeld(Endpoint::kZeroPartial);
  EXPECT_TRUE(inbox.get());
  // The last message is on the fourth page, which cannot have been answered while the hold is on.
  // This shows that UpdateInbox returned early.
  EXPECT_FALSE(Stored(last));
  service_.HoldReplies(Endpoint::kZeroPartial, false);
  service_.ReleaseHeld(Endpoint::kZeroPartial);
  // No caller is waiting any more, so the store is polled until the worker has merged the
  // remaining pages.
  ASSERT_TRUE(PollUntil([&] { return Stored(last); }));
  EXPECT_EQ(service_.CallCount(Endpoint::kZeroPartial), 4);
}

TEST_F(PartialHandlerTest, TimedOutCallerFailsButTheWorkerMergesLate) {
  const std::string last = PutPages(1);
  service_.HoldReplies(Endpoint::kZeroPartial, true);
  // The reply is held, so the 0.2 seconds must run out whatever the speed of the machine.
  ASSERT_FALSE(worker_->Await(false, "late", kFirstResponse, 0.2, 1));
  EXPECT_THAT(events_.Arguments("partial_v1_timeout", "user_action_id"),
            ElementsAre("late"));
  // The caller may give up before the request reaches the server.
  ASSERT_TRUE(service_.WaitForHeld(Endpoint::kZeroPartial, 1));
  EXPECT_EQ(service_.ReleaseHeld(Endpoint::kZeroPartial), 1);
  // The time-out failed the request for its callers but did not stop the worker, which still
  // merges the answer.
  ASSERT_TRUE(PollUntil([&] { return Stored(last); }));
  // The request stays failed for later callers of the key.
  EXPECT_FALSE(worker_->Await(false, "late", kFirstResponse, 5, 1));
}

TEST_F(PartialHandlerTest, CallersOfOneKeyShareTheWorker) {
  PutPages(3);
  service_.HoldReplies(Endpoint::kZeroPartial, true);
  std::future<bool> first = std::async(std::launch::async, [this] {
    return worker_->Await(false, "shared", kFirstResponse, 20, 1);
  });
  ASSERT_TRUE(service_.WaitForHeld(Endpoint::kZeroPartial, 1));
  // Every exchange is held, so the sequence cannot end before the second
  // caller joins it.
  std::future<bool> second = std::async(std::launch::async, [this] {
    return worker_->Await(false, "shared", kFirstResponse, 20, 1);
  });
  // This releases the first exchange only. A second caller arriving later finds the first response
  // already reached and the sequence still running.
  service_.ReleaseHeld(Endpoint::kZeroPartial);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  service_.HoldReplies(Endpoint::kZeroPartial, false);
  service_.ReleaseHeld(Endpoint::kZeroPartial);
  ASSERT_TRUE(events_.WaitFor("partial_v1_complete"));
  // Three pages cost three calls for both callers together; separate workers would have made more.
  EXPECT_EQ(service_.CallCount(Endpoint::kZeroPartial), 3);
}

TEST_F(PartialHandlerTest, StopDiscardsTheExchangeInFlight) {
  const std::string last = PutPages(2);
  // A delay is used here and not a hold, because a held reply would have to be released by this
  // thread, which is blocked in Stop() until the worker ends.
  service_.SetDelay(Endpoint::kZeroPartial, 1000);
  std::future<bool> waiting = std::async(std::launch::async, [this] {
    return worker_->Await(false, "stopped", kComplete, 20, 1);
  });
  ASSERT_TRUE(service_.WaitForCalls(Endpoint::kZeroPartial, 1));
  worker_->Stop();  // returns once the delayed answer came and was dropped
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(Stored(last));
  // The worker sees the stop when the first answer arrives, so it neither stores that page nor
  // asks for the second.
  EXPECT_EQ(service_.CallCount(Endpoint::kZeroPartial), 1);

  ScopedLogCapture log;
  EXPECT_FALSE(worker_->Await(false, "after", kFirstResponse, 20, 1));
  EXPECT_TRUE(log.Contains(LogLevel::WARN,
                           "Skipping partial because PartialHandler is "
                           "stopped."));
  EXPECT_EQ(service_.CallCount(Endpoint::kZeroPartial), 1);
  service_.SetDelay(Endpoint::kZeroPartial, 0);
  // A restarted handler takes new sequences, and this one fetches both pages that the stopped one
  // left out.
  worker_->Start();
  EXPECT_TRUE(worker_->Await(false, "again", kComplete, 20, 1));
  EXPECT_TRUE(Stored(last));
}

TEST_F(PartialHandlerTest, FailedExchangeEndsTheSequence) {
  PutPages(2);
  service_.FailNext(Endpoint::kZeroPartial, 1, 503);
  EXPECT_FALSE(worker_->Await(false, "fails", kFirstResponse, 20, 1));
  EXPECT_THAT(events_.Arguments("partial_v1_failure", "user_action_sequence"),
            ElementsAre("0"));
  // The call count stays at one although a retry was passed in: a failed partial ends its sequence
  // without a second attempt.
  EXPECT_EQ(service_.CallCount(Endpoint::kZeroPartial), 1);
}

// An answer the store could not apply is not an inbox brought up to date:
// the page learns the sequence failed, and the answer comes again later.
TEST_F(PartialHandlerTest, AnAnswerTheStoreCannotApplyFailsTheSequence) {
  // The fixture's worker and application go first, in that order, because they use the database
  // that is about to be replaced by one on the fault-injecting environment.
  worker_.reset();
  application_.reset();
  testing::FaultInjectionEnv env(leveldb::Env::Default());
  OpenDatabase(&env);
  MakeApplication(/*use_updater=*/false);
  worker_ = std::make_unique<PartialHandler>(application_.get(), &metrics_);
  const std::string last = PutPages(1);
  // Set only once the database and application are up, so the fault hits the merge of the answer
  // and not the opening.
  env.SetFault(testing::FaultInjectionEnv::Fault::kIOError);
  ScopedLogCapture log;
  EXPECT_FALSE(worker_->Await(false, "unstored", kComplete, 20, 1));
  EXPECT_THAT(events_.Arguments("partial_v1_failure", "user_action_sequence"),
              ElementsAre("0"));
  // The network call itself succeeded, so this guards against reporting completion before the
  // merge result is known.
  EXPECT_THAT(events_.Named("partial_v1_complete"), ::testing::IsEmpty());
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, "answer not applied"));
  env.SetFault(testing::FaultInjectionEnv::Fault::kNone);
  // `env` is local to this test while the database belongs to the fixture. Everything using the
  // environment is therefore torn down here, users before the database, before `env` goes out of
  // scope.
  worker_.reset();
  application_.reset();
  database_.reset();
}

TEST_F(PartialHandlerTest, EndlessMoreDataEndsAsFailed) {
  PutPages(1);
  service_.SetEndlessMoreData(Endpoint::kZeroPartial, true);
  ScopedLogCapture log;
  // The 120 seconds leave room for every allowed exchange, so the false result comes from the
  // exchange limit and not from a time-out.
  EXPECT_FALSE(worker_->Await(false, "endless", kComplete, 120, 1));
  EXPECT_EQ(service_.CallCount(Endpoint::kZeroPartial),
            Application::kMaxExchanges);
  EXPECT_EQ(events_.Named("partial_v1_exchange_limit").size(), 1u);
  // The error names the user action id, here "endless", so a sequence that gave up can be found in
  // the log.
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, "endless"));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

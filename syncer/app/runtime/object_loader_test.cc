/*
 * Drives an ObjectLoader against a fake sync service and checks three things: the requests that
 * arrive there, the metrics recorded, and the response and changes handed back. Most tests put a
 * thread on the service, call Load() and then read Requests() and events_. A test that needs a
 * load caught midway holds replies before the load starts, waits until one is held, and releases
 * it by hand. The load runs on past the caller's return, so such a test also waits for the
 * completion metric before it counts anything.
 */
#include "syncer/app/runtime/object_loader.h"

#include <future>
#include <string>
#include <vector>

#include "api.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/app/engine/application.h"
#include "syncer/app/runtime/testing/inbox_worker_fixture.h"
#include "syncer/app/runtime/testing/metric_events.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/preferences.h"
#include "syncer/core/store/storage.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using testing::FakeSyncService;
using testing::MetricEvents;
using testing::PollUntil;
using Endpoint = FakeSyncService::Endpoint;
using Response = proto::handlers::LoadObject::Response;

constexpr LoadObjectStage kFirstResponse =
    proto::handlers::LoadObject::FIRST_RESPONSE;
constexpr LoadObjectStage kComplete = proto::handlers::LoadObject::COMPLETE;

class ObjectLoaderTest : public testing::InboxWorkerFixture<ObjectLoader> {
 protected:
  // A thread on the service with `messages` messages, two per answer.
  std::string PutThread(int messages) {
    return PutPagedThread(messages).thread_id;
  }

  bool Load(const std::string& id, LoadObjectStage wanted,
            Response* response = nullptr, Changes* changes = nullptr,
            const std::string& secret_path = "") {
    // A wait of 20 seconds and one retry; the request counts in ServerErrors depend on that single
    // retry.
    return worker_->Await("action", id, secret_path, wanted, response, changes,
                          20, 1);
  }

  std::vector<proto::api::ObjectRequest> Requests() {
    return service_.Requests<proto::api::ObjectRequest>(Endpoint::kLoadObject);
  }
};

TEST_F(ObjectLoaderTest, FirstResponseAnswersWhileTheLoadGoesOn) {
  const std::string thread_id = PutThread(3);  // two answers
  // The hold must be in place before the load starts, or both answers could arrive before the test
  // looks at the first.
  service_.HoldReplies(Endpoint::kLoadObject, true);
  Response response;
  Changes changes(Changes::Source::CLIENT);
  std::future<bool> opened = std::async(std::launch::async, [&] {
    return Load(thread_id, kFirstResponse, &response, &changes);
  });
  ASSERT_TRUE(service_.WaitForHeld(Endpoint::kLoadObject, 1));
  // This lets out the one reply held so far while the hold stays on. The second exchange is
  // therefore stuck when the caller copies its changes, which keeps them to the first answer.
  service_.ReleaseHeld(Endpoint::kLoadObject);
  ASSERT_TRUE(opened.get());
  EXPECT_EQ(response.id(), thread_id);
  EXPECT_FALSE(response.request_access());
  EXPECT_EQ(changes.ids().size(), 2u);  // the first answer's objects

  // The hold is lifted before the release so that both timings work: a second request already held
  // is let go, and one still on its way is answered directly.
  service_.HoldReplies(Endpoint::kLoadObject, false);
  service_.ReleaseHeld(Endpoint::kLoadObject);
  ASSERT_TRUE(events_.WaitFor("load_object_complete"));
  // Two exchanges yield a single initial_load_object event, because the initial load is recorded
  // once per load and not once per answer.
  const auto initial = events_.Named("initial_load_object");
  ASSERT_EQ(initial.size(), 1u);
  EXPECT_GE(std::stoll(MetricEvents::Argument(initial[0],
                                              "initial_load_latency")),
            0);
  // Safe to count only now that the completion metric has been seen. Three messages at two per
  // answer make two requests, numbered 0 and 1.
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].id(), thread_id);
  EXPECT_EQ(requests[0].user_action_id(), "action");
  EXPECT_TRUE(requests[0].use_receipt());
  EXPECT_EQ(requests[0].user_action_sequence(), 0);
  EXPECT_EQ(requests[1].user_action_sequence(), 1);
  EXPECT_THAT(events_.Arguments("load_object", "user_action_sequence"),
            ElementsAre("0", "1"));
}

TEST_F(ObjectLoaderTest, ServerErrors) {
  // The requests and retries columns follow from the one retry Load() allows. One error costs a
  // second request, which succeeds; two errors use up both requests; an error that forbids a retry
  // ends the load after one. Only that last row expects the server's message in the response.
  const struct {
    const char* name;
    int errors;
    bool should_retry;
    bool loaded;
    size_t requests;
    size_t retries;
    std::string error_message;
  } kCases[] = {
      {"one retryable error", 1, true, true, 2, 1, ""},
      {"retries used up", 2, true, false, 2, 1, ""},
      {"no retry allowed", 1, false, false, 1, 0, "gone"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    const std::string thread_id = PutThread(1);
    // The service and the event log keep growing from row to row, so each row compares against the
    // counts taken before its load.
    const size_t before = Requests().size();
    const size_t retries_before = events_.Named("load_object_retry").size();
    service_.AnswerLoadObjectWithError(row.errors, "gone", row.should_retry);
    Response response;
    Changes changes(Changes::Source::CLIENT);
    // The outputs are filled even when the wait fails, which is why the error message can be
    // checked for the rows that do not load.
    EXPECT_EQ(Load(thread_id, kComplete, &response, &changes), row.loaded);
    const auto requests = Requests();
    ASSERT_EQ(requests.size() - before, row.requests);
    EXPECT_EQ(events_.Named("load_object_retry").size() - retries_before,
              row.retries);
    EXPECT_EQ(response.error_message(), row.error_message);
    if (row.requests == 2) {
      // A retry starts the load over with the same receipt.
      EXPECT_EQ(requests.back().user_action_sequence(), 0);
      // The entry at index `before` is this row's first request, so the retry is compared with the
      // attempt it repeats.
      EXPECT_EQ(requests.back().receipt().SerializeAsString(),
                requests[before].receipt().SerializeAsString());
    }
    if (!row.error_message.empty()) {
      EXPECT_EQ(events_.Arguments("load_object_failure", "error_message")
                    .back(),
                row.error_message);
    }
    // Clears the error setting so that nothing of this row's answers reaches the next one.
    service_.AnswerLoadObjectWithError(0, "", false);
  }
}

TEST_F(ObjectLoaderTest, CallersOfOneObjectShareTheWorker) {
  const std::string thread_id = PutThread(3);  // two answers
  service_.HoldReplies(Endpoint::kLoadObject, true);
  std::future<bool> first = std::async(std::launch::async, [&] {
    return Load(thread_id, kFirstResponse, nullptr, nullptr, "first/path");
  });
  ASSERT_TRUE(service_.WaitForHeld(Endpoint::kLoadObject, 1));
  // Every exchange is held, so the load cannot end before the second caller
  // joins it.
  std::future<bool> second = std::async(std::launch::async, [&] {
    return Load(thread_id, kFirstResponse, nullptr, nullptr, "second/path");
  });
  // Only the first exchange is let out. Should the second caller arrive after this, the stage it
  // wants has already been reached and the held second exchange keeps the worker alive for it to
  // join.
  service_.ReleaseHeld(Endpoint::kLoadObject);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  service_.HoldReplies(Endpoint::kLoadObject, false);
  service_.ReleaseHeld(Endpoint::kLoadObject);
  ASSERT_TRUE(events_.WaitFor("load_object_complete"));
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The worker keeps the path of the caller that started it, for later exchanges too; the second
  // caller's path is never sent.
  EXPECT_EQ(requests[0].secret_path(), "first/path");
  EXPECT_EQ(requests[1].secret_path(), "first/path");
}

TEST_F(ObjectLoaderTest, NullOutputsAndStoppedLoaderTouchNothing) {
  const std::string thread_id = PutThread(1);
  EXPECT_TRUE(Load(thread_id, kComplete));

  Response response;
  response.set_error_message("untouched");
  Changes changes(Changes::Source::CLIENT);
  // The response is copied only when both outputs are given. With changes left null the load still
  // succeeds, but the marker text set above must survive.
  EXPECT_TRUE(Load(thread_id, kComplete, &response, nullptr));
  EXPECT_EQ(response.error_message(), "untouched");

  worker_->Stop();
  // Counted after Stop has returned, when no worker can add a request, so an equal count later
  // proves the refused call sent nothing.
  const size_t requests = Requests().size();
  EXPECT_FALSE(Load(thread_id, kComplete, &response, &changes));
  EXPECT_EQ(response.error_message(), "untouched");
  EXPECT_EQ(Requests().size(), requests);
  // A stopped loader can be started again, and the same object id then loads as usual.
  worker_->Start();
  EXPECT_TRUE(Load(thread_id, kComplete, &response, &changes));
  EXPECT_EQ(response.id(), thread_id);
}

TEST_F(ObjectLoaderTest, MetricArgumentsCarryTheStoredTimes) {
  const std::string thread_id = PutThread(1);
  // The stored times lie 5000000 and 2500000 microseconds before now, so the metrics must read
  // 5000 and 2500 milliseconds. No zero-partial time is stored, which the metric reports as -1.
  const int64_t now = clock_.NowMicros();
  database_->preferences()->Set("installed_usec", std::to_string(now - 5000000));
  database_->preferences()->Set("min_updated_usec",
                                std::to_string(now - 2500000));
  EXPECT_TRUE(Load(thread_id, kComplete));
  const auto loads = events_.Named("load_object");
  ASSERT_EQ(loads.size(), 1u);
  const struct {
    const char* argument;
    const char* value;
  } kArguments[] = {
      {"user_action_id", "action"},      {"user_action_sequence", "0"},
      {"ms_since_install", "5000"},      {"ms_since_zero_partial", "-1"},
      {"ms_since_min_updated", "2500"},
  };
  for (const auto& row : kArguments) {
    EXPECT_EQ(MetricEvents::Argument(loads[0], row.argument), row.value)
        << row.argument;
  }
  EXPECT_EQ(MetricEvents::Argument(loads[0], "id"), thread_id);
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The request carries the stored time itself, where the metric carries the elapsed milliseconds.
  // A time that was not stored is left out of the request instead of being sent as -1.
  EXPECT_EQ(requests[0].metrics().installed_usec(), now - 5000000);
  EXPECT_FALSE(requests[0].metrics().has_zero_partial_usec());
}

TEST_F(ObjectLoaderTest, EndlessMoreDataEndsAsFailed) {
  const std::string thread_id = PutThread(1);
  service_.SetEndlessMoreData(Endpoint::kLoadObject, true);
  testing::ScopedLogCapture log;
  // The wait is far longer than in Load() so that the exchange limit, and not a time-out, is what
  // ends the load.
  EXPECT_FALSE(worker_->Await("action", thread_id, "", kComplete, nullptr,
                              nullptr, 120, 1));
  EXPECT_EQ(Requests().size(),
            static_cast<size_t>(Application::kMaxExchanges));
  EXPECT_EQ(events_.Named("load_object_exchange_limit").size(), 1u);
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, thread_id));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

/*
 * Drives an Application against the fake sync service and checks which loops run after each start
 * or stop, what an answer given to UpdateFromNetwork changes, and how an inbox update ends when
 * the engine stops. The fixture creates the application without starting it, so a test starts just
 * the part it needs and then looks at the store, the delegate's recorded calls, the service's call
 * counts or the log. Where two threads must meet at a known point, the test holds the service's
 * reply and waits until the request is there, so the order does not depend on timing.
 */
#include "syncer/app/engine/application.h"

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "id.pb.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/app/engine/testing/engine_fixture.h"
#include "syncer/app/runtime/backlog_loop.h"
#include "syncer/app/runtime/bulk_download_loop.h"
#include "syncer/app/runtime/checksum_loop.h"
#include "syncer/app/runtime/metrics_loop.h"
#include "syncer/app/runtime/parcels_loop.h"
#include "syncer/app/runtime/pending_parcels_loop.h"
#include "syncer/app/runtime/save_payloads_loop.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"
#include "syncer/core/base/testing/wait_until.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/preferences.h"
#include "syncer/core/store/storage.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeSyncService;
using testing::PollUntil;
using testing::ScopedLogCapture;
using Endpoint = FakeSyncService::Endpoint;

class ApplicationTest : public testing::EngineFixture {
 protected:
  // The loops that run, by name.
  std::set<std::string> RunningLoops() {
    std::set<std::string> running;
    // The names are the ones the expected sets use. A new loop has to be added here, or the tests
    // will not notice whether it runs.
    const struct {
      const char* name;
      Loop* loop;
    } kLoops[] = {
        {"checksum", application_->checksum_loop_for_testing()},
        {"save", application_->save_payloads_loop_for_testing()},
        {"metrics", application_->metrics_loop_for_testing()},
        {"bulk", application_->bulk_download_loop_for_testing()},
        {"parcels", application_->parcels_loop_for_testing()},
        {"pending", application_->pending_parcels_loop_for_testing()},
        {"backlog", application_->backlog_loop_for_testing()},
    };
    for (const auto& entry : kLoops) {
      // The loops are used without a null check, even before the first start, so the application
      // must have created them all by then.
      if (entry.loop->RunningForTesting()) running.insert(entry.name);
    }
    return running;
  }
};

// Each step begins in the state the previous one left, so the order of the rows matters. A
// background start after a background stop keeps five loops, while the same call from a full stop
// starts just save and backlog.
TEST_F(ApplicationTest, StartsAndStopsTheRightLoops) {
  const std::set<std::string> kForeground = {"checksum", "save",    "metrics",
                                             "bulk",     "parcels", "pending"};
  // Compared with the foreground, checksum and metrics are gone and backlog is added.
  const std::set<std::string> kBackgrounded = {"save", "bulk", "parcels",
                                               "pending", "backlog"};
  enum class Op { kStart, kBackground, kStopToBackground, kStop };
  const struct {
    const char* name;
    Op op;
    std::set<std::string> running;
  } kSteps[] = {
      {"start", Op::kStart, kForeground},
      {"to the background", Op::kStopToBackground, kBackgrounded},
      {"to the background again", Op::kStopToBackground, kBackgrounded},
      {"background start", Op::kBackground, kBackgrounded},
      {"stop", Op::kStop, {}},
      {"stop again", Op::kStop, {}},
      {"background start from stopped", Op::kBackground, {"save", "backlog"}},
      {"start again", Op::kStart, kForeground},
      {"stop at last", Op::kStop, {}},
  };
  EXPECT_THAT(RunningLoops(), IsEmpty());
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.name);
    switch (step.op) {
      case Op::kStart:
        // No inbox update, so the steps exercise the loops alone.
        application_->StartUpdating(/*update_inbox=*/false);
        break;
      case Op::kBackground:
        application_->StartBackgroundUpdating();
        break;
      case Op::kStopToBackground:
        application_->StopUpdating(/*keep_saving=*/true, /*background=*/true);
        break;
      case Op::kStop:
        application_->StopUpdating(false, false);
        break;
    }
    // Compared at once, without polling: a start or stop must have taken effect on the loops by
    // the time it returns.
    EXPECT_EQ(RunningLoops(), step.running);
  }
  // Saving state ended with the last stop.
  const auto saving = delegate_.calls().saving;
  // No report at all is accepted too, but if there were any, the last must say that saving is
  // over.
  EXPECT_TRUE(saving.empty() || !saving.back());
}

// A repeated background stop may bring the backlog pass forward or leave it alone, but must not
// push it back.
TEST_F(ApplicationTest, BackgroundStopKeepsAnEarlierBacklogPass) {
  application_->StartUpdating(false);
  application_->StopUpdating(true, true);
  BacklogLoop* backlog = application_->backlog_loop_for_testing();
  const int64_t first = backlog->ScheduledTimeForTesting();
  ASSERT_GT(first, 0);
  application_->StopUpdating(true, true);
  EXPECT_LE(backlog->ScheduledTimeForTesting(), first);
  // Needed beside the upper bound, because a time reset to 0 would satisfy that one as well.
  EXPECT_GT(backlog->ScheduledTimeForTesting(), 0);
}

TEST_F(ApplicationTest, InboxUpdateComesBeforeTheOtherLoops) {
  service_.HoldReplies(Endpoint::kZeroPartial, true);
  // StartUpdating(true) does not return until the inbox reply arrives, so it runs on a second
  // thread while this one looks at the loops.
  std::thread start([this] { application_->StartUpdating(true); });
  ASSERT_TRUE(service_.WaitForHeld(Endpoint::kZeroPartial, 1));
  EXPECT_EQ(RunningLoops(), std::set<std::string>{"save"});
  EXPECT_EQ(service_.CallCount(Endpoint::kPartial), 0);
  // Holding is switched off before the held reply is released, so that a later request to this
  // endpoint is not caught as well.
  service_.HoldReplies(Endpoint::kZeroPartial, false);
  service_.ReleaseHeld(Endpoint::kZeroPartial);
  start.join();
  // Six is the size of the foreground set in the test above.
  EXPECT_EQ(RunningLoops().size(), 6u);
  // A first sync stores its time.
  EXPECT_NE(database_->preferences()->Get("zero_partial_usec"), "");
}

TEST_F(ApplicationTest, FunnelMarksTheAnsweredRootSafeToOpen) {
  const std::string kThread = "abcAAthrd01";
  const std::string kTempThread = "temp:Aabcde";  // 11 characters
  // The temp id is as long as a server id, so its row shows that length alone does not decide.
  ASSERT_EQ(kTempThread.size(), 11u);
  // Documents naming a server thread and a temp thread.
  Document document;
  document.set_id("abcABdocu01");
  document.set_thread_id(kThread);
  document.set_sequence(1);
  document.set_part_checksum(1);
  // Each document is its own root. The copy below needs its root set again, or it would still name
  // the first document.
  document.set_root_id(document.id());
  Document temp_document = document;
  temp_document.set_id("abcABdocu02");
  temp_document.set_thread_id(kTempThread);
  temp_document.set_root_id(temp_document.id());
  proto::api::SyncerResponse documents;
  *documents.mutable_payloads()->add_documents() = document;
  *documents.mutable_payloads()->add_documents() = temp_document;
  // Stored first, because the document rows depend on the store knowing the document's thread. The
  // id ending in 03 is never stored and marks nothing.
  ASSERT_TRUE(application_->UpdateFromNetwork(documents, Source::CHECKSUM));

  const struct {
    const char* name;
    std::string root_id;
    std::vector<std::string> marked;
  } kRoots[] = {
      {"thread", "abcAAthrd09", {"abcAAthrd09"}},
      {"folder", "abcAOfold01", {"abcAOfold01"}},
      {"document marks its thread", "abcABdocu01", {kThread}},
      {"document of a temp thread", "abcABdocu02", {}},
      {"unknown document", "abcABdocu03", {}},
      {"message", "abcADmesg01", {}},
      {"ten characters", "abcAAthrd1", {}},
      {"twelve characters", "abcAAthrd012", {}},
      {"temp thread", kTempThread, {}},
      {"empty", "", {}},
  };
  // Ids a row could mark, server ids only (they are all a check accepts).
  auto safe = [&](const std::string& root_id) {
    std::set<std::string> marked;
    // The document ids are probed too, so a row fails if the document itself is marked instead of
    // its thread.
    for (const std::string& id : {root_id, kThread, document.id(),
                                  temp_document.id()}) {
      if (id.size() == 11 && !ID::IsTempId(db::Slice(id)) &&
          database_->checksum()->RootIdSafeToOpen(id)) {
        marked.insert(id);
      }
    }
    return marked;
  };
  for (const auto& row : kRoots) {
    SCOPED_TRACE(row.name);
    // Marks last from row to row, so each row counts just the ids that are new. After the third
    // row kThread stays marked, and without this set the later rows would report it again.
    const std::set<std::string> before = safe(row.root_id);
    ASSERT_TRUE(application_->UpdateFromNetwork(proto::api::SyncerResponse(),
                                                Source::LOAD_OBJECT,
                                                row.root_id));
    std::vector<std::string> marked;
    for (const std::string& id : safe(row.root_id)) {
      if (before.count(id) == 0) marked.push_back(id);
    }
    EXPECT_EQ(marked, row.marked);
  }
}

// Delivers the same response under all four pairs of the two sources; it is shown when the
// response's source equals the chosen one.
TEST_F(ApplicationTest, NotificationsShowOnlyFromTheNotificationSource) {
  proto::api::SyncerResponse response;
  response.mutable_payloads()->add_notifications()->set_object_id("abcADmesg01");
  const struct {
    Source_Type notification_source;
    Source_Type source;
    bool shown;
  } kCases[] = {
      {Source::LISTEN, Source::LISTEN, true},
      {Source::LISTEN, Source::NOTIFY, false},
      {Source::NOTIFY, Source::LISTEN, false},
      {Source::NOTIFY, Source::NOTIFY, true},
  };
  // The delegate's list grows over the whole loop, so this is a running total: 1, 1, 1, 2 after
  // the four rows.
  size_t shown = 0;
  for (const auto& row : kCases) {
    SCOPED_TRACE(std::string(Source_Type_Name(row.notification_source)) +
                 " listening, from " + Source_Type_Name(row.source));
    application_->SetNotificationSource(row.notification_source);
    // A new capture for each row, so a line logged by an earlier row cannot match. For the first
    // row the expected text is "LISTEN: 1 NOTIFICATION".
    ScopedLogCapture log;
    ASSERT_TRUE(application_->UpdateFromNetwork(response, row.source));
    if (row.shown) ++shown;
    EXPECT_EQ(delegate_.calls().notifications.size(), shown);
    EXPECT_EQ(log.Contains(LogLevel::DATA, std::string(Source_Type_Name(
                                                           row.source)) +
                                               ": 1 NOTIFICATION"),
              row.shown);
  }
}

TEST_F(ApplicationTest, OnlyPayloadResourcesAreDownloadedButAllAreCounted) {
  Message message;
  message.set_id(service_.NewId(proto::id::MESSAGE));
  message.set_thread_id("abcAAthrd01");
  message.set_root_id("abcAAthrd01");
  message.set_sequence(1);
  message.set_part_checksum(1);
  Payload payload;
  *payload.add_messages() = message;
  const std::string url = service_.PutBulkPayload(payload);
  proto::api::SyncerResponse response;
  auto* bulk = response.add_resources();
  bulk->set_type(proto::api::SyncerResource::PAYLOADS);
  bulk->set_url(url);
  // A type this client does not know: type 1, then the URL.
  const std::string other_url = service_.base_url() + "/bulk/999";
  // Written as raw protobuf bytes because the type has no name in the client's enum. The URL's
  // length is a single byte, which the format allows up to 127 characters.
  ASSERT_TRUE(response.add_resources()->ParseFromString(
      std::string("\x08\x01\x12", 3) + static_cast<char>(other_url.size()) +
      other_url));

  // Just the bulk loop is started, so no other loop sends requests during the test.
  application_->bulk_download_loop_for_testing()->Start();
  ScopedLogCapture log;
  ASSERT_TRUE(application_->UpdateFromNetwork(response, Source::PARTIAL));
  EXPECT_TRUE(log.Contains(LogLevel::INFO,
                           "BULK Server sent 2 bulk payloads to download"));
  ASSERT_TRUE(PollUntil([&] {
    Message stored;
    return database_->storage()->Read(message.id(), &stored, false);
  }));
  // The service records the path, so the host is cut from the URL. The exact match also shows that
  // /bulk/999 was not requested.
  EXPECT_THAT(service_.Received(Endpoint::kBulkPayload),
              ElementsAre(url.substr(url.find("/bulk/"))));
}

// The engine is started and then stopped so that the inbox update meets a stopped handler. It must
// answer false without sending a request.
TEST_F(ApplicationTest, AfterAStopTheInboxUpdateFailsAtOnce) {
  SetRollouts([](proto::rollouts::RolloutState* rollouts) {
    rollouts->set_partial_eventual_sync(true);
  });
  application_->StartUpdating(false);
  application_->StopUpdating(false, false);
  ScopedLogCapture log;
  EXPECT_FALSE(application_->UpdateInbox(true));
  EXPECT_TRUE(log.Contains(LogLevel::WARN,
                           "Skipping partial because PartialHandler is "
                           "stopped."));
  EXPECT_EQ(service_.CallCount(Endpoint::kZeroPartial), 0);
}

TEST_F(ApplicationTest, StopDoesNotWaitForAHeldInboxUpdate) {
  SetRollouts([](proto::rollouts::RolloutState* rollouts) {
    rollouts->set_partial_eventual_sync(true);
  });
  Message message;
  message.set_id(service_.NewId(proto::id::MESSAGE));
  message.set_thread_id(service_.NewId(proto::id::THREAD));
  message.set_root_id(message.thread_id());
  service_.Put(message);
  // Only the inbox update may bring it.
  service_.Omit(Endpoint::kChecksum, message.id());
  application_->StartUpdating(false);
  service_.HoldReplies(Endpoint::kZeroPartial, true);
  // Starts as true, so the false expected below must come from UpdateInbox.
  std::atomic<bool> answer{true};
  std::thread inbox([&] { answer = application_->UpdateInbox(true); });
  ASSERT_TRUE(service_.WaitForHeld(Endpoint::kZeroPartial, 1));
  // Returns although the reply is still held.
  application_->StopUpdating(false, false);
  // The join ends although the reply is released later, which shows that the stop itself made
  // UpdateInbox give up.
  inbox.join();
  EXPECT_FALSE(answer);
  Message stored;
  EXPECT_FALSE(database_->storage()->Read(message.id(), &stored, false));
  service_.ReleaseHeld(Endpoint::kZeroPartial);
}

// Write goes through the database and not the application, so local edits must keep succeeding
// while the engine is torn down and after it is gone.
TEST_F(ApplicationTest, DestroyedWhileAWriterWrites) {
  application_->StartUpdating(false);
  std::atomic<bool> done{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    for (int i = 0; !done; ++i) {
      Message message;
      message.set_id(ID::TempId(proto::id::MESSAGE));
      message.set_thread_id("abcAAthrd01");
      message.set_root_id("abcAAthrd01");
      message.set_text(std::to_string(i));
      message.add_dirty(13);
      EXPECT_TRUE(Write(message));
      ++written;
    }
  });
  // Makes sure the writer is well under way before the application is destroyed.
  ASSERT_TRUE(PollUntil([&] { return written > 20; }));
  application_.reset();
  // Read after the reset, so the further writes happen without an engine: with 35 here, the wait
  // ends at 56.
  const int at_destruction = written;
  ASSERT_TRUE(PollUntil([&] { return written > at_destruction + 20; }));
  done = true;
  writer.join();
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

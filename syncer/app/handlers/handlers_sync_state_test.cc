/*
 * Calls the sync-state handlers by number through the fixture and checks what each one leaves
 * behind. A test seeds the store or scripts the server double api_, fills a protobuf request, and
 * uses Call for a typed answer or CallBytes for the raw response string. It then looks at the
 * answer and, where the handler has side effects, at stored records, the change set changes_,
 * broadcasts, the log or metric events. Rows of a table share one fixture, so rows that write use
 * ids of their own, and the download test also resets the shared state.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "api.pb.h"
#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "syncer/app/handlers/testing/handlers_fixture.h"
#include "syncer/app/runtime/object_loader.h"
#include "syncer/app/runtime/testing/metric_events.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/type.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

namespace ph = proto::handlers;

class SyncStateHandlersTest : public testing::HandlersFixture {
 protected:
  // A failed call is recorded as a test failure without stopping the test, so a false returned
  // here cannot pass for a genuine answer.
  bool IsSafeToOpen(const std::string& root_id) {
    ph::IsSafeToOpen::Request request;
    request.set_root_id(root_id);
    ph::IsSafeToOpen::Response response;
    EXPECT_TRUE(Call(ph::IS_SAFE_TO_OPEN, request, &response));
    return response.is_safe_to_open();
  }

  // The ids of the threads and documents copied into the change set.
  std::vector<std::string> ChangedIds() const {
    std::vector<std::string> ids;
    for (const Thread& thread : changes_.payload().threads()) {
      ids.push_back(thread.id());
    }
    for (const Document& document : changes_.payload().documents()) {
      ids.push_back(document.id());
    }
    return ids;
  }
};

TEST_F(SyncStateHandlersTest, IsSafeToOpen) {
  const std::string kMarked = ServerId('A', 1);        // thread, marked
  const std::string kGuest = ServerId('A', 2);         // guest, unmarked
  const std::string kDocThread = ServerId('A', 3);     // marked, no sections
  const std::string kDocThreadUnmarked = ServerId('A', 4);
  const std::string kAbsentMarked = ServerId('A', 5);  // marked, not stored
  const std::string kDocument = ServerId('B', 6);      // a document id
  const std::string kFolderMarked = ServerId('O', 7);

  Thread marked = MakeThread(kMarked, "t");
  Thread guest = MakeThread(kGuest, "g");
  guest.set_is_guest(true);
  // Both document threads name kDocument, for which nothing is seeded. The mark on kDocThread is
  // therefore not enough to make it safe, whereas kAbsentMarked, which has no stored thread to
  // name a document, is safe by its mark alone.
  Thread doc_thread = MakeThread(kDocThread, "d");
  doc_thread.set_document_id(kDocument);
  Thread doc_thread_unmarked = MakeThread(kDocThreadUnmarked, "d2");
  doc_thread_unmarked.set_document_id(kDocument);
  Seed({&marked, &guest, &doc_thread, &doc_thread_unmarked});
  // kGuest and kDocThreadUnmarked stay unmarked: the guest has to come out safe without a mark,
  // and the other pairs with kDocThread to show that the mark makes no difference while the
  // document has no section.
  for (const std::string& id :
       {kMarked, kDocThread, kAbsentMarked, kFolderMarked}) {
    ASSERT_TRUE(database_->MarkRootIdSafeToOpen(id));
  }

  struct Case {
    std::string root_id;
    bool safe;
  } cases[] = {
      {kMarked, true},
      {"temp:A" + std::string(20, 'x'), true},  // client-made: always
      {kGuest, true},
      {kDocThread, false},  // its document has no section here
      {kDocThreadUnmarked, false},
      {kAbsentMarked, true},
      {kDocument, false},  // not a thread, not marked
      {kFolderMarked, true},
      {ServerId('A', 99), false},
      {"", false},
      {"x", false},
  };
  testing::MetricEvents events(handlers()->metrics());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root_id);
    EXPECT_EQ(IsSafeToOpen(c.root_id), c.safe);
  }
  // The expected ids are collected in table order. Comparing whole vectors then demands one event
  // per call, five available and six not, in call order, and that includes the empty and malformed
  // ids.
  std::vector<std::string> available, unavailable;
  for (const Case& c : cases) {
    (c.safe ? available : unavailable).push_back(c.root_id);
  }
  EXPECT_EQ(events.Arguments("available_offline", "object_id"), available);
  EXPECT_EQ(events.Arguments("not_available_offline", "object_id"),
            unavailable);
}

// The handler works through the list in order and keeps the marks made before it meets an unusable
// id. In the third row A 3 is marked, the temp: id ends the call with false, and A 4 stays
// unmarked although it is a server id.
TEST_F(SyncStateHandlersTest, MarkRootIdsStopsAtTheFirstIdThatIsNotAServerId) {
  struct Case {
    std::vector<std::string> ids;
    bool result;
    // Runs parallel to ids. The entries for temp: and empty ids only keep the indexes aligned,
    // since the check loop skips them.
    std::vector<bool> marked;
  } cases[] = {
      {.ids = {}, .result = true, .marked = {}},
      {.ids = {ServerId('A', 1), ServerId('O', 2)},
       .result = true,
       .marked = {true, true}},
      {.ids = {ServerId('A', 3), "temp:Aabcdef", ServerId('A', 4)},
       .result = false,
       .marked = {true, false, false}},
      {.ids = {ServerId('A', 5), "", ServerId('A', 6)},
       .result = false,
       .marked = {true, false, false}},
  };
  for (const Case& c : cases) {
    ph::MarkRootIdsSafeToOpen::Request request;
    for (const std::string& id : c.ids) request.add_root_ids(id);
    std::string response;
    EXPECT_EQ(CallBytes(ph::MARK_ROOT_IDS_CHECKSUMMED,
                        request.SerializeAsString(), &response),
              c.result);
    EXPECT_EQ(response, "");
    for (size_t i = 0; i < c.ids.size(); ++i) {
      SCOPED_TRACE(c.ids[i]);
      if (c.ids[i].empty() || c.ids[i].rfind("temp:", 0) == 0) continue;
      EXPECT_EQ(database_->RootIdSafeToOpen(c.ids[i]), c.marked[i]);
    }
  }
  EXPECT_TRUE(log_->Contains(LogLevel::ERROR, "not a server id"));
}

TEST_F(SyncStateHandlersTest, DownloadObject) {
  struct Case {
    const char* name;
    bool with_error;
    // Three states, because an absent field and an explicit false differ in effect: in an answer
    // without an error, -1 lets the handler add the objects to the change set, while 0 adds
    // nothing, though the response reports false for both.
    int request_access;  // -1: absent
    bool answers_another_id;
    bool call_fails;
    bool result;
    // False for an answer that carries an error as well as for a failed call. The error row still
    // has result true, because the message itself is the answer.
    bool object_id_answered;
    std::string error_message;
    bool response_request_access;
  } cases[] = {
      {.name = "same id",
       .with_error = false,
       .request_access = -1,
       .answers_another_id = false,
       .call_fails = false,
       .result = true,
       .object_id_answered = true,
       .error_message = "",
       .response_request_access = false},
      {.name = "another id",
       .with_error = false,
       .request_access = -1,
       .answers_another_id = true,
       .call_fails = false,
       .result = true,
       .object_id_answered = true,
       .error_message = "",
       .response_request_access = false},
      {.name = "error merged then reported",
       .with_error = true,
       .request_access = -1,
       .answers_another_id = false,
       .call_fails = false,
       .result = true,
       .object_id_answered = false,
       .error_message = "no access",
       .response_request_access = false},
      {.name = "request access false",
       .with_error = false,
       .request_access = 0,
       .answers_another_id = false,
       .call_fails = false,
       .result = true,
       .object_id_answered = true,
       .error_message = "",
       .response_request_access = false},
      {.name = "request access true",
       .with_error = false,
       .request_access = 1,
       .answers_another_id = true,
       .call_fails = false,
       .result = true,
       .object_id_answered = true,
       .error_message = "",
       .response_request_access = true},
      {.name = "failure",
       .with_error = false,
       .request_access = -1,
       .answers_another_id = false,
       .call_fails = true,
       .result = false,
       .object_id_answered = false,
       .error_message = "",
       .response_request_access = false},
  };
  // Numbers the rows so that each has its own ids: the second row asks for A 2 and is answered
  // with A 102. A record merged by an earlier row then cannot satisfy the Load check of a later
  // one.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both hold state across rows. Without the resets the request count below would exceed one and
    // ChangedIds would return objects of earlier rows.
    api_.Reset();
    changes_ = Changes(Changes::Source::CLIENT, &clock_);
    const std::string asked_id = ServerId('A', ++n);
    const std::string answered_id =
        c.answers_another_id ? ServerId('A', 100 + n) : asked_id;
    Thread asked = MakeThread(asked_id, "asked");
    Thread answered = MakeThread(answered_id, "answered");
    proto::api::ObjectResponse answer;
    answer.set_id_type(proto::id::THREAD);
    answer.set_id(answered_id);
    auto* payloads = answer.mutable_syncer_response()->mutable_payloads();
    Type::AddCopyToPayload(payloads, answered);
    if (c.answers_another_id) Type::AddCopyToPayload(payloads, asked);
    if (c.with_error) answer.mutable_error()->set_message("no access");
    if (c.request_access >= 0) answer.set_request_access(c.request_access);
    if (c.call_fails) {
      api_.Fail("get-object", 500);
    } else {
      api_.Answer("get-object", answer);
    }

    ph::DownloadObject::Request request;
    request.set_object_id(asked_id);
    request.set_secret_path("s3cret");
    ph::DownloadObject::Response response;
    const size_t broadcasts = Broadcasts();
    EXPECT_EQ(Call(ph::DOWNLOAD_OBJECT, request, &response), c.result);
    EXPECT_EQ(response.object_id(), c.object_id_answered ? answered_id : "");
    EXPECT_EQ(response.error_message(), c.error_message);
    EXPECT_EQ(response.request_access(), c.response_request_access);
    // Merged whatever the answer says, before it is looked at.
    Thread stored;
    EXPECT_EQ(Load(answered_id, &stored), !c.call_fails);
    // The merge reaches the windows once, through the engine's delegate.
    std::vector<std::string> merged;
    // merged has to be listed in sorted order, because the ids taken from the broadcasts and the
    // change set are sorted before the comparison. For the fifth row that is A 5, then A 105.
    if (!c.call_fails) merged = {answered_id};
    if (c.answers_another_id) merged = {asked_id, answered_id};
    std::vector<std::string> broadcast = BroadcastIds(broadcasts);
    std::sort(broadcast.begin(), broadcast.end());
    EXPECT_EQ(broadcast, merged);
    // The call's own change set holds only what the handler adds: the
    // answered object, and the asked one when it differs, for an answer
    // that names them.
    const bool names_objects =
        !c.call_fails && !c.with_error && c.request_access < 0;
    // An explicit request_access, even false, keeps the change set empty while the merge and its
    // broadcast still happen, so the fourth row expects one broadcast id and no changed id.
    std::vector<std::string> ids = ChangedIds();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, names_objects ? merged : std::vector<std::string>{});

    const std::vector<proto::api::ObjectRequest> sent =
        api_.Requests<proto::api::ObjectRequest>("get-object");
    // Fatal on a mismatch, as sent[0] is read next. In the failure row the count also shows that
    // the handler does not ask again after an error.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id(), asked_id);
    EXPECT_EQ(sent[0].secret_path(), "s3cret");
    EXPECT_TRUE(sent[0].has_user_initiated());
    EXPECT_FALSE(sent[0].has_user_action_id());
  }
}

TEST_F(SyncStateHandlersTest, LoadLogMessagesNewestFirst) {
  for (int i = 0; i < 200; ++i) LOG(INFO) << "line " << i;
  struct Case {
    int count;
    // The number of messages expected back, not the limit asked for: a count of 0, -1 or 1000
    // gives all 200 lines, while 5 gives the newest five.
    size_t size;
  } cases[] = {{5, 5}, {0, 200}, {-1, 200}, {1000, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    ph::LoadLogMessages::Request request;
    request.set_count(c.count);
    ph::LoadLogMessages::Response response;
    ASSERT_TRUE(Call(ph::LOAD_LOG_MESSAGES, request, &response));
    // The checks below index into the list, so a wrong size must end the test here.
    ASSERT_EQ(static_cast<size_t>(response.messages_size()), c.size);
    EXPECT_EQ(response.messages(0).message(), "line 199");
    EXPECT_EQ(response.messages(1).message(), "line 198");
  }
}

TEST_F(SyncStateHandlersTest, DebugChecksumData) {
  const std::string kThread = ServerId('A', 1);
  Thread thread = MakeThread(kThread, "t");
  // 0x1234 is 4660 in decimal, the form in which the debug text shows the hash.
  thread.set_part_checksum(0x1234);
  Seed({&thread});
  for (const auto& [id, found] :
       std::vector<std::pair<std::string, bool>>{{kThread, true},
                                                 {ServerId('A', 2), false},
                                                 {"", false}}) {
    ph::DebugChecksumData::Request request;
    request.set_root_id(id);
    ph::DebugChecksumData::Response response;
    // An unknown id and an empty one still succeed; the miss is told in the debug text rather than
    // by a false result.
    ASSERT_TRUE(Call(ph::DEBUG_CHECKSUM_DATA, request, &response));
    if (found) {
      EXPECT_NE(response.debug_data().find("hash: 4660"), std::string::npos)
          << response.debug_data();
    } else {
      EXPECT_EQ(response.debug_data(), "<not found>");
    }
  }
}

TEST_F(SyncStateHandlersTest, DatabaseIsDirtyAroundALocalWrite) {
  auto dirty = [&] {
    ph::DatabaseIsDirty::Response response;
    EXPECT_TRUE(Call(ph::DATABASE_IS_DIRTY, ph::DatabaseIsDirty::Request(),
                     &response));
    return response.dirty();
  };
  EXPECT_FALSE(dirty());
  Thread thread = MakeThread("temp:A" + std::string(20, 'q'), "new");
  // dirty lists the numbers of fields waiting for upload, so one entry is enough to give the
  // thread an unsent change.
  thread.add_dirty(1);
  Changes changes(Changes::Source::CLIENT, &clock_);
  ASSERT_TRUE(database_->WriteLocalChange(thread, &changes));
  EXPECT_TRUE(dirty());
}

// A bad name is dropped without failing the call: the result is true and only the valid metric
// reaches the events.
TEST_F(SyncStateHandlersTest, RecordMetricsPassesValidNamesOn) {
  ph::RecordMetrics::Request request;
  request.add_metrics()->set_name("opened_thread");
  request.add_metrics()->set_name("bad name!");
  testing::MetricEvents events(handlers()->metrics());
  ASSERT_TRUE(Call(ph::RECORD_METRICS, request, nullptr));
  EXPECT_EQ(events.Named("opened_thread").size(), 1u);
  EXPECT_TRUE(events.Named("bad name!").empty());
}

TEST_F(SyncStateHandlersTest, LoadObjectAnswersFalseWhileTheLoaderIsStopped) {
  ph::LoadObject::Request request;
  request.set_id(ServerId('A', 1));
  request.set_end_condition(ph::LoadObject::COMPLETE);
  // A start followed by a stop leaves the loader stopped. The call then answers false before
  // anything is sent, which the empty exchange list shows.
  handlers()->Start();
  handlers()->Stop();
  EXPECT_FALSE(Call(ph::LOAD_OBJECT, request, nullptr));
  EXPECT_TRUE(api_.exchanges().empty());

  // Started again: the loader asks the servers; a failing server answers
  // false.
  api_.Fail("load-object", 500);
  handlers()->Start();
  EXPECT_FALSE(Call(ph::LOAD_OBJECT, request, nullptr));
  // Both halves of the test answer false; the recorded exchange is what tells a server failure
  // from a stopped loader.
  EXPECT_FALSE(api_.exchanges().empty());
  handlers()->Stop();
}

TEST_F(SyncStateHandlersTest, UpdateInboxOnAnEmptyStoreAsksForAZeroPartial) {
  proto::api::SyncerResponse answer;
  api_.Answer("zero-partial", answer);
  ph::UpdateInbox::Request request;
  request.set_user_initiated(true);
  // update_inbox is false so that the request looked for below is owed to the handler call and not
  // to the start.
  application_->StartUpdating(/*update_inbox=*/false);
  EXPECT_TRUE(Call(ph::UPDATE_INBOX, request, nullptr));
  application_->StopUpdating(/*keep_saving=*/false, /*background=*/false);
  bool asked = false;
  for (const auto& exchange : api_.exchanges()) {
    asked |= exchange.path_word == "zero-partial";
  }
  EXPECT_TRUE(asked);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

/*
 * Runs the upload loop against the fixture's database, fake service and clock. A test writes dirty
 * objects, sets how the service is to answer (failing, holding replies or omitting an object) and
 * lets passes run. The delay a pass schedules shows which way it ended: 60 s after an idle look,
 * or a step of the back-off table. The delegate's recorded calls, the metrics and the objects on
 * the service show what was reported and what was saved.
 */
#include "syncer/app/runtime/save_payloads_loop.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/app/runtime/testing/loop_pass.h"
#include "syncer/app/runtime/testing/runtime_fixture.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/testing/wait_until.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/storage.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeSyncService;
using testing::PollUntil;
using Endpoint = FakeSyncService::Endpoint;

class SavePayloadsLoopTest : public testing::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    // The loop is built but not started, so a test can prepare its edits and the service's
    // behaviour before the first pass.
    loop_ = std::make_unique<SavePayloadsLoop>(api_.get(), database_.get(),
                                               &delegate_, &metrics_, &clock_);
  }

  void TearDown() override {
    RuntimeFixture::TearDown();
    loop_.reset();
  }

  // Runs one pass now and waits until it scheduled the next one
  // `next_seconds` later.
  void RunPass(double next_seconds) {
    ASSERT_TRUE(testing::RunPasses(loop_.get(), clock_, next_seconds));
  }

  // `changes` is dropped after the write, so the delegate's `applied` list holds what the loop
  // itself reports and not these local edits.
  bool WriteLocal(const Object& object) {
    Changes changes(Changes::Source::CLIENT, &clock_);
    return database_->WriteLocalChange(object, &changes);
  }

  // A thread made offline with one section and one message.
  void MakeOfflineEdits() {
    // All three objects get temp ids, and the section and message point to the thread by its temp
    // id. The service therefore has to give out three ids, and the merge has to rewrite the
    // references.
    thread_.set_id(ID::TempId(proto::id::THREAD));
    thread_.set_title("made offline");
    thread_.add_dirty(6);
    section_.set_id(ID::TempId(proto::id::SECTION));
    section_.set_thread_id(thread_.id());
    // The report groups by root id; without it the section would not be listed under this thread.
    section_.set_root_id(thread_.id());
    section_.add_dirty(6);
    message_.set_id(ID::TempId(proto::id::MESSAGE));
    message_.set_thread_id(thread_.id());
    message_.set_root_id(thread_.id());
    message_.set_text("first words");
    message_.add_dirty(13);
    ASSERT_TRUE(WriteLocal(thread_));
    ASSERT_TRUE(WriteLocal(section_));
    ASSERT_TRUE(WriteLocal(message_));
  }

  // The status codes of the "save_payloads_error" events since the last
  // call.
  std::vector<std::string> TakeErrorStatuses() {
    proto::api::RecordMetricsRequest request;
    metrics_.Claim(&request);
    std::vector<std::string> statuses;
    for (const proto::metrics::Metric& metric : request.metrics()) {
      EXPECT_EQ(metric.name(), "save_payloads_error");
      EXPECT_EQ(metric.arguments_size(), 1);
      // The expectation above does not end the function, so this keeps arguments(0) from being
      // read when there are none.
      if (metric.arguments_size() != 1) continue;
      EXPECT_EQ(metric.arguments(0).name(), "status_code");
      statuses.push_back(metric.arguments(0).value());
    }
    return statuses;
  }

  // Declared before loop_, which holds a pointer to it, and so destroyed after it.
  Metrics metrics_{&clock_};
  std::unique_ptr<SavePayloadsLoop> loop_;
  Thread thread_;
  Section section_;
  Message message_;
};

std::vector<std::string> Ids(
    const google::protobuf::RepeatedPtrField<std::string>& ids) {
  return {ids.begin(), ids.end()};
}

// Follows the count of failures through seven failed passes, one success and one new failure.
TEST_F(SavePayloadsLoopTest, FailuresBackOffAndReportUntilASuccess) {
  MakeOfflineEdits();
  service_.FailNext(Endpoint::kSavePayloads, 7, 503);
  loop_->Start();
  // Reports begin at the third failure and add up, so row n expects n - 2 of them from there on.
  // Rows 6 and 7 both wait 60 s, as the last step repeats.
  const struct {
    int failure;
    double next_seconds;
    size_t reports;
  } kFailures[] = {{1, 2, 0},  {2, 4, 0},  {3, 8, 1}, {4, 16, 2},
                   {5, 32, 3}, {6, 60, 4}, {7, 60, 5}};
  for (const auto& row : kFailures) {
    SCOPED_TRACE("failure " + std::to_string(row.failure));
    RunPass(row.next_seconds);
    EXPECT_THAT(TakeErrorStatuses(), ElementsAre("503"));
    // Each failure has to return the claimed objects to dirty, or the next pass would find nothing
    // to send.
    EXPECT_TRUE(database_->NeedsSavePayloads());
    const auto calls = delegate_.calls();
    ASSERT_EQ(calls.unsaved.size(), row.reports);
    if (row.reports == 0) continue;
    const UnsavedChanges& report = calls.unsaved.back();
    EXPECT_EQ(report.most_recent_response_status_code(), 503);
    ASSERT_EQ(report.unsaved_changes_size(), 1);
    EXPECT_EQ(report.unsaved_changes(0).thread_id(), thread_.id());
    EXPECT_THAT(Ids(report.unsaved_changes(0).section_ids()),
                ElementsAre(section_.id()));
    EXPECT_THAT(Ids(report.unsaved_changes(0).message_ids()),
                ElementsAre(message_.id()));
  }
  EXPECT_THAT(service_.ObjectIds(), IsEmpty());

  // The store's requests to save sooner wait out the back-off.
  const int64_t backed_off = loop_->ScheduledTimeForTesting();
  // Asks for a pass right now; without the hold the scheduled time would move forward.
  loop_->Schedule(0);
  EXPECT_EQ(loop_->ScheduledTimeForTesting(), backed_off);

  // A success clears the report and runs again at once, finding nothing.
  RunPass(SavePayloadsLoop::kIdleSeconds);
  EXPECT_THAT(TakeErrorStatuses(), IsEmpty());
  // Seven failed calls and one that succeeded. The idle pass after the success claims nothing and
  // so sends nothing.
  EXPECT_EQ(service_.CallCount(Endpoint::kSavePayloads), 8);
  EXPECT_FALSE(database_->NeedsSavePayloads());
  const auto calls = delegate_.calls();
  // Five reports from failures 3 to 7, then the empty one that clears them; an empty message has a
  // size of zero bytes.
  ASSERT_EQ(calls.unsaved.size(), 6u);
  EXPECT_EQ(calls.unsaved.back().ByteSizeLong(), 0u);
  // One "true" for all eight sending passes: the flag stays on during the back-off and goes off in
  // the idle pass.
  EXPECT_THAT(calls.saving, ElementsAre(true, false));
  // Saved once, under one server id each.
  const std::string thread_id = service_.ServerIdForTempId(thread_.id());
  const std::string message_id = service_.ServerIdForTempId(message_.id());
  // The thread, the section and the message, with no duplicates although they were sent eight
  // times.
  EXPECT_EQ(service_.ObjectIds().size(), 3u);
  Message stored;
  // The merge moved the message to its server id, and its thread_id was rewritten from the temp id
  // to the server id as well.
  EXPECT_TRUE(database_->storage()->Read(message_id, &stored, false));
  EXPECT_EQ(stored.thread_id(), thread_id);

  // The count starts over: the next failure backs off by the first step.
  Message edit = stored;
  edit.set_text("second words");
  edit.add_dirty(13);
  ASSERT_TRUE(WriteLocal(edit));
  service_.FailNext(Endpoint::kSavePayloads, 1, 500);
  // If the success had not reset the count, this would be the eighth failure and the delay 60 s.
  RunPass(2);
  EXPECT_THAT(TakeErrorStatuses(), ElementsAre("500"));
}

// Calls GetUnsavedChanges directly on a request made by hand; the loop is not started.
TEST_F(SavePayloadsLoopTest, UnsavedChangesListLiveThreadsInOrder) {
  const std::string kLive = "abcAAthrd02";
  const std::string kEarlier = "abcAAthrd01";
  const std::string kDeleted = "abcAAthrd03";
  const std::string kAbsent = "abcAAthrd04";
  // Stores three of the four threads, one of them deleted. kAbsent is named in the request below
  // but has no stored thread.
  for (const std::string& id : {kLive, kEarlier, kDeleted}) {
    Thread thread;
    thread.set_id(id);
    thread.set_title("t");
    thread.set_deleted(id == kDeleted);
    thread.add_dirty(6);
    ASSERT_TRUE(WriteLocal(thread));
  }
  const std::string kTempMessage = ID::TempId(proto::id::MESSAGE);
  // Each row is one case of what is listed or left out. The server message, the section-style temp
  // id among the messages and the short "temp:D" must appear in neither list of the live thread.
  const struct {
    const char* name;
    std::string id;
    std::string root;
    bool section;  // false: a message
  } kObjects[] = {
      {"server section", "abcACsect02", kLive, true},
      {"temp section", "temp:C:abcdefgh", kLive, true},
      {"server section sorted first", "abcACsect01", kLive, true},
      {"server message", "abcADmesg01", kLive, false},
      {"temp message", kTempMessage, kLive, false},
      {"new-section id in the messages", "temp:C:zzzzzzzz", kLive, false},
      {"short temp id", "temp:D", kLive, false},
      {"earlier thread", "abcACsect09", kEarlier, true},
      {"deleted thread", "abcACsect03", kDeleted, true},
      {"absent thread", "abcACsect04", kAbsent, true},
  };
  proto::api::SavePayloadsRequest request;
  for (const auto& object : kObjects) {
    if (object.section) {
      Section* section = request.mutable_payloads()->add_sections();
      section->set_id(object.id);
      section->set_thread_id(object.root);
      section->set_root_id(object.root);
    } else {
      Message* message = request.mutable_payloads()->add_messages();
      message->set_id(object.id);
      message->set_thread_id(object.root);
      message->set_root_id(object.root);
    }
  }
  Payload::DocumentCellSections* cells =
      request.mutable_payloads()->add_document_cell_sections();
  cells->set_thread_id(kLive);
  // Added with the higher row first, so the expected order below shows that the ids are sorted and
  // not kept as they came.
  cells->add_cell_sections()->set_id("s:row2;col1");
  cells->add_cell_sections()->set_id("s:row1;col1");
  Payload::DocumentCellSections* dead =
      request.mutable_payloads()->add_document_cell_sections();
  // Uses a cell id that the live thread has too; cells are grouped by thread, so this one goes
  // away with its absent thread.
  dead->set_thread_id(kAbsent);
  dead->add_cell_sections()->set_id("s:row1;col1");

  UnsavedChanges unsaved;
  loop_->GetUnsavedChanges(request, &unsaved);
  // Four threads have edits, but the deleted and the absent one are dropped. "abcAAthrd01" comes
  // before "abcAAthrd02" although its section was added later.
  ASSERT_EQ(unsaved.unsaved_changes_size(), 2);
  const auto& earlier = unsaved.unsaved_changes(0);
  EXPECT_EQ(earlier.thread_id(), kEarlier);
  EXPECT_THAT(Ids(earlier.section_ids()), ElementsAre("abcACsect09"));
  EXPECT_THAT(Ids(earlier.message_ids()), IsEmpty());
  const auto& live = unsaved.unsaved_changes(1);
  EXPECT_EQ(live.thread_id(), kLive);
  // Plain string order: the two server ids first, then the temp id, because "a" sorts before "t".
  EXPECT_THAT(Ids(live.section_ids()),
              ElementsAre("abcACsect01", "abcACsect02", "temp:C:abcdefgh"));
  EXPECT_THAT(Ids(live.message_ids()), ElementsAre(kTempMessage));
  EXPECT_THAT(Ids(live.cell_section_ids()),
              ElementsAre("s:row1;col1", "s:row2;col1"));
}

// Covers the flag over an idle pass, a failure, a stop during the back-off and a second run.
TEST_F(SavePayloadsLoopTest, SavingFlagTurnsOnOnceAndAlwaysEnds) {
  loop_->Start();
  // Nothing dirty: nothing to tell.
  RunPass(SavePayloadsLoop::kIdleSeconds);
  EXPECT_THAT(delegate_.calls().saving, IsEmpty());

  // A failure keeps it on; a stop in back-off ends it.
  MakeOfflineEdits();
  service_.FailNext(Endpoint::kSavePayloads, 1, 503);
  RunPass(2);
  EXPECT_THAT(delegate_.calls().saving, ElementsAre(true));
  // No request is under way, so no pass is left that could turn the flag off; EndSavingState has
  // to. The second call finds it off already and tells the delegate nothing.
  loop_->Stop();
  loop_->EndSavingState();
  loop_->EndSavingState();
  EXPECT_THAT(delegate_.calls().saving, ElementsAre(true, false));

  // A later pass with work turns it on again, and off when all is saved.
  loop_->Start();
  // The one planned failure is used up, so this run saves the edits, then looks again and idles.
  // That adds one "true" and one "false".
  RunPass(SavePayloadsLoop::kIdleSeconds);
  EXPECT_THAT(delegate_.calls().saving, ElementsAre(true, false, true, false));
  EXPECT_FALSE(database_->NeedsSavePayloads());
}

// Checks that a success which comes in after the stop is treated like a failed request.
TEST_F(SavePayloadsLoopTest, StopDuringARequestMergesNothing) {
  MakeOfflineEdits();
  service_.HoldReplies(Endpoint::kSavePayloads, true);
  loop_->Start();
  // RunPass would not do here: it waits for the next pass to be scheduled, which cannot happen
  // while the reply is held.
  ASSERT_TRUE(loop_->ExecuteNow());
  ASSERT_TRUE(service_.WaitForHeld(Endpoint::kSavePayloads, 1));
  // Stop needs a thread of its own because it waits for the pass, which in turn waits for the held
  // reply. The reply may be released only once Stopping is true, or the loop could merge it first.
  std::thread stopper([this] { loop_->Stop(); });
  ASSERT_TRUE(PollUntil([this] { return loop_->Stopping(); }));
  // The answer arrives, and is a success, after the stop was asked for.
  EXPECT_EQ(service_.ReleaseHeld(Endpoint::kSavePayloads), 1);
  stopper.join();

  EXPECT_TRUE(database_->NeedsSavePayloads());
  Message local;
  ASSERT_TRUE(database_->storage()->Read(message_.id(), &local, false));
  // The message still has its temp id and is dirty with nothing pending, so the claim was undone
  // in full.
  EXPECT_GT(local.dirty_size(), 0);
  EXPECT_EQ(local.pending_size(), 0);
  // The "false" comes from the pass itself, which ends the saving state when it sees the stop; the
  // EndSavingState call below therefore adds nothing.
  EXPECT_THAT(delegate_.calls().saving, ElementsAre(true, false));
  EXPECT_THAT(delegate_.calls().applied, IsEmpty());
  loop_->EndSavingState();
  EXPECT_THAT(delegate_.calls().saving, ElementsAre(true, false));

  // The next run sends the edits again; the service knows them already.
  service_.HoldReplies(Endpoint::kSavePayloads, false);
  loop_->Start();
  RunPass(SavePayloadsLoop::kIdleSeconds);
  EXPECT_FALSE(database_->NeedsSavePayloads());
  // The edits went out twice under the same temp ids, and the service still holds three objects.
  EXPECT_EQ(service_.ObjectIds().size(), 3u);
}

// An edit written while its message is being uploaded must survive the merge and go out
// afterwards.
TEST_F(SavePayloadsLoopTest, EditDuringAHeldUploadGoesWithTheNextPass) {
  MakeOfflineEdits();
  service_.HoldReplies(Endpoint::kSavePayloads, true);
  loop_->Start();
  ASSERT_TRUE(loop_->ExecuteNow());
  ASSERT_TRUE(service_.WaitForHeld(Endpoint::kSavePayloads, 1));
  Message edit;
  // Read by temp id, since the answer that brings the server id is still held.
  ASSERT_TRUE(database_->storage()->Read(message_.id(), &edit, false));
  edit.set_text("second words");
  edit.add_dirty(13);
  ASSERT_TRUE(WriteLocal(edit));
  // Holding is turned off before the release, so that the reply to the second pass is not held as
  // well.
  service_.HoldReplies(Endpoint::kSavePayloads, false);
  EXPECT_EQ(service_.ReleaseHeld(Endpoint::kSavePayloads), 1);

  // The merge is followed at once by a pass carrying the edit.
  ASSERT_TRUE(service_.WaitForCalls(Endpoint::kSavePayloads, 2));
  // The loop runs on its own here, so the test waits for the idle look: 60 s after the fixture's
  // time, in microseconds. By then the second upload has been merged.
  ASSERT_TRUE(PollUntil([this] {
    return loop_->ScheduledTimeForTesting() ==
           clock_.NowMicros() + SavePayloadsLoop::kIdleSeconds * 1e6;
  }));
  const auto requests = service_.Requests<proto::api::SavePayloadsRequest>(
      Endpoint::kSavePayloads);
  ASSERT_EQ(requests.size(), 2u);
  const std::string message_id = service_.ServerIdForTempId(message_.id());
  // The second request holds one message and names it by its server id: the merge replaced the
  // temp id but kept the new text dirty.
  ASSERT_EQ(requests[1].payloads().messages_size(), 1);
  EXPECT_EQ(requests[1].payloads().messages(0).id(), message_id);
  Message server;
  ASSERT_TRUE(service_.Get(message_id, &server));
  EXPECT_EQ(server.text(), "second words");
  EXPECT_FALSE(database_->NeedsSavePayloads());
}

// The service answers with success but leaves the message out, which must slow the loop down like
// a failure.
TEST_F(SavePayloadsLoopTest, OmittingServerIsAskedOnTheBackOffSchedule) {
  MakeOfflineEdits();
  service_.Omit(Endpoint::kSavePayloads, message_.id());
  loop_->Start();
  // The same steps as for failed requests, with the first report at the third pass in a row.
  const struct {
    double next_seconds;
    size_t reports;
  } kPasses[] = {{2, 0}, {4, 0}, {8, 1}, {16, 2}};
  for (const auto& pass : kPasses) {
    SCOPED_TRACE("next in " + std::to_string(pass.next_seconds));
    RunPass(pass.next_seconds);
    // The message that was left out is dirty again and keeps the store in need of a save.
    EXPECT_TRUE(database_->NeedsSavePayloads());
    const auto calls = delegate_.calls();
    ASSERT_EQ(calls.unsaved.size(), pass.reports);
    if (pass.reports == 0) continue;
    // Only the object left out is reported, under the thread's server id.
    const UnsavedChanges& report = calls.unsaved.back();
    EXPECT_EQ(report.most_recent_response_status_code(), 200);
    ASSERT_EQ(report.unsaved_changes_size(), 1);
    EXPECT_EQ(report.unsaved_changes(0).thread_id(),
              service_.ServerIdForTempId(thread_.id()));
    EXPECT_THAT(Ids(report.unsaved_changes(0).message_ids()),
                ElementsAre(message_.id()));
    // The section was in the first answer, so it is not part of what later passes claim or report.
    EXPECT_THAT(Ids(report.unsaved_changes(0).section_ids()), IsEmpty());
  }
  // One call for each of the four passes: an incomplete answer does not lead to an immediate
  // second try.
  EXPECT_EQ(service_.CallCount(Endpoint::kSavePayloads), 4);
  // The answered objects were merged on the first pass.
  EXPECT_NE(service_.ServerIdForTempId(section_.id()), "");
  Section section;
  // The section can be read under its server id, so an answer is merged even when it is
  // incomplete.
  EXPECT_TRUE(database_->storage()->Read(
      service_.ServerIdForTempId(section_.id()), &section, false));
  // The metric belongs to failed requests; an answer with omissions is logged and reported to the
  // delegate but not recorded as an error event.
  EXPECT_THAT(TakeErrorStatuses(), IsEmpty());
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

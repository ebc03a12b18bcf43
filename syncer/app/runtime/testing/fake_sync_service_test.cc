/*
 * Drives a fake sync server through a client API object and a client database, and checks what the
 * server stores, answers and counts. Objects get in from two sides: put straight into the service,
 * or written to the database with dirty field numbers and uploaded. Answers come back either
 * through single API calls or through upload and checksum passes that merge them into the
 * database. Switches on the service (failures, held or silent replies, omissions, paging, pace)
 * are set per endpoint and change later answers, so the order of calls within a test matters.
 * Tests that block a request run it on a second thread and wait for the service to see it before
 * going on. The last test checks the recording delegate alone, under concurrent calls.
 */
#include "syncer/app/api/testing/fake_sync_service.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "id.pb.h"
#include "metrics.pb.h"
#include "syncer.pb.h"
#include "syncer/app/api/testing/recording_delegate.h"
#include "syncer/app/runtime/testing/runtime_fixture.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/type.h"

namespace syncer::testing {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;
using Endpoint = FakeSyncService::Endpoint;
using Pace = FakeSyncService::Pace;

// Keeps the order of enumeration and does not remove duplicates, so a size check on the result
// counts objects, not distinct ids.
std::vector<std::string> Ids(const Payload& payload) {
  std::vector<std::string> ids;
  Type::Enumerate(payload,
                  [&ids](const std::string& id, const Type&, const Object&) {
                    ids.push_back(id);
                    return true;
                  });
  return ids;
}

// Copies the ids out, so the list outlives the response it came from; ChecksumPass returns one
// taken from a local response.
std::vector<std::string> List(
    const google::protobuf::RepeatedPtrField<std::string>& ids) {
  return std::vector<std::string>(ids.begin(), ids.end());
}

// The Put helpers change the server's model directly, while WriteLocal, Upload, Apply and
// ChecksumPass work on the client's database. The service, API, database, clock and delegate they
// share are inherited from RuntimeFixture.
class FakeSyncServiceTest : public RuntimeFixture {
 protected:
  // A server thread with `messages` messages; returns the thread id.
  std::string PutThread(int messages,
                        std::vector<std::string>* message_ids = nullptr) {
    // The thread counts as an object too: PutThread(3) adds four objects to the service. Ids are
    // appended to message_ids without clearing it, in the order the messages were made.
    Thread thread;
    thread.set_id(service_.NewId(proto::id::THREAD));
    thread.set_title("thread");
    service_.Put(thread);
    for (int i = 0; i < messages; ++i) {
      const std::string id = PutMessage(thread.id(), "hello");
      if (message_ids != nullptr) message_ids->push_back(id);
    }
    return thread.id();
  }

  // With an empty id a new message is made under a fresh id. Passing the id of a stored message
  // changes that message instead, which is how the tests make a server-side edit without raising
  // the object count.
  std::string PutMessage(const std::string& thread_id, const std::string& text,
                         const std::string& id = "") {
    Message message;
    message.set_id(id.empty() ? service_.NewId(proto::id::MESSAGE, thread_id)
                              : id);
    message.set_thread_id(thread_id);
    message.set_root_id(thread_id);
    message.set_text(text);
    service_.Put(message);
    return message.id();
  }

  // The caller fills in the dirty field numbers first: on an upload of a known object the server
  // takes over the dirty fields and leaves the others as they were.
  bool WriteLocal(const Object& object) {
    Changes changes(Changes::Source::CLIENT, &clock_);
    return database_->WriteLocalChange(object, &changes);
  }

  // One save pass of the database: claim, upload, then merge the answer or
  // put the claim back. False when nothing was claimed or the upload failed.
  bool Upload(proto::api::SyncerResponse* answer = nullptr) {
    proto::api::SavePayloadsRequest request;
    Changes claim(Changes::Source::CLIENT, &clock_);
    // Nothing to claim and a failed call both give false. A test that must tell them apart also
    // checks the service's call count, since this early return sends no request.
    if (!database_->GetSavePayloadsRequest(&request, &claim)) return false;
    proto::api::SyncerResponse response;
    int status = 0;
    if (!api_->SavePayloads(request, &response, &status)) {
      // Without putting the claim back, the objects would stay claimed and a later Upload could
      // not send them again; the temp id test relies on such retries.
      EXPECT_TRUE(database_->SavePayloadsFailed());
      return false;
    }
    Changes changes(Changes::Source::SYNC, &clock_);
    // The merge gets the request beside the response, so the answer can be matched with what was
    // claimed. The answer parameter is written only after this, so on failure it keeps its old
    // content.
    EXPECT_TRUE(database_->SavePayloads(request, response, &changes));
    if (answer != nullptr) *answer = response;
    return true;
  }

  // Returns nothing because a fatal gtest assertion needs a void function. A failure here ends
  // only Apply, and the calling helper carries on.
  void Apply(const proto::api::SyncerResponse& response) {
    Changes changes(Changes::Source::SYNC, &clock_);
    ASSERT_TRUE(
        database_->UpdateFromNetwork(response, &changes, Source::CHECKSUM));
  }

  // A checksum pass of the database against the service; returns the roots
  // the filter step named.
  std::vector<std::string> ChecksumPass() {
    // Runs in two steps: the filter request finds the roots that differ, and a follow-up fetches
    // them. With no roots named the second request is not sent, so a pass over a database in step
    // with the server costs one call.
    proto::api::ChecksumRequest filter;
    EXPECT_TRUE(database_->GetChecksumFilterRequest(&filter));
    proto::api::SyncerResponse filtered;
    EXPECT_TRUE(api_->ChecksumFilter(filter, &filtered));
    // Merged before the follow-up is built, so that GetChecksumRequest works from the database as
    // the filter answer left it.
    Apply(filtered);
    if (filtered.root_ids_to_sync_size() > 0) {
      proto::api::ChecksumRequest follow_up;
      database_->GetChecksumRequest(&follow_up, filtered, {});
      proto::api::SyncerResponse synced;
      EXPECT_TRUE(api_->Checksum(follow_up, &synced));
      Apply(synced);
    }
    return List(filtered.root_ids_to_sync());
  }

  // A missing id is reported as a test failure together with the id, but a message is still
  // returned, so the calling test runs on.
  Message ServerMessage(const std::string& id) {
    Message message;
    EXPECT_TRUE(service_.Get(id, &message)) << id;
    return message;
  }
};

// Both paged families: an absent cursor goes to the zero endpoint, as the
// runtime sends it, and repeats of one request walk the pages.
TEST_F(FakeSyncServiceTest, PagesContinueWhereTheLastAnswerToACursorStopped) {
  // Lets one test body serve both families. The call member picks the zero endpoint for a cursor
  // of 0 or less and the cursor endpoint otherwise; the cursor member reads the field of the
  // answer that the next request would send back.
  struct Family {
    const char* name;
    Endpoint zero;
    Endpoint with_cursor;
    std::function<bool(int64_t cursor, proto::api::SyncerResponse*)> call;
    std::function<int64_t(const Payload&)> cursor;
  };
  const Family families[] = {
      {"partial", Endpoint::kZeroPartial, Endpoint::kPartial,
       [this](int64_t cursor, proto::api::SyncerResponse* response) {
         proto::api::PartialRequest request;
         if (cursor <= 0) return api_->ZeroPartial(request, response);
         request.set_min_updated_usec(cursor);
         return api_->Partial(request, response);
       },
       [](const Payload& p) { return p.min_updated_usec(); }},
      {"update", Endpoint::kZeroUpdate, Endpoint::kUpdate,
       [this](int64_t cursor, proto::api::SyncerResponse* response) {
         proto::api::UpdateRequest request;
         if (cursor <= 0) return api_->ZeroUpdate(request, response);
         request.set_checkpoint_usec(cursor);
         return api_->Update(request, response);
       },
       [](const Payload& p) { return p.update_checkpoint_usec(); }},
  };
  // Two threads with three messages each make 8 objects, which pages of 3 split into 3, 3 and 2.
  service_.SetPageSize(3);
  std::vector<std::string> messages;
  PutThread(3);
  const std::string second = PutThread(3, &messages);  // 8 objects in all
  for (const Family& family : families) {
    SCOPED_TRACE(family.name);
    std::vector<std::string> seen;
    std::vector<size_t> sizes;
    std::vector<bool> more;
    int64_t cursor = 0;
    proto::api::SyncerResponse response;
    // The size limit ends the loop after 10 pages if the service keeps reporting more data, so a
    // paging error shows up as a failed expectation and not as a hang.
    do {
      // Sends 0 each time, not the cursor just received: the service itself remembers how far its
      // answers to this request have got. The local cursor is kept for the checks and for the
      // calls after the loop.
      ASSERT_TRUE(family.call(0, &response));
      const std::vector<std::string> ids = Ids(response.payloads());
      seen.insert(seen.end(), ids.begin(), ids.end());
      sizes.push_back(ids.size());
      more.push_back(response.more_data());
      // Every page moves the cursor forward.
      EXPECT_GT(family.cursor(response.payloads()), cursor);
      cursor = family.cursor(response.payloads());
    } while (response.more_data() && sizes.size() < 10);
    // Holds for the second family as well, because the edit made further down reuses an existing
    // message id and the model stays at 8 objects.
    EXPECT_THAT(sizes, ElementsAre(3, 3, 2));
    EXPECT_THAT(more, ElementsAre(true, true, false));
    EXPECT_THAT(seen, UnorderedElementsAreArray(service_.ObjectIds()));
    // The last page brings the cursor up to the service's current time, so a request from it has
    // nothing old left to return.
    EXPECT_EQ(cursor, service_.now_usec());
    // Three pages took three calls, all on the zero endpoint. The second family has its own
    // endpoint and so starts its count at zero.
    EXPECT_EQ(service_.CallCount(family.zero), 3);

    // From the final cursor only what changed since comes back.
    const std::string edited = PutMessage(second, "edited", messages[0]);
    ASSERT_TRUE(family.call(cursor, &response));
    EXPECT_THAT(Ids(response.payloads()), ElementsAre(edited));
    EXPECT_FALSE(response.more_data());
    // Steps past the edit as well, so the calls below ask from a point after which nothing has
    // changed.
    cursor = family.cursor(response.payloads());

    // Endless: past the end, empty pages that still say more.
    service_.SetEndlessMoreData(family.with_cursor, true);
    // Asks twice from the same cursor to show that the empty answers go on claiming more data. The
    // switch stays on for this endpoint, which the other family does not use.
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(family.call(cursor, &response));
      EXPECT_THAT(Ids(response.payloads()), IsEmpty());
      EXPECT_TRUE(response.more_data());
    }
  }
}

// Offline creations through the store: a failed upload changes nothing on
// the server, an upload whose answer never arrives still made the objects,
// and sending them again reaches the same objects under the same ids.
TEST_F(FakeSyncServiceTest, TempIdsMapToOneServerIdForGood) {
  Thread thread;
  thread.set_id(ID::TempId(proto::id::THREAD));
  thread.set_title("made offline");
  thread.add_dirty(6);
  Message message;
  message.set_id(ID::TempId(proto::id::MESSAGE));
  // The message names its thread by temp id in both fields, so the server has to rewrite these
  // references as well as the message's own id.
  message.set_thread_id(thread.id());
  message.set_root_id(thread.id());
  message.set_text("first words");
  message.add_dirty(13);
  ASSERT_TRUE(WriteLocal(thread));
  ASSERT_TRUE(WriteLocal(message));

  // Only one call fails with 503. Upload then puts the claim back, which leaves both objects ready
  // for the next attempt.
  service_.FailNext(Endpoint::kSavePayloads, 1, 503);
  EXPECT_FALSE(Upload());
  EXPECT_THAT(service_.ObjectIds(), IsEmpty());

  // The answer is held and the client gives up waiting.
  service_.HoldReplies(Endpoint::kSavePayloads, true);
  std::future<bool> gave_up =
      std::async(std::launch::async, [this] { return Upload(); });
  // Waiting until the reply is held proves that the request arrived. Stopping the client earlier
  // could cancel the upload before the server had made the objects.
  ASSERT_TRUE(service_.WaitForHeld(Endpoint::kSavePayloads, 1));
  // Makes the blocked upload fail. It has to come before get(), which would otherwise wait for a
  // reply that is still being held.
  api_->StopAcceptingRequests();
  EXPECT_FALSE(gave_up.get());
  // The held reply still counts as one although its client has given up. Releasing it and
  // switching holding off clears the way for the next upload, which also needs the API to accept
  // requests again.
  EXPECT_EQ(service_.ReleaseHeld(Endpoint::kSavePayloads), 1);
  api_->ResumeAcceptingRequests();
  service_.HoldReplies(Endpoint::kSavePayloads, false);
  const std::string thread_id = service_.ServerIdForTempId(thread.id());
  const std::string message_id = service_.ServerIdForTempId(message.id());
  // A temp id the service has not mapped gives an empty string, so the length check also shows
  // that both objects were made from the upload whose answer was lost.
  ASSERT_EQ(thread_id.size(), 11u);
  ASSERT_EQ(message_id.size(), 11u);
  EXPECT_EQ(ID::Type(thread_id), proto::id::THREAD);
  EXPECT_EQ(ID::Type(message_id), proto::id::MESSAGE);
  // A message id begins with the same three characters as the id of the thread it belongs to.
  EXPECT_EQ(message_id.substr(0, 3), thread_id.substr(0, 3));
  EXPECT_THAT(service_.ObjectIds(),
              UnorderedElementsAreArray({thread_id, message_id}));

  proto::api::SyncerResponse answer;
  // The client never learned the server ids, so this upload carries the temp ids again. The server
  // must recognise them and answer with the existing objects instead of making two more.
  ASSERT_TRUE(Upload(&answer));
  EXPECT_THAT(service_.ObjectIds(),
              UnorderedElementsAreArray({thread_id, message_id}));
  ASSERT_EQ(answer.payloads().messages_size(), 1);
  const Message& answered = answer.payloads().messages(0);
  EXPECT_EQ(answered.id(), message_id);
  EXPECT_EQ(answered.temp_id(), message.id());
  EXPECT_EQ(answered.thread_id(), thread_id);
  EXPECT_EQ(answered.root_id(), thread_id);
  // The upload refused with 503 left no trace in the sequence: the held call made it 1 and this
  // one 2.
  EXPECT_EQ(answered.sequence(), 2);  // stored twice, one object
  EXPECT_NE(answered.part_checksum(), 0u);
  EXPECT_THAT(answered.dirty(), IsEmpty());
  ASSERT_EQ(answer.payloads().threads_size(), 1);
  EXPECT_EQ(answer.payloads().threads(0).temp_id(), thread.id());

  // The store took the server ids; nothing is left to upload.
  Message stored;
  // The lookup still works with the temp id after the merge, but the object found carries the
  // server id, and its reference to the thread has been rewritten too.
  ASSERT_TRUE(database_->LoadObject(message.id(), &stored, true));
  EXPECT_EQ(stored.id(), message_id);
  EXPECT_EQ(stored.thread_id(), thread_id);
  EXPECT_FALSE(Upload());
  // The three calls are the 503, the held one and the successful one. The count shows that the
  // last Upload returned false because it had nothing to claim, not because a call failed.
  EXPECT_EQ(service_.CallCount(Endpoint::kSavePayloads), 3);

  // A later edit of the known object changes only its dirty field.
  stored.set_text("second words");
  stored.set_thread_id("ignored: not dirty");
  // Leaves 13 as the only dirty entry. The changed thread id is not listed, so the server must
  // keep its own value and take over just the text.
  stored.clear_dirty();
  stored.add_dirty(13);
  ASSERT_TRUE(WriteLocal(stored));
  ASSERT_TRUE(Upload());
  const Message server = ServerMessage(message_id);
  EXPECT_EQ(server.text(), "second words");
  EXPECT_EQ(server.thread_id(), thread_id);
  // One more than the 2 seen in the previous answer, so the edit was stored once.
  EXPECT_EQ(server.sequence(), 3);
  const auto uploads = service_.Requests<proto::api::SavePayloadsRequest>(
      Endpoint::kSavePayloads);
  // The recorded requests include the one that was refused with 503, so the edit is the fourth, at
  // index 3. It addresses the message by server id, no longer by temp id.
  ASSERT_EQ(uploads.size(), 4u);
  EXPECT_EQ(uploads[3].payloads().messages(0).id(), message_id);
}

// A cell of a section made offline: the cell id's section part follows the
// section's server id, and the cell travels with its thread.
TEST_F(FakeSyncServiceTest, CellSectionsFollowTheirSection) {
  // The thread is already on the server, so the section and the cell are the only new objects in
  // the request.
  const std::string thread_id = PutThread(0);
  const std::string section_temp = ID::TempId(proto::id::SECTION);
  proto::api::SavePayloadsRequest request;
  Section* section = request.mutable_payloads()->add_sections();
  section->set_id(section_temp);
  section->set_thread_id(thread_id);
  section->set_root_id(thread_id);
  Payload::DocumentCellSections* cells =
      request.mutable_payloads()->add_document_cell_sections();
  cells->set_thread_id(thread_id);
  cells->set_document_id("doc");
  Section* cell = cells->add_cell_sections();
  // The section's temp id sits inside the cell id. The server drops the leading "temp:" and swaps
  // the middle part, so "temp:s:<section temp id>;col" becomes "s:<section server id>;col".
  cell->set_id("temp:s:" + section_temp + ";col");
  // The first parent is no temp id and must come back unchanged; the second must become the
  // section's server id. The order of the two is kept.
  cell->mutable_parents()->add_ids("row");
  cell->mutable_parents()->add_ids(section_temp);
  proto::api::SyncerResponse response;
  int status = 0;
  ASSERT_TRUE(api_->SavePayloads(request, &response, &status));
  const std::string section_id = service_.ServerIdForTempId(section_temp);
  EXPECT_EQ(section_id.substr(0, 3), thread_id.substr(0, 3));
  ASSERT_EQ(response.payloads().document_cell_sections_size(), 1);
  const Section& answered =
      response.payloads().document_cell_sections(0).cell_sections(0);
  EXPECT_EQ(answered.id(), "s:" + section_id + ";col");
  EXPECT_EQ(answered.temp_id(), cell->id());
  EXPECT_THAT(answered.parents().ids(), ElementsAre("row", section_id));

  // Reads the cell back through another endpoint, which shows that it was stored and not merely
  // echoed in the upload's answer. It is again wrapped in an entry that names its thread.
  proto::api::SyncerResponse partial;
  ASSERT_TRUE(api_->ZeroPartial(proto::api::PartialRequest(), &partial));
  ASSERT_EQ(partial.payloads().document_cell_sections_size(), 1);
  EXPECT_EQ(partial.payloads().document_cell_sections(0).thread_id(),
            thread_id);
  EXPECT_EQ(partial.payloads().document_cell_sections(0).cell_sections(0).id(),
            answered.id());
}

// The store's own checksum exchange against the service.
TEST_F(FakeSyncServiceTest, ReceiptsFollowTheirRoots) {
  std::vector<std::string> messages;
  const std::string first = PutThread(2, &messages);
  const std::string second = PutThread(1);
  EXPECT_THAT(service_.RootIds(), UnorderedElementsAreArray({first, second}));

  // A fresh store lacks both roots, then holds them with their receipts.
  EXPECT_THAT(ChecksumPass(), UnorderedElementsAreArray({first, second}));
  EXPECT_THAT(ChecksumPass(), IsEmpty());
  Message stored;
  // Shows that the pass brought the messages themselves into the database, not only the receipts
  // of their roots.
  ASSERT_TRUE(database_->LoadObject(messages[1], &stored, false));

  // Receipts are taken on both sides of one server edit. The edited root must get a new signature
  // and a higher version, while the other root's receipt must stay the same byte for byte.
  Receipt before_first, before_second, after_first, after_second;
  ASSERT_TRUE(service_.GetReceipt(first, &before_first));
  ASSERT_TRUE(service_.GetReceipt(second, &before_second));
  PutMessage(first, "changed on the server", messages[1]);
  ASSERT_TRUE(service_.GetReceipt(first, &after_first));
  ASSERT_TRUE(service_.GetReceipt(second, &after_second));
  EXPECT_NE(after_first.signature(), before_first.signature());
  EXPECT_GT(after_first.version(), before_first.version());
  EXPECT_EQ(after_second.SerializeAsString(),
            before_second.SerializeAsString());

  // Only the edited root is named, as the database's receipt for the other one still matches. The
  // pass after it names none, because this one also stored the new receipt.
  EXPECT_THAT(ChecksumPass(), ElementsAre(first));
  ASSERT_TRUE(database_->LoadObject(messages[1], &stored, false));
  EXPECT_EQ(stored.text(), "changed on the server");
  EXPECT_THAT(ChecksumPass(), IsEmpty());
}

TEST_F(FakeSyncServiceTest, FilterBasesAreFoundUntilForgotten) {
  const std::string first = PutThread(1);
  const std::string second = PutThread(1);
  Receipt receipt;
  ASSERT_TRUE(service_.GetReceipt(second, &receipt));
  const auto filter = [this](proto::api::ChecksumRequest request) {
    proto::api::SyncerResponse response;
    EXPECT_TRUE(api_->ChecksumFilter(request, &response));
    return response;
  };

  // The full list: the first root comes without a receipt.
  proto::api::ChecksumRequest full;
  full.add_root_data()->set_root_id(first);
  proto::api::RootData* known = full.add_root_data();
  known->set_root_id(second);
  *known->mutable_receipt() = receipt;
  proto::api::SyncerResponse response = filter(full);
  EXPECT_TRUE(response.filter_base_checksum_found());
  EXPECT_THAT(List(response.root_ids_to_sync()), ElementsAre(first));
  // Must not be zero, since this checksum is how the delta requests below refer to the list just
  // sent.
  ASSERT_NE(response.next_filter_base_checksum(), 0u);

  // The cases run in order on one service: the restored case undoes the withdrawal before it. The
  // first root is to be synced in each of them because the base holds it without a receipt.
  struct Case {
    const char* name;
    std::vector<std::string> removed;
    std::function<void()> change;
    std::vector<std::string> to_sync;
    std::vector<std::string> to_destroy;
  } cases[] = {
      {"the base alone", {}, [] {}, {first}, {}},
      {"a root left the base", {second}, [] {}, {first, second}, {}},
      {"a root withdrawn",
       {},
       [&] { service_.WithdrawRoot(second); },
       {first},
       {second}},
      {"a root restored",
       {},
       [&] { service_.RestoreRoot(second); },
       {first},
       {}},
  };
  // Saved once, because response is overwritten in the loop. Each delta refers to this same base,
  // so the removal in the second case does not carry over: in the third, the second root is part
  // of the base again.
  const uint64_t base = response.next_filter_base_checksum();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    proto::api::ChecksumRequest delta;
    delta.set_filter_base_checksum(base);
    for (const std::string& id : c.removed) {
      delta.add_remove_roots_from_filter_base(id);
    }
    // Removing a root from the base acts as if the client had no receipt for it. With the second
    // root removed, both roots are to be synced, although the server's model has not changed.
    response = filter(delta);
    EXPECT_TRUE(response.filter_base_checksum_found());
    EXPECT_THAT(List(response.root_ids_to_sync()),
                UnorderedElementsAreArray(c.to_sync));
    EXPECT_THAT(List(response.root_ids_to_destroy()),
                UnorderedElementsAreArray(c.to_destroy));
  }

  service_.ForgetFilterBases();
  EXPECT_EQ(service_.FilterBaseCount(), 0);
  proto::api::ChecksumRequest delta;
  delta.set_filter_base_checksum(base);
  response = filter(delta);
  // An unset field would read as false too, so its presence is checked separately: the service
  // must say outright that the base is unknown. It names no roots then, and the client has to send
  // the full list.
  EXPECT_TRUE(response.has_filter_base_checksum_found());
  EXPECT_FALSE(response.filter_base_checksum_found());
  EXPECT_EQ(response.next_filter_base_checksum(), 0u);
  EXPECT_THAT(response.root_ids_to_sync(), IsEmpty());
  response = filter(full);
  EXPECT_TRUE(response.filter_base_checksum_found());
  // The failed delta left no base behind; the full list alone brings the count from 0 back to 1.
  EXPECT_EQ(service_.FilterBaseCount(), 1);
}

// Each switch as the server API sees it, on the backlog endpoint.
TEST_F(FakeSyncServiceTest, SwitchesShapeTheAnswers) {
  // The ok and status members are separate because they can disagree: an answer that cannot be
  // parsed arrives with status 200 and still makes the call fail.
  struct Case {
    const char* name;
    std::function<void()> set;
    bool ok;
    int status;
  } cases[] = {
      {"plain", [] {}, true, 200},
      {"failure",
       [&] { service_.FailNext(Endpoint::kBacklog, 1, 503, "busy"); }, false,
       503},
      {"unparsable", [&] { service_.AnswerUnparsable(Endpoint::kBacklog, 1); },
       false, 200},
      {"delayed", [&] { service_.SetDelay(Endpoint::kBacklog, 20); }, true,
       200},
      {"token expired",
       [&] {
         service_.FailNext(Endpoint::kBacklog, 1, 401,
                           FakeSyncService::kTokenExpiredBody);
       },
       false, 401},
  };
  const std::string body = proto::api::BacklogRequest().SerializeAsString();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set();
    proto::api::SyncerResponse response;
    // Starts at a value no case expects, so the check on it also proves that ApiCall filled it in.
    int status = -1;
    EXPECT_EQ(api_->ApiCall("backlog", body, &response, false, &status), c.ok);
    EXPECT_EQ(status, c.status);
    // Each switch was for one call only.
    service_.SetDelay(Endpoint::kBacklog, 0);
    EXPECT_TRUE(api_->ApiCall("backlog", body, &response, false, &status));
  }
  // Five cases with two calls each; calls answered with a failure are counted as well.
  EXPECT_EQ(service_.CallCount(Endpoint::kBacklog), 10);
  const RecordingDelegate::Calls calls = delegate_.calls();
  // Only the 401 with the token-expired body makes the client ask for a sign-out. The 503 and the
  // unparsable answer do not.
  ASSERT_EQ(calls.sign_outs.size(), 1u);
  EXPECT_EQ(calls.sign_outs[0].first, proto::api::SignOutReason::EXPIRED_TOKEN);
  EXPECT_EQ(calls.sign_outs[0].second, kUserId);

  // Failures count down.
  service_.FailNext(Endpoint::kBacklog, 2, 502);
  // Two calls use up the two failures, and the third succeeds without any reset.
  proto::api::SyncerResponse response;
  EXPECT_FALSE(api_->Backlog(proto::api::BacklogRequest(), &response));
  EXPECT_FALSE(api_->Backlog(proto::api::BacklogRequest(), &response));
  EXPECT_TRUE(api_->Backlog(proto::api::BacklogRequest(), &response));

  // Silence lasts until the client gives up.
  service_.SetSilent(Endpoint::kBacklog, true);
  // Runs on its own thread because the call gets no answer and would block the test.
  std::future<bool> silent = std::async(std::launch::async, [this] {
    proto::api::SyncerResponse ignored;
    return api_->Backlog(proto::api::BacklogRequest(), &ignored);
  });
  // The 10 calls of the table and the 3 above make this the 14th. Waiting for it ensures that the
  // request has reached the service before the client is stopped.
  ASSERT_TRUE(service_.WaitForCalls(Endpoint::kBacklog, 14));
  EXPECT_EQ(silent.wait_for(std::chrono::milliseconds(0)),
            std::future_status::timeout);
  // Ends the unanswered call, so get() returns false; without it, the wait for the result would
  // have no end in sight.
  api_->StopAcceptingRequests();
  EXPECT_FALSE(silent.get());
}

// A held answer reflects the model when the request arrived.
TEST_F(FakeSyncServiceTest, HeldAnswersGoOutWhenReleased) {
  PutThread(1);
  service_.HoldReplies(Endpoint::kZeroPartial, true);
  std::future<proto::api::SyncerResponse> held =
      std::async(std::launch::async, [this] {
        proto::api::SyncerResponse response;
        EXPECT_TRUE(api_->ZeroPartial(proto::api::PartialRequest(), &response));
        return response;
      });
  // The request must have arrived before the next thread is added. Otherwise the answer could be
  // built from the larger model.
  ASSERT_TRUE(service_.WaitForHeld(Endpoint::kZeroPartial, 1));
  EXPECT_EQ(held.wait_for(std::chrono::milliseconds(0)),
            std::future_status::timeout);
  PutThread(1);
  EXPECT_EQ(service_.ReleaseHeld(Endpoint::kZeroPartial), 1);
  // Two objects, the first thread and its message. The thread and message added while the answer
  // was held are not in it, although the model has four objects by now.
  EXPECT_EQ(Ids(held.get().payloads()).size(), 2u);
  // A release lets a held reply go once, so a second one finds nothing.
  EXPECT_EQ(service_.ReleaseHeld(Endpoint::kZeroPartial), 0);
}

TEST_F(FakeSyncServiceTest, LoadObjectPagesOneRoot) {
  std::vector<std::string> messages;
  const std::string root = PutThread(4, &messages);
  const std::string other = PutThread(2);
  // The root and its 4 messages are five objects, so pages of 2 give 2, 2 and 1. The other
  // thread's objects must not show up among them.
  service_.SetPageSize(2);
  service_.SetChallengeIds(root, {messages[0]});
  // The user action id stays the same from call to call, and the sequence number chooses the page.
  const auto load = [this](const std::string& id, int sequence) {
    proto::api::ObjectRequest request;
    request.set_id(id);
    request.set_user_action_id("open");
    request.set_user_action_sequence(sequence);
    proto::api::ObjectResponse response;
    EXPECT_TRUE(api_->LoadObject(request, &response));
    return response;
  };
  std::vector<std::string> seen;
  std::vector<bool> more;
  for (int sequence = 0; sequence < 3; ++sequence) {
    const proto::api::ObjectResponse response = load(root, sequence);
    EXPECT_EQ(response.id(), root);
    EXPECT_EQ(response.id_type(), proto::id::THREAD);
    EXPECT_THAT(List(response.challenge_ids()), ElementsAre(messages[0]));
    const std::vector<std::string> ids =
        Ids(response.syncer_response().payloads());
    seen.insert(seen.end(), ids.begin(), ids.end());
    more.push_back(response.syncer_response().more_data());
    // The receipt vouches for the whole root, so it comes only with the last page; earlier pages
    // must carry no group marker update.
    if (response.syncer_response().more_data()) {
      EXPECT_THAT(response.syncer_response().group_marker_updates(), IsEmpty());
      continue;
    }
    Receipt receipt;
    ASSERT_TRUE(service_.GetReceipt(root, &receipt));
    ASSERT_EQ(response.syncer_response().group_marker_updates_size(), 1);
    EXPECT_EQ(response.syncer_response()
                  .group_marker_updates(0)
                  .receipt()
                  .SerializeAsString(),
              receipt.SerializeAsString());
  }
  EXPECT_THAT(more, ElementsAre(true, true, false));
  std::vector<std::string> expected = messages;
  expected.push_back(root);
  EXPECT_THAT(seen, UnorderedElementsAreArray(expected));
  // Sequence 0 starts over.
  EXPECT_EQ(Ids(load(root, 0).syncer_response().payloads()).size(), 2u);

  // A withdrawn root and an unknown id are answered differently: the first asks the user to
  // request access, the second is an error. NewId only hands out an id and stores no object under
  // it.
  service_.WithdrawRoot(other);
  EXPECT_TRUE(load(other, 0).request_access());
  EXPECT_TRUE(load(service_.NewId(proto::id::THREAD), 0).has_error());
}

TEST_F(FakeSyncServiceTest, ParcelsFilesPayloadsAndMetrics) {
  for (const char* key : {"doc1", "doc2"}) {
    Parcel parcel;
    parcel.set_type(Parcel::THUMBNAIL);
    parcel.set_key(key);
    parcel.set_version("1");
    parcel.set_data(std::string("png of ") + key);
    service_.PutParcel(parcel);
  }
  service_.OmitParcel(Parcel::THUMBNAIL, "doc2");
  proto::api::GetParcelsRequest wanted;
  // Asks for one parcel that is stored, one that is stored but omitted and one that was never put.
  // The call succeeds all the same and returns just the first.
  for (const char* key : {"doc1", "doc2", "doc3"}) {
    Parcel* parcel = wanted.add_parcels();
    parcel->set_type(Parcel::THUMBNAIL);
    parcel->set_key(key);
  }
  proto::api::SyncerResponse parcels;
  ASSERT_TRUE(api_->GetParcels(wanted, &parcels));
  ASSERT_EQ(parcels.payloads().parcels_size(), 1);
  EXPECT_EQ(parcels.payloads().parcels(0).data(), "png of doc1");

  Payload bulk;
  // An arbitrary value that lets the downloaded payload be recognised.
  bulk.set_min_updated_usec(77);
  const std::string url = service_.PutBulkPayload(bulk);
  Payload downloaded;
  ASSERT_TRUE(api_->DownloadBulkPayload(url, &downloaded));
  EXPECT_EQ(downloaded.min_updated_usec(), 77);
  // One extra character makes the address unknown to the service, and the download must fail.
  EXPECT_FALSE(api_->DownloadBulkPayload(url + "0", &downloaded));

  ScopedTempDir dir;
  const std::string path = dir.path() + "/file";
  service_.PutCdnFile("hash1", "file bytes");
  ASSERT_TRUE(api_->CdnDownloadHashToPath("hash1", path));
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "file bytes");
  EXPECT_FALSE(api_->CdnDownloadHashToPath("hash2", path + "2"));
  // A failed download must not leave a file behind, not even an empty one.
  EXPECT_EQ(access((path + "2").c_str(), F_OK), -1);

  proto::api::RecordMetricsRequest metrics;
  metrics.add_metrics()->set_name("open_window");
  metrics.add_metrics()->set_name("close_window");
  proto::api::GenericResponse generic;
  ASSERT_TRUE(api_->RecordMetrics(metrics, &generic));
  service_.FailNext(Endpoint::kMetrics, 1);
  EXPECT_FALSE(api_->RecordMetrics(metrics, &generic));
  // The refused call counts as a call, but its metrics are not kept: two calls with two metrics
  // each leave two received, not four.
  const std::vector<proto::metrics::Metric> received = service_.metrics();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].name(), "open_window");
  EXPECT_EQ(received[1].name(), "close_window");
  EXPECT_EQ(service_.CallCount(Endpoint::kMetrics), 2);

  // Paths the service does not model are refused, and kept apart.
  proto::api::ObjectResponse object;
  EXPECT_FALSE(api_->GetObject(proto::api::ObjectRequest(), &object));
  EXPECT_THAT(service_.Received(Endpoint::kOther),
              ElementsAre("/2/get-object"));
}

TEST_F(FakeSyncServiceTest, PaceFields) {
  // An absent field and a zero one both read as 0, so the present member is what tells those two
  // cases apart.
  struct Case {
    Pace pace;
    bool present;
    int32_t checksum_seconds;
    int32_t backlog_ms;
  } cases[] = {
      {Pace::kNormal, true, 300, 60000},         {Pace::kAbsent, false, 0, 0},
      {Pace::kNegative, true, -1, -1},           {Pace::kZero, true, 0, 0},
      {Pace::kHuge, true, INT32_MAX, INT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.pace));
    // A pace stays in force until the next one replaces it, so no reset is needed between cases.
    // The same pace is shown in seconds on the filter answer and in milliseconds inside the
    // backlog payloads.
    service_.SetPace(Endpoint::kChecksumFilter, c.pace);
    service_.SetPace(Endpoint::kBacklog, c.pace);
    proto::api::SyncerResponse filtered;
    ASSERT_TRUE(api_->ChecksumFilter(proto::api::ChecksumRequest(), &filtered));
    EXPECT_EQ(filtered.has_checksum_loop_schedule_seconds(), c.present);
    EXPECT_EQ(filtered.checksum_loop_schedule_seconds(), c.checksum_seconds);
    proto::api::SyncerResponse backlog;
    ASSERT_TRUE(api_->Backlog(proto::api::BacklogRequest(), &backlog));
    EXPECT_EQ(backlog.payloads().has_next_backlog_ms(), c.present);
    EXPECT_EQ(backlog.payloads().next_backlog_ms(), c.backlog_ms);
  }
}

TEST_F(FakeSyncServiceTest, OmittedObjectsAreLeftOut) {
  std::vector<std::string> messages;
  const std::string thread_id = PutThread(2, &messages);
  service_.Omit(Endpoint::kZeroPartial, messages[0]);
  proto::api::SyncerResponse response;
  ASSERT_TRUE(api_->ZeroPartial(proto::api::PartialRequest(), &response));
  // The thread and two messages make three objects; leaving one out gives two.
  EXPECT_EQ(Ids(response.payloads()).size(), 2u);
  for (const std::string& id : Ids(response.payloads())) {
    EXPECT_NE(id, messages[0]);
  }

  // An ignored upload stores nothing and answers nothing.
  Message kept, ignored;
  // Loops over pointers so that the ids are set on the two messages themselves, which are used
  // again below.
  for (Message* message : {&kept, &ignored}) {
    message->set_id(ID::TempId(proto::id::MESSAGE));
    message->set_thread_id(thread_id);
    message->set_root_id(thread_id);
    message->add_dirty(13);
    ASSERT_TRUE(WriteLocal(*message));
  }
  // Named by temp id, because that is the id the upload carries and the message will get no other.
  service_.Omit(Endpoint::kSavePayloads, ignored.id());
  proto::api::SyncerResponse answer;
  ASSERT_TRUE(Upload(&answer));
  EXPECT_THAT(Ids(answer.payloads()),
              ElementsAre(service_.ServerIdForTempId(kept.id())));
  EXPECT_EQ(service_.ServerIdForTempId(ignored.id()), "");
  // The thread, its two messages and the kept one. The message omitted from the partial answers is
  // still stored and counted: an omission there affects the answer, not the model.
  EXPECT_EQ(service_.ObjectIds().size(), 4u);
}

TEST(RecordingDelegateTest, RecordsCallsFromManyThreads) {
  RecordingDelegate delegate;
  constexpr int kThreads = 4;
  constexpr int kCalls = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&delegate, t] {
      for (int i = 0; i < kCalls; ++i) {
        delegate.SavingPayloadsChanged(i % 2 == 0);
        // True once in the whole run, on the first thread's last call, so exactly one
        // unsaved-changes record is expected beside the 4 * 25 = 100 saving records.
        if (t == 0 && i == kCalls - 1) {
          UnsavedChanges unsaved;
          unsaved.set_most_recent_response_status_code(500);
          delegate.UpdateUnsavedChanges(unsaved);
        }
      }
    });
  }
  // Checked without ending the test, so the joins below are reached even on a timeout; destroying
  // a thread that has not been joined would terminate the program.
  EXPECT_TRUE(delegate.WaitFor([](const RecordingDelegate::Calls& calls) {
    return calls.saving.size() == kThreads * kCalls &&
           calls.unsaved.size() == 1;
  }));
  for (std::thread& thread : threads) thread.join();

  Changes changes(Changes::Source::SYNC);
  changes.AddTempId("temp:Dx", "abcADmsg001");
  delegate.ApplyChanges(changes);
  google::protobuf::RepeatedPtrField<Notification> notifications;
  notifications.Add();
  delegate.ShowNotifications(notifications);
  delegate.ClientShouldSignOut(proto::api::SignOutReason::INVALID_TOKEN, "u1");
  // Taken after the threads have been joined and the single calls made, so this copy holds the
  // complete record.
  const RecordingDelegate::Calls calls = delegate.calls();
  ASSERT_EQ(calls.applied.size(), 1u);
  EXPECT_EQ(calls.applied[0].temp_ids().at("temp:Dx"), "abcADmsg001");
  EXPECT_EQ(calls.notifications.size(), 1u);
  EXPECT_EQ(calls.notifications[0].size(), 1u);
  EXPECT_EQ(calls.unsaved[0].most_recent_response_status_code(), 500);
  EXPECT_EQ(calls.sign_outs[0].second, "u1");
  // A condition that never holds times out.
  EXPECT_FALSE(delegate.WaitFor(
      [](const RecordingDelegate::Calls& c) { return c.saving.empty(); },
      0.05));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer::testing

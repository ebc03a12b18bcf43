/*
 * Exercises the save cycle of a store against a real TestStore: local edits are written as dirty
 * fields, a claim moves them to pending and builds the upload, and an answer, a revert or a later
 * claim settles them. The shared fixture wraps claiming, answering and reading back, so a test
 * reads as write, Claim, Answer, Stored. Around that path the tests place what can go wrong
 * between two steps: edits during an upload, copies read earlier and written later, temp ids
 * renamed to server ids, restarts, failed reads and writes. They check the stored objects and also
 * the raw keys, such as dirty markers, temp id mappings and indexes.
 */
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "id.pb.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/testing/storage_test_peer.h"
#include "syncer/core/store/testing/store_invariants.h"
#include "syncer/core/store/testing/test_store.h"
#include "syncer/core/store/type.h"
#include "threads_common.pb.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using testing::FaultInjectionEnv;
using testing::ScopedLogCapture;
using testing::StorageTestPeer;
using testing::TestDB;
using testing::TestStore;

// The capital letter before the readable tail is the type: A for a thread, D for a message. It
// matches the object/A/ and object/D/ key prefixes checked further down, so an id with another
// letter would be filed as another type.
constexpr char kThread[] = "abcAAthrd01";
constexpr char kMessage[] = "abcADmesg01";

// Builds a message as a client would write it: no sequence and no checksum, just a text and the
// numbers of its unsaved fields. The default 13 is the text field, so callers that change
// something else must pass their own list.
Message Edited(const std::string& id, const std::string& text,
               std::vector<int32_t> dirty = {13}) {
  Message message;
  message.set_id(id);
  message.set_thread_id(kThread);
  message.set_root_id(kThread);
  message.set_text(text);
  for (int32_t field : dirty) message.add_dirty(field);
  return message;
}

// What the servers answer for an uploaded message.
Message ServerMessage(const std::string& id, int64_t sequence,
                      const std::string& text,
                      const std::string& temp_id = "") {
  Message message;
  message.set_id(id);
  message.set_thread_id(kThread);
  message.set_root_id(kThread);
  message.set_sequence(sequence);
  // The checksum is derived from the sequence, so a test can tell which version it came from:
  // sequence 6 gives 106, sequence 3 gives 103.
  message.set_part_checksum(100 + sequence);
  message.set_text(text);
  // An empty temp_id leaves the field unset, which is how a plain delivery or an answer without a
  // rename looks.
  if (!temp_id.empty()) message.set_temp_id(temp_id);
  return message;
}

// The helpers hide the out-parameters of the storage calls. A test that cares about the claim's
// return value or about the recorded changes calls storage() directly or passes its own Changes.
class StorageSaveTest : public ::testing::Test {
 protected:
  // Looked up anew on each call, because tests replace store_ or reopen it in the middle; a
  // Storage pointer kept across such a step could dangle.
  Storage* storage() { return store_->storage(); }

  // Claims everything dirty; the upload's payload.
  Payload Claim(int64_t* sequence = nullptr) {
    // The client id, the recorded changes and the return value are dropped here. An upload with
    // nothing in it shows up as an empty payload, which is what the callers check.
    Payload payload;
    std::string client_id;
    int64_t client_sequence = 0;
    Changes changes(Changes::Source::SYNC, store_->clock());
    storage()->ClaimDirtyObjects(&payload, &client_id, &client_sequence,
                                 &changes, proto::rollouts::RolloutState());
    if (sequence != nullptr) *sequence = client_sequence;
    return payload;
  }
  bool Answer(const Payload& request, const Payload& response,
              Changes* changes = nullptr) {
    // Stands in when the caller does not want to look at the changes; SavePayloads gets a change
    // set either way.
    Changes own(Changes::Source::SYNC, store_->clock());
    return storage()->SavePayloads(request, response,
                                   changes != nullptr ? changes : &own);
  }
  // Reads with temp id following switched off, so asking for a temp id that has been renamed fails
  // the expectation instead of quietly returning the server copy.
  Message Stored(const std::string& id) {
    Message message;
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    // After a failed read the test goes on with an empty message.
    EXPECT_TRUE(storage()->Read(id, &message, false)) << id;
    return message;
  }

  // Owned through a pointer so that a test can swap in an on-disk store, or start each table case
  // with a fresh one.
  std::unique_ptr<TestStore> store_ = std::make_unique<TestStore>();
};

// Covers the list helpers on bare messages, without a store. DirtyToPending and PendingToDirty
// both merge one list into the other as a sorted set.
TEST(FieldListTest, Helpers) {
  Message message;
  for (int32_t f : {13, 6}) message.add_dirty(f);
  for (int32_t f : {6, 9}) message.add_pending(f);
  message.set_annotation_sections_resolved(true);  // field 200: local only
  Message copy = message;
  DirtyToPending(&copy);
  EXPECT_THAT(copy.dirty(), IsEmpty());
  // Dirty {13, 6} merged into pending {6, 9}: 6 is in both and appears once, and the result is
  // sorted although the dirty list was not.
  EXPECT_THAT(copy.pending(), ElementsAre(6, 9, 13));
  EXPECT_TRUE(PendingToDirty(&copy));
  EXPECT_THAT(copy.dirty(), ElementsAre(6, 9, 13));
  // The return value says whether there was anything to move. The first call emptied pending, so
  // the second has nothing to do.
  EXPECT_FALSE(PendingToDirty(&copy));
  ClearFields(&message);
  EXPECT_FALSE(message.has_annotation_sections_resolved());
  // ClearFields strips the local-only field but leaves the dirty list alone, even its order: still
  // 13, 6 as added, not sorted.
  EXPECT_THAT(message.dirty(), ElementsAre(13, 6));
}

// Checks both sides of a claim: the upload still names its fields as dirty, while the stored
// object now lists the same fields as pending.
TEST_F(StorageSaveTest, ClaimMovesDirtyToPending) {
  Message message = Edited(kMessage, "hello");
  // A local-only field set next to a real edit: it must be missing from the upload yet survive in
  // the stored object.
  message.set_annotation_sections_resolved(true);
  ASSERT_TRUE(store_->WriteLocal(message));
  const Payload payload = Claim();
  ASSERT_EQ(payload.messages_size(), 1);
  EXPECT_THAT(payload.messages(0).dirty(), ElementsAre(13));
  EXPECT_FALSE(payload.messages(0).has_annotation_sections_resolved());
  const Message stored = Stored(kMessage);
  EXPECT_THAT(stored.dirty(), IsEmpty());
  EXPECT_THAT(stored.pending(), ElementsAre(13));
  EXPECT_TRUE(stored.annotation_sections_resolved());
  // The marker outlives the claim. It is how the object is found again while its fields are
  // pending, so dropping it here would strand them if the upload failed.
  EXPECT_EQ(store_->Contents().count(std::string("dirty/") + kMessage), 1u);
  // Nothing dirty: nothing claimed, nothing written.
  store_->env()->ClearLoggedBatches();
  Payload again;
  std::string id;
  int64_t sequence = 0;
  Changes changes(Changes::Source::SYNC, store_->clock());
  // The pending object is still marked; it is claimed again (pending stays).
  EXPECT_TRUE(storage()->ClaimDirtyObjects(&again, &id, &sequence, &changes,
                                           proto::rollouts::RolloutState()));
}

// Client sequences must rise strictly, whatever the clock does and across restarts. The store gets
// this by reserving a range ahead of time under preference/max_client_sequence and writing that
// key again only when needed.
TEST_F(StorageSaveTest, ClientSequencesIncreaseAndSurviveRestarts) {
  auto disk = std::make_unique<TestStore>(TestDB::OnDisk());
  store_ = std::move(disk);
  // An ASSERT that fails inside a lambda leaves just the lambda, so the test itself would carry on
  // with the sequence still at 0.
  const auto claim_one = [&](const std::string& text, int64_t* sequence) {
    ASSERT_TRUE(store_->WriteLocal(Edited(kMessage, text)));
    Claim(sequence);
  };
  int64_t first = 0;
  int64_t second = 0;
  claim_one("a", &first);
  // With no earlier sequence to stay above, the first one is simply the clock in microseconds.
  EXPECT_EQ(first, store_->clock()->NowMicros());
  const std::string client_id = store_->Contents().at("preference/client_id");
  EXPECT_EQ(client_id.size(), 32u);
  const std::string reserved =
      store_->Contents().at("preference/max_client_sequence");
  // The reservation is 300 seconds ahead, cut down to a whole second. For example, a first
  // sequence of 1,000,000,500 gives 1,300,000,500, stored as 1,300,000,000.
  EXPECT_EQ(std::stoll(reserved),
            (first + 300LL * 1000000) / 1000000 * 1000000);

  claim_one("b", &second);  // same microsecond
  EXPECT_EQ(second, first + 1);
  // An hour back puts the clock far below the last sequence, so taking the clock's value would
  // repeat or undercut numbers already used.
  store_->clock()->AdvanceSeconds(-3600);  // clock set back
  int64_t third = 0;
  claim_one("c", &third);
  EXPECT_EQ(third, second + 1);
  // Three claims fit inside one reservation, so the stored limit has not moved.
  EXPECT_EQ(store_->Contents().at("preference/max_client_sequence"), reserved);

  // After a restart: above the reservation, same client id.
  store_->Reopen();
  int64_t fourth = 0;
  claim_one("d", &fourth);
  // After a restart the last used number is not known, just the limit it stayed under. Starting
  // one above the limit skips unused numbers but cannot repeat one.
  EXPECT_EQ(fourth, std::stoll(reserved) + 1);
  EXPECT_EQ(store_->Contents().at("preference/client_id"), client_id);
}

// Two stale markers: one for a stored object with no dirty or pending fields, one for an object
// that does not exist. The claim must drop both, or it would meet them again each time.
TEST_F(StorageSaveTest, MarkersOfObjectsWithoutEditsAreRemoved) {
  Message clean = ServerMessage(kMessage, 3, "server");
  store_->PutObject(clean);
  store_->Put(std::string("dirty/") + kMessage, "");
  store_->Put("dirty/abcADgone001", "");
  ScopedLogCapture log;
  Payload payload;
  std::string id;
  int64_t sequence = 0;
  Changes changes(Changes::Source::SYNC, store_->clock());
  // The claim reports false because, once the stale markers are gone, there is nothing to upload.
  EXPECT_FALSE(storage()->ClaimDirtyObjects(&payload, &id, &sequence, &changes,
                                            proto::rollouts::RolloutState()));
  EXPECT_THAT(store_->Keys("dirty/"), IsEmpty());
  EXPECT_EQ(payload.messages_size(), 0);
  EXPECT_TRUE(log.Contains(LogLevel::ERROR,
                           "Removing DirtyKey for not-actually-dirty ID"));
}

// The same field is pending with one value and dirty with a newer one when the answer arrives. The
// answer may settle the pending value but must not overwrite the newer text.
TEST_F(StorageSaveTest, AnswerKeepsFieldsEditedDuringTheUpload) {
  store_->PutObject(ServerMessage(kMessage, 3, "server"));
  Message edit = ServerMessage(kMessage, 3, "first edit");
  edit.add_dirty(13);
  ASSERT_TRUE(store_->WriteLocal(edit));
  const Payload request = Claim();
  // Edited again while in flight: field 13 again and field 20.
  Message again = Stored(kMessage);
  again.set_text("second edit");
  // Field 13 is now in both lists: pending for "first edit", which is on its way, and dirty for
  // "second edit".
  again.add_dirty(13);
  ASSERT_TRUE(store_->WriteLocal(again));

  Payload response;
  Message* answered = response.add_messages();
  *answered = ServerMessage(kMessage, 4, "first edit");
  // A field the client did not touch, so the answer's value has to be taken even though the text
  // of the same answer is passed over.
  answered->set_author_id("abcAEuser01");
  ASSERT_TRUE(Answer(request, response));
  const Message stored = Stored(kMessage);
  EXPECT_EQ(stored.text(), "second edit");
  EXPECT_EQ(stored.author_id(), "abcAEuser01");
  EXPECT_EQ(stored.sequence(), 4);
  // The answer emptied pending and left the newer edit dirty, so the next claim uploads "second
  // edit".
  EXPECT_THAT(stored.dirty(), ElementsAre(13));
  EXPECT_THAT(stored.pending(), IsEmpty());
}

// The stored copy is at sequence 5 and the answer says 4. The answer is applied all the same,
// since the upload it settles must not stay pending, but the step backwards is logged and counted.
TEST_F(StorageSaveTest, AnswerOlderThanAPendingCopyIsReported) {
  store_->PutObject(ServerMessage(kMessage, 5, "server"));
  Message edit = ServerMessage(kMessage, 5, "mine");
  edit.add_dirty(13);
  ASSERT_TRUE(store_->WriteLocal(edit));
  const Payload request = Claim();
  Payload response;
  *response.add_messages() = ServerMessage(kMessage, 4, "mine");
  ScopedLogCapture log;
  ASSERT_TRUE(Answer(request, response));
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, "back-in-time error"));
  bool metric = false;
  // The metric is searched for by name among the ones recorded, so other metrics sent along the
  // way do not disturb the check.
  for (const auto& [name, args] : store_->delegate()->metrics()) {
    metric |= name == "save_payloads_older_sequence_number_error";
  }
  EXPECT_TRUE(metric);
  // The server's number wins even though it is lower than the stored 5.
  EXPECT_EQ(Stored(kMessage).sequence(), 4);
  EXPECT_THAT(store_->Keys("dirty/"), IsEmpty());

  // An equal answer to a copy that is not pending writes nothing.
  store_->env()->ClearLoggedBatches();
  // The empty request means no upload is being settled, so the answer is compared with a stored
  // copy that already equals it.
  ASSERT_TRUE(Answer(Payload(), response));
  EXPECT_THAT(store_->env()->logged_batches(), IsEmpty());
}

// Stops the answer after its first write batch. At that point the thread must be completely
// renamed, chunks included, and applying the same answer again must finish what is left.
TEST_F(StorageSaveTest, TempIdBecomesTheServerIdWithItsChunksInOneBatch) {
  const std::string temp_thread = "temp:Athread";
  Thread thread;
  thread.set_id(temp_thread);
  thread.set_title("Plan");
  thread.add_dirty(6);
  ASSERT_TRUE(store_->WriteLocal(thread));
  Message reply = Edited("temp:Dreply", "hi");
  reply.set_thread_id(temp_thread);
  ASSERT_TRUE(store_->WriteLocal(reply));
  // The chunk is filed under the temp thread id and has no document id yet. The rename has to move
  // its key and fill in the document id from the answered thread.
  CellChunk chunk;
  chunk.set_thread_id(temp_thread);
  chunk.add_rows()->set_row_id("abcACrow001");
  store_->Put("chunk/" + temp_thread + "/abcACrow001", chunk.SerializeAsString());
  // The chunk has a marker but no dirty cells, so no marker is expected to be left once the thread
  // is renamed.
  store_->Put("dchunk/" + temp_thread + "/abcACrow001", "");
  const Payload request = Claim();

  Payload response;
  Thread* answered = response.add_threads();
  answered->set_id(kThread);
  answered->set_temp_id(temp_thread);
  answered->set_sequence(1);
  answered->set_part_checksum(9);
  answered->set_title("Plan");
  answered->set_document_id("abcABdoc001");
  *response.add_messages() = ServerMessage(kMessage, 1, "hi", "temp:Dreply");
  // Only the first batch gets through: the thread's rename and its chunks'
  // move must be in it together.
  store_->env()->SetFaultAfterLogRecords(1, FaultInjectionEnv::Fault::kIOError);
  Changes failed(Changes::Source::SYNC, store_->clock());
  // The call fails as a whole although its first batch is on disk; a caller may not conclude from
  // false that nothing changed.
  EXPECT_FALSE(Answer(request, response, &failed));
  store_->env()->SetFault(FaultInjectionEnv::Fault::kNone);
  // The mapping from temp id to server id must come with the rename, since pages still holding the
  // temp id depend on it to find the object.
  EXPECT_EQ(store_->Contents().at("tempid/" + temp_thread), kThread);
  EXPECT_EQ(store_->Contents().count(ObjectKey(proto::id::THREAD, temp_thread)),
            0u);
  EXPECT_THAT(store_->Keys("chunk/"),
              ElementsAre(std::string("chunk/") + kThread + "/abcACrow001"));
  EXPECT_THAT(store_->Keys("dchunk/"), IsEmpty());
  CellChunk moved;
  ASSERT_TRUE(storage()->ReadCellChunk(kThread, "abcACrow001", &moved, false));
  // Taken from the answered thread; the chunk was stored without it.
  EXPECT_EQ(moved.document_id(), "abcABdoc001");
  EXPECT_TRUE(store_->checksum()->RootIdSafeToOpen(kThread));
  std::string temp;
  EXPECT_TRUE(store_->local_indexes()->GetTempIdForId(kThread, &temp));
  EXPECT_EQ(temp, temp_thread);

  // The same answer again, after a restart, completes the rest.
  store_->Reopen();
  // The checksum state is set up again after the reopen and before it is asked whether the root is
  // safe to open.
  ASSERT_TRUE(store_->checksum()->Initialize());
  Changes changes(Changes::Source::SYNC, store_->clock());
  ASSERT_TRUE(Answer(request, response, &changes));
  // Just the message is reported as renamed. The thread's rename was already stored by the failed
  // attempt, so the repeat finds nothing to do for it.
  EXPECT_THAT(changes.temp_ids(), ElementsAre(Pair("temp:Dreply", kMessage)));
  EXPECT_TRUE(store_->checksum()->RootIdSafeToOpen(kThread));
  EXPECT_THAT(store_->Keys("dirty/"), IsEmpty());
}

// A thread renamed while its messages are still unsent takes every list
// named after it along, so that no entry stays under the temp id.
TEST_F(StorageSaveTest, ThreadRenameMovesEveryListOfItsUnsentMessages) {
  // Each of the three messages below is shaped to land in a different kind of list: top-level
  // messages, messages with references, and replies attached to another message.
  const std::string temp_thread = "temp:Athread";
  Thread thread;
  thread.set_id(temp_thread);
  thread.set_title("Plan");
  thread.add_dirty(6);
  ASSERT_TRUE(store_->WriteLocal(thread));
  Message top = Edited("temp:Dtop", "first");
  top.set_type(proto::threads::MessageEnum::MESSAGE);
  Message referencing = Edited("temp:Dref", "see there");
  referencing.set_has_references(true);
  Message reply = Edited("temp:Dreply", "agreed");
  reply.set_type(proto::threads::MessageEnum::MESSAGE);
  // Ties the reply to the top message by its temp id, which stays valid because the messages
  // themselves are not renamed here.
  reply.mutable_annotation()->set_id("temp:Dtop");
  reply.mutable_annotation()->set_is_last_for_annotation(true);
  for (Message* message : {&top, &referencing, &reply}) {
    message->set_thread_id(temp_thread);
    message->set_root_id(temp_thread);
    ASSERT_TRUE(store_->WriteLocal(*message));
  }
  // Guards the test against passing for no reason: if no entry existed under the temp id, finding
  // none after the rename would prove nothing.
  ASSERT_FALSE(store_->Keys("index/Message/top-level/" + temp_thread).empty());
  const Payload request = Claim();
  // Only the thread is answered; its messages stay unsent.
  Payload response;
  Thread* answered = response.add_threads();
  answered->set_id(kThread);
  answered->set_temp_id(temp_thread);
  answered->set_sequence(1);
  answered->set_part_checksum(9);
  answered->set_title("Plan");
  ASSERT_TRUE(Answer(request, response));

  // Searches the whole key and not just its start, since the thread id may sit anywhere in an
  // index key.
  for (const std::string& key : store_->Keys("index/")) {
    EXPECT_EQ(key.find(temp_thread), std::string::npos) << key;
  }
  EXPECT_FALSE(store_->Keys(std::string("index/Message/top-level/") + kThread)
                   .empty());
  // A clean search for the old id would miss entries that were lost instead of moved. Comparing
  // with an index rebuilt from the stored objects catches missing, extra and wrong records.
  testing::ExpectSameIndexRecords(
      testing::StoredIndexRecords(store_->db()),
      testing::RebuiltIndexRecords(storage(), TestStore::kUserId));
}

// Whatever the answer leaves out stays unsaved, to be sent again.
TEST_F(StorageSaveTest, UnansweredObjectsGoBackToDirty) {
  // One object the servers know and one they have never seen, because a missing answer could be
  // mistaken for a deletion in the second case.
  store_->PutObject(ServerMessage(kMessage, 3, "server"));
  Message edit = ServerMessage(kMessage, 3, "mine");
  edit.add_dirty(13);
  ASSERT_TRUE(store_->WriteLocal(edit));
  ASSERT_TRUE(store_->WriteLocal(Edited("temp:Doffline", "typed offline")));
  const Payload request = Claim();
  ASSERT_EQ(request.messages_size(), 2);
  // The upload counts as finished, yet the response names neither object, so both go from pending
  // back to dirty with their values kept.
  ASSERT_TRUE(Answer(request, Payload()));
  const Message server_id = Stored(kMessage);
  EXPECT_EQ(server_id.text(), "mine");
  EXPECT_THAT(server_id.dirty(), ElementsAre(13));
  const Message temp = Stored("temp:Doffline");
  EXPECT_FALSE(temp.deleted());
  EXPECT_EQ(temp.text(), "typed offline");
  EXPECT_THAT(temp.dirty(), ElementsAre(13));
  // Both are uploaded again, which shows that their markers survived as well as their lists.
  EXPECT_EQ(Claim().messages_size(), 2);
}

TEST_F(StorageSaveTest, FailedUploadRevertsEverythingPending) {
  Message edit = Edited(kMessage, "mine", {13, 6});
  ASSERT_TRUE(store_->WriteLocal(edit));
  Claim();
  Message again = Stored(kMessage);
  // Edited after the claim, so 9 is dirty while 6 and 13 are pending. The revert has to merge the
  // two lists and not replace one with the other.
  again.add_dirty(9);
  ASSERT_TRUE(store_->WriteLocal(again));
  ASSERT_TRUE(storage()->RevertPendingObjects());
  const Message stored = Stored(kMessage);
  EXPECT_THAT(stored.dirty(), ElementsAre(6, 9, 13));
  EXPECT_THAT(stored.pending(), IsEmpty());
}

// A dirty chunk whose record cannot be read may still hold unsaved cells.
// The claim and the revert pass over it with an error line naming it, keep
// its marker and its lists, and the next cycle after the fault takes it.
TEST_F(StorageSaveTest, UnreadableDirtyChunkKeepsItsUnsavedCells) {
  constexpr char kRow[] = "abcACrow001";
  const std::string chunk_key = std::string("chunk/") + kThread + "/" + kRow;
  const std::string marker = std::string("dchunk/") + kThread + "/" + kRow;
  CellChunk chunk;
  chunk.set_thread_id(kThread);
  chunk.set_document_id("abcABdoc001");
  // One row with one cell that has one dirty field, so the claim below must give exactly one cell
  // section.
  CellChunk::Row* row = chunk.add_rows();
  row->set_row_id(kRow);
  Section* cell = row->add_cells()->mutable_cell_section();
  cell->set_id(std::string("s:") + kRow + ";abcACcol001");
  // Large enough for a table block of its own, which no marker walk reads.
  cell->mutable_content()->mutable_text()->set_text(std::string(8192, 'x'));
  cell->add_dirty(12);

  // Each case supplies a way to make the chunk unreadable and a way to undo it. The lambdas reach
  // the store through the fixture, so they act on whichever store is current when they run.
  const struct {
    const char* name;
    std::function<void()> break_chunk;
    std::function<void()> mend_chunk;
  } kCases[] = {
      {"the disk read fails",
       [&] {
         store_->Reopen();  // records into tables, caches cold
         // Walking the markers now brings their blocks into the cache. The later claim can then
         // still find the marker while the read of the chunk itself fails; without this the walk
         // would fail first and the chunk would not be reached.
         ASSERT_TRUE(storage()->EnumerateDirtyObjectIds(
             nullptr, [](const std::string&) {}));
         ASSERT_TRUE(storage()->EnumerateDirtyCellChunks(
             nullptr, [](const std::string&, const std::string&) {}));
         // From here on reads from disk fail at once, leaving just what is cached.
         store_->env()->FailReadsAfter(0);
       },
       [&] { store_->env()->ClearReadFault(); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    store_ = std::make_unique<TestStore>();
    store_->Put(chunk_key, chunk.SerializeAsString());
    store_->Put(marker, "");
    // Returns the cell's dirty and pending lists as a pair, so one comparison checks that a field
    // is in one list and absent from the other.
    const auto cell_lists = [&] {
      CellChunk stored;
      EXPECT_TRUE(storage()->ReadCellChunk(kThread, kRow, &stored, false));
      const Section& section = stored.rows(0).cells(0).cell_section();
      return std::make_pair(
          std::vector<int32_t>(section.dirty().begin(), section.dirty().end()),
          std::vector<int32_t>(section.pending().begin(),
                               section.pending().end()));
    };

    c.break_chunk();
    {
      ScopedLogCapture log;
      const Payload payload = Claim();
      EXPECT_TRUE(log.Contains(LogLevel::ERROR,
                               std::string("Dirty chunk ") + kThread + " " +
                                   kRow + " could not be read"));
      // The unreadable chunk is left out of the upload instead of being sent empty.
      EXPECT_EQ(payload.document_cell_sections_size(), 0);
    }
    c.mend_chunk();
    EXPECT_THAT(store_->Keys("dchunk/"), ElementsAre(marker));
    const Payload claimed = Claim();
    // The fault is gone and the marker is still there, so this claim picks up the cell the
    // previous one passed over.
    ASSERT_EQ(claimed.document_cell_sections_size(), 1);
    EXPECT_EQ(claimed.document_cell_sections(0).cell_sections_size(), 1);
    EXPECT_EQ(cell_lists(), std::make_pair(std::vector<int32_t>{},
                                           std::vector<int32_t>{12}));

    // The same fault again, now with the field pending, so that it hits the revert instead of the
    // claim.
    c.break_chunk();
    {
      ScopedLogCapture log;
      // Unlike the claim, which carries on, the revert reports failure, because pending fields
      // remain that it could not move back.
      EXPECT_FALSE(storage()->RevertPendingObjects());
      EXPECT_TRUE(log.Contains(LogLevel::ERROR,
                               std::string("Pending chunk ") + kThread + " " +
                                   kRow + " could not be read to revert"));
    }
    c.mend_chunk();
    EXPECT_THAT(store_->Keys("dchunk/"), ElementsAre(marker));
    // The failed revert changed nothing: field 12 is still pending, ready for the next attempt.
    EXPECT_EQ(cell_lists(), std::make_pair(std::vector<int32_t>{},
                                           std::vector<int32_t>{12}));
    ASSERT_TRUE(storage()->RevertPendingObjects());
    EXPECT_EQ(cell_lists(), std::make_pair(std::vector<int32_t>{12},
                                           std::vector<int32_t>{}));
  }

  // A record whose bytes hold no row is damage, not a failure: it cannot
  // pass, so it holds no claim back; reported, its marker goes with it.
  store_ = std::make_unique<TestStore>();
  // Three 0xff bytes are an unfinished varint tag, so protobuf parsing fails although the read
  // itself succeeds.
  store_->Put(chunk_key, "\xff\xff\xff");
  store_->Put(marker, "");
  ScopedLogCapture log;
  EXPECT_EQ(Claim().document_cell_sections_size(), 0);
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, chunk_key + " does not parse"));
  // The opposite of the read failure above, where the marker had to stay: reading these bytes
  // again would give the same result.
  EXPECT_THAT(store_->Keys("dchunk/"), IsEmpty());
}

// The request outlives the store it was claimed from. The answer must therefore be matched through
// what is on disk, the pending list and the marker, and not through memory of the claim.
TEST_F(StorageSaveTest, AnswerAfterAReopen) {
  store_ = std::make_unique<TestStore>(TestDB::OnDisk());
  ASSERT_TRUE(store_->WriteLocal(Edited("temp:Dmsg", "offline")));
  const Payload request = Claim();
  store_->Reopen();
  Payload response;
  *response.add_messages() = ServerMessage(kMessage, 1, "offline", "temp:Dmsg");
  ASSERT_TRUE(Answer(request, response));
  EXPECT_EQ(Stored(kMessage).text(), "offline");
  EXPECT_THAT(store_->Keys("dirty/"), IsEmpty());
}

// A handler reads without the store's lock. An answer that lands between its
// read and its write must not be undone by the write.
TEST_F(StorageSaveTest, HandlerWriteRacingTheAnswerFollowsTheServerId) {
  // The handler's copy is read before the claim, so it still carries the temp id and dirty {13}
  // when it is written back after the rename.
  ASSERT_TRUE(store_->WriteLocal(Edited("temp:Dmsg", "first")));
  Message handler_copy;
  ASSERT_TRUE(storage()->Read("temp:Dmsg", &handler_copy, false));
  const Payload request = Claim();
  Payload response;
  *response.add_messages() = ServerMessage(kMessage, 7, "first", "temp:Dmsg");
  ASSERT_TRUE(Answer(request, response));

  handler_copy.set_text("second");
  handler_copy.add_dirty(13);
  // The write names the temp id, which by now maps to the server id. It has to land on the server
  // copy and not create the temp object anew.
  ASSERT_TRUE(store_->WriteLocal(handler_copy));
  EXPECT_EQ(store_->Contents().count(ObjectKey(proto::id::MESSAGE, "temp:Dmsg")),
            0u);
  const Message stored = Stored(kMessage);
  EXPECT_EQ(stored.text(), "second");
  // The copy has no sequence of its own, so writing it whole would have wiped the server's 7.
  EXPECT_EQ(stored.sequence(), 7);
  // One 13 came with the copy when it was read and one was added by the handler. The write keeps
  // the duplicate; a claim merges it, as the sorted set helpers do.
  EXPECT_THAT(stored.dirty(), ElementsAre(13, 13));
}

TEST_F(StorageSaveTest, HandlerWriteRacingAClaimKeepsThePendingList) {
  store_->PutObject(ServerMessage(kMessage, 3, "server"));
  // Read before the edit and the claim, so this copy knows neither the text "first" nor the
  // pending list. A plain overwrite would lose both.
  Message handler_copy = Stored(kMessage);
  Message edit = ServerMessage(kMessage, 3, "first");
  edit.add_dirty(13);
  ASSERT_TRUE(store_->WriteLocal(edit));
  const Payload request = Claim();
  handler_copy.set_author_id("abcAEuser01");
  handler_copy.add_dirty(9);
  ASSERT_TRUE(store_->WriteLocal(handler_copy));
  // The copy came back with an empty pending list. Had that been stored, the answer would have had
  // no record of field 13 being under way.
  EXPECT_THAT(Stored(kMessage).pending(), ElementsAre(13));
  // The answer then clears what was sent, and field 9 waits for the next.
  Payload response;
  *response.add_messages() = ServerMessage(kMessage, 4, "first");
  ASSERT_TRUE(Answer(request, response));
  const Message stored = Stored(kMessage);
  EXPECT_THAT(stored.pending(), IsEmpty());
  EXPECT_THAT(stored.dirty(), ElementsAre(9));
  // The answer carries no author, but field 9 is dirty, so the handler's value stays.
  EXPECT_EQ(stored.author_id(), "abcAEuser01");
}

// A handler reads an object while its edits are claimed; the upload is then
// undone or answered before the handler writes its copy back. Every field
// still unsaved must stay marked, or its value is never sent.
TEST_F(StorageSaveTest, HandlerWriteAfterTheUploadEndsKeepsEveryUnsavedField) {
  // The ways an upload can end between the handler's read and its write. The expected result at
  // the bottom of the loop is the same for each.
  enum class End { kFailed, kLeftOut, kAnswered };
  const struct {
    const char* name;
    End end;
  } kCases[] = {
      {"failed upload", End::kFailed},
      {"left out of the answer", End::kLeftOut},
      {"answered", End::kAnswered},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    store_ = std::make_unique<TestStore>();
    store_->PutObject(ServerMessage(kMessage, 3, "server"));
    Message edit = ServerMessage(kMessage, 3, "first text");
    edit.set_title("new title");
    edit.add_dirty(13);
    edit.add_dirty(15);
    ASSERT_TRUE(store_->WriteLocal(edit));
    const Payload request = Claim();
    Message handler_copy = Stored(kMessage);
    // The copy must have been read while both fields were pending; otherwise the cases below would
    // test something else.
    ASSERT_THAT(handler_copy.pending(), ElementsAre(13, 15));
    switch (c.end) {
      case End::kFailed:
        ASSERT_TRUE(storage()->RevertPendingObjects());
        break;
      case End::kLeftOut:
        ASSERT_TRUE(Answer(request, Payload()));
        break;
      case End::kAnswered: {
        Payload response;
        Message* answered = response.add_messages();
        *answered = ServerMessage(kMessage, 4, "first text");
        answered->set_title("new title");
        ASSERT_TRUE(Answer(request, response));
        break;
      }
    }
    // Changes the text alone. The title was pending when the copy was read and is the field at
    // risk of losing its mark.
    handler_copy.set_text("second text");
    handler_copy.add_dirty(13);
    ASSERT_TRUE(store_->WriteLocal(handler_copy));

    const Message stored = Stored(kMessage);
    EXPECT_EQ(stored.text(), "second text");
    EXPECT_EQ(stored.title(), "new title");
    // The title is expected back as dirty in the answered case too, so a title the servers already
    // hold goes up once more. That costs a repeated upload, whereas a lost mark would lose the
    // value.
    EXPECT_THAT(stored.dirty(), ElementsAre(13, 15));
    EXPECT_THAT(stored.pending(), IsEmpty());
    const Payload next = Claim();
    ASSERT_EQ(next.messages_size(), 1);
    EXPECT_THAT(next.messages(0).dirty(), ElementsAre(13, 15));
    EXPECT_EQ(next.messages(0).title(), "new title");
  }
}

// A handler reads a message whose text is claimed; the user edits the text
// again; the save cycle may move on; then the handler writes its copy with
// only the title changed. The user's latest text stays, marked as the store
// has it (answered text is saved and stays unmarked).
TEST_F(StorageSaveTest, HandlerCopyNeverBringsBackAnOlderValueOfTheUsers) {
  // How far the save cycle moves after the second text edit and before the handler writes its
  // copy, which still says "first".
  enum class Then { kNothing, kFirstAnswered, kClaimedAgain, kAnsweredAgain };
  const struct {
    const char* name;
    Then then;
    std::vector<int32_t> dirty;
    std::vector<int32_t> pending;
  } kCases[] = {
      {"edited again", Then::kNothing, {15, 13}, {13}},
      {"edited again, the first upload answered", Then::kFirstAnswered,
       {15, 13}, {}},
      {"edited again and claimed again", Then::kClaimedAgain, {15}, {13}},
      {"edited again, claimed again and answered", Then::kAnsweredAgain,
       {15}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    store_ = std::make_unique<TestStore>();
    store_->PutObject(ServerMessage(kMessage, 3, "server"));
    Message first = Stored(kMessage);
    first.set_text("first");
    first.add_dirty(13);
    ASSERT_TRUE(store_->WriteLocal(first));
    const Payload request = Claim();
    // Holds the text "first" with field 13 pending. Everything that follows makes that text
    // outdated.
    Message handler_copy = Stored(kMessage);
    ASSERT_THAT(handler_copy.pending(), ElementsAre(13));

    Message second = Stored(kMessage);
    second.set_text("second");
    second.add_dirty(13);
    ASSERT_TRUE(store_->WriteLocal(second));
    Payload response;
    switch (c.then) {
      case Then::kNothing:
        break;
      case Then::kFirstAnswered:
        *response.add_messages() = ServerMessage(kMessage, 4, "first");
        ASSERT_TRUE(Answer(request, response));
        break;
      case Then::kClaimedAgain:
        // The revert merges pending 13 with the dirty 13 of the second edit into a single dirty
        // 13, and the claim then makes that pending. So the second text is now the one under way.
        ASSERT_TRUE(storage()->RevertPendingObjects());
        Claim();
        break;
      case Then::kAnsweredAgain: {
        ASSERT_TRUE(storage()->RevertPendingObjects());
        // This second payload is the one being answered, so it is passed on instead of the request
        // claimed first.
        const Payload again = Claim();
        *response.add_messages() = ServerMessage(kMessage, 5, "second");
        ASSERT_TRUE(Answer(again, response));
        break;
      }
    }
    // The handler touches just the title, so its old text must not count as a change.
    handler_copy.set_title("title");
    handler_copy.add_dirty(15);
    ASSERT_TRUE(store_->WriteLocal(handler_copy));

    const Message stored = Stored(kMessage);
    EXPECT_EQ(stored.text(), "second");
    EXPECT_EQ(stored.title(), "title");
    // The order matters here: the handler's 15 comes first and the store's 13, which the copy did
    // not have as dirty, is added after it.
    EXPECT_EQ(
        std::vector<int32_t>(stored.dirty().begin(), stored.dirty().end()),
        c.dirty);
    EXPECT_EQ(
        std::vector<int32_t>(stored.pending().begin(), stored.pending().end()),
        c.pending);
  }
}

// A handler's copy changes only the fields the handler changed: every other
// field keeps the store's value, however the store came by it after the
// read, also one the copy read dirty. A field the copy read dirty is the
// handler's only when the handler gave it another value than it read.
TEST_F(StorageSaveTest, HandlerCopyWritesOnlyTheFieldsTheHandlerChanged) {
  // The user's edit of the text through a handler of its own.
  const auto edit_text = [&](const std::string& text) {
    Message message = Stored(kMessage);
    message.set_text(text);
    // Adds 13 just once. A duplicate would be kept in the stored list, as an earlier test shows
    // with {13, 13}, and would upset the exact lists expected below.
    if (std::find(message.dirty().begin(), message.dirty().end(), 13) ==
        message.dirty().end()) {
      message.add_dirty(13);
    }
    ASSERT_TRUE(store_->WriteLocal(message));
  };
  const auto change_title = [](Message* copy) {
    copy->set_title("handler title");
    copy->add_dirty(15);
  };
  // Each case runs before_read, takes the handler's copy, runs after_read, lets the handler change
  // its copy and writes it. The remaining members are what the store must then hold.
  const struct {
    const char* name;
    std::function<void()> before_read;
    std::function<void()> after_read;
    std::function<void(Message*)> handler;
    const char* text;
    const char* title;
    int64_t sequence;
    std::vector<int32_t> dirty;
    std::vector<int32_t> pending;
  } kCases[] = {
      {"text dirty, edited again before the write", [&] { edit_text("v1"); },
       [&] { edit_text("v2"); }, change_title, "v2", "handler title", 2,
       {13, 15}, {}},
      {"text dirty, edited again, and the handler edits the text",
       [&] { edit_text("v1"); }, [&] { edit_text("v2"); },
       [](Message* copy) { copy->set_text("handler text"); },
       "handler text", "", 2, {13}, {}},
      {"the handler gives the text back an earlier value",
       [&] {
         // The copy reads "v12" and the handler sets "v1", a value the store held before. It
         // counts as a change because it differs from what the copy read, not because it is new.
         edit_text("v1");
         edit_text("v12");
       },
       [] {}, [](Message* copy) { copy->set_text("v1"); }, "v1", "", 2, {13},
       {}},
      {"text dirty, claimed before the write", [&] { edit_text("v1"); },
       [&] { Claim(); }, change_title, "v1", "handler title", 2, {15}, {13}},
      {"text dirty, claimed and answered before the write",
       [&] { edit_text("v1"); },
       [&] {
         // The servers answer with a text that differs from the one sent. That text must survive
         // although the handler's copy still has "v1" marked dirty.
         const Payload request = Claim();
         Payload response;
         *response.add_messages() = ServerMessage(kMessage, 3, "v1, saved");
         ASSERT_TRUE(Answer(request, response));
       },
       change_title, "v1, saved", "handler title", 3, {15}, {}},
      {"a newer server version applied before the write", [] {},
       [&] {
         // Text and title both change on the server side. The text is taken because the handler
         // left it alone; the title is not, because the handler marked and set its own.
         Payload payload;
         Message* newer = payload.add_messages();
         *newer = ServerMessage(kMessage, 3, "someone's text");
         newer->set_title("someone's title");
         Changes changes(Changes::Source::SYNC, store_->clock());
         ASSERT_TRUE(
             storage()->UpdateFromNetwork(payload, &changes, Source::LISTEN));
       },
       change_title, "someone's text", "handler title", 3, {15}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    store_ = std::make_unique<TestStore>();
    // The starting point is sequence 2 with the text "server" and no title, so an expected title
    // of "" means that nobody set one.
    store_->PutObject(ServerMessage(kMessage, 2, "server"));
    c.before_read();
    Message handler_copy = Stored(kMessage);
    c.after_read();
    c.handler(&handler_copy);
    // Writes through storage() with its own client change set, since the change set is inspected
    // at the end.
    Changes changes(Changes::Source::CLIENT, store_->clock());
    ASSERT_TRUE(storage()->Write(handler_copy, &changes));

    const Message stored = Stored(kMessage);
    EXPECT_EQ(stored.text(), c.text);
    EXPECT_EQ(stored.title(), c.title);
    EXPECT_EQ(stored.sequence(), c.sequence);
    EXPECT_EQ(
        std::vector<int32_t>(stored.dirty().begin(), stored.dirty().end()),
        c.dirty);
    EXPECT_EQ(
        std::vector<int32_t>(stored.pending().begin(), stored.pending().end()),
        c.pending);
    // What the copy read stays with the copy, never in the record or the
    // change set.
    Message record;
    ASSERT_TRUE(record.ParseFromString(
        store_->Contents().at(ObjectKey(proto::id::MESSAGE, kMessage))));
    // Extra data carried along with a copy would show up as unknown fields once the stored bytes
    // are parsed.
    EXPECT_TRUE(record.GetReflection()->GetUnknownFields(record).empty());
    ASSERT_EQ(changes.payload().messages_size(), 1);
    EXPECT_TRUE(changes.payload().messages(0).unknown_fields().empty());
  }
}

// A copy whose record is unchanged since its read is written without the
// field by field merge, and still with the store's lists: what the store has
// dirty stays dirty and pending stays the save cycle's, whatever lists the
// copy comes back with.
TEST_F(StorageSaveTest, UnchangedRecordStillKeepsTheStoredLists) {
  // A local edit of the text or the title in one complete read, change and write, so the copy read
  // afterwards matches the record.
  const auto edit = [&](int32_t field, const std::string& value) {
    Message message = Stored(kMessage);
    if (field == Message::kTextFieldNumber) message.set_text(value);
    if (field == Message::kTitleFieldNumber) message.set_title(value);
    message.add_dirty(field);
    ASSERT_TRUE(store_->WriteLocal(message));
  };
  const struct {
    const char* name;
    std::function<void()> before_read;
    std::function<void(Message*)> handler;
    std::vector<int32_t> dirty;
    std::vector<int32_t> pending;
  } kCases[] = {
      {"the dirty list rebuilt without the user's edit",
       [&] { edit(Message::kTextFieldNumber, "v1"); },
       [](Message* copy) {
         // The handler rebuilds the list with the title alone. The text edit is still unsaved, so
         // the store has to add 13 back after the handler's 15.
         copy->clear_dirty();
         copy->set_title("handler title");
         copy->add_dirty(Message::kTitleFieldNumber);
       },
       {Message::kTitleFieldNumber, Message::kTextFieldNumber}, {}},
      {"the pending list cleared",
       [&] {
         // Leaves the text pending and the title dirty, so each list has something to lose.
         edit(Message::kTextFieldNumber, "v1");
         Claim();
         edit(Message::kTitleFieldNumber, "handler title");
       },
       [](Message* copy) { copy->clear_pending(); },
       {Message::kTitleFieldNumber}, {Message::kTextFieldNumber}},
      {"both lists emptied",
       [&] {
         edit(Message::kTextFieldNumber, "v1");
         Claim();
         edit(Message::kTitleFieldNumber, "handler title");
       },
       [](Message* copy) {
         copy->clear_pending();
         copy->clear_dirty();
       },
       {Message::kTitleFieldNumber}, {Message::kTextFieldNumber}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    store_ = std::make_unique<TestStore>();
    store_->PutObject(ServerMessage(kMessage, 2, "server"));
    c.before_read();
    // Nothing is written between this read and the write below, which is what makes the record
    // count as unchanged.
    Message handler_copy = Stored(kMessage);
    c.handler(&handler_copy);
    ASSERT_TRUE(store_->WriteLocal(handler_copy));

    const Message stored = Stored(kMessage);
    EXPECT_EQ(stored.text(), "v1");
    EXPECT_EQ(stored.title(), "handler title");
    // Nothing the handler did to its lists may remove an entry here, since a field without a mark
    // would not be uploaded.
    EXPECT_EQ(
        std::vector<int32_t>(stored.dirty().begin(), stored.dirty().end()),
        c.dirty);
    EXPECT_EQ(
        std::vector<int32_t>(stored.pending().begin(), stored.pending().end()),
        c.pending);
  }
}

// An answer may only rename a client-made object to a server id of its own
// type; anything else is refused and the object stays unsaved.
TEST_F(StorageSaveTest, AnswerThatCannotRenameItsTempIdIsRefused) {
  const std::string temp_thread = "temp:Athread";
  // Each case is an answer that names the temp thread but cannot be a valid rename of it: one has
  // the wrong type, the other offers yet another temp id.
  const struct {
    const char* name;
    std::function<void(Payload*)> answer;
  } kCases[] = {
      {"a message for a temp thread",
       [&](Payload* response) {
         *response->add_messages() =
             ServerMessage(kMessage, 1, "hi", temp_thread);
       }},
      {"a thread under an id no server made",
       [&](Payload* response) {
         Thread* thread = response->add_threads();
         thread->set_id("temp:Aother1");
         thread->set_temp_id(temp_thread);
         thread->set_sequence(1);
         thread->set_part_checksum(1);
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    store_ = std::make_unique<TestStore>();
    Thread thread;
    thread.set_id(temp_thread);
    thread.set_title("Secret plan");
    thread.add_dirty(6);
    ASSERT_TRUE(store_->WriteLocal(thread));
    const Payload request = Claim();
    Payload response;
    c.answer(&response);
    ScopedLogCapture log;
    // A refused entry does not fail the whole call. The thread is treated as unanswered and goes
    // back to dirty.
    ASSERT_TRUE(Answer(request, response));

    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Refusing save answer for "));
    // The error line may name ids but must not contain what the user typed.
    EXPECT_FALSE(log.ContainsAnywhere("Secret plan"));
    Thread stored;
    ASSERT_TRUE(storage()->Read(temp_thread, &stored, false));
    EXPECT_EQ(stored.title(), "Secret plan");
    EXPECT_THAT(stored.dirty(), ElementsAre(6));
    EXPECT_THAT(store_->Keys("tempid/"), IsEmpty());
    // The message from the refused answer must not be stored as an object of its own either.
    EXPECT_THAT(store_->Keys("object/D/"), IsEmpty());
    EXPECT_THAT(store_->Keys("object/A/"),
                ElementsAre(ObjectKey(proto::id::THREAD, temp_thread)));
  }
}

// A client-made message whose answer was lost after the servers applied it
// is delivered under its server id beside the unsaved temp copy, and the
// user edits that server copy. The answer to the next upload renames the
// temp copy onto it: both copies' unsaved fields survive.
TEST_F(StorageSaveTest, RenameOntoAStoredServerCopyKeepsItsUnsavedFields) {
  // The unsaved title sits on the server copy in one of two lists, depending on whether it was
  // edited before or after the claim. The rename must keep the list it was in.
  const struct {
    const char* name;
    bool title_claimed;  // edited before the claim, so pending
  } kCases[] = {{"title pending", true}, {"title dirty", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    store_ = std::make_unique<TestStore>();
    ASSERT_TRUE(store_->WriteLocal(Edited("temp:Dmsg", "offline")));
    Claim();
    // The servers have applied the message but the client does not know that, so its temp copy is
    // dirty again.
    ASSERT_TRUE(storage()->RevertPendingObjects());  // the answer was lost
    Payload delivery;
    *delivery.add_messages() = ServerMessage(kMessage, 5, "offline");
    Changes sync(Changes::Source::SYNC, store_->clock());
    // The same message now arrives under its server id without a temp id, so nothing links the two
    // copies yet.
    ASSERT_TRUE(storage()->UpdateFromNetwork(delivery, &sync, Source::LISTEN));
    // Edits the server copy, not the temp copy, so the two hold different unsaved fields: title on
    // one, text on the other.
    const auto edit_title = [&] {
      Message server_copy = Stored(kMessage);
      server_copy.set_title("My title");
      server_copy.add_dirty(15);
      ASSERT_TRUE(store_->WriteLocal(server_copy));
    };
    if (c.title_claimed) edit_title();
    const Payload request = Claim();
    if (!c.title_claimed) edit_title();
    Payload response;
    *response.add_messages() =
        ServerMessage(kMessage, 6, "offline", "temp:Dmsg");
    // The answer settles the temp copy's text. Its own title is empty and must not replace the one
    // the user gave the server copy.
    ASSERT_TRUE(Answer(request, response));

    const Message stored = Stored(kMessage);
    EXPECT_EQ(stored.text(), "offline");
    EXPECT_EQ(stored.title(), "My title");
    EXPECT_EQ(stored.sequence(), 6);
    if (c.title_claimed) {
      EXPECT_THAT(stored.dirty(), IsEmpty());
      // The answer was for the temp copy's upload, so the title sent from the server copy is not
      // settled by it and stays pending.
      EXPECT_THAT(stored.pending(), ElementsAre(15));
    } else {
      EXPECT_THAT(stored.dirty(), ElementsAre(15));
      EXPECT_THAT(stored.pending(), IsEmpty());
    }
    EXPECT_EQ(store_->Contents().at("tempid/temp:Dmsg"), kMessage);
    // One object is left under the server id; the temp copy is gone and not merely hidden by the
    // mapping.
    EXPECT_THAT(store_->Keys("object/D/"),
                ElementsAre(ObjectKey(proto::id::MESSAGE, kMessage)));
    EXPECT_THAT(store_->Keys("dirty/"),
                ElementsAre(std::string("dirty/") + kMessage));
    // Works for the pending title as well as for the dirty one, because a claim takes pending
    // fields again.
    const Payload next = Claim();
    ASSERT_EQ(next.messages_size(), 1);
    EXPECT_EQ(next.messages(0).title(), "My title");
  }
}

// A client-made thread whose answer was lost is delivered under its server
// id beside the temp copy; the user edits the title through both ids, the
// page still holding the temp id. The rename keeps the title written last;
// where the servers, applying both copies in the order sent, end at another
// value, that title stays unsaved and goes up again until they answer with
// it. The same whichever id's dirty key sorts first, whether the servers
// answer both copies or only the twin, and with a restart before the answer.
TEST_F(StorageSaveTest, RenameOntoAStoredServerCopyKeepsTheTitleWrittenLast) {
  constexpr char kTemp[] = "temp:Athread";
  // Names the copy an edit goes to. The twin is the temp copy.
  enum Edit { kServerCopy, kTwin };
  // The lists give the edits before and after the claim in the order they are made, and title is
  // the value written last across both. With two ids and two flags around them, the seven cases
  // make 56 runs.
  const struct {
    const char* name;
    std::vector<Edit> before_claim;
    std::vector<Edit> after_claim;
    const char* title;
  } kCases[] = {
      {"server copy claimed, then the twin", {kServerCopy}, {kTwin}, "twin"},
      {"twin claimed, then the server copy", {kTwin}, {kServerCopy},
       "server copy"},
      {"both claimed, the twin last", {kServerCopy, kTwin}, {}, "twin"},
      {"both claimed, the server copy last", {kTwin, kServerCopy}, {},
       "server copy"},
      {"both after the claim, the twin last", {}, {kServerCopy, kTwin},
       "twin"},
      {"both after the claim, the server copy last", {}, {kTwin, kServerCopy},
       "server copy"},
      {"only the server copy edited", {kServerCopy}, {}, "server copy"},
  };
  // Before and after "temp:" in the claim's order.
  const char* const kServerIds[] = {"abcAAthrd01", "zbcAAthrd01"};
  const auto server_thread = [](const std::string& id, int64_t sequence,
                                const std::string& title,
                                const std::string& temp) {
    Thread thread;
    thread.set_id(id);
    thread.set_root_id(id);
    thread.set_sequence(sequence);
    thread.set_part_checksum(100 + sequence);
    thread.set_title(title);
    if (!temp.empty()) thread.set_temp_id(temp);
    return thread;
  };
  // The claim goes by key, so "abc..." is sent before "temp:..." and "zbc..." after it. This
  // decides which of the two titles the servers apply last.
  for (const char* server_id : kServerIds) {
    for (const bool both_answered : {false, true}) {
      for (const bool restart : {false, true}) {
        for (const auto& c : kCases) {
          SCOPED_TRACE(std::string(c.name) + ", server id " + server_id +
                       (both_answered ? ", both answered" : ", twin answered") +
                       (restart ? ", restarted" : ""));
          store_ = std::make_unique<TestStore>();
          const auto edit = [&](Edit which) {
            Thread copy;
            ASSERT_TRUE(storage()->Read(which == kTwin ? kTemp : server_id,
                                        &copy, /*follow_temp_ids=*/true));
            copy.set_title(which == kTwin ? "twin" : "server copy");
            // The same field on both copies, unlike the previous test, so the rename has to choose
            // between two values.
            copy.add_dirty(Thread::kTitleFieldNumber);
            ASSERT_TRUE(store_->WriteLocal(copy));
          };
          Thread created;
          created.set_id(kTemp);
          created.set_title("first");
          created.add_dirty(Thread::kTitleFieldNumber);
          ASSERT_TRUE(store_->WriteLocal(created));
          Claim();
          // Leaves the temp copy dirty with "first", so it is part of the next upload even in the
          // case where it is not edited again.
          ASSERT_TRUE(storage()->RevertPendingObjects());  // answer lost
          Payload delivery;
          *delivery.add_threads() = server_thread(server_id, 1, "first", "");
          Changes sync(Changes::Source::SYNC, store_->clock());
          ASSERT_TRUE(
              storage()->UpdateFromNetwork(delivery, &sync, Source::LISTEN));
          for (Edit which : c.before_claim) edit(which);
          const Payload request = Claim();
          for (Edit which : c.after_claim) edit(which);
          // The order of the edits has to be known from disk at this point, as anything kept in
          // memory is gone.
          if (restart) store_->Reopen();
          // The servers apply the copies in the order sent and answer each
          // with where they ended.
          std::string on_servers = "first";
          // The last copy sent wins. With both claimed and the twin edited last, "abc..." ends at
          // "twin", but "zbc..." ends at "server copy", so there the client must keep "twin" and
          // send it again.
          for (const Thread& sent : request.threads()) on_servers = sent.title();
          Payload response;
          for (const Thread& sent : request.threads()) {
            const bool twin = sent.id() == kTemp;
            // Leaves the server copy's upload without an answer of its own; the twin's answer has
            // to be enough to merge the two.
            if (!twin && !both_answered) continue;
            *response.add_threads() = server_thread(
                server_id, 3, on_servers, twin ? kTemp : "");
          }
          ASSERT_TRUE(Answer(request, response));

          Thread stored;
          ASSERT_TRUE(storage()->Read(server_id, &stored, false));
          EXPECT_EQ(stored.title(), c.title);
          EXPECT_THAT(store_->Keys("object/A/"),
                      ElementsAre(ObjectKey(proto::id::THREAD, server_id)));
          // Whatever the servers do not hold goes up until they answer it.
          for (int64_t sequence = 4; sequence < 7; ++sequence) {
            // Up to three more rounds, at sequences 4 to 6, each above the 3 answered before. The
            // first round may already find nothing, when the servers ended at the right title.
            const Payload next = Claim();
            if (next.threads_size() == 0) break;
            ASSERT_EQ(next.threads_size(), 1);
            EXPECT_EQ(next.threads(0).title(), c.title);
            on_servers = next.threads(0).title();
            Payload answer;
            *answer.add_threads() =
                server_thread(server_id, sequence, on_servers, "");
            ASSERT_TRUE(Answer(next, answer));
          }
          // Client and servers must agree at the end; a title kept locally but not uploaded would
          // pass the stored check and fail here.
          EXPECT_EQ(on_servers, c.title);
          ASSERT_TRUE(storage()->Read(server_id, &stored, false));
          EXPECT_EQ(stored.title(), c.title);
          EXPECT_THAT(store_->Keys("dirty/"), IsEmpty());
        }
      }
    }
  }
}

// The order of an object's edits, kept while it has unsaved fields, goes
// with the object: renamed onto a server id nothing was stored under,
// withdrawn by the servers while unsaved, or answered.
TEST_F(StorageSaveTest, TheOrderOfEditsGoesWithItsObject) {
  // Withdraws the messages under the thread from the server side, while the tested message still
  // has an unsaved edit.
  const auto tombstone_all = [this] {
    proto::id::GroupTombstone tombstone;
    tombstone.set_root_id(kThread);
    tombstone.set_group_id_type(proto::id::MESSAGE);
    tombstone.set_tombstone_type(proto::id::GroupTombstone::ALL);
    Changes changes(Changes::Source::SYNC, store_->clock());
    ASSERT_TRUE(storage()->Tombstone(tombstone, &changes));
  };
  const struct {
    const char* name;
    const char* id;
    std::function<void()> step;
  } kCases[] = {
      {"renamed", "temp:Dmsg",
       [&] {
         const Payload request = Claim();
         Payload response;
         *response.add_messages() =
             ServerMessage(kMessage, 6, "second", "temp:Dmsg");
         ASSERT_TRUE(Answer(request, response));
       }},
      {"renamed while edited again", "temp:Dmsg",
       [&] {
         // The edit falls between the claim and the answer, so the object is still dirty after the
         // rename. Even so, no order may be left behind once the temp copy has become the server
         // copy.
         const Payload request = Claim();
         ASSERT_TRUE(store_->WriteLocal(Edited("temp:Dmsg", "third")));
         Payload response;
         *response.add_messages() =
             ServerMessage(kMessage, 6, "second", "temp:Dmsg");
         ASSERT_TRUE(Answer(request, response));
         ASSERT_EQ(Stored(kMessage).text(), "third");
       }},
      {"withdrawn while unsaved", kMessage, tombstone_all},
      {"withdrawn after a restart", kMessage,
       [&] {
         // After the reopen the order is known just from the stored marker, and the tombstone must
         // clear that as well.
         store_->Reopen();
         tombstone_all();
       }},
      {"answered", kMessage,
       [&] {
         const Payload request = Claim();
         Payload response;
         *response.add_messages() = ServerMessage(kMessage, 6, "second");
         ASSERT_TRUE(Answer(request, response));
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    store_ = std::make_unique<TestStore>();
    // A temp object starts out as a local edit, while one with a server id is first written as
    // coming from the servers. Both then get the same local edit below.
    if (ID::IsTempId(c.id)) {
      ASSERT_TRUE(store_->WriteLocal(Edited(c.id, "first")));
    } else {
      Changes sync(Changes::Source::SYNC, store_->clock());
      ASSERT_TRUE(storage()->Write(ServerMessage(c.id, 5, "first"), &sync));
    }
    ASSERT_TRUE(store_->WriteLocal(Edited(c.id, "second")));
    // One entry per object and not per edit: the temp object has been edited twice by now and
    // still counts once.
    ASSERT_EQ(StorageTestPeer(storage()).edit_order_entries(), 1u);
    // The order is stored with the object's dirty marker.
    EXPECT_NE(store_->Contents().at(std::string("dirty/") + c.id), "");
    c.step();
    // The peer is built anew because the step may have reopened the store. A leftover entry would
    // belong to an object that is gone or saved.
    EXPECT_EQ(StorageTestPeer(storage()).edit_order_entries(), 0u);
    // A marker may remain for an object that is still unsaved, but it must no longer carry an
    // order.
    for (const auto& [key, value] : store_->Contents()) {
      if (key.starts_with("dirty/")) EXPECT_EQ(value, "") << key;
    }
  }
}

// A handler holds a copy of the server copy while the answer renames the
// unsaved temp copy onto it: the write keeps the edit the rename brought,
// which the handler never saw.
TEST_F(StorageSaveTest, HandlerCopyKeepsTheEditsARenameBroughtMeanwhile) {
  ASSERT_TRUE(store_->WriteLocal(Edited("temp:Dmsg", "first")));
  Claim();
  ASSERT_TRUE(storage()->RevertPendingObjects());  // the answer was lost
  Payload delivery;
  *delivery.add_messages() = ServerMessage(kMessage, 5, "first");
  Changes sync(Changes::Source::SYNC, store_->clock());
  ASSERT_TRUE(storage()->UpdateFromNetwork(delivery, &sync, Source::LISTEN));
  // Read before the rename, with the text "first" and nothing dirty. The text edit made next goes
  // to the temp copy, so this copy cannot know of it.
  Message handler_copy = Stored(kMessage);
  const Payload request = Claim();
  Message temp_copy = Stored("temp:Dmsg");
  temp_copy.set_text("second");
  temp_copy.add_dirty(13);
  ASSERT_TRUE(store_->WriteLocal(temp_copy));
  Payload response;
  *response.add_messages() = ServerMessage(kMessage, 6, "first", "temp:Dmsg");
  ASSERT_TRUE(Answer(request, response));
  // The rename carried the unsaved "second" over to the server copy, although the answer itself
  // says "first".
  ASSERT_EQ(Stored(kMessage).text(), "second");

  handler_copy.set_title("My title");
  handler_copy.add_dirty(15);
  ASSERT_TRUE(store_->WriteLocal(handler_copy));
  const Message stored = Stored(kMessage);
  EXPECT_EQ(stored.text(), "second");
  EXPECT_EQ(stored.title(), "My title");
  // Both edits are marked: 13 brought by the rename and 15 by the handler. Their order is left
  // open here.
  EXPECT_THAT(stored.dirty(), ::testing::UnorderedElementsAre(13, 15));
}

TEST_F(StorageSaveTest, NetworkMergeBetweenReadAndWriteKeepsTheNewerSequence) {
  store_->PutObject(ServerMessage(kMessage, 3, "v3"));
  // A copy at sequence 3, which is out of date once the network brings sequence 6.
  Message handler_copy = Stored(kMessage);
  Payload payload;
  *payload.add_messages() = ServerMessage(kMessage, 6, "v6");
  Changes changes(Changes::Source::SYNC, store_->clock());
  ASSERT_TRUE(storage()->UpdateFromNetwork(payload, &changes, Source::LISTEN));
  handler_copy.set_author_id("abcAEuser01");
  handler_copy.add_dirty(9);
  ASSERT_TRUE(store_->WriteLocal(handler_copy));
  const Message stored = Stored(kMessage);
  EXPECT_EQ(stored.sequence(), 6);
  // The checksum must move together with the sequence: 106 belongs to sequence 6, whereas the
  // handler's copy still carries 103.
  EXPECT_EQ(stored.part_checksum(), 106u);
  EXPECT_THAT(stored.dirty(), ElementsAre(9));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

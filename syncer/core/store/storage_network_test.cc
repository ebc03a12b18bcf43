/*
 * Exercises how Storage::UpdateFromNetwork merges a server payload into the local store: messages,
 * threads, cells, fragments and parcels. Most tests seed records through PutObject, Put or
 * WriteLocal, build a Payload, apply it, then read the result back through Storage, the raw keys
 * or the logged batches. The fixture owns one store per test, while the tables that apply payloads
 * build a new TestStore for each case, so that seeded records, faults and metrics do not leak
 * between cases. Read-fault cases depend on order: seed, reopen, arm the fault, apply, and clear
 * the fault before looking at the store.
 */
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fragments.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/testing/storage_test_peer.h"
#include "syncer/core/store/testing/test_store.h"
#include "syncer/core/store/type.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FaultInjectionEnv;
using testing::ScopedLogCapture;
using testing::StorageTestPeer;
using testing::TestStore;

// The ids in these tests follow a pattern by kind: threads start with abcAA, messages with abcAD,
// documents with abcAB and sections with abcAC. Keep it when adding ids, because a message
// carrying a thread's id is expected to be refused.
constexpr char kThread[] = "abcAAthrd01";
constexpr char kMessage[] = "abcADmesg01";
constexpr char kDoc[] = "abcABdoc001";

// Builds a message the apply accepts: it has an id, a root and, for server objects, a nonzero
// sequence. The malformed-object test spoils one of these at a time.
Message MakeMessage(const std::string& id, int64_t sequence,
                    const std::string& text, uint64_t modality = 0,
                    int64_t overlay = 0) {
  Message message;
  message.set_id(id);
  message.set_thread_id(kThread);
  message.set_root_id(kThread);
  message.set_sequence(sequence);
  message.set_part_checksum(1);
  message.set_text(text);
  // Zero means the field is left unset, so table rows with 0 store or send a message without it.
  if (modality != 0) message.set_modality(modality);
  if (overlay != 0) message.set_overlay_sequence(overlay);
  return message;
}

class StorageNetworkTest : public ::testing::Test {
 protected:
  Storage* storage() { return store_.storage(); }

  // Changes collected in the local object are thrown away on return; pass one in when the test
  // needs to look at write_error afterwards.
  bool Apply(const Payload& payload, Changes* changes = nullptr) {
    Changes own(Changes::Source::SYNC, store_.clock());
    return storage()->UpdateFromNetwork(
        payload, changes != nullptr ? changes : &own, Source::LISTEN);
  }
  bool Apply(const Message& message) {
    Payload payload;
    *payload.add_messages() = message;
    return Apply(payload);
  }
  // A false result from Read becomes a marker string, so one EXPECT_EQ can tell an absent object
  // from one with empty text. It does not tell a failed read from an absent object.
  std::string StoredText(const std::string& id) {
    Message message;
    return storage()->Read(id, &message, false) ? message.text() : "<absent>";
  }

  TestStore store_;
};

// Whether a server version replaces the stored one: newer, and the stored one
// without local edits.
TEST_F(StorageNetworkTest, MergeMatrix) {
  // Selects which list of the stored message gets an entry. Either one, dirty or pending, has to
  // block the server version.
  enum Edits { CLEAN, DIRTY, PENDING };
  // With sequences tied at 5, the other fields decide: overlay 2 replaces 1 but not 3, and
  // modality 8 replaces 7 because it differs. An entry in dirty beats both a newer sequence and a
  // changed modality.
  const struct {
    const char* name;
    int64_t stored_sequence;
    uint64_t stored_modality;
    int64_t stored_overlay;
    Edits edits;
    int64_t sequence;
    uint64_t modality;
    int64_t overlay;
    bool applied;
  } kCases[] = {
      {"older", 5, 0, 0, CLEAN, 4, 0, 0, false},
      {"newer", 5, 0, 0, CLEAN, 6, 0, 0, true},
      {"same", 5, 0, 0, CLEAN, 5, 0, 0, false},
      {"same, higher overlay", 5, 0, 1, CLEAN, 5, 0, 2, true},
      {"same, lower overlay", 5, 0, 3, CLEAN, 5, 0, 2, false},
      {"same, other modality", 5, 7, 0, CLEAN, 5, 8, 0, true},
      {"newer over dirty", 5, 0, 0, DIRTY, 6, 0, 0, false},
      {"newer over pending", 5, 0, 0, PENDING, 6, 0, 0, false},
      {"other modality over dirty", 5, 7, 0, DIRTY, 5, 8, 0, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TestStore store;
    Message stored = MakeMessage(kMessage, c.stored_sequence, "local",
                                 c.stored_modality, c.stored_overlay);
    if (c.edits == DIRTY) stored.add_dirty(13);
    if (c.edits == PENDING) stored.add_pending(13);
    store.PutObject(stored);
    Payload payload;
    *payload.add_messages() =
        MakeMessage(kMessage, c.sequence, "server", c.modality, c.overlay);
    Changes changes(Changes::Source::SYNC, store.clock());
    // The result is true for the skipped rows too: passing over a server version is a normal
    // outcome, not a failure of the apply.
    ASSERT_TRUE(store.storage()->UpdateFromNetwork(payload, &changes,
                                                   Source::LISTEN));
    Message out;
    ASSERT_TRUE(store.storage()->Read(kMessage, &out, false));
    // Both versions share one id, so the text is what shows which of them survived.
    EXPECT_EQ(out.text(), c.applied ? "server" : "local");
  }
}

// A server message names its local draft through temp_id. While that draft has edits, the server
// message is not stored, yet the apply still succeeds.
TEST_F(StorageNetworkTest, TempTwinWithEditsHoldsTheServerObjectBack) {
  Message twin = MakeMessage("temp:Dtwin", 0, "draft");
  twin.add_dirty(13);
  ASSERT_TRUE(store_.WriteLocal(twin));
  Message server = MakeMessage(kMessage, 2, "server");
  server.set_temp_id("temp:Dtwin");
  ASSERT_TRUE(Apply(server));
  EXPECT_EQ(StoredText(kMessage), "<absent>");

  // Without local edits the server object is written beside it.
  Message clean = MakeMessage("temp:Dtwin2", 0, "draft");
  store_.PutObject(clean);
  // The same message at sequence 2 is reused with another temp id. It can be written now because
  // the first apply left nothing under kMessage.
  server.set_temp_id("temp:Dtwin2");
  ASSERT_TRUE(Apply(server));
  EXPECT_EQ(StoredText(kMessage), "server");
  // The draft stays in the store; writing the server object does not remove its twin.
  EXPECT_EQ(StoredText("temp:Dtwin2"), "draft");
}

// The incoming thread has sequence 3 against a stored 9, so its content is passed over. The flag
// it carries must take effect regardless, which means it cannot be handled only on the write path.
TEST_F(StorageNetworkTest, SkippedRootIsStillMarkedSafeWhenAsked) {
  Thread thread;
  thread.set_id(kThread);
  thread.set_sequence(9);
  thread.set_part_checksum(1);
  store_.PutObject(thread);
  Payload payload;
  Thread* older = payload.add_threads();
  *older = thread;
  older->set_sequence(3);
  older->set_force_root_id_safe_to_open(true);
  ASSERT_TRUE(Apply(payload));
  EXPECT_TRUE(store_.checksum()->RootIdSafeToOpen(kThread));
}

// The payload sets min_updated_usec and no objects, so the apply has to return before locking. The
// lock is held until the test ends, so a regression appears as a hang rather than a failed
// expectation.
TEST_F(StorageNetworkTest, PayloadOfCursorsOnlyTakesNoLock) {
  // A lock taken here would deadlock.
  MutexLock held(StorageTestPeer(storage()).mutex());
  Payload payload;
  payload.set_min_updated_usec(1);
  EXPECT_TRUE(Apply(payload));
}

// Server data never stops the process: malformed objects are refused, the
// rest of the payload is applied.
TEST_F(StorageNetworkTest, MalformedServerObjectsAreRefused) {
  // Four of the five messages are bad in one way each: empty id, id of another kind, sequence 0,
  // empty root. The good one comes last, which shows that the refusals before it do not end the
  // loop.
  Payload payload;
  *payload.add_messages() = MakeMessage("", 3, "no id");
  *payload.add_messages() = MakeMessage(kThread, 3, "id of a thread");
  *payload.add_messages() = MakeMessage("abcADmesg02", 0, "no sequence");
  Message rootless = MakeMessage("abcADmesg03", 3, "no root");
  rootless.clear_root_id();
  rootless.set_root_id("");
  *payload.add_messages() = rootless;
  *payload.add_messages() = MakeMessage(kMessage, 3, "fine");
  ScopedLogCapture log;
  ASSERT_TRUE(Apply(payload));
  EXPECT_EQ(StoredText(kMessage), "fine");
  // Counting keys as well as reading kMessage shows that no refused object left a record under
  // some other id.
  EXPECT_EQ(store_.Keys("object/").size(), 1u);
  int refused = 0;
  for (const auto& [name, args] : store_.delegate()->metrics()) {
    // The comparison adds 1 for a matching metric name and 0 otherwise, so other metrics do not
    // disturb the count.
    refused += name == "refused_server_object";
  }
  EXPECT_EQ(refused, 4);
  // The string is the text of the second message, so this checks that refusing an object does not
  // copy message content into the log.
  EXPECT_FALSE(log.ContainsAnywhere("id of a thread"));
}

// A write error must reach the caller twice: as a false result and as write_error on the Changes
// it passed in. Neither message may remain stored.
TEST_F(StorageNetworkTest, AFailedGroupStopsTheApply) {
  Payload payload;
  *payload.add_messages() = MakeMessage(kMessage, 3, "first");
  *payload.add_messages() = MakeMessage("abcADmesg02", 3, "second");
  store_.env()->SetFault(FaultInjectionEnv::Fault::kIOError);
  Changes changes(Changes::Source::SYNC, store_.clock());
  EXPECT_FALSE(Apply(payload, &changes));
  // Cleared before the keys are listed, so that the check below is not itself run under the fault.
  store_.env()->SetFault(FaultInjectionEnv::Fault::kNone);
  EXPECT_TRUE(changes.write_error());
  EXPECT_THAT(store_.Keys("object/"), IsEmpty());
}

// The parents' order matters: row first, then column, since GetColId takes the second parent. The
// content is kept in position, which the tests read back to see which version of a cell is stored.
Section Cell(const std::string& id, const std::string& row,
             const std::string& column, int64_t sequence,
             const std::string& content) {
  Section section;
  section.set_id(id);
  section.set_sequence(sequence);
  section.set_position(content);
  section.mutable_parents()->add_ids(row);
  section.mutable_parents()->add_ids(column);
  return section;
}

TEST_F(StorageNetworkTest, CellSectionsOfStoredRowsAndColumns) {
  // A cell is kept only if both its row and its column sections are stored, so these two have to
  // exist before the apply.
  for (const char* id : {"abcACrow001", "abcACcol001"}) {
    Section section;
    section.set_id(id);
    store_.PutObject(section);
  }
  Payload payload;
  Payload::DocumentCellSections* entry = payload.add_document_cell_sections();
  entry->set_thread_id(kThread);
  entry->set_document_id(kDoc);
  entry->set_spreadsheet_id("abcACsheet1");
  *entry->add_cell_sections() =
      Cell("s:a", "abcACrow001", "abcACcol001", 2, "42");
  // Its column is not stored: dropped.
  *entry->add_cell_sections() =
      Cell("s:b", "abcACrow001", "abcACcol002", 2, "43");
  ASSERT_TRUE(Apply(payload));
  CellChunk chunk;
  // Cells are gathered into one chunk per thread and row. Two cells were sent for this row and one
  // remains, the one whose column is stored.
  ASSERT_TRUE(storage()->ReadCellChunk(kThread, "abcACrow001", &chunk, false));
  ASSERT_EQ(chunk.rows(0).cells_size(), 1);
  EXPECT_EQ(chunk.rows(0).cells(0).col_id(), "abcACcol001");
  EXPECT_EQ(chunk.rows(0).cells(0).cell_section().position(), "42");
  // The container id comes from the entry's spreadsheet id, not from its document id.
  EXPECT_EQ(chunk.container_id(), "abcACsheet1");

  // A cell with a local edit keeps it; an unchanged row writes nothing.
  chunk.mutable_rows(0)->mutable_cells(0)->mutable_cell_section()->set_position(
      "mine");
  chunk.mutable_rows(0)->mutable_cells(0)->mutable_cell_section()->add_dirty(12);
  // Written raw under the chunk's key, so the edited cell is in place without going through a
  // local write.
  store_.Put(std::string("chunk/") + kThread + "/abcACrow001",
             chunk.SerializeAsString());
  *entry->mutable_cell_sections(0) =
      Cell("s:a", "abcACrow001", "abcACcol001", 3, "44");
  // Forgets the batches logged while seeding and by the first apply, so that whatever is logged
  // from here on belongs to the second one.
  store_.env()->ClearLoggedBatches();
  ASSERT_TRUE(Apply(payload));
  EXPECT_THAT(store_.env()->logged_batches(), IsEmpty());
  ASSERT_TRUE(storage()->ReadCellChunk(kThread, "abcACrow001", &chunk, false));
  // The server cell at sequence 3 is newer than the stored 2, but the dirty entry makes the local
  // content win.
  EXPECT_EQ(chunk.rows(0).cells(0).cell_section().position(), "mine");
}

// A chunk the disk fails to read is not replaced by one holding only the
// incoming cells; a chunk whose bytes hold no row is damage that cannot
// pass, and the servers' cells are written in its place.
TEST_F(StorageNetworkTest, UnreadableChunkIsNotOverwritten) {
  const std::string key = std::string("chunk/") + kThread + "/abcACrow001";
  // The explicit length counts two escaped bytes and six characters, 8 in all. The space also ends
  // the hex escape; without it the following c would be read as another hex digit.
  const std::string damaged("\x0a\xff cells", 8);
  for (const bool disk_fails : {true, false}) {
    SCOPED_TRACE(disk_fails ? "the disk fails" : "the record is damaged");
    TestStore store;
    for (const char* id : {"abcACrow001", "abcACcol001"}) {
      Section section;
      section.set_id(id);
      store.PutObject(section);
    }
    Payload payload;
    Payload::DocumentCellSections* entry =
        payload.add_document_cell_sections();
    entry->set_thread_id(kThread);
    *entry->add_cell_sections() =
        Cell("s:a", "abcACrow001", "abcACcol001", 2, "42");
    Changes changes(Changes::Source::SYNC, store.clock());
    if (disk_fails) {
      CellChunk chunk;
      chunk.set_thread_id(kThread);
      chunk.add_rows()->set_row_id("abcACrow001");
      store.Put(key, chunk.SerializeAsString());
      store.Reopen();  // records into tables, caches cold
      // Armed after Reopen, since a read answered from memory would never meet the fault.
      store.env()->FailReadsAfter(0);
      EXPECT_FALSE(store.storage()->UpdateFromNetwork(payload, &changes,
                                                      Source::LISTEN));
      store.env()->ClearReadFault();
      // Compares the raw bytes, so even a rewrite that kept the row but added the incoming cell
      // would be caught. The read fault has to be cleared first.
      EXPECT_EQ(store.Contents().at(key), chunk.SerializeAsString());
      continue;
    }
    store.Put(key, damaged);
    // The same payload now succeeds, because retrying could not repair the record and failing
    // would block the apply each time.
    EXPECT_TRUE(
        store.storage()->UpdateFromNetwork(payload, &changes, Source::LISTEN));
    CellChunk chunk;
    ASSERT_TRUE(store.storage()->ReadCellChunk(kThread, "abcACrow001", &chunk,
                                               false));
    ASSERT_EQ(chunk.rows(0).cells_size(), 1);
    EXPECT_EQ(chunk.rows(0).cells(0).cell_section().position(), "42");
  }
}

// Every read an apply makes that the disk fails fails the apply, with an
// ERROR line, and nothing is written: taken for "nothing stored" it could
// overwrite local edits or drop a cell, and taken for "nothing to do" the
// servers' version would be passed over for good once the cursors move on.
// A record that does not parse fails the same way every time, so it fails
// nothing: it is reported and the apply goes on (DamageDoesNotStopTheApply).
TEST_F(StorageNetworkTest, EveryReadFailureFailsTheApply) {
  // To cover another read, add a row whose arrange function seeds a store, arms the fault and
  // returns the payload that triggers the read.
  const struct {
    const char* name;
    // Stores what the apply reads and breaks it; returns the payload.
    std::function<Payload(TestStore*)> arrange;
    const char* logged;
  } kCases[] = {
      {"the disk fails to read the stored copy",
       [&](TestStore* store) {
         Message mine = MakeMessage(kMessage, 2, "mine");
         // Marks the text as edited locally. This is the data that would be lost if the failed
         // read were taken for an absent message, because sequence 3 would then be written.
         mine.add_dirty(Message::kTextFieldNumber);
         EXPECT_TRUE(store->WriteLocal(mine));
         store->Reopen();  // reads now reach the files
         store->env()->FailReadsAfter(0);
         Payload payload;
         *payload.add_messages() = MakeMessage(kMessage, 3, "theirs");
         return payload;
       },
       "DB read error"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TestStore store;
    const Payload payload = c.arrange(&store);
    // Seeding writes batches of its own; they are dropped here so the final check sees only what
    // the apply wrote.
    store.env()->ClearLoggedBatches();
    ScopedLogCapture log;
    Changes changes(Changes::Source::SYNC, store.clock());
    EXPECT_FALSE(
        store.storage()->UpdateFromNetwork(payload, &changes, Source::LISTEN));
    store.env()->ClearReadFault();
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, c.logged));
    EXPECT_THAT(store.env()->logged_batches(), IsEmpty());
  }
}

// Damage cannot pass by itself: the apply reports it and goes on, so that
// the response and its cursors are not held back for good. A damaged copy
// is replaced by the servers' version whatever sequence its bytes hold;
// what parsed of its local edits is kept as for any stored copy.
TEST_F(StorageNetworkTest, DamageDoesNotStopTheApply) {
  // Two escaped bytes and seven characters make the length of 9. The cases store it as a record
  // from which no id can be read.
  const std::string nameless("\x0a\xff broken", 9);
  const struct {
    const char* name;
    // Stores what the apply reads and damages it; returns the payload.
    std::function<Payload(TestStore*)> arrange;
    const char* text;  // the message's text after the apply
  } kCases[] = {
      {"the stored copy names nothing",
       [&](TestStore* store) {
         store->Put(ObjectKey(proto::id::MESSAGE, kMessage), nameless);
         Payload payload;
         *payload.add_messages() = MakeMessage(kMessage, 3, "theirs");
         return payload;
       },
       "theirs"},
      {"the stored copy parses into a higher sequence",
       [&](TestStore* store) {
         // The extra byte follows complete fields, so sequence 9 is still read although the parse
         // fails. An intact copy at 9 would beat the incoming 3; a damaged one must not, or the
         // message would stay damaged.
         store->Put(ObjectKey(proto::id::MESSAGE, kMessage),
                    MakeMessage(kMessage, 9, "old").SerializeAsString() +
                        "\xff");
         Payload payload;
         *payload.add_messages() = MakeMessage(kMessage, 3, "theirs");
         return payload;
       },
       "theirs"},
      {"a damaged copy with an unsaved edit",
       [&](TestStore* store) {
         Message mine = MakeMessage(kMessage, 2, "mine");
         mine.add_dirty(Message::kTextFieldNumber);
         EXPECT_TRUE(store->WriteLocal(mine));
         const std::string key = ObjectKey(proto::id::MESSAGE, kMessage);
         // Spoils the record WriteLocal produced while leaving its fields readable. The dirty
         // entry is among what parsed, so the edit still holds the server version back.
         store->Put(key, store->Contents().at(key) + "\xff");
         Payload payload;
         *payload.add_messages() = MakeMessage(kMessage, 3, "theirs");
         return payload;
       },
       "mine"},
      {"the seen sequence does not parse",
       [&](TestStore* store) {
         Message mine = MakeMessage(kMessage, 2, "mine");
         mine.add_dirty(Message::kTextFieldNumber);
         EXPECT_TRUE(store->WriteLocal(mine));
         // Only the separate seen-sequence record is damaged here; the message itself is intact,
         // and its edit is kept as usual.
         store->Put(SeenSequenceKey(kMessage), "x9");
         Payload payload;
         *payload.add_messages() = MakeMessage(kMessage, 3, "theirs");
         return payload;
       },
       "mine"},
      {"the temp copy names nothing",
       [&](TestStore* store) {
         // An unreadable twin shows no edits, so it does not hold the server message back as an
         // edited draft would.
         store->Put(ObjectKey(proto::id::MESSAGE, "temp:Dtwin"), nameless);
         Payload payload;
         Message theirs = MakeMessage(kMessage, 3, "theirs");
         theirs.set_temp_id("temp:Dtwin");
         *payload.add_messages() = theirs;
         return payload;
       },
       "theirs"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TestStore store;
    const Payload payload = c.arrange(&store);
    // Drops metrics recorded while arranging, so the count below covers the apply alone.
    store.delegate()->Clear();
    ScopedLogCapture log;
    Changes changes(Changes::Source::SYNC, store.clock());
    EXPECT_TRUE(
        store.storage()->UpdateFromNetwork(payload, &changes, Source::LISTEN));
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "does not parse"));
    // One damaged record gives exactly one metric, so the size check also catches a record
    // reported twice.
    ASSERT_EQ(store.delegate()->metrics().size(), 1u);
    EXPECT_EQ(store.delegate()->metrics()[0].first, "storage_parse_error");
    Message stored;
    ASSERT_TRUE(store.storage()->Read(kMessage, &stored, false));
    EXPECT_EQ(stored.text(), c.text);
  }
}

// A row section whose bytes name nothing is damage: the cell goes the way of
// one whose row is not stored, and the apply goes on.
TEST_F(StorageNetworkTest, ACellOfADamagedRowIsDropped) {
  store_.Put(ObjectKey(proto::id::SECTION, "abcACrow001"),
             std::string("\x0a\xff broken", 9));
  Section column;
  column.set_id("abcACcol001");
  // The column is stored intact, which leaves the damaged row as the only reason to drop the cell.
  store_.PutObject(column);
  Payload payload;
  Payload::DocumentCellSections* entry = payload.add_document_cell_sections();
  entry->set_thread_id(kThread);
  *entry->add_cell_sections() =
      Cell("s:a", "abcACrow001", "abcACcol001", 2, "42");
  EXPECT_TRUE(Apply(payload));
  // The dropped cell was the only one for its row, so no chunk is written at all, not even an
  // empty one.
  EXPECT_THAT(store_.Keys("chunk/"), IsEmpty());
}

// Calls the chunk helpers directly. A chunk may be found under a different row id only when one of
// the two ids is temporary, in either direction; two different permanent ids mean the chunk
// belongs to another row.
TEST(StorageChunkTest, RowMismatchIsRefusedUnlessATempIdExplainsIt) {
  const struct {
    std::string first_row;
    std::string row;
    bool accepted;
  } kCases[] = {
      {"abcACrow001", "abcACrow001", true},
      {"temp:Crow", "abcACrow001", true},
      {"abcACrow001", "temp:Crow", true},
      {"abcACrow001", "abcACrow002", false},
  };
  for (const auto& c : kCases) {
    CellChunk chunk;
    chunk.add_rows()->set_row_id(c.first_row);
    ScopedLogCapture log;
    EXPECT_EQ(InitializeChunk(kThread, kDoc, "", c.row, &chunk), c.accepted)
        << c.first_row << " " << c.row;
    // The error must appear exactly when the chunk is refused, so a temporary id passes without a
    // log line.
    EXPECT_EQ(log.Contains(LogLevel::ERROR, "Found unexpected row mismatch"),
              !c.accepted);
  }
  Section section;
  section.set_id("s:row;col");
  // With no parents set, the column is taken from the id, the part after the semicolon. Once two
  // parents are present the second one wins, giving c instead of col.
  EXPECT_EQ(GetColId(section), "col");
  section.mutable_parents()->add_ids("r");
  section.mutable_parents()->add_ids("c");
  EXPECT_EQ(GetColId(section), "c");
}

// The tombstone at 10 arrives together with the fragments it covers. The one updated at 5 must be
// gone afterwards and the one at 15 must remain, so the outcome depends on comparing times, not on
// the fragments having been stored earlier.
TEST_F(StorageNetworkTest, FragmentsThenTheirTombstonesInOneCall) {
  Payload payload;
  proto::fragments::FragmentCollection* collection =
      payload.add_fragment_collections();
  collection->set_id("Thread/all");
  collection->set_tombstone_usec(10);
  proto::fragments::Fragment* old_fragment = collection->add_fragments();
  old_fragment->set_id(kThread);
  old_fragment->set_updated_usec(5);
  proto::fragments::Fragment* new_fragment = collection->add_fragments();
  new_fragment->set_id("abcAAthrd02");
  new_fragment->set_updated_usec(15);
  ASSERT_TRUE(Apply(payload));
  std::map<std::string, proto::fragments::Fragment> fragments;
  ASSERT_TRUE(storage()->ReadAllFragments(&fragments));
  ASSERT_EQ(fragments.size(), 1u);
  EXPECT_EQ(fragments.begin()->second.id(), "abcAAthrd02");
}

// Follows download requests for versions 1, 2 and 3 of one thumbnail. An arriving parcel settles
// the request of its own version only, and version 3 is still waiting at the end.
TEST_F(StorageNetworkTest, ParcelArrival) {
  for (const char* version : {"1", "2", "3"}) {
    Parcel request;
    request.set_version(version);
    store_.Put(ParcelDownloadKey(Parcel::THUMBNAIL, kDoc, version),
               request.SerializeAsString());
  }
  Payload payload;
  Parcel* empty = payload.add_parcels();
  empty->set_type(Parcel::THUMBNAIL);
  empty->set_key(kDoc);
  empty->set_version("1");
  Changes changes(Changes::Source::SYNC, store_.clock());
  ASSERT_TRUE(Apply(payload, &changes));
  // The parcel had no data: its request is removed and nothing is stored in its place, so only the
  // requests for 2 and 3 are left under the prefix.
  EXPECT_THAT(store_.Keys("parcel/"),
              ElementsAre(ParcelDownloadKey(Parcel::THUMBNAIL, kDoc, "2"),
                          ParcelDownloadKey(Parcel::THUMBNAIL, kDoc, "3")));

  // Turns the same payload entry into version 2 with data, which is stored as well as settling its
  // request.
  payload.mutable_parcels(0)->set_version("2");
  payload.mutable_parcels(0)->set_data("png");
  Parcel* manifest = payload.add_parcels();
  manifest->set_type(Parcel::ELEMENT_RESOURCE_MANIFEST);
  manifest->set_key("abcAjconf01");
  manifest->set_version("4");
  manifest->set_data("m");
  ASSERT_TRUE(Apply(payload, &changes));
  Parcel out;
  ASSERT_TRUE(storage()->ReadParcel(Parcel::THUMBNAIL, kDoc, &out));
  EXPECT_EQ(out.data(), "png");
  // The manifest is found among the pending parcels, and the delegate is told once to process
  // them. The thumbnail, by contrast, is readable through ReadParcel right after the apply.
  ASSERT_TRUE(storage()->ReadPendingParcel(Parcel::ELEMENT_RESOURCE_MANIFEST,
                                           "abcAjconf01", &out));
  EXPECT_EQ(store_.delegate()->process_pending_parcels(), 1);
  EXPECT_THAT(store_.Keys("parcel/download/"),
              ElementsAre(ParcelDownloadKey(Parcel::THUMBNAIL, kDoc, "3")));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

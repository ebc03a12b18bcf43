/*
 * Exercises the store's maintenance paths against a TestStore: group tombstones, rewriting of temp
 * ids, walks over unsaved data, checksum invalidation and the listing of a root. A test seeds
 * clean server objects through Storage::Write, local edits through WriteLocal and raw records
 * through Put, then runs one operation and checks the keys left, the ids gathered in Changes and
 * the captured log. The order of seeding matters: an object has to be stored clean before it is
 * edited locally, since a tombstone goes by the checksum record the clean write leaves.
 * Table-driven tests build a new TestStore per row, so that no row sees another's records.
 */
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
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
using ::testing::Optional;
using ::testing::UnorderedElementsAre;
using testing::ScopedLogCapture;
using testing::StorageTestPeer;
using testing::TestStore;

// The first two roots share the prefix "abc", so a scan by the first three characters meets the
// objects of both and has to tell them apart by root. The third begins with "xyz" and lies outside
// that scan.
constexpr char kRoot[] = "abcAAroot01";
constexpr char kOtherRoot[] = "abcAAroot02";
constexpr char kOtherShardRoot[] = "xyzAAroot03";

// The root doubles as the thread id. The checksum is derived from the sequence, so a test can
// predict it: sequence 1 gives 101, which the checksum invalidation test expects as the untouched
// hash. Local-only messages pass sequence 0.
Message MakeMessage(const std::string& id, const std::string& root,
                    int64_t sequence) {
  Message message;
  message.set_id(id);
  message.set_root_id(root);
  message.set_thread_id(root);
  message.set_sequence(sequence);
  message.set_part_checksum(100 + sequence);
  return message;
}

// The sequence matters for MAX_SEQUENCE tombstones; callers sending ALL leave it at 0.
proto::id::GroupTombstone MakeTombstone(
    const std::string& root, proto::id::Type type,
    proto::id::GroupTombstone::TombstoneType kind, int64_t sequence = 0) {
  proto::id::GroupTombstone tombstone;
  tombstone.set_root_id(root);
  tombstone.set_group_id_type(type);
  tombstone.set_tombstone_type(kind);
  tombstone.set_sequence(sequence);
  return tombstone;
}

// The test framework constructs a new fixture for each TEST_F, so store_ starts out new every time
// and the tests can share ids such as "abcADmesg01".
class StorageMaintenanceTest : public ::testing::Test {
 protected:
  Storage* storage() { return store_.storage(); }

  // Stored clean from the servers: object record and checksum records.
  void StoreServerObject(const Object& object) {
    // A Changes of its own keeps the setup writes out of the Changes object whose ids and
    // tombstones the test later checks.
    Changes changes(Changes::Source::SYNC);
    ASSERT_TRUE(storage()->Write(object, &changes));
  }

  // Callers compare the result with ElementsAre, so they depend on the order of the keys as well
  // as on the set.
  std::vector<std::string> ObjectKeys() { return store_.Keys("object/"); }

  TestStore store_;
};

// The bound is exclusive. With a tombstone at 10, the message at 9 goes and the one at 10 stays.
// The two messages at sequence 1 are below the bound too, but stay because their roots differ: one
// shares the "abc" prefix, the other does not.
TEST_F(StorageMaintenanceTest, MaxSequenceTombstoneKeepsNewerAndOtherRoots) {
  StoreServerObject(MakeMessage("abcADmesg09", kRoot, 9));
  StoreServerObject(MakeMessage("abcADmesg10", kRoot, 10));
  StoreServerObject(MakeMessage("abcADmesg11", kOtherRoot, 1));
  StoreServerObject(MakeMessage("xyzADmesg12", kOtherShardRoot, 1));
  Changes changes(Changes::Source::SYNC);
  ScopedLogCapture log;
  storage()->Tombstone(MakeTombstone(kRoot, proto::id::MESSAGE,
                                     proto::id::GroupTombstone::MAX_SEQUENCE,
                                     10),
                       &changes);
  EXPECT_THAT(ObjectKeys(),
              ElementsAre(ObjectKey(proto::id::MESSAGE, "abcADmesg10"),
                          ObjectKey(proto::id::MESSAGE, "abcADmesg11"),
                          ObjectKey(proto::id::MESSAGE, "xyzADmesg12")));
  EXPECT_THAT(changes.tombstones(), ElementsAre("abcADmesg09"));
  // A single removed id is logged alone; the next test shows the form with a range.
  EXPECT_TRUE(log.Contains(LogLevel::DATA, "TOMBSTONE 1 (abcADmesg09) in "));
  // The user interface sees the deletion.
  ASSERT_EQ(changes.payload().messages_size(), 0);  // not a primed type
  EXPECT_THAT(changes.ids(), ElementsAre("abcADmesg09"));
  // The checksum record has to go along with the object, or the store would still vouch for a
  // message it no longer holds.
  EXPECT_EQ(store_.Contents().count("checksum/object/abcADmesg09"), 0u);
}

// What decides is whether the store holds a checksum record for the object, not whether the object
// is dirty: an edited message with a record is taken, a dirty one without a record is kept.
TEST_F(StorageMaintenanceTest, AllTombstoneTakesLocalEditsButNotUnsyncedObjects) {
  StoreServerObject(MakeMessage("abcADmesg01", kRoot, 1));
  // Sequence 50 shows that ALL pays no heed to sequences, as the tombstone below carries 0.
  StoreServerObject(MakeMessage("abcADmesg02", kRoot, 50));
  // A local edit of a synced object goes with it (the servers withdrew it).
  Message edited = MakeMessage("abcADmesg02", kRoot, 50);
  edited.add_dirty(13);
  ASSERT_TRUE(store_.WriteLocal(edited));
  // Never stored clean: no checksum record, so it stays.
  Message local = MakeMessage("abcADmesg03", kRoot, 0);
  local.add_dirty(13);
  ASSERT_TRUE(store_.WriteLocal(local));
  // A client-made section of the root with a checksum record.
  Section section;
  // The temp id does not protect this section: StoreServerObject gives it a checksum record, and
  // its thread id ties it to the root.
  section.set_id("temp:C:abcXYZ");
  section.set_thread_id(kRoot);
  section.set_sequence(3);
  section.set_part_checksum(9);
  StoreServerObject(section);

  Changes changes(Changes::Source::SYNC);
  ScopedLogCapture log;
  // A tombstone covers one id type, so messages and sections of the same root need one each. Both
  // report into the same Changes.
  storage()->Tombstone(MakeTombstone(kRoot, proto::id::MESSAGE,
                                     proto::id::GroupTombstone::ALL),
                       &changes);
  storage()->Tombstone(MakeTombstone(kRoot, proto::id::SECTION,
                                     proto::id::GroupTombstone::ALL),
                       &changes);
  EXPECT_THAT(ObjectKeys(),
              ElementsAre(ObjectKey(proto::id::MESSAGE, "abcADmesg03")));
  // The dirty marker of abcADmesg02 must vanish with its object; a marker left behind would name
  // an edit that can no longer be read.
  EXPECT_THAT(store_.Keys("dirty/"), ElementsAre("dirty/abcADmesg03"));
  EXPECT_THAT(changes.tombstones(),
              UnorderedElementsAre("abcADmesg01", "abcADmesg02",
                                   "temp:C:abcXYZ"));
  // For several ids the log line gives the count and the first and last id. The section does not
  // count here, since it belongs to the second tombstone.
  EXPECT_TRUE(log.Contains(LogLevel::DATA,
                           "TOMBSTONE 2 (abcADmesg01...abcADmesg02) in "));
  EXPECT_TRUE(log.Contains(LogLevel::WARN,
                           "Tombstone removed abcADmesg02 with unsaved changes"));
  // Losing unsaved edits must also reach the delegate as a metric, so the list is searched by name
  // and the arguments are left unchecked.
  bool counted = false;
  for (const auto& [name, args] : store_.delegate()->metrics()) {
    counted |= name == "tombstone_unsaved_changes";
  }
  EXPECT_TRUE(counted);
}

// A message edited here while the servers moved on: a newer server version
// is passed over for the edit, then a MAX_SEQUENCE tombstone arrives. The
// servers kept every version at or above the tombstone's sequence, so only
// a tombstone above all the store has seen of the message takes it (with
// its edit: local edits do not protect what the servers withdrew).
TEST(StorageTombstoneTest, MaxSequenceTombstoneSparesANewerVersionSeen) {
  constexpr char kMessage[] = "abcADmesg05";
  const std::string seen_key = SeenSequenceKey(kMessage);
  // Each row starts from a message stored at sequence 5 and edited locally. Delivering 7 leaves
  // the edit alone and records "7" as seen, so a tombstone at 6 or 7 spares the message while one
  // at 8 takes it and the record. Delivering 4 records nothing, because the stored 5 is already
  // newer. With "9" recorded earlier, a delivered 6 does not lower it, and a tombstone at 8 still
  // falls short.
  const struct {
    const char* name;
    int64_t delivered;   // 0: nothing delivered
    const char* record;  // a seen record already stored, or null
    int64_t tombstone;
    bool taken;
    const char* seen_after;  // the seen record left, or null
  } kCases[] = {
      {"newer version seen, tombstone below it", 7, nullptr, 6, false, "7"},
      {"tombstone at the newer version", 7, nullptr, 7, false, "7"},
      {"tombstone above the newer version", 7, nullptr, 8, true, nullptr},
      {"nothing newer seen", 0, nullptr, 6, true, nullptr},
      {"an older version delivered", 4, nullptr, 6, true, nullptr},
      {"a newer version seen before", 6, "9", 8, false, "9"},
      {"a seen record that does not read", 0, "x9", 6, false, "x9"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TestStore store;
    Changes changes(Changes::Source::SYNC);
    ASSERT_TRUE(
        store.storage()->Write(MakeMessage(kMessage, kRoot, 5), &changes));
    Message edited = MakeMessage(kMessage, kRoot, 5);
    edited.set_text("mine");
    edited.add_dirty(13);
    ASSERT_TRUE(store.WriteLocal(edited));
    // This must precede the delivery, so that NoteSeenSequence finds the old record and has to
    // choose between it and the delivered sequence.
    if (c.record != nullptr) store.Put(seen_key, c.record);
    if (c.delivered != 0) {
      Payload payload;
      Message* theirs = payload.add_messages();
      *theirs = MakeMessage(kMessage, kRoot, c.delivered);
      theirs->set_text("theirs");
      ASSERT_TRUE(store.storage()->UpdateFromNetwork(payload, &changes,
                                                     Source::LISTEN));
    }
    ScopedLogCapture log;
    store.storage()->Tombstone(
        MakeTombstone(kRoot, proto::id::MESSAGE,
                      proto::id::GroupTombstone::MAX_SEQUENCE, c.tombstone),
        &changes);
    Message stored;
    EXPECT_EQ(store.storage()->Read(kMessage, &stored, false), !c.taken);
    if (!c.taken) {
      // The stored copy keeps both its text and sequence 5: a passed-over server version leaves
      // its sequence behind in the seen record and nothing in the object.
      EXPECT_EQ(stored.text(), "mine");
      EXPECT_EQ(stored.sequence(), 5);
      // The marker has to survive as well, since the walk over unsaved objects finds the edit
      // through it.
      EXPECT_THAT(store.Keys("dirty/"),
                  ElementsAre(std::string("dirty/") + kMessage));
    }
    const auto contents = store.Contents();
    const auto seen = contents.find(seen_key);
    if (c.seen_after == nullptr) {
      EXPECT_EQ(seen, contents.end());
    } else {
      ASSERT_NE(seen, contents.end());
      EXPECT_EQ(seen->second, c.seen_after);
    }
    // An unreadable record gives no proof that the tombstone is above all versions seen, so the
    // message is kept and an error logged. Rows with a readable record, or none, must not log it.
    EXPECT_EQ(log.Contains(LogLevel::ERROR,
                           std::string("Tombstone did not remove ") + kMessage),
              c.record != nullptr && std::string(c.record) == "x9");
  }
}

// Builds a one-row chunk whose cells carry ids and a sequence but no column ids, which is enough
// for tests that look at rows and cell sections.
CellChunk Chunk(const std::string& row, const std::vector<std::string>& cells,
                int64_t sequence = 1) {
  CellChunk chunk;
  CellChunk::Row* r = chunk.add_rows();
  r->set_row_id(row);
  for (const std::string& id : cells) {
    Section* section = r->add_cells()->mutable_cell_section();
    section->set_id(id);
    section->set_sequence(sequence);
  }
  return chunk;
}

TEST_F(StorageMaintenanceTest, CellSectionTombstones) {
  store_.Put(std::string("chunk/") + kRoot + "/r1",
             Chunk("r1", {"s:a"}).SerializeAsString());
  // A "dchunk/" key marks a row as having unsaved cells. Giving r1 one and r2 none shows that an
  // ALL tombstone takes both kinds of row.
  store_.Put(std::string("dchunk/") + kRoot + "/r1", "");
  store_.Put(std::string("chunk/") + kRoot + "/r2",
             Chunk("r2", {"s:b"}).SerializeAsString());
  store_.Put(std::string("chunk/") + kOtherRoot + "/r3",
             Chunk("r3", {"s:c"}).SerializeAsString());

  // Cell sections accept ALL tombstones alone. One bounded by a sequence is refused as a whole
  // with an error, even though the cells at sequence 1 lie below its bound of 5, and all three
  // chunks remain.
  ScopedLogCapture log;
  Changes changes(Changes::Source::SYNC);
  storage()->Tombstone(MakeTombstone(kRoot, proto::id::CELL_SECTION,
                                     proto::id::GroupTombstone::MAX_SEQUENCE,
                                     5),
                       &changes);
  EXPECT_TRUE(log.Contains(LogLevel::ERROR,
                           "Received non-ALL GroupTombstone for cell sections"));
  EXPECT_EQ(store_.Keys("chunk/").size(), 3u);

  storage()->Tombstone(MakeTombstone(kRoot, proto::id::CELL_SECTION,
                                     proto::id::GroupTombstone::ALL),
                       &changes);
  EXPECT_THAT(store_.Keys("chunk/"),
              ElementsAre(std::string("chunk/") + kOtherRoot + "/r3"));
  EXPECT_THAT(store_.Keys("dchunk/"), IsEmpty());
  // Rows are reported by row id, not by the ids of the sections in their cells. As both calls
  // share this Changes, the exact match also proves that the refused tombstone reported nothing.
  EXPECT_THAT(changes.tombstones(), ElementsAre("r1", "r2"));
  EXPECT_TRUE(log.Contains(LogLevel::DATA,
                           std::string("TOMBSTONE 2 ROWS  (") + kRoot + ")"));
}

// A root that is no server id would make the shard scan reach every
// client-made object ("temp:..." ids share "tem"), whose ids no checksum
// record may carry. Such a tombstone is refused; a server root whose id
// happens to begin with "tem" still takes only its server objects.
TEST(StorageTombstoneTest, OnlyServerRootsAndServerObjectsAreTaken) {
  constexpr char kTempThread[] = "temp:Athread1";
  constexpr char kTemRoot[] = "temAAthrd01";
  // The refused roots are a temp thread under three types, a blank root, a bare three-letter
  // prefix and the temp id of a message. In the last row the root is a server id, so the tombstone
  // runs and takes the one server message under it.
  const struct {
    const char* root;
    proto::id::Type type;
    bool refused;
    std::vector<std::string> deleted;
  } kCases[] = {
      {kTempThread, proto::id::MESSAGE, true, {}},
      {kTempThread, proto::id::THREAD, true, {}},
      {kTempThread, proto::id::CELL_SECTION, true, {}},
      {"", proto::id::MESSAGE, true, {}},
      {"tem", proto::id::MESSAGE, true, {}},
      {"temp:Dmsg0001", proto::id::MESSAGE, true, {}},
      {kTemRoot, proto::id::MESSAGE, false, {"temADmesg01"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.root) + " " + proto::id::Type_Name(c.type));
    TestStore store;
    Thread thread;
    thread.set_id(kTempThread);
    // The word "private" is planted in the title and, below, in a message text, so that one search
    // of the log can show that object contents never reach it.
    thread.set_title("private plans");
    thread.add_dirty(6);
    Message offline = MakeMessage("temp:Dmsg0001", kTempThread, 0);
    offline.set_text("private words");
    offline.add_dirty(13);
    // This message matches the accepted tombstone in both type and root, and its id shares the
    // "tem" prefix. Its temp id alone is what must spare it.
    Message in_tem_root = MakeMessage("temp:Dmsg0002", kTemRoot, 0);
    in_tem_root.add_dirty(13);
    ASSERT_TRUE(store.WriteLocal(thread));
    ASSERT_TRUE(store.WriteLocal(offline));
    ASSERT_TRUE(store.WriteLocal(in_tem_root));
    Changes sync(Changes::Source::SYNC);
    ASSERT_TRUE(store.storage()->Write(MakeMessage("temADmesg01", kTemRoot, 4),
                                       &sync));
    CellChunk chunk;
    chunk.set_thread_id(kTempThread);
    chunk.add_rows()->set_row_id("abcACrow001");
    store.Put(std::string("chunk/") + kTempThread + "/abcACrow001",
              chunk.SerializeAsString());
    // Taken before the tombstone, so that the expected keys can be derived as this list less the
    // deleted ids, in the same order.
    const std::vector<std::string> before = store.Keys("object/");

    ScopedLogCapture log;
    Changes changes(Changes::Source::SYNC);
    store.storage()->Tombstone(
        MakeTombstone(c.root, c.type, proto::id::GroupTombstone::ALL),
        &changes);
    EXPECT_EQ(log.Contains(LogLevel::ERROR, "Refusing group tombstone"),
              c.refused);
    EXPECT_FALSE(log.ContainsAnywhere("private"));
    EXPECT_THAT(changes.tombstones(), ::testing::ElementsAreArray(c.deleted));
    std::vector<std::string> expected;
    for (const std::string& key : before) {
      bool gone = false;
      for (const std::string& id : c.deleted) {
        gone |= key == ObjectKey(ID::Type(id), id);
      }
      if (!gone) expected.push_back(key);
    }
    EXPECT_EQ(store.Keys("object/"), expected);
    // No row may lose the chunk: the CELL_SECTION tombstone on its thread is refused, and the
    // accepted tombstone is for messages of another root.
    EXPECT_EQ(store.Keys("chunk/").size(), 1u);
  }
}

// A field is rewritten when the object itself has a temp id and the field equals the old id
// exactly. The second message fails the equality by one trailing "x"; the third matches exactly
// but has a server id, so it keeps the temp thread.
TEST_F(StorageMaintenanceTest, RewriteTempIdOnlyInUnsavedTempObjects) {
  const std::string temp_thread = "temp:Athread";
  Message unsaved;
  unsaved.set_id("temp:Dmsg1");
  unsaved.set_thread_id(temp_thread);
  unsaved.add_dirty(13);
  Message partial = unsaved;
  partial.set_id("temp:Dmsg2");
  partial.set_thread_id(temp_thread + "x");  // not an exact match
  Message saved = MakeMessage("abcADmesg01", kRoot, 1);
  saved.set_thread_id(temp_thread);
  saved.add_dirty(13);
  for (const Message* m : {&unsaved, &partial, &saved}) {
    ASSERT_TRUE(store_.WriteLocal(*m));
  }
  {
    // RewriteTempId is called with the store's mutex held and puts its changes into the batch, so
    // nothing is stored until the Write below. The unknown field name shows that a field the type
    // lacks is passed over and does not fail the call.
    MutexLock lock(StorageTestPeer(storage()).mutex());
    db::WriteBatch batch;
    ASSERT_TRUE(storage()->RewriteTempId(&batch, temp_thread, kRoot,
                                         {proto::id::MESSAGE},
                                         {"thread_id", "no_such_field"},
                                         nullptr));
    ASSERT_TRUE(store_.db()->Write(db::WriteOptions(), &batch).ok());
  }
  Message out;
  ASSERT_TRUE(storage()->Read("temp:Dmsg1", &out, false));
  EXPECT_EQ(out.thread_id(), kRoot);
  // The rewrite must leave the dirty list intact, or the message would no longer count as unsaved.
  EXPECT_THAT(out.dirty(), ElementsAre(13));
  ASSERT_TRUE(storage()->Read("temp:Dmsg2", &out, false));
  EXPECT_EQ(out.thread_id(), temp_thread + "x");
  ASSERT_TRUE(storage()->Read("abcADmesg01", &out, false));
  EXPECT_EQ(out.thread_id(), temp_thread);
}

TEST_F(StorageMaintenanceTest, DirtyWalksAndRoots) {
  Message message = MakeMessage("abcADmesg01", kRoot, 1);
  message.add_dirty(13);
  ASSERT_TRUE(store_.WriteLocal(message));
  // The object walk reports this temp message, but its root is absent from DirtyRootIds below.
  Message temp = MakeMessage("temp:Dmsg1", kOtherRoot, 0);
  temp.add_dirty(13);
  ASSERT_TRUE(store_.WriteLocal(temp));
  store_.Put(std::string("dchunk/") + kOtherShardRoot + "/row9", "");

  std::vector<std::string> ids;
  ASSERT_TRUE(storage()->EnumerateDirtyObjectIds(
      nullptr, [&](const std::string& id) { ids.push_back(id); }));
  EXPECT_THAT(ids, ElementsAre("abcADmesg01", "temp:Dmsg1"));
  std::vector<std::pair<std::string, std::string>> chunks;
  ASSERT_TRUE(storage()->EnumerateDirtyCellChunks(
      nullptr, [&](const std::string& thread, const std::string& row) {
        chunks.emplace_back(thread, row);
      }));
  EXPECT_THAT(chunks, ElementsAre(std::make_pair(std::string(kOtherShardRoot),
                                                 std::string("row9"))));
  // kRoot comes from the dirty message, whose root has to be read from the object. kOtherShardRoot
  // comes from the chunk marker, whose key already names the thread.
  EXPECT_THAT(storage()->DirtyRootIds(),
              Optional(ElementsAre(kRoot, kOtherShardRoot)));

  // A walk that breaks off, or a marked object that cannot be read, leaves
  // the roots unknown; an empty set would say nothing is unsaved.
  store_.Reopen();  // records into tables, caches cold
  store_.env()->FailReadsAfter(0);
  EXPECT_EQ(storage()->DirtyRootIds(), std::nullopt);
  store_.env()->ClearReadFault();
  // Damage is no failure: a record whose bytes name nothing has no root.
  store_.Put(ObjectKey(proto::id::MESSAGE, "abcADmesg01"), "\xff\xff\xff");
  ScopedLogCapture log;
  EXPECT_THAT(storage()->DirtyRootIds(), Optional(ElementsAre(kOtherShardRoot)));
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, "abcADmesg01 does not parse"));
}

TEST_F(StorageMaintenanceTest, InvalidateChecksumsForType) {
  StoreServerObject(MakeMessage("abcADmesg01", kRoot, 1));
  StoreServerObject(MakeMessage("abcADmesg02", kRoot, 2));
  // A predicate that picks nothing must leave every record unchanged, which comparing the whole
  // contents shows.
  const auto before = store_.Contents();
  EXPECT_TRUE(storage()->InvalidateChecksumsForType(
      proto::id::MESSAGE, [](const Object&) { return false; }));
  EXPECT_EQ(store_.Contents(), before);

  EXPECT_TRUE(storage()->InvalidateChecksumsForType(
      proto::id::MESSAGE, [](const Object& object) {
        // The cast is sound because the call asks for MESSAGE objects, so the predicate is handed
        // nothing else.
        return static_cast<const Message&>(object).sequence() == 2;
      }));
  ChecksumValue value;
  ASSERT_TRUE(store_.checksum()->GetChecksumValue("abcADmesg02", &value));
  EXPECT_EQ(value.hash(), Type::kInvalidChecksum);
  ASSERT_TRUE(store_.checksum()->GetChecksumValue("abcADmesg01", &value));
  EXPECT_EQ(value.hash(), 101u);
  Message out;
  ASSERT_TRUE(storage()->Read("abcADmesg02", &out, false));
  // The object is marked along with its checksum record. NotNewer compares modalities when
  // sequences are equal, so a server copy at sequence 2 with a different modality can then replace
  // the stored one.
  EXPECT_EQ(out.modality(), Type::kInvalidChecksum);
}

TEST_F(StorageMaintenanceTest, RootListingIncludesSavedCells) {
  Thread thread;
  thread.set_id(kRoot);
  thread.set_sequence(4);
  thread.set_part_checksum(1);
  StoreServerObject(thread);
  StoreServerObject(MakeMessage("abcADmesg01", kRoot, 7));
  StoreServerObject(MakeMessage("abcADmesg02", kOtherRoot, 8));
  // The cells share sequence 6, so the single one listed can be told from the thread at 4 and the
  // message at 7. The cell with a temp id is left out of the listing.
  store_.Put(std::string("chunk/") + kRoot + "/r1",
             Chunk("r1", {"s:abcAAroot01;x", "temp:s:temp:Bxyz;abcACfghijk"}, 6)
                 .SerializeAsString());
  Root root;
  storage()->DebugGetAllObjectsForRoot(kRoot, &root);
  std::vector<std::string> elements;
  for (const Root::Element& e : root.elements()) {
    // Each element is flattened to "id sequence type", so that one matcher checks all three values
    // and a failure prints readable text.
    elements.push_back(e.id() + " " + std::to_string(e.sequence()) + " " +
                       std::to_string(e.id_type()));
  }
  EXPECT_THAT(elements,
              UnorderedElementsAre(std::string(kRoot) + " 4 0",
                                   "abcADmesg01 7 3", "s:abcAAroot01;x 6 79"));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

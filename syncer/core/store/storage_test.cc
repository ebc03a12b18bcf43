/*
 * Checks how objects, cell chunks, parcels and fragments are laid out as keys, read back, scanned
 * and written, and what remains after a failure. A test seeds records as raw keys or through a
 * write, runs one operation, and compares the exact key list, the delegate's recorded save delays
 * and metrics, or the captured log. Steps below the public interface go through the test peer:
 * take the storage mutex, open a WriteState where the step collects work, fill one batch, then
 * commit it. Read and write faults are switched on in the test environment and must be cleared
 * before the checks that expect success.
 */
#include "syncer/core/store/storage.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fragments.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "id.pb.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/testing/fake_clock.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/search/autocomplete.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/presence.h"
#include "syncer/core/store/testing/fake_network_delegate.h"
#include "syncer/core/store/testing/storage_test_peer.h"
#include "syncer/core/store/testing/test_store.h"
#include "syncer/core/store/type.h"
#include "syncer/db/testing/test_db.h"
#include "threads_common.pb.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using testing::FakeClock;
using testing::FakeNetworkDelegate;
using testing::ScopedLogCapture;
using testing::StorageTestPeer;
using testing::TestDB;
using testing::TestStore;

// The fifth character of these ids is the type letter that also appears in the object key: A for a
// thread, D for a message. A temp id carries it right after "temp:". Keep ids and types in step
// when adding constants, because a write is refused if the id names another type than the object.
constexpr char kUser[] = "abcAEuser01";
constexpr char kThread[] = "abcAAthrd01";
constexpr char kThread2[] = "abcAAthrd02";
constexpr char kMessage[] = "abcADmesg01";
constexpr char kSection[] = "abcACsect01";
constexpr char kOtherUser[] = "abcAEuser02";

// A sequence of 0 leaves the field unset. Written clean, such an object gets no checksum records
// and logs an error, so tests that count keys or log lines need a real sequence or a dirty field.
template <typename M>
M Make(const std::string& id, int64_t sequence = 0) {
  M m;
  m.set_id(id);
  if (sequence != 0) m.set_sequence(sequence);
  return m;
}

// The checksum follows from the sequence, 1003 for sequence 3, so two versions of a thread never
// share one by accident.
Thread ServerThread(const std::string& id, int64_t sequence) {
  Thread thread = Make<Thread>(id, sequence);
  thread.set_part_checksum(1000 + sequence);
  return thread;
}

class StorageTest : public ::testing::Test {
 protected:
  // Each test starts with its own store. A test may replace store_ when it needs several stores or
  // one on disk, so helpers must go through store_ and not keep pointers taken from it.
  void SetUp() override { store_ = std::make_unique<TestStore>(); }

  db::DB* db() const { return store_->db(); }
  std::map<std::string, std::string> Contents() const {
    return store_->Contents();
  }
  // Every key but the list entries, which the type tests cover.
  std::vector<std::string> Keys() const {
    // The tests compare this list with ElementsAre, so a leftover or additional record fails them
    // as surely as a missing one. Expected keys have to be listed in the order the store returns
    // them.
    std::vector<std::string> keys;
    for (const std::string& key : store_->Keys()) {
      if (!key.starts_with("index/")) keys.push_back(key);
    }
    return keys;
  }
  bool WriteLocal(const Object& object) { return store_->WriteLocal(object); }
  // Built anew on each call from the current storage, so it stays right after a test has reopened
  // or replaced the store.
  StorageTestPeer peer() const { return StorageTestPeer(store_->storage()); }

  // What the network apply does with fragments: one scope, one batch.
  bool ApplyFragments(const proto::fragments::FragmentCollection& collection,
                      bool tombstone) {
    // The scope is declared after the lock and therefore destroyed before it, so the WriteState
    // ends while the mutex is still held. Swapping the two declarations would break that.
    const StorageTestPeer peer = this->peer();
    MutexLock lock(peer.mutex());
    Storage::WriteState scope(store_->storage());
    db::WriteBatch batch;
    // Building the tombstone can fail, and returning here drops the batch uncommitted, which
    // leaves the database untouched. Plain writes take a list of collections, hence the list with
    // one element.
    if (tombstone) {
      if (!peer.TombstoneFragments(collection, &batch)) return false;
    } else {
      google::protobuf::RepeatedPtrField<proto::fragments::FragmentCollection>
          list;
      *list.Add() = collection;
      peer.WriteFragments(list, &batch);
    }
    return peer.CommitLocked(&batch, nullptr);
  }

  std::unique_ptr<TestStore> store_;
};

TEST(StorageKeysTest, ObjectKeys) {
  // In a record view key the last component of the id is repeated ahead of the whole id, so views
  // group by user or by thread: view3 files under kUser, view4 under kThread. A describe view uses
  // its second component, b in ozrd-v:a/b/c.
  const std::string id15(15, 'a');
  const std::string id18(18, 'b');
  const std::string view3 = "ozr-v:" + id15 + "/" + id18 + "/" + kUser;
  const std::string view4 = view3 + "/" + kThread;
  // Small type codes become one letter of the alphabet A-Z, a-z, 0-9. Code 27 is one past a (26)
  // and gives b; code 61 is 52 + 9 and gives 9. The record types use their id prefix instead. An
  // empty id yields the bare prefix of the type, object/A/.
  const struct {
    proto::id::Type type;
    std::string id;
    std::string key;
  } kCases[] = {
      {proto::id::THREAD, kThread, std::string("object/A/") + kThread},
      {proto::id::MESSAGE, kMessage, std::string("object/D/") + kMessage},
      {proto::id::THREAD, "", "object/A/"},
      {static_cast<proto::id::Type>(27), "x", "object/b/x"},
      {static_cast<proto::id::Type>(61), "x", "object/9/x"},
      {proto::id::ORRIMANTLE_RECORD, "ozr:r1", "object/ozr/ozr:r1"},
      {proto::id::ORRIMANTLE_RECORD_VIEW, view3,
       "object/ozr-v/" + std::string(kUser) + "/" + view3},
      {proto::id::ORRIMANTLE_RECORD_VIEW, view4,
       "object/ozr-v/" + std::string(kThread) + "/" + view4},
      // A view id that does not split has no part and no second slash.
      {proto::id::ORRIMANTLE_RECORD_VIEW, "ozr-v:x", "object/ozr-v/ozr-v:x"},
      {proto::id::ORRIMANTLE_RECORD_DESCRIBE_VIEW, "ozrd-v:a/b/c",
       "object/ozrd-v/b/ozrd-v:a/b/c"},
      {proto::id::ORRIMANTLE_RECORD_DESCRIBE_LAYOUTS_VIEW, "ozrd-v:a/b/c/d/e",
       "object/ozrd-v/b/ozrd-v:a/b/c/d/e"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ObjectKey(c.type, c.id), c.key) << c.id;
  }
  // Without a second component there is nothing to file a describe view under, so it has no key.
  // Cells have none either, since they live inside chunk records.
  EXPECT_FALSE(ObjectHasKey(proto::id::ORRIMANTLE_RECORD_DESCRIBE_VIEW,
                            "ozrd-v:a"));
  EXPECT_FALSE(ObjectHasKey(proto::id::CELL_SECTION, "s:x"));
  EXPECT_TRUE(ObjectHasKey(proto::id::ORRIMANTLE_RECORD, "ozr:x"));
}

TEST(StorageKeysTest, ParcelKeysAndChunkSeparator) {
  EXPECT_EQ(ParcelKey(Parcel::THUMBNAIL, "doc"), "parcel/data/A/doc");
  EXPECT_EQ(ParcelKey(Parcel::ELEMENT_RESOURCE_MANIFEST, ""),
            "parcel/data/C/");
  EXPECT_EQ(ParcelPendingKey(Parcel::ORRIMANTLE_MESSAGE_DATA, "k"),
            "parcel/pending/F/k");
  EXPECT_EQ(ParcelDownloadKey(Parcel::THUMBNAIL, "doc", "12"),
            "parcel/download/A/doc/12");
  // An empty version keeps the trailing slash, which makes the result a prefix for the downloads
  // of doc that cannot match a longer id such as docx. With the id empty too, the key stops after
  // the type letter and does not gain a second slash.
  EXPECT_EQ(ParcelDownloadKey(Parcel::THUMBNAIL, "doc", ""),
            "parcel/download/A/doc/");
  EXPECT_EQ(ParcelDownloadKey(Parcel::THUMBNAIL, "", ""), "parcel/download/A/");

  EXPECT_EQ(FindChunkSeparatorIndex("abc/row"), 3);
  ScopedLogCapture log;
  // A missing separator is reported as 0 with a warning, not as a negative number.
  EXPECT_EQ(FindChunkSeparatorIndex("norow"), 0);
  EXPECT_TRUE(log.Contains(LogLevel::WARN,
                           "Failed to find separator index: norow"));
}

TEST_F(StorageTest, ReadRefusesIdsWithoutRecords) {
  ScopedLogCapture log;
  Thread out;
  EXPECT_FALSE(store_->storage()->Read("navigation:x", &out, true));
  // The capture keeps collecting messages, so this check has to come before the reads below, which
  // do log. A navigation id is an expected miss and stays silent; a cell id earns a warning and a
  // malformed id an error.
  EXPECT_THAT(log.messages(), IsEmpty());
  EXPECT_FALSE(store_->storage()->Read("s:abcAAfghijk;abcACfghijk", &out, true));
  EXPECT_TRUE(log.Contains(
      LogLevel::WARN,
      "Cell s:abcAAfghijk;abcACfghijk should not be read directly."));
  EXPECT_FALSE(store_->storage()->Read("!", &out, true));
  EXPECT_TRUE(
      log.Contains(LogLevel::ERROR, "Attempt to read an invalid object ID '!'"));
  EXPECT_FALSE(store_->storage()->Read("ozrd-v:a", &out, true));
}

TEST_F(StorageTest, ReadFollowsATempIdOnceWhenAsked) {
  const std::string temp = "temp:Axyz";
  // The mapping is written by hand, while the thread exists only under its server id. Without
  // following, the lookup under the temp id finds nothing; with it, the object comes back carrying
  // the server id, not the id asked for.
  store_->Put("tempid/" + temp, kThread);
  store_->Put(ObjectKey(proto::id::THREAD, kThread),
                ServerThread(kThread, 3).SerializeAsString());
  Thread out;
  EXPECT_FALSE(store_->storage()->Read(temp, &out, false));
  ASSERT_TRUE(store_->storage()->Read(temp, &out, true));
  EXPECT_EQ(out.id(), kThread);
  EXPECT_EQ(out.sequence(), 3);
}

TEST_F(StorageTest, UnparsableRecordFailsTheReadWithoutItsContent) {
  // The length counts two bytes of wire format and 13 of text. The first two bytes open a
  // length-delimited field that claims far more bytes than follow, so parsing has to fail while
  // readable user text sits in the record.
  store_->Put(ObjectKey(proto::id::THREAD, kThread),
                std::string("\x0a\xff secret title", 15));
  ScopedLogCapture log;
  Thread out;
  EXPECT_FALSE(store_->storage()->Read(kThread, &out, false));
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, kThread));
  // The log may name the object but must not quote the record, because that would put user content
  // into logs.
  EXPECT_FALSE(log.ContainsAnywhere("secret"));
  ASSERT_GE(store_->delegate()->metrics().size(), 1u);
  EXPECT_EQ(store_->delegate()->metrics()[0].first, "storage_parse_error");

  // A type load leaves it out and keeps the rest.
  store_->Put(ObjectKey(proto::id::THREAD, kThread2),
              ServerThread(kThread2, 2).SerializeAsString());
  Payload payload;
  ASSERT_TRUE(store_->storage()->LoadType(proto::id::THREAD, &payload));
  ASSERT_EQ(payload.threads_size(), 1);
  EXPECT_EQ(payload.threads(0).id(), kThread2);

  // A write over it does not persist a truncated copy: it fails whole.
  Thread edit = Make<Thread>(kThread);
  edit.add_dirty(7);
  EXPECT_FALSE(WriteLocal(edit));
}

TEST_F(StorageTest, ReadObjectTellsAbsentFromFailed) {
  store_->Put(ObjectKey(proto::id::THREAD, kThread),
              ServerThread(kThread, 3).SerializeAsString());
  store_->Put(ObjectKey(proto::id::THREAD, kThread2), "\x0a\xff");
  store_->Put("tempid/temp:Axyz", kThread);
  store_->Put("tempid/temp:Agone", "abcAAgone01");
  using Result = Storage::ReadResult;
  // A temp id whose mapping leads to a missing object counts as absent, like ids that never have a
  // record. Failure is kept for a record that is there but cannot be had, so that a caller does
  // not take a damaged object for a new one.
  const struct {
    const char* id;
    bool follow_temp_ids;
    Result result;
  } kCases[] = {
      {kThread, false, Result::kFound},
      {"abcAAnone01", false, Result::kAbsent},
      {"navigation:x", true, Result::kAbsent},
      {"s:abcAAfghijk;abcACfghijk", true, Result::kAbsent},
      {"temp:Axyz", false, Result::kAbsent},
      {"temp:Axyz", true, Result::kFound},
      {"temp:Agone", true, Result::kAbsent},
      {kThread2, false, Result::kFailed},  // does not parse
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    Thread out;
    EXPECT_EQ(store_->storage()->ReadObject(c.id, &out, c.follow_temp_ids),
              c.result);
  }

  // A read the disk fails is a failure too, and Read says not found.
  store_->test_db()->FlushToTables();
  // A record still held in memory would be served without touching the disk and the fault below
  // would not show. The flush to table files and the reopen force a real file read.
  store_->Reopen();
  Thread out;
  store_->env()->FailReadsAfter(0);
  EXPECT_EQ(store_->storage()->ReadObject(kThread, &out, false),
            Result::kFailed);
  EXPECT_FALSE(store_->storage()->Read(kThread, &out, false));
  store_->env()->ClearReadFault();
  // The same read works once the fault is gone, so one failure leaves no lasting mark on the
  // store.
  EXPECT_EQ(store_->storage()->ReadObject(kThread, &out, false),
            Result::kFound);
}

TEST_F(StorageTest, ObjectExistsForTempId) {
  // One stored id is a prefix of the other, and temp:Aab is a prefix of both. A lookup that seeks
  // to the nearest key must still compare the whole id, or the third check would pass for an
  // object that is not there.
  store_->Put(ObjectKey(proto::id::THREAD, "temp:Aabc"), "");
  store_->Put(ObjectKey(proto::id::THREAD, "temp:Aabcd"), "");
  EXPECT_TRUE(store_->storage()->ObjectExistsForTempId("temp:Aabc"));
  EXPECT_FALSE(store_->storage()->ObjectExistsForTempId("temp:Aab"));  // prefix only
  EXPECT_FALSE(store_->storage()->ObjectExistsForTempId(kThread));
}

// Builds a chunk with a single row. The thread id may be passed empty, as the scan test does to
// see where the thread of a cell then comes from.
CellChunk Chunk(const std::string& thread, const std::string& row,
                const std::vector<std::string>& cells) {
  CellChunk chunk;
  chunk.set_thread_id(thread);
  CellChunk::Row* r = chunk.add_rows();
  r->set_row_id(row);
  for (const std::string& id : cells) {
    r->add_cells()->mutable_cell_section()->set_id(id);
  }
  return chunk;
}

TEST_F(StorageTest, ReadCellChunkFollowsTempThreadAndRow) {
  const std::string temp_thread = "temp:Athread";
  const std::string temp_row = "temp:Crow";
  store_->Put(std::string("chunk/") + kThread + "/row1",
                Chunk(kThread, "row1", {"s:1"}).SerializeAsString());
  store_->Put(std::string("chunk/") + kThread + "/" + temp_row,
                Chunk(kThread, temp_row, {"s:2"}).SerializeAsString());
  CellChunk out;
  // Both chunks sit under the server thread id, one by row1 and one by the temp row, and hold
  // different cells. The cell that comes back therefore tells which key was used.
  EXPECT_TRUE(store_->storage()->ReadCellChunk(kThread, "row1", &out, false));
  EXPECT_FALSE(store_->storage()->ReadCellChunk(temp_thread, "row1", &out, false));
  // No mapping for the temp thread: nothing, whatever the row maps to.
  store_->Put("tempid/" + temp_row, "row1");
  EXPECT_FALSE(store_->storage()->ReadCellChunk(temp_thread, temp_row, &out, true));

  store_->Put("tempid/" + temp_thread, kThread);
  ASSERT_TRUE(store_->storage()->ReadCellChunk(temp_thread, temp_row, &out, true));
  // The mapped row wins over the chunk still stored under the temp row: s:1 is the cell of row1,
  // s:2 that of the temp row.
  EXPECT_EQ(out.rows(0).cells(0).cell_section().id(), "s:1");
  // A temp row without mapping tries only the mapped thread.
  ASSERT_TRUE(store_->storage()->ReadCellChunk(temp_thread, "temp:Cother", &out, true) ==
              false);
  store_->Put(std::string("chunk/") + kThread + "/temp:Cother",
                Chunk(kThread, "temp:Cother", {"s:3"}).SerializeAsString());
  // Without a mapping the temp row is looked up as it is, under the mapped thread. The same call
  // failed just above only because that chunk had not been stored yet.
  ASSERT_TRUE(store_->storage()->ReadCellChunk(temp_thread, "temp:Cother", &out, true));
  EXPECT_EQ(out.rows(0).cells(0).cell_section().id(), "s:3");
}

TEST_F(StorageTest, ScansVisitTypesObjectsAndCells) {
  const std::string view =
      "ozr-v:" + std::string(15, 'a') + "/" + std::string(15, 'b') + "/" + kUser;
  store_->Put(ObjectKey(proto::id::THREAD, kThread),
                ServerThread(kThread, 1).SerializeAsString());
  store_->Put(ObjectKey(proto::id::THREAD, kThread2),
                ServerThread(kThread2, 2).SerializeAsString());
  store_->Put(ObjectKey(proto::id::MESSAGE, kMessage),
                Make<Message>(kMessage, 1).SerializeAsString());
  store_->Put(ObjectKey(proto::id::ORRIMANTLE_RECORD_VIEW, view),
                Make<OrrimantleRecordView>(view, 1).SerializeAsString());
  // The chunk itself carries no thread id. The cells visited below still report kThread, so the
  // scan has to fill it in from the chunk key.
  store_->Put(std::string("chunk/") + kThread + "/row1",
                Chunk("", "row1", {"s:c1", "s:c2"}).SerializeAsString());

  std::vector<std::string> ids;
  ASSERT_TRUE(store_->storage()->ReadType(
      proto::id::THREAD, [&](const db::Slice& id, const Object& object) {
        ids.push_back(id.ToString() + "=" +
                      std::to_string(static_cast<const Thread&>(object)
                                         .sequence()));
      }));
  EXPECT_THAT(ids, ElementsAre(std::string(kThread) + "=1",
                               std::string(kThread2) + "=2"));

  ids.clear();
  ASSERT_TRUE(store_->storage()->ReadType(
      proto::id::ORRIMANTLE_RECORD_VIEW,
      [&](const db::Slice& id, const Object&) { ids.push_back(id.ToString()); }));
  // The id passed to the callback is whatever follows the type prefix in the key. For views that
  // includes the grouping part, so a callback cannot use it as an object id without cutting the
  // part off.
  EXPECT_THAT(ids, ElementsAre(std::string(kUser) + "/" + view));

  Payload payload;
  ASSERT_TRUE(store_->storage()->LoadType(proto::id::THREAD, &payload));
  EXPECT_EQ(payload.threads_size(), 2);

  std::vector<std::string> all;
  ASSERT_TRUE(store_->storage()->ReadAll(
      [&](const Type& type, const db::Slice& id, const Object& object) {
        std::string entry = id.ToString();
        if (type.code() == proto::id::CELL_SECTION) {
          entry += "@" + static_cast<const Section&>(object).thread_id();
        }
        all.push_back(entry);
      },
      ""));
  // The full scan unpacks chunks into single cells after the plain objects. The stored record view
  // is not visited, although ReadType finds it.
  EXPECT_THAT(all, ElementsAre(kThread, kThread2, kMessage,
                               std::string("s:c1@") + kThread,
                               std::string("s:c2@") + kThread));
  all.clear();
  ASSERT_TRUE(store_->storage()->ReadAll(
      [&](const Type&, const db::Slice& id, const Object&) {
        all.push_back(id.ToString());
      },
      kThread2));
  // With kThread2 as the last argument the scan yields that one object, and neither the other
  // thread nor its cells.
  EXPECT_THAT(all, ElementsAre(kThread2));
}

// Scans and reads that meet a failing disk half-way report it; a write that
// cannot read its stored copy writes nothing.
TEST_F(StorageTest, ReadFailuresAreReportedNotTakenForTheEnd) {
  // There must be enough records to spread a scan over several file reads, so that a fault can
  // fall in the middle. The id buffer is exact: five letters, six digits and the terminator make
  // 12.
  for (int i = 0; i < 3000; ++i) {
    char id[12];
    snprintf(id, sizeof(id), "abcAA%06d", i);
    store_->Put(ObjectKey(proto::id::THREAD, id),
                ServerThread(id, 1).SerializeAsString());
    store_->Put(std::string("dirty/") + id, "");
  }
  store_->test_db()->FlushToTables();
  store_->Reopen();
  const int64_t reads = store_->test_db()->ScanFileReads();
  // With more than four reads, reads / 3 is at least 1, so the scans below get going before the
  // fault hits and do not fail on their very first read.
  ASSERT_GT(reads, 4);
  Storage* storage = store_->storage();
  // Reads allowed before the fault: the dirty markers come first in the
  // store, so their walk fails after one.
  const struct {
    const char* name;
    int64_t reads_before_fault;
    std::function<bool()> walk;
  } kCases[] = {
      {"ReadType", reads / 3,
       [&] {
         return storage->ReadType(proto::id::THREAD,
                                  [](const db::Slice&, const Object&) {});
       }},
      {"LoadType", reads / 3,
       [&] {
         Payload payload;
         return storage->LoadType(proto::id::THREAD, &payload);
       }},
      {"ReadAll", reads / 3,
       [&] {
         return storage->ReadAll(
             [](const Type&, const db::Slice&, const Object&) {}, "");
       }},
      {"EnumerateDirtyObjectIds", 1,
       [&] {
         return storage->EnumerateDirtyObjectIds(
             nullptr, [](const std::string&) {});
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each walk runs twice, first cut short by the fault and then whole. A walk that took the read
    // error for the end of the data would return true the first time and silently lose the rest.
    store_->env()->FailReadsAfter(c.reads_before_fault);
    EXPECT_FALSE(c.walk());
    store_->env()->ClearReadFault();
    EXPECT_TRUE(c.walk());
  }

  Thread edit = ServerThread("abcAA002999", 1);
  edit.add_dirty(7);
  store_->env()->FailReadsAfter(0);
  EXPECT_FALSE(WriteLocal(edit));
  Thread out;
  EXPECT_FALSE(storage->Read("abcAA002999", &out, false));
  store_->env()->ClearReadFault();
  ASSERT_TRUE(storage->Read("abcAA002999", &out, false));
  // The stored thread still has no dirty field, so the failed write did not replace it with the
  // edited copy.
  EXPECT_THAT(out.dirty(), IsEmpty());
}

// --- Local writes -------------------------------------------------------

TEST_F(StorageTest, DirtyWriteIsOneBatchWithMarkerAndNoChecksum) {
  Message message = Make<Message>(kMessage, 5);
  message.set_thread_id(kThread);
  message.add_dirty(8);
  store_->env()->ClearLoggedBatches();
  Changes changes(Changes::Source::CLIENT, store_->clock());
  ASSERT_TRUE(store_->storage()->Write(message, &changes));
  // Object and dirty marker have to share one batch. Written apart, a stop between the two could
  // leave a dirty object without the marker that lists it for upload.
  EXPECT_EQ(store_->env()->logged_batches().size(), 1u);
  EXPECT_THAT(Keys(),
              ElementsAre(std::string("dirty/") + kMessage,
                          ObjectKey(proto::id::MESSAGE, kMessage)));
  EXPECT_THAT(changes.ids(), ElementsAre(kMessage));
  EXPECT_THAT(store_->delegate()->save_delays(), ElementsAre(0));

  // Clean again once the upload is answered; a clean write then keeps the
  // marker away and brings the checksum records of its own source.
  Payload request;
  std::string client_id;
  int64_t sequence = 0;
  ASSERT_TRUE(store_->storage()->ClaimDirtyObjects(
      &request, &client_id, &sequence, &changes,
      proto::rollouts::RolloutState()));
  // Plays the server's answer: the same message, now clean and with a checksum. It must come after
  // the claim, which supplies the request that SavePayloads matches the answer against.
  message.clear_dirty();
  message.set_part_checksum(76);
  message.set_root_id(kThread);
  Payload response;
  *response.add_messages() = message;
  ASSERT_TRUE(store_->storage()->SavePayloads(request, response, &changes));
  message.set_part_checksum(77);
  // Forgets the delay recorded for the dirty write, so that the empty list further down shows that
  // a clean write asks for no upload.
  store_->delegate()->Clear();
  ASSERT_TRUE(WriteLocal(message));
  // The marker is gone and three checksum records have appeared. The two preference keys come from
  // the claim, not from this write.
  EXPECT_THAT(Keys(), ElementsAre(std::string("checksum/fresh/") + kThread,
                                  std::string("checksum/object/") + kMessage,
                                  std::string("checksum/root/") + kThread,
                                  ObjectKey(proto::id::MESSAGE, kMessage),
                                  "preference/client_id",
                                  "preference/max_client_sequence"));
  EXPECT_THAT(store_->delegate()->save_delays(), IsEmpty());
  ChecksumValue value;
  ASSERT_TRUE(store_->checksum()->GetChecksumValue(kMessage, &value));
  // 77 is the value of the last local write and 76 that of the answer, so this tells a replaced
  // record from a stale one.
  EXPECT_EQ(value.hash(), 77u);
  EXPECT_EQ(value.source(), Source::LOCAL);
}

TEST_F(StorageTest, OverwriteReplacesTheTempIdVersion) {
  const std::string temp = "temp:Dabcdef";
  Message local = Make<Message>(temp);
  local.add_dirty(8);
  ASSERT_TRUE(WriteLocal(local));

  // The stored copy under the temp id, the new copy under the server id.
  Message stored = Make<Message>(temp);
  Message confirmed = Make<Message>(kMessage);
  confirmed.add_pending(8);
  {
    MutexLock lock(peer().mutex());
    Storage::WriteState scope(store_->storage());
    Changes changes(Changes::Source::SYNC, store_->clock());
    db::WriteBatch batch;
    std::unique_ptr<Type> type = Type::Get(confirmed);
    // Replacing and writing go into the same batch, so the old record disappears in the same
    // commit in which the new one and the temp id mapping appear. At no moment does the temp id
    // lead nowhere.
    peer().OverwriteExisting(*type, confirmed, stored, &batch, &changes);
    peer().WriteObject(*type, confirmed, &batch, &changes, Source::UNKNOWN);
    ASSERT_TRUE(peer().CommitLocked(&batch, &changes));
  }
  // The new copy has a pending field and no dirty one, yet it keeps a marker: a field sent but not
  // yet confirmed still counts as unsaved. The marker under the temp id is gone.
  EXPECT_THAT(Keys(), ElementsAre(std::string("dirty/") + kMessage,
                                  ObjectKey(proto::id::MESSAGE, kMessage),
                                  "tempid/" + temp));
  EXPECT_EQ(Contents().at("tempid/" + temp), kMessage);
  Message out;
  EXPECT_TRUE(store_->storage()->Read(temp, &out, true));
  EXPECT_EQ(out.id(), kMessage);
}

TEST_F(StorageTest, TypingDelaySchedule) {
  // The delays fit a window counted from the last save: 10 seconds alone, 10 - 4 = 6, and 3
  // seconds with another viewer, 3 - 1 = 2. A window already over gives 0, as does a single field
  // that is not typing. A last save in the future also gives 0; plain subtraction would have made
  // it 15.
  const struct {
    const char* name;
    std::vector<int32_t> dirty;
    int64_t seconds_since_save;  // -1: no save answer yet
    bool other_viewer;
    double delay;
  } kCases[] = {
      {"typing alone", {12}, 4, false, 6},
      {"typing with a viewer", {12}, 4, true, 0},
      {"typing with a viewer, just saved", {12}, 1, true, 2},
      {"typing long after the save", {12}, 12, false, 0},
      {"not only typing fields", {12, 7}, 4, false, 0},
      {"field above 20", {12, 21}, 4, false, 0},
      {"first typing write after start", {12}, -1, false, 0},
      {"clock behind the last save", {12}, -5, false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Delays, presence and the last save time would carry over from one case to the next, so each
    // case gets its own store.
    store_ = std::make_unique<TestStore>();
    if (c.other_viewer) {
      google::protobuf::RepeatedPtrField<Session> sessions;
      Session* session = sessions.Add();
      // The session belongs to another user, is active and is on the thread of the section. That
      // is what makes it a viewer who should see the typing sooner.
      session->set_user_id(kOtherUser);
      session->set_session_id("s1");
      session->set_active(true);
      session->set_thread_id(kThread);
      session->set_now(store_->clock()->NowMillis());
      store_->presence()->Update(sessions, {}, nullptr);
    }
    if (c.seconds_since_save != -1) {
      // Turns seconds into microseconds; -5 puts the last save five seconds ahead of the clock.
      // The case with -1 skips this and leaves the time as a fresh store has it.
      peer().set_last_save_payloads_usec(store_->clock()->NowMicros() -
                                         c.seconds_since_save * 1000000);
    }
    Section section = Make<Section>(kSection);
    section.set_thread_id(kThread);
    section.set_root_id(kThread);
    for (int32_t field : c.dirty) section.add_dirty(field);
    ASSERT_TRUE(WriteLocal(section));
    EXPECT_THAT(store_->delegate()->save_delays(), ElementsAre(c.delay));
  }
}

TEST_F(StorageTest, DirtyNonSectionInTheSameWriteUploadsAtOnce) {
  // One second after a save the section alone would wait 10 - 1 = 9 seconds. The message in the
  // same write brings the delay of the whole write down to 0.
  peer().set_last_save_payloads_usec(store_->clock()->NowMicros() - 1000000);
  Section section = Make<Section>(kSection);
  section.set_thread_id(kThread);
  section.add_dirty(12);
  Message message = Make<Message>(kMessage);
  message.add_dirty(8);
  Changes changes(Changes::Source::CLIENT, store_->clock());
  ASSERT_TRUE(store_->storage()->Write({&section, &message}, &changes));
  EXPECT_THAT(store_->delegate()->save_delays(), ElementsAre(0));
}

TEST_F(StorageTest, ChunksAreWrittenWithTheirDirtyMarker) {
  CellChunk chunk = Chunk(kThread, "row1", {"s:a", "s:b"});
  chunk.set_document_id("abcABdoc0001");
  // Only the second of the two cells is dirty, which is enough to mark the whole chunk.
  chunk.mutable_rows(0)->mutable_cells(1)->mutable_cell_section()->add_dirty(12);
  Changes changes(Changes::Source::CLIENT, store_->clock());
  {
    MutexLock lock(peer().mutex());
    db::WriteBatch batch;
    // WriteLocked expects the mutex to be held and commits the batch itself, so no separate commit
    // follows.
    ASSERT_TRUE(peer().WriteLocked({}, {&chunk}, &batch, &changes));
  }
  EXPECT_THAT(Keys(), ElementsAre(std::string("chunk/") + kThread + "/row1",
                                  std::string("dchunk/") + kThread + "/row1"));
  ASSERT_EQ(store_->delegate()->save_delays().size(), 1u);

  chunk.mutable_rows(0)->mutable_cells(1)->mutable_cell_section()->clear_dirty();
  {
    MutexLock lock(peer().mutex());
    db::WriteBatch batch;
    ASSERT_TRUE(peer().WriteLocked({}, {&chunk}, &batch, &changes));
  }
  // Writing the chunk again with no dirty cell must also delete the old marker; otherwise the
  // chunk would keep being listed as unsaved.
  EXPECT_THAT(Keys(), ElementsAre(std::string("chunk/") + kThread + "/row1"));
}

TEST_F(StorageTest, ObjectWhoseIdNamesAnotherTypeIsRefused) {
  // A message whose id reads as a thread, as a bad server answer or page
  // request could carry it.
  Message message = Make<Message>(kThread);
  message.add_dirty(8);
  ScopedLogCapture log;
  Changes changes(Changes::Source::CLIENT, store_->clock());
  EXPECT_FALSE(store_->storage()->Write(message, &changes));
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, kThread));
  EXPECT_THAT(Keys(), IsEmpty());
  EXPECT_THAT(changes.ids(), IsEmpty());

  // One bad object refuses the whole write.
  Thread thread = Make<Thread>(kThread2);
  thread.add_dirty(8);
  // The valid thread comes first in the list and is still not stored, so a refusal must leave
  // nothing of the earlier objects behind.
  EXPECT_FALSE(store_->storage()->Write({&thread, &message}, &changes));
  EXPECT_THAT(Keys(), IsEmpty());
  // So does an id without a key.
  OrrimantleRecordDescribeView view = Make<OrrimantleRecordDescribeView>("ozrd-v:a");
  EXPECT_FALSE(WriteLocal(view));
}

TEST_F(StorageTest, CleanObjectWithoutSequenceGetsNoChecksumInsteadOfAbort) {
  Thread thread = Make<Thread>(kThread);  // sequence 0
  ScopedLogCapture log;
  ASSERT_TRUE(WriteLocal(thread));
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, "No checksum recorded for"));
  // The write succeeds and stores the object; only the checksum records are left out.
  EXPECT_THAT(Keys(), ElementsAre(ObjectKey(proto::id::THREAD, kThread)));
}

TEST_F(StorageTest, FailedWriteChangesNothingAndCountsTheFirstTen) {
  // The counter belongs to the process, and other tests may have raised it already. The checks
  // below therefore work relative to this starting value.
  const int before = leveldb_write_error_count.load();
  store_->env()->SetFault(testing::FaultInjectionEnv::Fault::kIOError);
  Thread thread = Make<Thread>(kThread);
  thread.add_dirty(3);
  for (int i = 0; i < 12; ++i) {
    Changes changes(Changes::Source::CLIENT, store_->clock());
    EXPECT_FALSE(store_->storage()->Write(thread, &changes));
    EXPECT_TRUE(changes.write_error());
  }
  store_->env()->SetFault(testing::FaultInjectionEnv::Fault::kNone);
  EXPECT_EQ(leveldb_write_error_count.load(), before + 12);
  // A failed write must not schedule an upload, although the thread is dirty.
  EXPECT_THAT(store_->delegate()->save_delays(), IsEmpty());
  // The metric only for the first ten failures of the process.
  int metrics = 0;
  for (const auto& [name, args] : store_->delegate()->metrics()) {
    if (name != "leveldb_write_error") continue;
    ++metrics;
    EXPECT_EQ(std::stoi(args.at("error_count")), before + metrics);
    EXPECT_THAT(args.at("error_message"), ::testing::HasSubstr("injected"));
  }
  // Starting from 0, ten of the twelve failures are reported; starting from 4, only six; from 10
  // upwards none, where the outer max keeps the expected count from going negative.
  EXPECT_EQ(metrics, std::max(0, std::min(12, 10 - before)));
}

TEST_F(StorageTest, WriteStateChecksAndParcelRelease) {
  const std::string doc = "abcABdoc0001";
  store_->Put(ParcelKey(Parcel::THUMBNAIL, doc), "");
  store_->Put(ParcelDownloadKey(Parcel::THUMBNAIL, doc, "5"), "");
  store_->Put(ParcelDownloadKey(Parcel::THUMBNAIL, doc + "x", "5"), "");
  {
    MutexLock lock(peer().mutex());
    Storage::WriteState scope(store_->storage());
    // Releasing only notes the parcel in the open WriteState. DeleteParcels then turns the notes
    // into deletions in the batch, and nothing leaves the database until that batch is written.
    store_->storage()->ReleaseParcel(Parcel::THUMBNAIL, doc, nullptr);
    db::WriteBatch batch;
    ASSERT_TRUE(peer().DeleteParcels(&batch, nullptr));
    ASSERT_TRUE(db()->Write(db::WriteOptions(), &batch).ok());
    scope.DownloadParcels();
  }
  // Both the data and the pending download of the released parcel are gone. The download whose id
  // merely begins with the same text stays, so the match has to include the slash after the id.
  EXPECT_THAT(Keys(),
              ElementsAre(ParcelDownloadKey(Parcel::THUMBNAIL, doc + "x", "5")));
  EXPECT_EQ(store_->delegate()->download_parcels(), 1);

  // A released parcel left in the scope is logged, not deleted.
  ScopedLogCapture log;
  {
    MutexLock lock(peer().mutex());
    Storage::WriteState scope(store_->storage());
    // The scope closes here without DeleteParcels having run. The log capture has to be declared
    // outside the block, because the message appears only when the scope is destroyed.
    store_->storage()->ReleaseParcel(Parcel::THUMBNAIL, doc, nullptr);
  }
  EXPECT_TRUE(log.Contains(
      LogLevel::ERROR,
      "1 dereferenced parcels remaining in WriteState object when deleted."));
}

TEST_F(StorageTest, ParcelDownloadsUpToAVersion) {
  const std::string doc = "abcABdoc0001";
  // As text these versions sort 10, 11, 9. Deleting up to and including 10 must also take 9 and
  // spare 11, which works only if versions are compared as numbers.
  for (const char* version : {"9", "10", "11"}) {
    Parcel request;
    request.set_version(version);
    store_->Put(ParcelDownloadKey(Parcel::THUMBNAIL, doc, version),
                  request.SerializeAsString());
  }
  db::WriteBatch batch;
  ASSERT_TRUE(
      peer().DeleteParcelDownloads(&batch, Parcel::THUMBNAIL, doc, "10"));
  ASSERT_TRUE(db()->Write(db::WriteOptions(), &batch).ok());
  EXPECT_THAT(Keys(),
              ElementsAre(ParcelDownloadKey(Parcel::THUMBNAIL, doc, "11")));
}

// --- Fragments ----------------------------------------------------------

proto::fragments::Fragment ThreadFragment(const std::string& id,
                                          const std::string& title,
                                          int64_t updated_usec) {
  proto::fragments::Fragment fragment;
  fragment.set_id(id);
  fragment.set_updated_usec(updated_usec);
  fragment.mutable_thread()->set_title(title);
  fragment.mutable_thread()->set_thread_class(
      proto::threads::ThreadEnum::DOCUMENT);
  return fragment;
}

TEST_F(StorageTest, FragmentCollectionDataNamesTheDefaults) {
  std::vector<proto::fragments::CollectionData> data;
  // False means that no collection is stored yet. The list is filled all the same, with the four
  // default collections at time 0.
  EXPECT_FALSE(store_->storage()->ReadFragmentCollectionData(&data));
  std::vector<std::string> ids;
  for (const auto& d : data) {
    EXPECT_EQ(d.updated_usec(), 0);
    ids.push_back(d.fragment_collection_id());
  }
  EXPECT_THAT(ids, ElementsAre("Company/thread/all", "OrrimantleRecord/all",
                               "Thread/all", "Workgroup/thread/all"));

  proto::fragments::FragmentCollection collection;
  collection.set_id("Thread/all");
  collection.set_collection_extra_id("x1");
  collection.set_updated_usec(42);
  ASSERT_TRUE(ApplyFragments(collection, false));
  data.clear();
  EXPECT_TRUE(store_->storage()->ReadFragmentCollectionData(&data));
  // The stored collection takes the place of its default instead of adding a fifth entry, and it
  // comes first, ahead of names that sort before it.
  ASSERT_EQ(data.size(), 4u);
  EXPECT_EQ(data[0].fragment_collection_id(), "Thread/all");
  EXPECT_EQ(data[0].collection_extra_id(), "x1");
  EXPECT_EQ(data[0].updated_usec(), 42);
}

TEST_F(StorageTest, FragmentsFollowTheDatabaseIntoTheSearchIndex) {
  proto::fragments::FragmentCollection collection;
  collection.set_id("Thread/all");
  *collection.add_fragments() = ThreadFragment(kThread, "Budget review", 5);
  *collection.add_fragments() = ThreadFragment(kThread2, "Hiring plan", 9);
  Autocomplete* search = store_->local_indexes()->autocomplete();
  std::string name;

  // A failed write leaves the search index as it was.
  store_->env()->SetFault(testing::FaultInjectionEnv::Fault::kIOError);
  EXPECT_FALSE(ApplyFragments(collection, false));
  store_->env()->SetFault(testing::FaultInjectionEnv::Fault::kNone);
  // The index may learn of a fragment only after the commit has succeeded. Otherwise search would
  // offer a thread that the database does not hold.
  EXPECT_FALSE(search->GetNameForId(kThread, &name));

  store_->Reopen();
  // The pointer fetched earlier belongs to the store as it was before the reopen, so it has to be
  // fetched again.
  search = store_->local_indexes()->autocomplete();
  ASSERT_TRUE(ApplyFragments(collection, false));
  EXPECT_TRUE(search->GetNameForId(kThread, &name));
  std::map<std::string, proto::fragments::Fragment> fragments;
  ASSERT_TRUE(store_->storage()->ReadAllFragments(&fragments));
  EXPECT_THAT(fragments,
              ElementsAre(Pair(std::string("fragment/Thread/all>/") + kThread,
                               ::testing::_),
                          Pair(std::string("fragment/Thread/all>/") + kThread2,
                               ::testing::_)));

  // Tombstone below 9: only the older fragment goes.
  proto::fragments::FragmentCollection tombstone;
  tombstone.set_id("Thread/all");
  tombstone.set_tombstone_usec(9);
  // The limit is strict: the fragment updated at 5 goes, while the one updated at exactly 9 stays.
  ASSERT_TRUE(ApplyFragments(tombstone, true));
  fragments.clear();
  ASSERT_TRUE(store_->storage()->ReadAllFragments(&fragments));
  EXPECT_THAT(fragments, ElementsAre(Pair(std::string("fragment/Thread/all>/") +
                                              kThread2,
                                          ::testing::_)));

  // A deleted collection takes its fragments and its record.
  tombstone.set_deleted(true);
  // The tombstone time is still 9, which spared the second fragment a moment ago. The deleted flag
  // overrides the time and removes the collection whole.
  ASSERT_TRUE(ApplyFragments(tombstone, true));
  EXPECT_THAT(Keys(), IsEmpty());

  // A fragment arriving deleted is removed at once.
  proto::fragments::FragmentCollection again;
  again.set_id("Workgroup/thread/all");
  *again.add_fragments() = ThreadFragment(kThread, "Budget review", 20);
  ASSERT_TRUE(ApplyFragments(again, false));
  // The update time stays at 20, the same as in the stored copy, so the deletion has to take
  // effect without a newer time.
  again.mutable_fragments(0)->set_deleted(true);
  ASSERT_TRUE(ApplyFragments(again, false));
  fragments.clear();
  ASSERT_TRUE(store_->storage()->ReadAllFragments(&fragments));
  EXPECT_THAT(fragments, IsEmpty());
}

// A handler's read-change-write on a real database, across a restart.
TEST_F(StorageTest, ReadChangeWriteOnDisk) {
  // Replaces the store made in SetUp with one backed by real files, so the reopen below reads what
  // was actually saved.
  store_ = std::make_unique<TestStore>(TestDB::OnDisk());
  ASSERT_TRUE(WriteLocal(ServerThread(kThread, 4)));
  Thread thread;
  ASSERT_TRUE(store_->storage()->Read(kThread, &thread, false));
  thread.set_title("Plans");
  // The handler itself lists the field it changed; the dirty list read back below is exactly what
  // was put in here.
  thread.add_dirty(7);
  ASSERT_TRUE(WriteLocal(thread));
    store_->Reopen();
  Thread out;
  ASSERT_TRUE(store_->storage()->Read(kThread, &out, false));
  EXPECT_EQ(out.title(), "Plans");
  EXPECT_THAT(out.dirty(), ElementsAre(7));
  // The marker has to survive the restart along with the object, since it is what lets the unsaved
  // edit be found and uploaded later.
  EXPECT_EQ(Contents().count(std::string("dirty/") + kThread), 1u);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

/*
 * Runs Checksum against an in-memory database and reads back the records it leaves there. An
 * object update goes through a write batch and ends up as one record for the object, one for its
 * root and, for a new root thread, a fresh mark; later tests build on those records for receipts,
 * filter requests and safe-to-open marks. Some records are put into the database directly, to set
 * up states that an update would not produce. Disk faults are switched on through the test
 * environment, and after a failed write the database must be reopened before the next write can
 * succeed.
 */
#include "syncer/core/store/checksum.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "id.pb.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/testing/fake_network_delegate.h"
#include "syncer/core/store/testing/storage_test_peer.h"
#include "syncer/core/store/type.h"
#include "syncer/db/testing/test_db.h"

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

constexpr char kRoot[] = "abcAAroot01";
constexpr char kRoot2[] = "abcAAroot02";
constexpr char kMessage[] = "abcADmesg01";
constexpr char kMessage2[] = "abcADmesg02";

// The thread carries no root id: its own id serves as the root, so updating it touches both the
// object and the root record under the same id. The sequence is set because Checksum::Update dies
// on a sequence of 0.
Thread RootThread(const std::string& id, uint64_t part_checksum,
                  bool deleted = false) {
  Thread thread;
  thread.set_id(id);
  thread.set_sequence(1);
  thread.set_part_checksum(part_checksum);
  if (deleted) thread.set_deleted(true);
  return thread;
}

// The root id decides which root record is rewritten along with the message's own record. Updating
// kMessage with root kRoot thus writes checksum/object/ plus kMessage and checksum/root/ plus
// kRoot.
Message Child(const std::string& id, const std::string& root,
              uint64_t part_checksum) {
  Message message;
  message.set_id(id);
  message.set_root_id(root);
  message.set_sequence(2);
  message.set_part_checksum(part_checksum);
  return message;
}

Receipt MakeReceipt(int64_t version) {
  Receipt receipt;
  receipt.set_version(version);
  return receipt;
}

// Members are destroyed in reverse order of declaration, so checksum_ goes before the database and
// the delegate whose pointers it was given.
class ChecksumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_db_ = TestDB::InMemory();
    // Initialize is not called here, so tests start with no marks loaded. That is enough for an
    // empty database; Restart does call it, because marks may be stored by then.
    checksum_ = std::make_unique<Checksum>(db());
    checksum_->SetNetworkDelegate(&delegate_);
  }

  db::DB* db() const { return test_db_->db(); }

  // After a failed write the database takes no more writes until reopened.
  void Restart() {
    test_db_->Reopen();
    // The Checksum is rebuilt as well, so that it works on the handle db() returns after the
    // reopen, and what it knows afterwards comes from disk and not from the earlier object's
    // memory.
    checksum_ = std::make_unique<Checksum>(db());
    checksum_->SetNetworkDelegate(&delegate_);
    ASSERT_TRUE(checksum_->Initialize());
  }

  // Commits a batch of its own, so the next Update reads the records this one wrote. Tests that
  // need several updates to see the same earlier state build the batch themselves.
  void Update(const Object& object, Source_Type source = Source::PARTIAL) {
    db::WriteBatch batch;
    checksum_->Update(&batch, *Type::Get(object), object, source);
    ASSERT_TRUE(db()->Write(db::WriteOptions(), &batch).ok());
  }

  // A missing key fails the test but still yields an empty record. That expectation is what tells
  // a record stored with no fields from one that is not there.
  ChecksumValue Record(const std::string& key) {
    std::string value;
    EXPECT_TRUE(db()->Get(db::ReadOptions(), key, &value).ok()) << key;
    ChecksumValue record;
    record.ParseFromString(value);
    return record;
  }

  // Goes through UpdateGroupMarkers, the way a receipt enters a root record, and passes null for
  // the changes because the write is expected to succeed.
  void SetReceipt(const std::string& root, int64_t version) {
    proto::api::RootData data;
    data.set_root_id(root);
    *data.mutable_receipt() = MakeReceipt(version);
    ASSERT_TRUE(checksum_->UpdateGroupMarkers(data, nullptr));
  }

  testing::FakeNetworkDelegate delegate_;
  std::unique_ptr<TestDB> test_db_;
  std::unique_ptr<Checksum> checksum_;
};

TEST_F(ChecksumTest, UpdateWritesObjectRootAndFreshRecords) {
  Update(RootThread(kRoot, 11), Source::LISTEN);
  const ChecksumValue object = Record(std::string("checksum/object/") + kRoot);
  EXPECT_EQ(object.hash(), 11u);
  EXPECT_EQ(object.source(), Source::LISTEN);
  // The root record exists but has no field set, so it serializes to zero bytes. Record has
  // already checked that the key is there.
  EXPECT_EQ(Record(std::string("checksum/root/") + kRoot).ByteSizeLong(), 0u);
  EXPECT_TRUE(test_db_->Contents().count(std::string("checksum/fresh/") + kRoot));
}

TEST_F(ChecksumTest, ReceiptIsCarriedUnlessTheChecksumIsInvalidated) {
  Update(RootThread(kRoot, 11));
  SetReceipt(kRoot, 7);
  // Writing a child rewrites the root record, which must copy receipt 7 from the stored one.
  Update(Child(kMessage, kRoot, 12));
  EXPECT_EQ(Record(std::string("checksum/root/") + kRoot).receipt().version(), 7);

  // An invalid checksum is stored as the object's hash like other values, but it also drops the
  // root's receipt: with the receipt kept, the root would still count as up to date to version 7.
  Update(Child(kMessage, kRoot, Type::kInvalidChecksum));
  EXPECT_EQ(Record(std::string("checksum/object/") + kMessage).hash(),
            Type::kInvalidChecksum);
  EXPECT_FALSE(Record(std::string("checksum/root/") + kRoot).has_receipt());
}

TEST_F(ChecksumTest, DeletedAndGuestFlagsOfTheRoot) {
  Update(RootThread(kRoot, 1, /*deleted=*/true));
  // The child's update knows nothing of the root's deletion, so the flag has to come from the
  // stored root record. An update of the root itself, two lines on, replaces it.
  Update(Child(kMessage, kRoot, 2));
  EXPECT_TRUE(Record(std::string("checksum/root/") + kRoot).deleted());
  Update(RootThread(kRoot, 1, /*deleted=*/false));
  EXPECT_FALSE(Record(std::string("checksum/root/") + kRoot).deleted());

  Thread guest = RootThread(kRoot2, 1);
  guest.set_is_guest(true);
  Update(guest);
  EXPECT_TRUE(Record(std::string("checksum/root/") + kRoot2).is_guest());
  // Only the root object sets it; a guest root stays out of filter requests.
  proto::api::ChecksumRequest request;
  ASSERT_TRUE(checksum_->GetChecksumFilterRequest(&request));
  ASSERT_EQ(request.root_data_size(), 1);
  EXPECT_EQ(request.root_data(0).root_id(), kRoot);
  // Unlike the deleted flag, the guest flag is not carried over: a child's update rewrites the
  // root record without it.
  Update(Child(kMessage, kRoot2, 2));
  EXPECT_FALSE(Record(std::string("checksum/root/") + kRoot2).is_guest());
}

TEST_F(ChecksumTest, TwoObjectsOfOneRootInOneBatchReadTheRootAsBefore) {
  Update(RootThread(kRoot, 1));
  SetReceipt(kRoot, 3);
  // Both updates go into one uncommitted batch, and reads go to the database, so the second does
  // not see what the first queued. The first queues a root record without a receipt, the second
  // one with receipt 3, and the later put for the same key stands after the commit.
  db::WriteBatch batch;
  const Message invalid = Child(kMessage, kRoot, Type::kInvalidChecksum);
  const Message plain = Child(kMessage2, kRoot, 5);
  checksum_->Update(&batch, *Type::Get(invalid), invalid, Source::PARTIAL);
  checksum_->Update(&batch, *Type::Get(plain), plain, Source::PARTIAL);
  ASSERT_TRUE(db()->Write(db::WriteOptions(), &batch).ok());
  // The last put wins: it read the receipt from before the batch.
  EXPECT_EQ(Record(std::string("checksum/root/") + kRoot).receipt().version(), 3);
}

TEST_F(ChecksumTest, FilterAndChecksumRequests) {
  Update(RootThread(kRoot, 1));
  Update(RootThread(kRoot2, 1));
  SetReceipt(kRoot2, 9);

  proto::api::SyncerResponse response;
  response.add_root_ids_to_destroy(kRoot);
  response.add_root_ids_to_destroy(kRoot2);
  response.add_root_ids_to_sync(kRoot2);
  // kRoot2 is in both lists, so the order matters: ignoring drops both roots from the filter
  // request, then accepting brings kRoot2 back. Only kRoot stays out.
  checksum_->IgnoreIds(response.root_ids_to_destroy());
  checksum_->AcceptIds(response.root_ids_to_sync());

  proto::api::ChecksumRequest filter;
  ASSERT_TRUE(checksum_->GetChecksumFilterRequest(&filter));
  EXPECT_TRUE(filter.use_receipt());
  EXPECT_TRUE(filter.eliminate_checksums());
  ASSERT_EQ(filter.root_data_size(), 1);
  EXPECT_EQ(filter.root_data(0).root_id(), kRoot2);
  EXPECT_EQ(filter.root_data(0).receipt().version(), 9);

  // A root named for syncing gets an entry even if nothing is stored for it; the entry just lacks
  // a receipt. The entries follow the order of the response.
  response.add_root_ids_to_sync("abcAAnorecord");
  proto::api::ChecksumRequest request;
  ASSERT_TRUE(checksum_->GetChecksumRequest(&request, response));
  ASSERT_EQ(request.root_data_size(), 2);
  EXPECT_EQ(request.root_data(0).receipt().version(), 9);
  EXPECT_EQ(request.root_data(1).root_id(), "abcAAnorecord");
  EXPECT_FALSE(request.root_data(1).has_receipt());

  proto::api::ObjectRequest load;
  checksum_->GetLoadObjectRequest(kRoot2, &load);
  EXPECT_EQ(load.id(), kRoot2);
  EXPECT_TRUE(load.use_receipt());
  EXPECT_EQ(load.receipt().version(), 9);

  Root root;
  checksum_->GetReceiptForRoot(kRoot2, &root);
  EXPECT_EQ(root.receipt().version(), 9);
  // Clears the receipt but keeps the root record, which Record still finds.
  checksum_->ClearReceipt(kRoot2, nullptr);
  EXPECT_FALSE(Record(std::string("checksum/root/") + kRoot2).has_receipt());
}

TEST_F(ChecksumTest, GroupMarkersWithoutRecordCreateOne) {
  proto::api::RootData empty;
  empty.set_root_id(kRoot);
  // Root data with nothing to store counts as success and leaves no record behind.
  EXPECT_TRUE(checksum_->UpdateGroupMarkers(empty, nullptr));
  EXPECT_THAT(test_db_->Contents(), IsEmpty());
  SetReceipt(kRoot, 4);
  const ChecksumValue record = Record(std::string("checksum/root/") + kRoot);
  EXPECT_EQ(record.receipt().version(), 4);
  // The record made from the markers holds the receipt alone; no hash is made up for it.
  EXPECT_FALSE(record.has_hash());

  Changes changes(Changes::Source::SYNC);
  test_db_->env()->SetFault(FaultInjectionEnv::Fault::kIOError);
  proto::api::RootData data;
  data.set_root_id(kRoot);
  *data.mutable_receipt() = MakeReceipt(5);
  // A failed write is reported twice: by the return value and, when changes are passed, by their
  // write error flag.
  EXPECT_FALSE(checksum_->UpdateGroupMarkers(data, &changes));
  EXPECT_TRUE(changes.write_error());
}

TEST_F(ChecksumTest, SafeToOpenMarks) {
  EXPECT_TRUE(checksum_->MarkRootIdSafeToOpen(kRoot));
  EXPECT_TRUE(checksum_->RootIdSafeToOpen(kRoot));
  // Already marked: no write needed, so a failing disk does not matter.
  test_db_->env()->SetFault(FaultInjectionEnv::Fault::kIOError);
  EXPECT_TRUE(checksum_->MarkRootIdSafeToOpen(kRoot));
  // A new mark needs a write, so it fails here, and the next line shows that the failed mark does
  // not linger in memory.
  EXPECT_FALSE(checksum_->MarkRootIdSafeToOpen(kRoot2));
  EXPECT_FALSE(checksum_->RootIdSafeToOpen(kRoot2));
  EXPECT_FALSE(checksum_->MarkRootIdOpened(kRoot2));
  test_db_->env()->SetFault(FaultInjectionEnv::Fault::kNone);
  // The failed writes above have blocked further ones. After the reopen, kRoot's mark has survived
  // on disk and kRoot2's was never stored.
  Restart();
  EXPECT_TRUE(checksum_->RootIdSafeToOpen(kRoot));
  EXPECT_FALSE(checksum_->RootIdSafeToOpen(kRoot2));

  EXPECT_FALSE(checksum_->RootIdHasBeenOpened(kRoot));
  EXPECT_TRUE(checksum_->MarkRootIdOpened(kRoot));
  EXPECT_TRUE(checksum_->RootIdHasBeenOpened(kRoot));

  // Fresh roots become safe all at once.
  Update(RootThread(kRoot2, 1));
  // kRoot2 qualifies through the fresh record its update left. Marking it safe also removes that
  // record, so it is not picked up again.
  EXPECT_TRUE(checksum_->MarkAllRootIdsSafeToOpen(nullptr));
  EXPECT_TRUE(checksum_->RootIdSafeToOpen(kRoot2));
  EXPECT_EQ(test_db_->Contents().count(std::string("checksum/fresh/") + kRoot2),
            0u);

  // A new object starts with the stored marks.
  Checksum reopened(db());
  EXPECT_FALSE(reopened.RootIdSafeToOpen(kRoot));
  ASSERT_TRUE(reopened.Initialize());
  EXPECT_TRUE(reopened.RootIdSafeToOpen(kRoot));
  EXPECT_TRUE(reopened.RootIdSafeToOpen(kRoot2));

  EXPECT_DEATH(checksum_->MarkRootIdSafeToOpen("temp:Aroot"),
               "CHECK failed: !ID::IsTempId\\(root_id\\)");
}

TEST_F(ChecksumTest, BatchMarkJoinsTheSetOnlyWhenCommitted) {
  auto local_indexes =
      std::make_unique<LocalIndexes>("abcAEuser01", proto::rollouts::RolloutState());
  // Storage is built anew on each call because Restart replaces both the database handle and
  // checksum_. The write state is declared after the lock, so it ends while the mutex is still
  // held.
  const auto mark = [&](const std::string& root) {
    Storage storage(db(), checksum_.get(), local_indexes.get(), nullptr);
    const StorageTestPeer peer(&storage);
    MutexLock lock(peer.mutex());
    Storage::WriteState scope(&storage);
    db::WriteBatch batch;
    checksum_->MarkRootIdSafeToOpen(root, &batch, &scope);
    // The mark is only queued in the batch at this point. It may enter the in-memory set once the
    // commit has succeeded, otherwise a failed write would leave a mark that the disk does not
    // have.
    EXPECT_FALSE(checksum_->RootIdSafeToOpen(root));
    peer.CommitLocked(&batch, nullptr);
  };
  test_db_->env()->SetFault(FaultInjectionEnv::Fault::kIOError);
  mark(kRoot);
  EXPECT_FALSE(checksum_->RootIdSafeToOpen(kRoot));
  test_db_->env()->SetFault(FaultInjectionEnv::Fault::kNone);
  Restart();
  mark(kRoot);
  EXPECT_TRUE(checksum_->RootIdSafeToOpen(kRoot));
}

TEST_F(ChecksumTest, PartChecksumsSkipCellSections) {
  // The records are put directly and four of the five ids asked for below have one. An id absent
  // from the result despite its record was therefore skipped on purpose, while abcADabsent is left
  // out without failing the call.
  for (const std::string id : {"s:abc", "temp:s:a", "temp:s:ab", kMessage}) {
    test_db_->Put("checksum/object/" + id, [] {
      ChecksumValue value;
      value.set_hash(5);
      return value.SerializeAsString();
    }());
  }
  google::protobuf::RepeatedPtrField<std::string> ids;
  for (const char* id :
       {"s:abc", "temp:s:a", "temp:s:ab", kMessage, "abcADabsent"}) {
    *ids.Add() = id;
  }
  std::map<std::string, uint64_t> checksums;
  ASSERT_TRUE(checksum_->GetPartChecksums(ids, &checksums));
  // An 8-byte "temp:s:" id is looked up; a 9-byte one is a cell section.
  EXPECT_THAT(checksums, ElementsAre(Pair(kMessage, 5u), Pair("temp:s:a", 5u)));
  ChecksumValue value;
  // The single lookup applies the same rule: it refuses the section id even though a record is
  // stored under it.
  EXPECT_FALSE(checksum_->GetChecksumValue("s:abc", &value));
  EXPECT_TRUE(checksum_->GetChecksumValue(kMessage, &value));
  EXPECT_EQ(value.hash(), 5u);
}

TEST_F(ChecksumTest, TombstoneDeletesOnlyExistingRecords) {
  const Message message = Child(kMessage, kRoot, 3);
  db::WriteBatch batch;
  EXPECT_EQ(checksum_->Tombstone(&batch, *Type::Get(message), message),
            Storage::ReadResult::kAbsent);
  // Comparing with an empty batch proves that no delete was queued for the absent record. The same
  // batch can then be used for the second call.
  EXPECT_EQ(batch.ApproximateSize(), db::WriteBatch().ApproximateSize());
  Update(message);
  EXPECT_EQ(checksum_->Tombstone(&batch, *Type::Get(message), message),
            Storage::ReadResult::kFound);
  ASSERT_TRUE(db()->Write(db::WriteOptions(), &batch).ok());
  EXPECT_EQ(test_db_->Contents().count(std::string("checksum/object/") + kMessage),
            0u);
}

TEST_F(ChecksumTest, UpdatePreconditionsAreFatal) {
  db::WriteBatch batch;
  Thread temp = RootThread("temp:Athread", 1);
  // A death test runs its statement in a child process, so the batch and checksum_ here are
  // unchanged for the second case.
  EXPECT_DEATH(checksum_->Update(&batch, *Type::Get(temp), temp, Source::LOCAL),
               "CHECK failed: !ID::IsTempId\\(id\\)");
  Thread unsequenced = RootThread(kRoot, 1);
  unsequenced.clear_sequence();
  EXPECT_DEATH(checksum_->Update(&batch, *Type::Get(unsequenced), unsequenced,
                                 Source::LOCAL),
               "CHECK failed: sequence != 0");
}

TEST_F(ChecksumTest, VerifyComparesStoredAndComputedChecksums) {
  auto local_indexes =
      std::make_unique<LocalIndexes>("abcAEuser01", proto::rollouts::RolloutState());
  Storage storage(db(), checksum_.get(), local_indexes.get(), nullptr);
  Changes changes(Changes::Source::SYNC);
  // Storage::Write stores the object together with its checksum record, so the two agree, and both
  // are counted as examined.
  ASSERT_TRUE(storage.Write(RootThread(kRoot, 21), &changes));
  ASSERT_TRUE(storage.Write(Child(kMessage, kRoot, 22), &changes));
  {
    // The inner scope ends this capture before the second one starts, so the warnings looked for
    // later cannot come from this run.
    ScopedLogCapture log;
    EXPECT_TRUE(checksum_->Verify(&storage, ""));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Examined 2 part checksums"));
  }
  // A stored object whose record disagrees, and one without a record.
  Message changed = Child(kMessage, kRoot, 23);
  test_db_->Put(ObjectKey(proto::id::MESSAGE, kMessage),
                changed.SerializeAsString());
  test_db_->Put(ObjectKey(proto::id::MESSAGE, kMessage2),
                Child(kMessage2, kRoot, 24).SerializeAsString());
  ScopedLogCapture log;
  EXPECT_FALSE(checksum_->Verify(&storage, ""));
  EXPECT_TRUE(log.Contains(LogLevel::WARN,
                           std::string("Mismatched part checksum for ") +
                               kMessage));
  EXPECT_TRUE(log.Contains(
      LogLevel::WARN, std::string("Missing part checksum for ") + kMessage2));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

/*
 * Exercises the database wrapper through its public calls and checks both the status each one
 * returns and what is left stored. Most tests run on a TestDB whose environment can fail log
 * writes or file reads on demand and counts the records of every logged batch. The usual path is
 * to fill the database, clear the batch log or arm a fault, make one call, lift the fault and then
 * compare the contents. That order matters, because a fault left armed or an old log entry would
 * distort the final check. Tests of destroying and repairing use real directories.
 */
#include "syncer/db/db.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "leveldb/filter_policy.h"
#include "leveldb/options.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"
#include "syncer/db/testing/test_db.h"

namespace syncer::db {
namespace {
namespace DRUX_UNITY_ID {

using ::syncer::testing::DiskDBTest;
using ::syncer::testing::FaultInjectionEnv;
using ::syncer::testing::MemDBTest;
using ::syncer::testing::ScopedTempDir;
using ::syncer::testing::TestDB;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Le;

bool PathExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// Fills `db` with `count` records of `value_size` bytes each.
void Fill(DB* db, int count, size_t value_size, char fill = 'v') {
  WriteOptions options;
  for (int i = 0; i < count; ++i) {
    // Seven padded digits make byte order equal to numeric order, so a walk meets the records in
    // the order they were written. The key is 10 characters plus the terminator, which fits the 16
    // bytes.
    char key[16];
    snprintf(key, sizeof(key), "key%07d", i);
    std::string value(value_size, fill);
    // Makes neighbouring records differ, so a copy that mixed up values would not compare equal.
    // The byte repeats after 256 records, and value_size must be at least 1 for this write to be
    // in range.
    value[0] = static_cast<char>(i);
    ASSERT_TRUE(db->Put(options, key, value).ok());
  }
}

TEST(DBOpenTest, OtherBackendsAreRefusedWithoutTouchingTheDisk) {
  struct Case {
    int type;
    const char* text;
  };
  const Case cases[] = {{2, "RocksDB not supported"}, {3, "Unknown DB type"},
                        {0, "Unknown DB type"}};
  ScopedTempDir dir;
  Options options;
  options.set_create_if_missing(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string path = dir.path() + "/db" + std::to_string(c.type);
    DB* out = reinterpret_cast<DB*>(&options);  // must be reset to null
    const std::string key = "secret";
    Status status =
        DB::Open(options, path, &out, static_cast<Type>(c.type), &key);
    EXPECT_TRUE(status.IsNotSupportedError());
    EXPECT_THAT(status.ToString(), HasSubstr(c.text));
    EXPECT_EQ(out, nullptr);
    // Creation is switched on, so a directory here would mean that the open had reached a backend
    // before the type was refused.
    EXPECT_FALSE(PathExists(path));
  }
  EXPECT_FALSE(HasRocksDBSupport());
}

TEST(DBOpenTest, FailedOpenPassesLeveldbStatusAndLeavesOutNull) {
  ScopedTempDir dir;
  Options options;  // create_if_missing stays off
  DB* out = nullptr;
  Status status =
      DB::Open(options, dir.path() + "/missing", &out, Type::LEVELDB);
  EXPECT_TRUE(status.IsInvalidArgument()) << status.ToString();
  EXPECT_EQ(out, nullptr);
}

TEST(DBOptionsTest, DefaultsUntilSetThenTheFacadeSettings) {
  Options options;
  // Expected values come from a fresh leveldb record rather than literals, so the test keeps
  // holding if leveldb changes its defaults.
  const leveldb::Options defaults;
  EXPECT_EQ(options.leveldb_options().filter_policy, nullptr);
  EXPECT_EQ(options.leveldb_options().max_open_files, defaults.max_open_files);
  EXPECT_FALSE(options.leveldb_options().create_if_missing);
  EXPECT_FALSE(options.leveldb_options().paranoid_checks);

  options.set_create_if_missing(true);
  options.set_max_open_files(20);
  options.set_bloom_filter_policy(10);
  options.set_paranoid_checks(true);
  // Taken after the setters: until one has run, the answer is the process-wide default record, so
  // a reference fetched earlier would not show these values.
  const leveldb::Options& set = options.leveldb_options();
  EXPECT_TRUE(set.create_if_missing);
  EXPECT_TRUE(set.paranoid_checks);
  EXPECT_EQ(set.max_open_files, 20);
  ASSERT_NE(set.filter_policy, nullptr);
  EXPECT_STREQ(set.filter_policy->Name(), "leveldb.BuiltinBloomFilter2");
  EXPECT_EQ(options.bloom_filter_bits_per_key(), 10);
  // Nothing else moves away from leveldb's defaults.
  EXPECT_EQ(set.write_buffer_size, defaults.write_buffer_size);
  EXPECT_EQ(set.block_size, defaults.block_size);
  EXPECT_EQ(set.compression, defaults.compression);
}

TEST(DBOptionsTest, ReadOptionsDefaultsAndSetters) {
  ReadOptions never_set;
  EXPECT_TRUE(never_set.leveldb_options().fill_cache);
  EXPECT_FALSE(never_set.leveldb_options().verify_checksums);
  EXPECT_EQ(never_set.leveldb_options().snapshot, nullptr);

  ReadOptions scan;
  scan.set_fill_cache(false);
  EXPECT_FALSE(scan.leveldb_options().fill_cache);
  EXPECT_FALSE(scan.leveldb_options().verify_checksums);
  // The shared default record is not changed by another object's setter.
  EXPECT_TRUE(never_set.leveldb_options().fill_cache);
}

TEST_F(MemDBTest, PutGetAndMissingKeys) {
  WriteOptions write;
  ReadOptions read;
  // The explicit length keeps the zero byte and what follows it; without it the string would end
  // after "a". The value shows that stored bytes are not treated as C strings.
  const std::string binary("a\0b\xff", 4);
  ASSERT_TRUE(db()->Put(write, "k", binary).ok());
  std::string value;
  ASSERT_TRUE(db()->Get(read, "k", &value).ok());
  EXPECT_EQ(value, binary);

  // A known text in the output string shows that a missing key leaves it alone rather than
  // clearing it.
  value = "untouched";
  Status status = db()->Get(read, "absent", &value);
  EXPECT_TRUE(status.IsNotFound());
  EXPECT_EQ(value, "untouched");

  WriteBatch batch;
  batch.Put("b1", "1");
  batch.Delete("k");
  ASSERT_TRUE(db()->Write(write, &batch).ok());
  EXPECT_THAT(test_db_->Contents(),
              ElementsAre(std::pair<const std::string, std::string>("b1", "1")));
}

TEST_F(MemDBTest, SnapshotsAndIteratorsReadThePast) {
  WriteOptions write;
  ASSERT_TRUE(db()->Put(write, "a", "1").ok());
  // Taken between the two writes of "a", so the snapshot must keep answering "1" and must not know
  // "b" at all, while a plain read sees "2".
  const Snapshot* snapshot = db()->GetSnapshot();
  ASSERT_NE(snapshot, nullptr);
  ASSERT_TRUE(db()->Put(write, "a", "2").ok());
  ASSERT_TRUE(db()->Put(write, "b", "3").ok());

  ReadOptions at_snapshot;
  at_snapshot.set_snapshot(snapshot);
  std::string value;
  ASSERT_TRUE(db()->Get(at_snapshot, "a", &value).ok());
  EXPECT_EQ(value, "1");

  std::unique_ptr<Iterator> it(db()->NewIterator(at_snapshot));
  std::vector<std::string> keys;
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    keys.push_back(it->key().ToString());
  }
  EXPECT_THAT(keys, ElementsAre("a"));
  // The iterator reads through the snapshot and goes first. Both must be given back before the
  // database they came from is deleted.
  it.reset();
  db()->ReleaseSnapshot(snapshot);

  ASSERT_TRUE(db()->Get(ReadOptions(), "a", &value).ok());
  EXPECT_EQ(value, "2");
}

TEST_F(MemDBTest, WriteFailuresReachTheCaller) {
  env()->SetFault(FaultInjectionEnv::Fault::kDiskFull);
  Status status = db()->Put(WriteOptions(), "k", "v");
  EXPECT_TRUE(status.IsIOError());
  EXPECT_THAT(status.ToString(), HasSubstr("No space left on device"));

  env()->SetFault(FaultInjectionEnv::Fault::kIOError);
  WriteBatch batch;
  batch.Put("k", "v");
  EXPECT_TRUE(db()->Write(WriteOptions(), &batch).IsIOError());
}

// A log append that failed may have left a torn record that leveldb goes on
// writing after, and its next open drops what follows a torn record: once a
// write failed, every later write fails, until the database is reopened.
TEST(DBWriteTest, WritesAfterAFailedOneFailUntilReopened) {
  const struct {
    const char* name;
    FaultInjectionEnv::Fault fault;
    std::function<Status(DB*)> then;
  } kCases[] = {
      {"a put after a failed write", FaultInjectionEnv::Fault::kIOError,
       [](DB* db) { return db->Put(WriteOptions(), "later", "v"); }},
      {"a batch after a full disk", FaultInjectionEnv::Fault::kDiskFull,
       [](DB* db) {
         WriteBatch batch;
         batch.Put("later", "v");
         return db->Write(WriteOptions(), &batch);
       }},
      {"deleting everything after a failed write",
       FaultInjectionEnv::Fault::kIOError,
       [](DB* db) { return db->DeleteAll(); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TestDB> test_db = TestDB::InMemory();
    // Gives the DeleteAll case a key to delete, since on an empty database it would attempt no
    // write that could be refused. It also shows after the reopen that data written before the
    // failure survives.
    ASSERT_TRUE(test_db->db()->Put(WriteOptions(), "first", "v").ok());
    // Lets no further log record through, so the very next write is the one that fails.
    test_db->env()->SetFaultAfterLogRecords(0, c.fault);
    EXPECT_FALSE(test_db->db()->Put(WriteOptions(), "failed", "v").ok());
    // With the fault lifted, the failure expected below can come only from the database
    // remembering the earlier one, and the cleared log shows whether anything was still written.
    test_db->env()->SetFault(FaultInjectionEnv::Fault::kNone);
    test_db->env()->ClearLoggedBatches();

    const Status status = c.then(test_db->db());
    EXPECT_TRUE(status.IsIOError()) << status.ToString();
    EXPECT_THAT(status.ToString(), HasSubstr("refused after a failed write"));
    EXPECT_TRUE(test_db->env()->logged_batches().empty());

    // The remembered failure belongs to the open DB object, so a new one accepts writes again.
    // Neither "failed" nor "later" may turn up in the contents.
    test_db->Reopen();
    EXPECT_TRUE(test_db->db()->Put(WriteOptions(), "after", "v").ok());
    EXPECT_EQ(test_db->Contents(),
              (std::map<std::string, std::string>{{"after", "v"},
                                                  {"first", "v"}}));
  }
}

// Only one database may hold a directory: the fault environment refuses a
// second lock as a file system does, and like it drops the holder's lock
// against other processes on the way.
TEST_F(MemDBTest, ASecondOpenOfAHeldDirectoryFails) {
  const std::string lock = test_db_->path() + "/LOCK";
  EXPECT_TRUE(env()->HoldsSystemLock(lock));
  DB* out = nullptr;
  const Status status =
      DB::Open(test_db_->options(), test_db_->path(), &out, Type::LEVELDB);
  EXPECT_TRUE(status.IsIOError());
  EXPECT_THAT(status.ToString(), HasSubstr("already held by process"));
  EXPECT_EQ(out, nullptr);
  EXPECT_FALSE(env()->HoldsSystemLock(lock));
  // Closing the first database frees the directory, so the same open that was just refused now
  // succeeds.
  test_db_->Close();
  ASSERT_TRUE(
      DB::Open(test_db_->options(), test_db_->path(), &out, Type::LEVELDB)
          .ok());
  // The test owns this handle and must close it before the fixture goes, because the options and
  // the environment have to outlive the database.
  delete out;
}

TEST_F(MemDBTest, DeleteAllRemovesEveryKeyOneWriteEach) {
  EXPECT_TRUE(db()->DeleteAll().ok());  // empty database

  Fill(db(), 5, 10);
  // Drops the five entries that Fill logged, leaving one entry of one record for each of the five
  // deletes.
  env()->ClearLoggedBatches();
  ASSERT_TRUE(db()->DeleteAll().ok());
  EXPECT_TRUE(test_db_->Contents().empty());
  EXPECT_THAT(env()->logged_batches(), ElementsAre(1, 1, 1, 1, 1));
}

TEST_F(MemDBTest, DeleteAllStopsAtTheFirstFailedDelete) {
  Fill(db(), 5, 10);
  // Two deletes reach the log and the third fails, so 5 - 2 = 3 keys remain.
  env()->SetFaultAfterLogRecords(2, FaultInjectionEnv::Fault::kIOError);
  Status status = db()->DeleteAll();
  EXPECT_TRUE(status.IsIOError());
  env()->SetFault(FaultInjectionEnv::Fault::kNone);
  EXPECT_EQ(test_db_->Contents().size(), 3u);
}

// A read error half-way through the walk is returned, never taken for the
// end of the data; the keys read before it are gone.
TEST_F(MemDBTest, DeleteAllReportsAFailedRead) {
  Fill(db(), 400, 100);
  // Records still in memory would be walked without touching a file, so they are moved into tables
  // first for the read fault to have something to hit.
  test_db_->FlushToTables();
  const int64_t reads = test_db_->ScanFileReads();
  ASSERT_GT(reads, 4);
  // Half the reads of a full scan put the failure inside the walk: some keys are already deleted
  // and some not yet reached. The check above keeps that half from being too close to the start.
  env()->FailReadsAfter(reads / 2);
  Status status = db()->DeleteAll();
  EXPECT_TRUE(status.IsIOError()) << status.ToString();
  EXPECT_THAT(status.ToString(), HasSubstr("injected read failure"));
  env()->ClearReadFault();
  const size_t left = test_db_->Contents().size();
  EXPECT_GT(left, 0u);
  EXPECT_LT(left, 400u);
}

// Opening reads the manifest and the log sequentially: a failed read there
// fails the open.
TEST_F(MemDBTest, FailedReadAtOpenFailsTheOpen) {
  Fill(db(), 3, 10);
  test_db_->Close();
  // Armed only after the close, so the first read of the next open is the one that fails.
  env()->FailReadsAfter(0);
  DB* out = nullptr;
  Status status = DB::Open(test_db_->options(), test_db_->path(), &out,
                           Type::LEVELDB);
  EXPECT_TRUE(status.IsIOError()) << status.ToString();
  EXPECT_EQ(out, nullptr);
  env()->ClearReadFault();
  // Once reads work again all three records are back, so the failed open cost no data.
  test_db_->Reopen();
  EXPECT_EQ(test_db_->Contents().size(), 3u);
}

// Copy needs two different databases. Each test gets a fresh pair, so a fault or a batch cap set
// by one test does not carry over to the next.
class DBCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = TestDB::InMemory();
    target_ = TestDB::InMemory();
  }

  std::unique_ptr<TestDB> source_;
  std::unique_ptr<TestDB> target_;
};

// Deferred compactions run only when the test asks, on its thread.
TEST_F(MemDBTest, DeferredBackgroundWorkWaitsForTheTest) {
  env()->DeferBackgroundWork();
  const auto tables = [&] {
    std::vector<std::string> names;
    EXPECT_TRUE(env()->GetChildren(test_db_->path(), &names).ok());
    return std::count_if(names.begin(), names.end(), [](const std::string& n) {
      return n.ends_with(".ldb");
    });
  };
  // Each reopen moves the log into a level-0 table; four of them ask for a
  // compaction.
  for (int i = 0; i < 4; ++i) {
    // Every round overwrites the same ten keys with another fill character, so the four tables
    // overlap completely and merge into one that still holds ten records.
    Fill(db(), 10, 100, static_cast<char>('a' + i));
    // leveldb waits for scheduled background work when it closes, so whatever was deferred is run
    // before Reopen closes the database.
    env()->RunBackgroundWork();
    test_db_->Reopen();
  }
  EXPECT_EQ(tables(), 4);
  env()->RunBackgroundWork();
  EXPECT_EQ(tables(), 1);
  EXPECT_EQ(test_db_->Contents().size(), 10u);
}

TEST_F(DBCopyTest, EmptySourceEmptiesTheTarget) {
  // Copy clears the target before it reads the source, so this key must go even though nothing
  // replaces it.
  target_->Put("stale", "x");
  ASSERT_TRUE(target_->db()->Copy(source_->db()).ok());
  EXPECT_TRUE(target_->Contents().empty());
}

TEST_F(DBCopyTest, LargeSourceIsCopiedInBoundedBatches) {
  constexpr int kRecords = 25 * 1024;  // 1 KiB values: 25 MiB of data
  Fill(source_->db(), kRecords, 1024);
  target_->Put("stale", "x");
  target_->env()->ClearLoggedBatches();

  ASSERT_TRUE(target_->db()->Copy(source_->db()).ok());

  EXPECT_EQ(target_->Contents(), source_->Contents());
  std::vector<uint32_t> batches = target_->env()->logged_batches();
  ASSERT_FALSE(batches.empty());
  EXPECT_EQ(batches.front(), 1u);  // DeleteAll's delete of "stale"
  batches.erase(batches.begin());
  // 25 MiB against a cap of 10 MiB gives two full batches and a remainder, hence at least three.
  EXPECT_GE(batches.size(), 3u);
  EXPECT_EQ(std::accumulate(batches.begin(), batches.end(), 0u),
            static_cast<uint32_t>(kRecords));
  // A batch is written once it exceeds 10 MiB, so it holds at most one record
  // more than fits in 10 MiB.
  const uint32_t max_per_batch = DB::kDefaultWriteBatchMaxSize / 1024 + 1;
  EXPECT_THAT(batches, Each(Le(max_per_batch)));
}

TEST_F(DBCopyTest, ZeroCapWritesOneRecordPerBatch) {
  Fill(source_->db(), 4, 100);
  // Any record takes a batch past a cap of zero, so each is written alone. The sum of 4 below
  // shows that none was lost or written twice.
  target_->db()->SetWriteBatchMaxSize(0);
  target_->env()->ClearLoggedBatches();
  ASSERT_TRUE(target_->db()->Copy(source_->db()).ok());
  EXPECT_EQ(target_->Contents(), source_->Contents());
  const std::vector<uint32_t> batches = target_->env()->logged_batches();
  EXPECT_THAT(batches, Each(Le(1u)));
  EXPECT_EQ(std::accumulate(batches.begin(), batches.end(), 0u), 4u);
}

TEST_F(DBCopyTest, FailedBatchWriteEndsTheCopy) {
  Fill(source_->db(), 20, 100);
  // A key and its value take 110 bytes, so a batch passes 500 bytes at about its fifth record and
  // twenty records need several batches.
  target_->db()->SetWriteBatchMaxSize(500);  // a few records per batch
  // The target is empty, so clearing it logs nothing and the one record let through is the first
  // batch of the copy. The second batch meets the full disk.
  target_->env()->SetFaultAfterLogRecords(1, FaultInjectionEnv::Fault::kDiskFull);
  Status status = target_->db()->Copy(source_->db());
  EXPECT_TRUE(status.IsIOError());
  EXPECT_THAT(status.ToString(), HasSubstr("No space left on device"));
  target_->env()->SetFault(FaultInjectionEnv::Fault::kNone);
  const size_t copied = target_->Contents().size();
  EXPECT_GT(copied, 0u);  // the first batch landed
  EXPECT_LT(copied, 20u);
}

TEST_F(DBCopyTest, FailedDeleteAllIsReturnedBeforeCopying) {
  Fill(source_->db(), 3, 10);
  target_->Put("stale", "x");
  target_->env()->SetFault(FaultInjectionEnv::Fault::kIOError);
  EXPECT_TRUE(target_->db()->Copy(source_->db()).IsIOError());
  target_->env()->SetFault(FaultInjectionEnv::Fault::kNone);
  // The one key left is "stale": its delete failed, and none of the three source records was
  // written after that.
  EXPECT_EQ(target_->Contents().size(), 1u);
}

TEST_F(DBCopyTest, FailedSourceReadEndsTheCopy) {
  Fill(source_->db(), 400, 100);
  source_->FlushToTables();
  const int64_t reads = source_->ScanFileReads();
  ASSERT_GT(reads, 4);
  // All 400 records come to about 44,000 bytes and would fit in one batch under the default cap,
  // leaving nothing written when the read fails. A small cap makes part of the copy land first.
  target_->db()->SetWriteBatchMaxSize(2000);  // batches land as the walk goes
  source_->env()->FailReadsAfter(reads / 2);
  Status status = target_->db()->Copy(source_->db());
  EXPECT_TRUE(status.IsIOError()) << status.ToString();
  EXPECT_THAT(status.ToString(), HasSubstr("injected read failure"));
  source_->env()->ClearReadFault();
  const size_t copied = target_->Contents().size();
  EXPECT_GT(copied, 0u);
  EXPECT_LT(copied, 400u);
}

TEST_F(DiskDBTest, DestroyAndRepairOnALeveldbDirectory) {
  test_db_->Put("k", "v");
  // Repair and destroy take the directory's lock themselves, so the database has to be closed
  // before either.
  test_db_->Close();
  ASSERT_TRUE(RepairDB(test_db_->path(), test_db_->options()).ok());
  test_db_->Reopen();
  EXPECT_EQ(test_db_->Contents().size(), 1u);
  test_db_->Close();

  ASSERT_TRUE(DestroyDB(test_db_->path(), test_db_->options()).ok());
  EXPECT_FALSE(PathExists(test_db_->path() + "/CURRENT"));
  // Creation stays off here, so the open must fail if the destroy really removed the database
  // instead of quietly making an empty one.
  Options no_create;
  DB* out = nullptr;
  EXPECT_FALSE(DB::Open(no_create, test_db_->path(), &out, Type::LEVELDB).ok());
  EXPECT_EQ(out, nullptr);
}

// Damage leveldb reports (corruption) cannot pass by itself: the first one
// leaves a note that asks the next open for a repair; a failure that may
// pass leaves none. The note survives a reopen until it is cleared.
TEST_F(MemDBTest, CorruptionLeavesARepairNoteForTheNextOpen) {
  const std::string& path = test_db_->path();
  const Options& options = test_db_->options();
  ASSERT_FALSE(RepairRequested(path, options));
  // Only a corruption status leaves a note; these two pass through NoteFailure without effect.
  db()->NoteFailure(Status::IOError("a moment"));
  db()->NoteFailure(Status::NotFound("k"));
  EXPECT_FALSE(RepairRequested(path, options));

  db()->NoteFailure(Status::Corruption("bad block"));
  EXPECT_TRUE(RepairRequested(path, options));
  db()->NoteFailure(Status::Corruption("again"));
  test_db_->Reopen();
  EXPECT_TRUE(RepairRequested(path, options));
  ASSERT_TRUE(ClearRepairRequest(path, options).ok());
  EXPECT_FALSE(RepairRequested(path, options));
  EXPECT_TRUE(ClearRepairRequest(path, options).ok());  // nothing to clear

  // A note that cannot be written is tried again at the next damage.
  env()->SetFault(FaultInjectionEnv::Fault::kIOError);
  // The DB object made by Reopen above has not noted any damage yet, so this call really tries to
  // write a note. NoteFailure returns nothing, so the failed attempt shows only in
  // RepairRequested.
  db()->NoteFailure(Status::Corruption("bad block"));
  env()->SetFault(FaultInjectionEnv::Fault::kNone);
  EXPECT_FALSE(RepairRequested(path, options));
  db()->NoteFailure(Status::Corruption("bad block"));
  EXPECT_TRUE(RepairRequested(path, options));
}

TEST(DBDestroyTest, OtherBackendDirectoryIsLeftAloneAndReportedNotSupported) {
  ScopedTempDir dir;
  const std::string path = dir.path() + "/other";
  ASSERT_TRUE(std::filesystem::create_directory(path));
  // This name alone marks the directory as the other backend's. The files beside it are there to
  // show that neither call removes anything.
  Touch(path + "/OPTIONS-000007");
  Touch(path + "/CURRENT");
  Touch(path + "/000005.sst");
  Options options;

  Status destroyed = DestroyDB(path, options);
  EXPECT_TRUE(destroyed.IsNotSupportedError()) << destroyed.ToString();
  Status repaired = RepairDB(path, options);
  EXPECT_TRUE(repaired.IsNotSupportedError()) << repaired.ToString();
  EXPECT_TRUE(PathExists(path + "/OPTIONS-000007"));
  EXPECT_TRUE(PathExists(path + "/CURRENT"));
  EXPECT_TRUE(PathExists(path + "/000005.sst"));

  // Only the 8-character prefix "OPTIONS-" marks the other backend.
  std::unique_ptr<TestDB> near_miss = TestDB::OnDisk();
  near_miss->Put("k", "v");
  near_miss->Close();
  // Differs from the marker only in its eighth character, an underscore instead of a hyphen, so
  // the directory still counts as leveldb's and is destroyed.
  Touch(near_miss->path() + "/OPTIONS_old");
  EXPECT_TRUE(DestroyDB(near_miss->path(), near_miss->options()).ok());
  EXPECT_FALSE(PathExists(near_miss->path() + "/CURRENT"));
}

// The check for the other backend has no directory to look into here; that must count as finding
// no marker, and destroying nothing succeeds.
TEST(DBDestroyTest, MissingDirectoryIsNoOtherBackend) {
  ScopedTempDir dir;
  EXPECT_TRUE(DestroyDB(dir.path() + "/nothing", Options()).ok());
}

TEST(DBDeathTest, ReleasingANullSnapshotIsFatal) {
  std::unique_ptr<TestDB> test_db = TestDB::InMemory();
  EXPECT_DEATH(test_db->db()->ReleaseSnapshot(nullptr),
               "CHECK failed: snapshot != nullptr");
}

// Copy begins by deleting everything in its target, so a database copied onto itself would lose
// its data before any of it was read.
TEST(DBDeathTest, CopyOntoItselfIsFatal) {
  std::unique_ptr<TestDB> test_db = TestDB::InMemory();
  EXPECT_DEATH(test_db->db()->Copy(test_db->db()), "CHECK failed: source != this");
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer::db

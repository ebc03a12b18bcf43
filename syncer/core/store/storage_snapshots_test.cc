/*
 * Runs Storage's snapshot functions against a test database and checks the results through the
 * public calls as well as the raw records, the metrics and the log. The fixture pairs a store,
 * which supplies database, clock and metrics delegate, with a Storage built on top of it. Time
 * moves only when a test advances the clock, so expected keys and times can be computed exactly.
 * Most expectations follow from a capacity of 100 bytes and snapshots of a chosen serialized size.
 */
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "syncer.pb.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/index.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/testing/test_store.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using testing::FaultInjectionEnv;
using testing::ScopedLogCapture;
using testing::TestStore;

constexpr char kDoc1[] = "abcABdocu01";
constexpr char kDoc2[] = "abcABdocu02";
constexpr char kDoc3[] = "abcABdocu03";
// These repeat the key strings that the storage code keeps to itself, and must match them, because
// the tests plant and read raw records.
constexpr char kSnapshotPrefix[] = "local-document-snapshots/";
constexpr char kMetadataPrefix[] = "local-document-snapshots-metadata/";
constexpr char kTotalKey[] = "local-document-snapshots-storage-size/";

// The encoded bytes of a time as they appear inside a key.
std::string T(int64_t usec) { return Index::LexicographicInteger(usec, false); }

// A snapshot whose serialized form is exactly `size` bytes (up to 129).
LocalDocumentSnapshot OfSize(size_t size, char fill = 'x') {
  LocalDocumentSnapshot snapshot;
  // Two bytes go to the field's tag and length, so a size of 100 takes a 98-character string. The
  // length fits one byte up to 127 characters, hence the limit of 129. A size below 2 would wrap.
  snapshot.set_dom(std::string(size - 2, fill));
  EXPECT_EQ(snapshot.ByteSizeLong(), size);
  return snapshot;
}

using Metric = testing::FakeNetworkDelegate::Metric;

// Each test starts with an empty store of capacity 100. Open swaps in a new empty store, while
// Reopen keeps the store and builds a new Storage on it.
class StorageSnapshotsTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(100); }

  // A store whose snapshots may hold `capacity` bytes.
  void Open(uint64_t capacity) {
    // Storage goes first, since it was built from pointers the store hands out.
    storage_.reset();
    store_ = std::make_unique<TestStore>();
    Build(capacity);
  }
  // After a failed write the database takes no more writes until reopened.
  void Reopen() {
    // Same order as in Open: no Storage may hold the old database while it is reopened. The
    // capacity returns to 100, whatever Open was given.
    storage_.reset();
    store_->Reopen();
    Build(100);
  }
  void Build(uint64_t capacity) {
    storage_ = std::make_unique<Storage>(
        store_->db(), store_->checksum(), store_->local_indexes(),
        store_->presence(), capacity, store_->clock());
    storage_->SetNetworkDelegate(store_->delegate());
  }

  int64_t Now() { return store_->clock()->NowMicros(); }

  // The "42" is the snapshot_ms that the metric expectations look for.
  bool Save(const std::string& document_id, size_t size, Changes* changes) {
    return storage_->SaveLocalDocumentSnapshot(document_id, OfSize(size), "42",
                                               changes);
  }
  bool Save(const std::string& document_id, size_t size) {
    Changes changes(Changes::Source::CLIENT, store_->clock());
    return Save(document_id, size, &changes);
  }
  // Saves, then moves the clock on, so that each save has its own time.
  void SaveAndTick(const std::string& document_id, size_t size) {
    // A failed ASSERT in a helper leaves just the helper, so the calling test runs on, here
    // without the clock having moved.
    ASSERT_TRUE(Save(document_id, size));
    store_->clock()->AdvanceMicros(10);
  }

  // The raw text of the total record; "(none)" tells a missing record from a stored "0".
  std::string Total() {
    const auto contents = store_->Contents();
    auto it = contents.find(kTotalKey);
    return it == contents.end() ? "(none)" : it->second;
  }
  // The snapshot times of a document, oldest first.
  std::vector<int64_t> Times(const std::string& document_id) {
    LocalDocumentSnapshots out;
    EXPECT_TRUE(storage_->GetLocalDocumentSnapshots(document_id, &out));
    std::vector<int64_t> times;
    for (const LocalDocumentSnapshot& snapshot : out.snapshots()) {
      times.push_back(snapshot.snapshot_time_usec());
    }
    return times;
  }
  // Finds metrics by their "info" argument, or by "error" when there is no "info", so one helper
  // covers both save metrics.
  std::vector<Metric> MetricsNamed(const std::string& info) {
    std::vector<Metric> found;
    for (const Metric& metric : store_->delegate()->metrics()) {
      auto it = metric.second.find("info");
      if (it == metric.second.end()) it = metric.second.find("error");
      if (it != metric.second.end() && it->second == info) {
        found.push_back(metric);
      }
    }
    return found;
  }

  // Declared before storage_ so that it is destroyed after it.
  std::unique_ptr<TestStore> store_;
  std::unique_ptr<Storage> storage_;
};

// Covers both sides of the limit: 101 bytes are refused, 100 are stored.
TEST_F(StorageSnapshotsTest, CapacityIsTheLargestSnapshotStored) {
  ScopedLogCapture log;
  EXPECT_FALSE(Save(kDoc1, 101));
  EXPECT_TRUE(log.Contains(
      LogLevel::WARN,
      "Did not save local document snapshot since snapshot size (101) is "
      "greater than storage capacity (100)."));
  EXPECT_THAT(
      MetricsNamed("snapshot too big"),
      ElementsAre(Pair("local_document_snapshot_save_error",
                       std::map<std::string, std::string>{
                           {"error", "snapshot too big"},
                           {"snapshot_ms", "42"},
                           {"snapshot_size", "101"},
                           {"storage_capacity", "100"}})));
  // The refusal comes before the total is loaded, so not even a total record appears.
  EXPECT_THAT(store_->Keys(), IsEmpty());

  EXPECT_TRUE(Save(kDoc1, 100));
  EXPECT_EQ(Total(), "100");
  EXPECT_THAT(Times(kDoc1), ElementsAre(Now()));

  // Ids that would not key their snapshots apart are refused.
  for (const std::string& id : {std::string(), std::string("abc/def")}) {
    EXPECT_FALSE(Save(id, 10)) << id;
  }
}

TEST_F(StorageSnapshotsTest, FirstSaveRebuildsMetadataAndTotal) {
  // A fresh database: no total record, so it is counted from the records.
  ASSERT_TRUE(Save(kDoc1, 30));
  EXPECT_EQ(Total(), "30");
  const std::vector<Metric> info = store_->delegate()->metrics();
  // The missing total causes the first metric, the save itself the second. Nothing was evicted, so
  // there is no "storage clean" between them.
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0].second.at("info"),
            "unable to get storage size. generating metadata.");
  EXPECT_EQ(info[1].second.at("info"), "snapshot save");
  EXPECT_EQ(info[1].second.at("storage_size"), "30");
  EXPECT_EQ(info[1].second.at("snapshot_timestamp"), std::to_string(Now()));

  // Records left without a total, one with metadata in the older key form:
  // each is counted once.
  Open(100);
  // The older metadata key ends at the time, without a document id, so the rebuild has to replace
  // it with a different key.
  const std::string old_key = kSnapshotPrefix + std::string(kDoc2) + "/" + T(5);
  store_->Put(old_key, OfSize(40).SerializeAsString());
  LocalDocumentSnapshotMetadata metadata;
  metadata.set_snapshot_key(old_key);
  metadata.set_snapshot_size(40);
  store_->Put(kMetadataPrefix + T(5), metadata.SerializeAsString());
  store_->Put(kSnapshotPrefix + std::string(kDoc3) + "/" + T(6),
              OfSize(20).SerializeAsString());
  ASSERT_TRUE(Save(kDoc1, 30));
  // 40 + 20 found by the rebuild, plus the new 30. This stays under 100, so nothing is evicted and
  // all three snapshots remain listed.
  EXPECT_EQ(Total(), "90");
  // An exact list: had the older key survived, the second document's snapshot would appear twice.
  EXPECT_THAT(store_->Keys(kMetadataPrefix),
              ElementsAre(kMetadataPrefix + T(5) + kDoc2,
                          kMetadataPrefix + T(6) + kDoc3,
                          kMetadataPrefix + T(Now()) + kDoc1));
}

TEST_F(StorageSnapshotsTest, EvictsTheOldestOfAllDocumentsOnlyAsFarAsNeeded) {
  // Stored oldest first: a (doc 1), b (doc 2), c (doc 1), 30 bytes each.
  const struct {
    size_t size;
    std::vector<int> kept;  // of a, b, c
    std::string total;
  } kCases[] = {
      {10, {0, 1, 2}, "100"},
      {25, {1, 2}, "85"},
      {60, {2}, "90"},
      {100, {}, "100"},
  };
  // Each case starts from 90 stored bytes. Adding 10 gives exactly 100, which still fits. Adding
  // 60 gives 150, then 120, then 90 after two evictions. Adding 100 gives 190 and takes all three
  // evictions to reach 100.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    Open(100);
    std::vector<int64_t> times;
    for (const char* document : {kDoc1, kDoc2, kDoc1}) {
      times.push_back(Now());
      SaveAndTick(document, 30);
    }
    // Drops the metrics of the three setup saves, so that those found below belong to the save
    // under test.
    store_->delegate()->Clear();
    ASSERT_TRUE(Save(kDoc2, c.size));
    EXPECT_EQ(Total(), c.total);

    std::vector<int64_t> doc1, doc2;
    // Index 1 is the second document's snapshot, 0 and 2 are the first's. The new snapshot, saved
    // under the second document, joins its list last.
    for (int kept : c.kept) (kept == 1 ? doc2 : doc1).push_back(times[kept]);
    doc2.push_back(Now());
    EXPECT_EQ(Times(kDoc1), doc1);
    EXPECT_EQ(Times(kDoc2), doc2);
    EXPECT_EQ(store_->Keys(kMetadataPrefix).size(), c.kept.size() + 1);

    const std::vector<Metric> cleaned = MetricsNamed("storage clean");
    if (c.kept.size() == 3) {
      EXPECT_THAT(cleaned, IsEmpty());
    } else {
      ASSERT_EQ(cleaned.size(), 1u);
      // from_size includes the new snapshot, for example 115 for the 25-byte case, and to_size is
      // the total after eviction.
      EXPECT_EQ(cleaned[0].second.at("from_size"),
                std::to_string(90 + c.size));
      EXPECT_EQ(cleaned[0].second.at("to_size"), c.total);
    }
  }
}

// Checks that equal clock readings overwrite neither records nor metadata.
TEST_F(StorageSnapshotsTest, SavesInTheSameMicrosecondKeepTheirOwnRecords) {
  // Two documents, then one document twice, all at one clock reading.
  const int64_t t = Now();
  ASSERT_TRUE(Save(kDoc1, 40));
  ASSERT_TRUE(Save(kDoc2, 40));
  ASSERT_TRUE(Save(kDoc3, 10));
  ASSERT_TRUE(Save(kDoc3, 10));
  EXPECT_EQ(Total(), "100");
  // The second save found its key taken at t and moved to t + 1, although the clock stood still.
  EXPECT_THAT(Times(kDoc3), ElementsAre(t, t + 1));
  EXPECT_EQ(store_->Keys(kMetadataPrefix).size(), 4u);

  // The next save evicts the oldest, the first document's, and counts right.
  store_->clock()->AdvanceMicros(10);
  // 100 + 30 is over capacity, and dropping one 40-byte snapshot gives 90. Two such snapshots
  // share time t; the first document's goes because its id sorts first in the metadata.
  ASSERT_TRUE(Save(kDoc1, 30));
  EXPECT_EQ(Total(), "90");
  EXPECT_THAT(Times(kDoc1), ElementsAre(Now()));
  EXPECT_THAT(Times(kDoc2), ElementsAre(t));
  EXPECT_EQ(store_->Keys(kSnapshotPrefix).size(), 4u);
  EXPECT_EQ(store_->Keys(kMetadataPrefix).size(), 4u);
}

TEST_F(StorageSnapshotsTest, ListsOneDocumentOldestFirst) {
  // An id that begins with the whole of kDoc1, to show that listing one does not pick up the
  // other.
  const std::string longer = std::string(kDoc1) + "x";
  const int64_t t1 = Now();
  SaveAndTick(longer, 20);
  const int64_t t2 = Now();
  ASSERT_TRUE(storage_->SaveLocalDocumentSnapshot(kDoc1, OfSize(20, 'a'), "1",
                                                  nullptr));
  store_->clock()->AdvanceMicros(10);
  const int64_t t3 = Now();
  ASSERT_TRUE(storage_->SaveLocalDocumentSnapshot(kDoc1, OfSize(20, 'b'), "1",
                                                  nullptr));

  LocalDocumentSnapshots out;
  ASSERT_TRUE(storage_->GetLocalDocumentSnapshots(kDoc1, &out));
  ASSERT_EQ(out.snapshots_size(), 2);
  EXPECT_EQ(out.snapshots(0).snapshot_time_usec(), t2);
  // 18 characters plus the two bytes of overhead make the 20 requested. The different fills show
  // that each time is paired with its own content.
  EXPECT_EQ(out.snapshots(0).dom(), std::string(18, 'a'));
  EXPECT_EQ(out.snapshots(1).snapshot_time_usec(), t3);
  EXPECT_EQ(out.snapshots(1).dom(), std::string(18, 'b'));
  EXPECT_THAT(Times(longer), ElementsAre(t1));
  EXPECT_THAT(Times(kDoc3), IsEmpty());
}

// After the purge even the total record is gone, so the next save recounts from nothing and
// arrives at 30.
TEST_F(StorageSnapshotsTest, PurgeRemovesEverySnapshotAndResetsTheTotal) {
  SaveAndTick(kDoc1, 40);
  SaveAndTick(kDoc2, 40);
  ASSERT_TRUE(storage_->PurgeLocalDocumentSnapshots());
  EXPECT_THAT(store_->Keys(), IsEmpty());

  ASSERT_TRUE(Save(kDoc2, 30));
  EXPECT_EQ(Total(), "30");
  EXPECT_THAT(Times(kDoc1), IsEmpty());
  EXPECT_THAT(Times(kDoc2), ElementsAre(Now()));
}

// The threads save under separate documents but share one total. A save that read a stale total
// would leave it different from the sum of the records, which is compared once all threads have
// joined.
TEST_F(StorageSnapshotsTest, ConcurrentSavesKeepTheTotalExact) {
  Open(500);
  constexpr int kThreads = 4;
  constexpr int kSaves = 40;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([this, i] {
      const std::string document = "abcABthrd0" + std::to_string(i);
      for (int j = 0; j < kSaves; ++j) {
        EXPECT_TRUE(storage_->SaveLocalDocumentSnapshot(
            document, OfSize(30 + (i * 7 + j) % 40), "1", nullptr));
        store_->clock()->AdvanceMicros(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  uint64_t stored = 0;
  size_t records = 0;
  for (const auto& [key, value] : store_->Contents()) {
    // Contents also holds the metadata and the total, which do not count towards the stored bytes.
    if (!key.starts_with(kSnapshotPrefix)) continue;
    stored += value.size();
    ++records;
  }
  EXPECT_EQ(Total(), std::to_string(stored));
  EXPECT_LE(stored, 500u);
  EXPECT_EQ(store_->Keys(kMetadataPrefix).size(), records);
}

// Shows that eviction and save are one write: when it fails, the snapshot due for eviction is
// still there.
TEST_F(StorageSnapshotsTest, FailedWriteChangesNothing) {
  SaveAndTick(kDoc1, 60);
  const auto before = store_->Contents();
  store_->delegate()->Clear();

  store_->env()->SetFault(FaultInjectionEnv::Fault::kIOError);
  Changes changes(Changes::Source::CLIENT, store_->clock());
  EXPECT_FALSE(Save(kDoc2, 60, &changes));  // would evict the first
  store_->env()->SetFault(FaultInjectionEnv::Fault::kNone);
  // The caller learns of the failure through changes as well as through the return value.
  EXPECT_TRUE(changes.write_error());
  EXPECT_EQ(store_->Contents(), before);
  EXPECT_THAT(MetricsNamed("snapshot save"), IsEmpty());

  Reopen();
  // The same save now goes through: 60 + 60 exceeds 100, so the first document's snapshot is
  // evicted and 60 bytes remain.
  ASSERT_TRUE(Save(kDoc2, 60));
  EXPECT_EQ(Total(), "60");
  EXPECT_THAT(Times(kDoc1), IsEmpty());
}

TEST_F(StorageSnapshotsTest, EvictionDeletesOnlySnapshotRecords) {
  const std::string object = "object/A/abcAAthrd01";
  store_->Put(object, "thread");
  LocalDocumentSnapshotMetadata hostile;
  // Metadata that parses but names a record outside the snapshot prefix. At time 1 it is the first
  // entry eviction meets.
  hostile.set_snapshot_key(object);
  hostile.set_snapshot_size(90);
  store_->Put(kMetadataPrefix + T(1) + kDoc2, hostile.SerializeAsString());
  // With a readable total the save skips the rebuild, which would have replaced the planted entry.
  // And 90 + 30 exceeds 100, so eviction has to run.
  store_->Put(kTotalKey, "90");

  ScopedLogCapture log;
  ASSERT_TRUE(Save(kDoc1, 30));
  // The thread record is untouched, the entry was reported, and the save still succeeded.
  EXPECT_EQ(store_->Contents().count(object), 1u);
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, "snapshot metadata"));
  EXPECT_THAT(Times(kDoc1), ElementsAre(Now()));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

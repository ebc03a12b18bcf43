/*
 * Runs the parcel half of Storage against a TestStore and checks both the results returned and the
 * records left behind. Tests seed records with StoreData or a direct Put and then call Storage;
 * calls that add to a batch go through InWrite, which holds the mutex, opens a write scope and
 * commits. The store's delegate counts the download calls, and the key functions spell the
 * expected records. The last test stands outside the fixture, since it needs no store.
 */
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "syncer.pb.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/testing/storage_test_peer.h"
#include "syncer/core/store/testing/test_store.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ScopedLogCapture;
using testing::StorageTestPeer;
using testing::TestStore;

constexpr char kDoc[] = "abcABdoc001";
constexpr char kConfig[] = "abcAjconf01";

// Empty data and a zero hash stay unset, so a test can tell a request without data from one that
// carries an empty string.
Parcel MakeParcel(Parcel_Type type, const std::string& key,
                  const std::string& version, const std::string& data,
                  uint64_t hash = 0) {
  Parcel parcel;
  parcel.set_type(type);
  parcel.set_key(key);
  parcel.set_version(version);
  if (!data.empty()) parcel.set_data(data);
  if (hash != 0) parcel.set_hash(hash);
  return parcel;
}

class StorageParcelsTest : public ::testing::Test {
 protected:
  Storage* storage() { return store_.storage(); }
  StorageTestPeer peer() { return StorageTestPeer(storage()); }

  // Runs `body` inside a write scope and commits its batch.
  template <typename Body>
  bool InWrite(Body body, Changes* changes = nullptr) {
    // The same order as in the writers of Storage: lock, then write scope, then batch.
    // RequestParcel and ReleaseParcel stop the process without an open write state.
    MutexLock lock(peer().mutex());
    Storage::WriteState scope(storage());
    db::WriteBatch batch;
    body(&batch);
    return peer().CommitLocked(&batch, changes);
  }

  // Stores the record without type and key, so a test that reads them back shows that ReadParcel
  // fills them in from its arguments.
  void StoreData(const Parcel& parcel) {
    Parcel record = parcel;
    record.clear_type();
    record.clear_key();
    store_.Put(ParcelKey(parcel.type(), parcel.key()),
               record.SerializeAsString());
  }

  TestStore store_;
};

TEST_F(StorageParcelsTest, RequestWritesADownloadOnlyWhenNewerIsNeeded) {
  StoreData(MakeParcel(Parcel::THUMBNAIL, kDoc, "10", "png", 77));
  const struct {
    std::string version;
    bool requested;
  } kCases[] = {{"10", false}, {"9", false}, {"0", false}, {"11", true}};
  // "9" against the stored "10" shows that versions compare as numbers: as text "9" would be the
  // greater and would be requested. The delegate is cleared per case, so the expected count is 0
  // or 1.
  for (const auto& c : kCases) {
    store_.delegate()->Clear();
    ASSERT_TRUE(InWrite([&](db::WriteBatch* batch) {
      storage()->RequestParcel(batch, Parcel::THUMBNAIL, kDoc, c.version,
                               nullptr);
    }));
    EXPECT_EQ(store_.delegate()->download_parcels(), c.requested ? 1 : 0)
        << c.version;
  }
  google::protobuf::RepeatedPtrField<Parcel> downloads;
  ASSERT_TRUE(storage()->GetParcelDownloads(&downloads));
  // One record is left from the four cases, which shows that the refused ones wrote nothing.
  ASSERT_EQ(downloads.size(), 1);
  EXPECT_EQ(downloads[0].version(), "11");
  EXPECT_EQ(downloads[0].hash(), 77u);
  EXPECT_EQ(downloads[0].key(), kDoc);
  EXPECT_FALSE(downloads[0].has_data());

  // Unknown parcel types are not requested.
  ASSERT_TRUE(InWrite([&](db::WriteBatch* batch) {
    storage()->RequestParcel(batch, static_cast<Parcel_Type>(1), "k", "1",
                             nullptr);
  }));
  // Type 1 would be filed under the letter B.
  EXPECT_THAT(store_.Keys("parcel/download/B"), IsEmpty());
}

TEST_F(StorageParcelsTest, ReleaseThenRequestInOneWriteKeepsTheData) {
  StoreData(MakeParcel(Parcel::THUMBNAIL, kDoc, "3", "png"));
  ASSERT_TRUE(InWrite([&](db::WriteBatch* batch) {
    storage()->ReleaseParcel(Parcel::THUMBNAIL, kDoc, nullptr);
    // The request takes the release back although "3" is already stored and no download results.
    // Without it, as in the second write below, the data is gone after the commit.
    storage()->RequestParcel(batch, Parcel::THUMBNAIL, kDoc, "3", nullptr);
  }));
  Parcel out;
  ASSERT_TRUE(storage()->ReadParcel(Parcel::THUMBNAIL, kDoc, &out));
  EXPECT_EQ(out.key(), kDoc);
  EXPECT_EQ(out.type(), Parcel::THUMBNAIL);
  EXPECT_EQ(out.data(), "png");

  ASSERT_TRUE(InWrite([&](db::WriteBatch*) {
    storage()->ReleaseParcel(Parcel::THUMBNAIL, kDoc, nullptr);
  }));
  EXPECT_FALSE(storage()->ReadParcel(Parcel::THUMBNAIL, kDoc, &out));
}

TEST_F(StorageParcelsTest, ManifestLifecycleFromPendingToFinalized) {
  Changes changes(Changes::Source::SYNC);
  // Arrival writes it pending while nothing newer is kept.
  const Parcel v2 = MakeParcel(Parcel::ELEMENT_RESOURCE_MANIFEST, kConfig, "2",
                               "manifest-2");
  bool wrote = false;
  ASSERT_TRUE(InWrite([&](db::WriteBatch* batch) {
    wrote = peer().WritePendingParcel(v2, batch);
  }));
  EXPECT_TRUE(wrote);
  // The same version again is refused, as it is not newer than the pending one.
  ASSERT_TRUE(InWrite([&](db::WriteBatch* batch) {
    wrote = peer().WritePendingParcel(v2, batch);
  }));
  EXPECT_FALSE(wrote);

  std::vector<Parcel> pending;
  ASSERT_TRUE(storage()->GetPendingParcels(&pending));
  ASSERT_EQ(pending.size(), 1u);

  // A newer manifest arrives between fetch and finalize: the old one is not
  // finalized, and nothing changes.
  const Parcel v3 = MakeParcel(Parcel::ELEMENT_RESOURCE_MANIFEST, kConfig, "3",
                               "manifest-3");
  ASSERT_TRUE(InWrite([&](db::WriteBatch* batch) {
    peer().WritePendingParcel(v3, batch);
  }));
  const auto before = store_.Contents();
  // Pending is at "3" by now, so the version check turns "2" away before anything is deleted.
  EXPECT_FALSE(storage()->FinalizePendingParcel(v2, &changes));
  EXPECT_EQ(store_.Contents(), before);

  ASSERT_TRUE(storage()->FinalizePendingParcel(v3, &changes));
  EXPECT_THAT(store_.Keys("parcel/"),
              ElementsAre(ParcelKey(Parcel::ELEMENT_RESOURCE_MANIFEST, kConfig)));
  std::vector<Parcel> data;
  ASSERT_TRUE(
      storage()->GetParcelsForType(Parcel::ELEMENT_RESOURCE_MANIFEST, &data));
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].version(), "3");

  // Finalizing a pending manifest older than the data keeps the data.
  const Parcel older = MakeParcel(Parcel::ELEMENT_RESOURCE_MANIFEST, kConfig,
                                  "1", "manifest-1");
  // Put directly, since WritePendingParcel would refuse "1" while the data is at "3".
  store_.Put(ParcelPendingKey(Parcel::ELEMENT_RESOURCE_MANIFEST, kConfig),
             older.SerializeAsString());
  // True although the data stays: success means that the pending record was dealt with.
  ASSERT_TRUE(storage()->FinalizePendingParcel(older, &changes));
  Parcel out;
  ASSERT_TRUE(storage()->ReadParcel(Parcel::ELEMENT_RESOURCE_MANIFEST, kConfig,
                                    &out));
  EXPECT_EQ(out.version(), "3");
  EXPECT_THAT(store_.Keys("parcel/pending/"), IsEmpty());
}

TEST_F(StorageParcelsTest, RequestBatchAndDownloadAll) {
  ASSERT_TRUE(storage()->RequestParcelBatch(
      {{Parcel::THUMBNAIL, "abcABdoc002"}, {Parcel::THUMBNAIL, kDoc}}, "0",
      nullptr));
  // The keys come back in order, doc001 before doc002, whichever was passed first. Two requests in
  // one commit lead to one download call.
  EXPECT_THAT(store_.Keys("parcel/download/"),
              ElementsAre(ParcelDownloadKey(Parcel::THUMBNAIL, kDoc, "0"),
                          ParcelDownloadKey(Parcel::THUMBNAIL, "abcABdoc002", "0")));
  EXPECT_EQ(store_.delegate()->download_parcels(), 1);
  EXPECT_FALSE(storage()->ThumbnailParcelsEnabled());
  storage()->EnableThumbnailParcels();
  EXPECT_TRUE(storage()->ThumbnailParcelsEnabled());
  // With no documents stored, the scan adds nothing and still succeeds.
  EXPECT_TRUE(storage()->DownloadAllParcels(nullptr));
}

TEST_F(StorageParcelsTest, MigrationRewritesManifestsAndDropsUnreadableOnes) {
  const std::string array_text = "[null,[[null,\"main.js\",2,1200,\"h1\"]]]";
  ElementResourceManifest manifest;
  ASSERT_TRUE(manifest.ParsePartialFromPbLiteString(array_text));
  StoreData(MakeParcel(Parcel::ELEMENT_RESOURCE_MANIFEST, kConfig, "4",
                       array_text));
  // One manifest is seeded as data and a broken one as pending, so both scans of the migration
  // have something to find. The C in the logged key is the letter of the manifest type.
  store_.Put(ParcelPendingKey(Parcel::ELEMENT_RESOURCE_MANIFEST, "abcAjconf02"),
             MakeParcel(Parcel::ELEMENT_RESOURCE_MANIFEST, "abcAjconf02", "1",
                        "not an array")
                 .SerializeAsString());
  // A parcel of another type, whose data is no array text, must come through unchanged.
  StoreData(MakeParcel(Parcel::THUMBNAIL, kDoc, "1", "png"));

  ScopedLogCapture log;
  ASSERT_TRUE(storage()->MigrateResourceParcels());
  EXPECT_TRUE(log.Contains(
      LogLevel::ERROR,
      "Failed to deserialize resource manifest parcel (parcel/pending/C/"
      "abcAjconf02) when migrating; deleting parcel"));
  EXPECT_THAT(store_.Keys("parcel/pending/"), IsEmpty());
  Parcel out;
  ASSERT_TRUE(storage()->ReadParcel(Parcel::ELEMENT_RESOURCE_MANIFEST, kConfig,
                                    &out));
  EXPECT_EQ(out.data(), manifest.SerializePartialAsString());
  EXPECT_EQ(out.version(), "4");
  ASSERT_TRUE(storage()->ReadParcel(Parcel::THUMBNAIL, kDoc, &out));
  EXPECT_EQ(out.data(), "png");
}

TEST(StorageParcelKeysTest, TypeOfTwentySixIsFatal) {
  // 25 is the last type with a letter, Z. The parentheses are escaped because the pattern is a
  // regular expression.
  EXPECT_DEATH(ParcelKey(static_cast<Parcel_Type>(26), "k"),
               "CHECK failed: \\(int\\)type < 26");
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

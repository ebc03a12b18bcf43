/*
 * Runs the loop against the fixture's database and fake service, with a temporary directory for
 * the resource files. A test stores pending parcels, puts files on the fake CDN, starts the loop
 * and waits until it has scheduled its next pass. It then compares four things: the CDN requests
 * received, the files in the directory, whether the parcel is pending or final, and what reached
 * the delegate or the log.
 */
#include "syncer/app/runtime/pending_parcels_loop.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "syncer.pb.h"
#include "syncer/app/runtime/element_resource_store.h"
#include "syncer/app/runtime/testing/loop_pass.h"
#include "syncer/app/runtime/testing/resource_files.h"
#include "syncer/app/runtime/testing/runtime_fixture.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"
#include "syncer/core/store/storage.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::AddResource;
using testing::FakeSyncService;
using testing::ListDirectory;
using testing::ManifestParcel;
using testing::ReadFile;
using testing::ScopedLogCapture;
using testing::ScopedTempDir;
using testing::ScriptsManifest;
using testing::StoreManifest;
using Endpoint = FakeSyncService::Endpoint;

constexpr char kConfig[] = "abcAjconf01";

class PendingParcelsLoopTest : public testing::RuntimeFixture {
 protected:
  // The fixture comes first, since it provides the API and database used below; the resource store
  // precedes the loop, which keeps a bare pointer to it.
  void SetUp() override {
    RuntimeFixture::SetUp();
    store_ = std::make_unique<ElementResourceStore>(database_.get(), resources_);
    loop_ = std::make_unique<PendingParcelsLoop>(
        api_.get(), database_.get(), &delegate_, store_.get(), &clock_);
  }

  void TearDown() override {
    RuntimeFixture::TearDown();
    loop_.reset();
  }

  void RunPasses(double next_seconds) {
    ASSERT_TRUE(testing::RunPasses(loop_.get(), clock_, next_seconds));
  }

  // A pending manifest of `config_id` with one script per hash, in binary.
  void Arrive(const std::string& config_id,
              const std::vector<std::string>& hashes) {
    // The last argument, false, stores the parcel as pending and not as final.
    ASSERT_TRUE(StoreManifest(
        database_.get(), ManifestParcel(config_id, ScriptsManifest(hashes)),
        false));
  }

  // Looks among the pending parcels, while IsFinal loads the finalized one. Tests ask both, so a
  // parcel that is in neither place or in both is noticed.
  bool IsPending(Parcel_Type type, const std::string& key) {
    Parcel parcel;
    return database_->storage()->ReadPendingParcel(type, key, &parcel);
  }

  bool IsFinal(Parcel_Type type, const std::string& key) {
    Parcel parcel;
    return database_->LoadParcel(type, key, &parcel);
  }

  std::string File(const std::string& name) const {
    return ReadFile(resources_ + "/" + name);
  }

  // Declaration order counts: resources_ is built from this directory's path, and in destruction
  // loop_ goes before store_, and both before the directory is removed.
  ScopedTempDir account_dir_;
  const std::string resources_ = account_dir_.path() + "/resources";
  std::unique_ptr<ElementResourceStore> store_;
  std::unique_ptr<PendingParcelsLoop> loop_;
};

// Follows one manifest in array form all the way: parsed, rewritten, its files fetched, and
// finalized.
TEST_F(PendingParcelsLoopTest, ArrayFormManifestIsRewrittenFetchedFinalized) {
  ElementResourceManifest manifest;
  manifest.set_resources_sequence(3);
  AddResource(&manifest, "js", "main.js", "h1");
  AddResource(&manifest, "css", "style.css", "h2");
  // Shares the hash of main.js, so three resources need two files, and the CDN is asked twice, not
  // three times.
  AddResource(&manifest, "other", "copy.js", "h1");
  std::string array_text;
  ASSERT_TRUE(manifest.SerializePartialToPbLiteString(&array_text));
  ASSERT_TRUE(StoreManifest(database_.get(),
                            ManifestParcel(kConfig, array_text), false));
  service_.PutCdnFile("h1", "script body");
  service_.PutCdnFile("h2", "style body");

  ScopedLogCapture log;
  loop_->Start();
  // The pass that finalizes runs again at once and then finds nothing.
  RunPasses(PendingParcelsLoop::kIdleSeconds);
  EXPECT_TRUE(log.Contains(LogLevel::ERROR,
                           "Found pending parcel key: abcAjconf01 with PbLite "
                           "data; attempting to reserialize"));
  EXPECT_THAT(service_.Received(Endpoint::kCdn),
              ElementsAre("/cdn/h1", "/cdn/h2"));
  EXPECT_THAT(ListDirectory(resources_),
              ElementsAre("abcAjconf01-h1", "abcAjconf01-h2"));
  EXPECT_EQ(File("abcAjconf01-h1"), "script body");
  EXPECT_EQ(File("abcAjconf01-h2"), "style body");

  Parcel final;
  ASSERT_TRUE(database_->LoadParcel(Parcel::ELEMENT_RESOURCE_MANIFEST, kConfig,
                                    &final));
  // Equality with the binary form shows that the rewrite made in memory reached the database
  // through Finalize.
  EXPECT_EQ(final.data(), manifest.SerializePartialAsString());
  EXPECT_FALSE(IsPending(Parcel::ELEMENT_RESOURCE_MANIFEST, kConfig));
  // One set of changes although two passes ran: the second found no parcel to finalize.
  ASSERT_EQ(delegate_.calls().applied.size(), 1u);
  EXPECT_TRUE(delegate_.calls().applied[0].HasContent());
  std::string path;
  // The lookup uses "3", the resources_sequence set above, as text, so it shows that the merged
  // hashes can be found by sequence and name.
  EXPECT_TRUE(store_->GetLocalResourcePath(kConfig, "3", "style.css", &path));
}

TEST_F(PendingParcelsLoopTest, MissingFileKeepsTheParcelPendingNotTheOthers) {
  Arrive(kConfig, {"ha", "hb", "hc"});
  service_.PutCdnFile("ha", "a");
  service_.PutCdnFile("hc", "c");
  loop_->Start();

  RunPasses(PendingParcelsLoop::kIdleSeconds);
  // "hc" was fetched although "hb" before it failed: a missing file does not end the loop over the
  // hashes.
  EXPECT_THAT(ListDirectory(resources_),
              ElementsAre("abcAjconf01-ha", "abcAjconf01-hc"));
  EXPECT_TRUE(IsPending(Parcel::ELEMENT_RESOURCE_MANIFEST, kConfig));
  EXPECT_FALSE(IsFinal(Parcel::ELEMENT_RESOURCE_MANIFEST, kConfig));
  // Finalize was not reached, so no changes went out.
  EXPECT_THAT(delegate_.calls().applied, IsEmpty());

  // The retry fetches only what is still missing.
  service_.PutCdnFile("hb", "b");
  RunPasses(PendingParcelsLoop::kIdleSeconds);
  // Three requests come from the first pass and one from the second, which skips "ha" and "hc"
  // because their files exist.
  EXPECT_THAT(service_.Received(Endpoint::kCdn),
              ElementsAre("/cdn/ha", "/cdn/hb", "/cdn/hc", "/cdn/hb"));
  EXPECT_EQ(File("abcAjconf01-hb"), "b");
  EXPECT_TRUE(IsFinal(Parcel::ELEMENT_RESOURCE_MANIFEST, kConfig));
  EXPECT_FALSE(IsPending(Parcel::ELEMENT_RESOURCE_MANIFEST, kConfig));
}

TEST_F(PendingParcelsLoopTest, PendingParcelOfAnotherTypeIsLoggedAndRetried) {
  const std::string kDoc = "abcABdoc001";
  Parcel thumbnail;
  thumbnail.set_type(Parcel::THUMBNAIL);
  thumbnail.set_key(kDoc);
  thumbnail.set_version("1");
  thumbnail.set_data("png");
  // Written straight to the key-value store under the pending key, so the loop meets a parcel that
  // is no manifest.
  ASSERT_TRUE(database_->db()
                  ->Put(db::WriteOptions(),
                        ParcelPendingKey(Parcel::THUMBNAIL, kDoc),
                        thumbnail.SerializeAsString())
                  .ok());
  Arrive(kConfig, {"h1"});
  service_.PutCdnFile("h1", "x");
  loop_->Start();

  ScopedLogCapture log;
  // The 0 is the number of THUMBNAIL, which the loop logs as an integer.
  const std::string kLine =
      "Found pending parcel of unexpected type: 0 key: " + kDoc;
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    RunPasses(PendingParcelsLoop::kIdleSeconds);
    // The count grows by one with each pass, so it also shows that the manifest beside the
    // thumbnail logs no error. The delay is 60 s both times, because the thumbnail remains.
    EXPECT_EQ(log.Texts(LogLevel::ERROR).size(), static_cast<size_t>(pass));
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, kLine));
    EXPECT_TRUE(IsPending(Parcel::THUMBNAIL, kDoc));
  }
  // The manifest beside it went its way.
  EXPECT_TRUE(IsFinal(Parcel::ELEMENT_RESOURCE_MANIFEST, kConfig));
}

// Covers keys and hashes that must not become part of a file path.
TEST_F(PendingParcelsLoopTest, MalformedNamesFetchAndWriteNothing) {
  Arrive("../x", {"h1"});
  Arrive("abcAjconf0/", {"h1"});
  Arrive(kConfig, {"a/b", ".."});
  service_.PutCdnFile("h1", "x");
  service_.PutCdnFile("a/b", "x");

  ScopedLogCapture log;
  loop_->Start();
  RunPasses(PendingParcelsLoop::kIdleSeconds);
  EXPECT_EQ(service_.CallCount(Endpoint::kCdn), 0);
  EXPECT_THAT(ListDirectory(resources_), IsEmpty());
  // With the naming "<key>-<hash>", the key "../x" would give a file "x-h1" one level above the
  // resource directory, so the parent is listed as well.
  EXPECT_THAT(ListDirectory(account_dir_.path()), ElementsAre("resources"));
  // One error for each of the two bad keys and one for each of the two bad hashes under kConfig: 1
  // + 1 + 2 = 4.
  EXPECT_EQ(log.Texts(LogLevel::ERROR).size(), 4u);
  // Skipped names are no failure: the parcels do not wait for ever.
  for (const char* key : {"../x", "abcAjconf0/", kConfig}) {
    EXPECT_TRUE(IsFinal(Parcel::ELEMENT_RESOURCE_MANIFEST, key)) << key;
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

/*
 * Exercises the store against the fixture's database and real directories. Most tests put
 * manifests into the database, call Initialize and then look at three things: the files left on
 * disk, the hashes returned by DumpHashesForElementConfig and the ERROR lines captured. The name
 * checks and ExtractHashes are tested without initializing. Tests that need several directories
 * build their own stores, because an initialization outcome is final for a store.
 */
#include "syncer/app/runtime/element_resource_store.h"

#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "syncer.pb.h"
#include "syncer/app/runtime/directory_util.h"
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
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using testing::AddResource;
using testing::ListDirectory;
using testing::ManifestParcel;
using testing::ScopedLogCapture;
using testing::ScopedTempDir;
using testing::ScriptsManifest;
using testing::StoreManifest;
using testing::WriteFile;
using Hashes = ElementResourceStore::Hashes;

constexpr char kConfig[] = "abcAjconf01";
constexpr char kOtherConfig[] = "abcAjconf02";

// Gives each test a store that is not yet initialized, so a test can prepare manifests and files
// before the first Initialize reads or cleans them.
class ElementResourceStoreTest : public testing::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    store_ = std::make_unique<ElementResourceStore>(database_.get(), resources_);
  }

  std::string Path(const std::string& name) const {
    return resources_ + "/" + name;
  }

  // Stores a finalized manifest of `config_id` naming one script per hash.
  void StoreScripts(const std::string& config_id,
                    const std::vector<std::string>& hashes) {
    // A failing ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(StoreManifest(
        database_.get(), ManifestParcel(config_id, ScriptsManifest(hashes)),
        true));
  }

  ScopedTempDir resources_dir_;
  // Initialized from resources_dir_, so it has to be declared after it. Neither "account" nor
  // "resources" is created here, which leaves Initialize to make both levels.
  const std::string resources_ = resources_dir_.path() + "/account/resources";
  std::unique_ptr<ElementResourceStore> store_;
};

TEST_F(ElementResourceStoreTest, NamesAreTakenOnlyWhenWellFormed) {
  // "abcAjconf-1" and "../xxxxxxxx" have the right 11 characters, so they fail as ids on their
  // characters alone, while the neighbours of "abcAjconf01" fail on length alone. The 128 and 129
  // character rows sit on either side of the hash limit. The last row passes its length
  // explicitly, since a plain literal would end at the zero byte and leave the valid hash "ab".
  const struct {
    std::string text;
    bool config_id;
    bool hash;
  } kCases[] = {
      {"abcAjconf01", true, true},
      {"abcAjconf0", false, true},
      {"abcAjconf012", false, true},
      {"abcAjconf-1", false, true},
      {"../xxxxxxxx", false, false},
      {"", false, false},
      {"a", false, true},
      {"Zz09-_", false, true},
      {std::string(128, 'f'), false, true},
      {std::string(129, 'f'), false, false},
      {"a/b", false, false},
      {"..", false, false},
      {"h#frag", false, false},
      {"h?q", false, false},
      {"h%2F", false, false},
      {"\xc3\xa9", false, false},
      {std::string("ab\0cd", 5), false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ElementResourceStore::IsValidConfigId(c.text), c.config_id);
    EXPECT_EQ(ElementResourceStore::IsValidHash(c.text), c.hash);
    const std::string path = store_->GetFilePath(kConfig, c.text);
    EXPECT_EQ(path, c.hash ? Path(std::string(kConfig) + "-" + c.text) : "");
    // "h1" is a valid hash, so an empty path here can only come from the id.
    EXPECT_EQ(store_->GetFilePath(c.text, "h1").empty(), !c.config_id);
  }
}

TEST_F(ElementResourceStoreTest, ExtractHashesWalksTheListsFirstWins) {
  // "N" and "L" occur more than once to show the order of precedence: within a list the earlier
  // entry wins, and both script lists come before the style sheets. "E" and "D" begin with an
  // entry that is not taken, so the later one fills the key. "S" has no second entry and stays
  // out.
  ElementResourceManifest manifest;
  manifest.set_resources_sequence(12);
  AddResource(&manifest, "js", "N", "js-hash");
  AddResource(&manifest, "js", "N", "second-js-hash");
  AddResource(&manifest, "css", "N", "css-hash");
  AddResource(&manifest, "localized_js", "L", "localized-hash");
  AddResource(&manifest, "css", "L", "css-l-hash");
  AddResource(&manifest, "css", "C", "c-hash");
  AddResource(&manifest, "other", "O", "o-hash");
  AddResource(&manifest, "other", "E", "");  // not entered
  AddResource(&manifest, "other", "E", "e-hash");
  AddResource(&manifest, "js", "S", "a/b");  // skipped
  AddResource(&manifest, "js", "D", "..");   // skipped
  AddResource(&manifest, "css", "D", "d-hash");
  // The html entry is not in any of the four lists that ExtractHashes walks, so "html-hash" is
  // absent from the expected result.
  manifest.mutable_html()->set_name("page.html");
  manifest.mutable_html()->set_hash("html-hash");

  // An entry of the caller's under the same key must outlive the manifest's "c-hash".
  Hashes hashes = {{"12:C", "caller-hash"}};
  ScopedLogCapture log;
  ASSERT_TRUE(ElementResourceStore::ExtractHashes(
      ManifestParcel(kConfig, manifest.SerializeAsString()), &hashes));
  EXPECT_THAT(hashes, ElementsAre(Pair("12:C", "caller-hash"),
                                  Pair("12:D", "d-hash"), Pair("12:E", "e-hash"),
                                  Pair("12:L", "localized-hash"),
                                  Pair("12:N", "js-hash"), Pair("12:O", "o-hash")));
  EXPECT_THAT(log.Texts(LogLevel::ERROR),
              ElementsAre("Skipping resource 12:S of abcAjconf01: malformed "
                          "content hash",
                          "Skipping resource 12:D of abcAjconf01: malformed "
                          "content hash"));

  // A malformed configuration id takes nothing, yet the data parsed.
  Hashes none;
  // The manifest is the same readable one as above, so only the id can be the reason that nothing
  // is added.
  EXPECT_TRUE(ElementResourceStore::ExtractHashes(
      ManifestParcel("../x", manifest.SerializeAsString()), &none));
  EXPECT_THAT(none, IsEmpty());
  EXPECT_TRUE(log.Contains(
      LogLevel::ERROR,
      "Skipping the resources of malformed configuration id ../x"));

  EXPECT_FALSE(ElementResourceStore::ExtractHashes(
      ManifestParcel(kConfig, "\xff not a manifest"), &none));
  EXPECT_TRUE(log.Contains(
      LogLevel::ERROR, "Encountered error when parsing parcel data for " +
                           std::string(kConfig)));
}

TEST_F(ElementResourceStoreTest, ResolvesAResourceOnceItsFileExists) {
  ElementResourceManifest manifest;
  manifest.set_resources_sequence(12);
  AddResource(&manifest, "js", "N", "H");
  ASSERT_TRUE(StoreManifest(
      database_.get(), ManifestParcel(kConfig, manifest.SerializeAsString()),
      true));
  ASSERT_TRUE(store_->Initialize());

  std::string path;
  {
    ScopedLogCapture log;
    // The key "12:N" is known but its file is missing, so the log line shows the hash "H". The
    // next call asks for "11:N", which is unknown, and its line ends with an empty hash. The two
    // lines tell a missing file from a missing manifest entry.
    EXPECT_FALSE(store_->GetLocalResourcePath(kConfig, "12", "N", &path));
    EXPECT_FALSE(store_->GetLocalResourcePath(kConfig, "11", "N", &path));
    EXPECT_THAT(log.Texts(LogLevel::ERROR),
                ElementsAre("Element Resource(abcAjconf01 v12): Unable to find "
                            "file for path N with hash: H",
                            "Element Resource(abcAjconf01 v11): Unable to find "
                            "file for path N with hash: "));
  }
  EXPECT_EQ(path, "");
  // Written after Initialize and found without another one, since the disk is checked at each
  // lookup.
  ASSERT_TRUE(WriteFile(Path("abcAjconf01-H"), "script"));
  EXPECT_TRUE(store_->ResourceFileExists(kConfig, "H"));
  ASSERT_TRUE(store_->GetLocalResourcePath(kConfig, "12", "N", &path));
  EXPECT_EQ(path, Path("abcAjconf01-H"));
}

TEST_F(ElementResourceStoreTest, MergeKeepsKnownHashesAndSkipsMalformedNames) {
  ASSERT_TRUE(store_->Initialize());
  store_->MergeHashes({{kConfig, {{"1:a", "first"}}}});
  ScopedLogCapture log;
  store_->MergeHashes({{kConfig, {{"1:a", "second"}, {"1:b", "b-hash"},
                                  {"1:c", "a/b"}, {"1:d", ".."}}},
                       {"../x", {{"1:a", "x-hash"}}},
                       {kOtherConfig, {}}});
  // One line each for "1:c" and "1:d", and a single one for "../x", which is rejected as a whole
  // before its resources are looked at. The empty configuration is passed over without a line.
  EXPECT_EQ(log.Texts(LogLevel::ERROR).size(), 3u);

  // "1:a" is in the store as "first", and the caller's value must still win; "9:z" is unknown to
  // the store and must remain.
  Hashes dump = {{"1:a", "callers"}, {"9:z", "callers"}};
  store_->DumpHashesForElementConfig(kConfig, &dump);
  EXPECT_THAT(dump, ElementsAre(Pair("1:a", "callers"), Pair("1:b", "b-hash"),
                                Pair("9:z", "callers")));
  Hashes none;
  store_->DumpHashesForElementConfig("../x", &none);
  store_->DumpHashesForElementConfig(kOtherConfig, &none);
  EXPECT_THAT(none, IsEmpty());
}

TEST_F(ElementResourceStoreTest, InitializeCleansFilesNoManifestNames) {
  StoreScripts(kConfig, {"h1", "h2"});
  StoreScripts(kOtherConfig, {"h3"});
  ASSERT_TRUE(makedirs(resources_));
  // The first three are named by the manifests. The others are a stale hash, a configuration
  // without a manifest, and a kept name with a suffix, which is a different path and so is
  // removed.
  for (const char* name :
       {"abcAjconf01-h1", "abcAjconf01-h2", "abcAjconf02-h3",
        "abcAjconf01-old", "abcAjconf03-h9", "abcAjconf01-h1.Ab12Cd"}) {
    ASSERT_TRUE(WriteFile(Path(name), name));
  }
  // Empty, so the sweep can remove it like a file.
  ASSERT_TRUE(makedirs(Path("subdir")));

  ASSERT_TRUE(store_->Initialize());
  EXPECT_THAT(ListDirectory(resources_),
              ElementsAre("abcAjconf01-h1", "abcAjconf01-h2", "abcAjconf02-h3"));
  std::string path;
  EXPECT_TRUE(store_->GetLocalResourcePath(kOtherConfig, "1", "h3.js", &path));
}

TEST_F(ElementResourceStoreTest, NothingIsCleanedUnlessEveryManifestParsed) {
  // In the first row the database yields no manifests, which the store treats like a failed read.
  // In the second, one of two manifests cannot be parsed, and the file on disk belongs to that
  // configuration: cleaning by the good manifest alone would delete it.
  const struct {
    const char* name;
    bool unparsable_manifest;  // beside a good one
  } kCases[] = {{"no manifest at all", false}, {"one manifest broken", true}};
  // The rows share the database, in this order.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    // A new store per row, since the first row's successful initialization would otherwise keep
    // the second row's manifests from being read.
    ElementResourceStore store(database_.get(), dir.path());
    if (c.unparsable_manifest) {
      StoreScripts(kConfig, {"h1"});
      ASSERT_TRUE(StoreManifest(database_.get(),
                                ManifestParcel(kOtherConfig, "\xff garbage"),
                                true));
    }
    ASSERT_TRUE(WriteFile(dir.path() + "/abcAjconf02-h2", "in use"));
    ScopedLogCapture log;
    ASSERT_TRUE(store.Initialize());
    EXPECT_THAT(ListDirectory(dir.path()), ElementsAre("abcAjconf02-h2"));
    EXPECT_EQ(log.Contains(LogLevel::ERROR,
                           "Encountered error when parsing parcel data for "
                           "abcAjconf02"),
              c.unparsable_manifest);
    if (!c.unparsable_manifest) continue;
    ASSERT_TRUE(WriteFile(dir.path() + "/abcAjconf01-h1", "x"));
    std::string path;
    // The good manifest is loaded even though the broken one prevented the cleaning.
    EXPECT_TRUE(store.GetLocalResourcePath(kConfig, "1", "h1.js", &path));
  }
}

TEST_F(ElementResourceStoreTest, StoredRecordWithoutItsTypeIsStillAManifest) {
  ElementResourceManifest manifest;
  // No sequence is set, so it reads as 0 and the key becomes "0:main.js".
  AddResource(&manifest, "js", "main.js", "h1");
  Parcel record = ManifestParcel(kConfig, manifest.SerializeAsString());
  record.clear_type();
  // Written straight to the database so that the record lacks its type while its key still carries
  // it. ExtractHashes insists on the type, which is why Initialize sets it on what it reads.
  ASSERT_TRUE(database_->db()
                  ->Put(db::WriteOptions(),
                        ParcelKey(Parcel::ELEMENT_RESOURCE_MANIFEST, kConfig),
                        record.SerializeAsString())
                  .ok());
  ASSERT_TRUE(store_->Initialize());
  Hashes dump;
  store_->DumpHashesForElementConfig(kConfig, &dump);
  EXPECT_THAT(dump, ElementsAre(Pair("0:main.js", "h1")));
}

TEST_F(ElementResourceStoreTest, UnusableDirectoryFailsForGood) {
  const struct {
    const char* name;
    std::string directory;
    std::string obstacle;  // a file where a parent directory belongs
  } kCases[] = {
      {"empty text", "", ""},
      {"under a file", resources_, resources_dir_.path() + "/account"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (!c.obstacle.empty()) {
      // Puts a file at ".../account", so makedirs fails at that parent and never gets to
      // "resources".
      ASSERT_TRUE(WriteFile(c.obstacle, "a file"));
    }
    ElementResourceStore store(database_.get(), c.directory);
    ScopedLogCapture log;
    EXPECT_FALSE(store.Initialize());
    std::string path;
    // Calls Initialize again and stops at its false, before the lookup's own ERROR line. That is
    // why the counts below are none for the empty text and just one for the blocked directory.
    EXPECT_FALSE(store.GetLocalResourcePath(kConfig, "1", "a", &path));
    if (c.obstacle.empty()) {
      EXPECT_THAT(log.Texts(LogLevel::ERROR), IsEmpty());
      continue;
    }
    EXPECT_THAT(log.Texts(LogLevel::ERROR),
                ElementsAre("Couldn't create resource directory: " + resources_));
    // Not retried once the obstacle is gone.
    ASSERT_EQ(unlink(c.obstacle.c_str()), 0);
    // The directory could be created now, so this false comes from the remembered failure.
    EXPECT_FALSE(store.Initialize());
  }
}

TEST_F(ElementResourceStoreTest, ConcurrentInitializationsAgree) {
  StoreScripts(kConfig, {"h1", "h2"});
  std::vector<std::thread> threads;
  // Elements of type char are separate memory locations, so the threads can write them at once; a
  // vector of bool packs its elements into shared words and would race.
  std::vector<char> answers(8, 0);
  for (char& answer : answers) {
    // The captured reference is bound to the vector element, which outlives the loop step, and the
    // vector is not resized while the threads run.
    threads.emplace_back([&] { answer = store_->Initialize(); });
  }
  // Joining first makes the threads' writes visible to the check below.
  for (std::thread& thread : threads) thread.join();
  EXPECT_THAT(answers, ::testing::Each(1));
  Hashes dump;
  store_->DumpHashesForElementConfig(kConfig, &dump);
  // Whichever thread merged first, the result is one complete set of entries.
  EXPECT_THAT(dump, UnorderedElementsAre(Pair("1:h1.js", "h1"),
                                         Pair("1:h2.js", "h2")));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

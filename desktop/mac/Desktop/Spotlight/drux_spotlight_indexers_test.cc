/*
 * Exercises the clean-up calls of DruxSpotlightIndexers on a scratch directory tree and a
 * recording index. The fixture points HOME into that tree, so the cache folder that the wipe
 * derives from HOME is the test's own. One test checks which files and account folders go or stay
 * for different user ids, the other that wiping everything empties the index.
 */
#include "desktop/mac/Desktop/Spotlight/drux_spotlight_indexers.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/mac/Desktop/Spotlight/testing/recording_spotlight_index.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {
namespace DRUX_UNITY_ID {

namespace fs = std::filesystem;

class DruxSpotlightIndexersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("spotlight_indexers_test_" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "home" / "Library/Caches/Metadata/CoreData/DruxSpotlight");
    fs::create_directories(root_ / "data" / "abcAEuser01.storage");
    std::ofstream(root_ / "data" / "DruxSpotlight.storeData") << "old";
    // The value is copied into a string before setenv, which may invalidate the pointer that
    // getenv returned.
    const char* home = std::getenv("HOME");
    if (home != nullptr) saved_home_ = home;
    setenv("HOME", (root_ / "home").c_str(), 1);
  }
  void TearDown() override {
    setenv("HOME", saved_home_.c_str(), 1);
    fs::remove_all(root_);
  }

  fs::path root_;
  std::string saved_home_;
  spotlight_testing::RecordingSpotlightIndex index_;
  DruxSpotlightIndexers indexers_{&index_};
};

TEST_F(DruxSpotlightIndexersTest, RemovesTheOlderSchemesFiles) {
  // A link in place of the account's folder goes; what it points to stays.
  fs::create_directories(root_ / "kept");
  fs::create_directory_symlink(root_ / "kept", root_ / "data" / "defAEuser02.storage");

  indexers_.WipeOldSpotlightData((root_ / "data").string(), "defAEuser02");
  EXPECT_FALSE(fs::exists(root_ / "home/Library/Caches/Metadata/CoreData/DruxSpotlight"));
  EXPECT_FALSE(fs::exists(root_ / "data" / "DruxSpotlight.storeData"));
  // symlink_status looks at the link itself. A plain exists() would follow it and also report
  // false for a link left behind with its target deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "data" / "defAEuser02.storage")));
  EXPECT_TRUE(fs::exists(root_ / "kept"));
  EXPECT_TRUE(fs::exists(root_ / "data" / "abcAEuser01.storage"));

  // Without a user id no account folder goes; one that is a path is refused.
  indexers_.WipeOldSpotlightData((root_ / "data").string(), "");
  EXPECT_TRUE(fs::exists(root_ / "data" / "abcAEuser01.storage"));
  // Joined to the data folder unchecked, this id would give data/../data/abcAEuser01.storage,
  // which resolves to the existing folder. Its survival therefore shows that the id was refused.
  indexers_.WipeOldSpotlightData((root_ / "data").string(), "../data/abcAEuser01");
  EXPECT_TRUE(fs::exists(root_ / "data" / "abcAEuser01.storage"));
  // The same folder goes once it is named by its plain id, so it was the ids that saved it above.
  indexers_.WipeOldSpotlightData((root_ / "data").string(), "abcAEuser01");
  EXPECT_FALSE(fs::exists(root_ / "data" / "abcAEuser01.storage"));
}

TEST_F(DruxSpotlightIndexersTest, WipeAllRemovesEveryAccountsItems) {
  // The two items lie in different domains, so deleting a single account's domain could not empty
  // the index.
  ASSERT_TRUE(index_.IndexItems({{"a/t", "a/thread", "a/t", "A", std::nullopt, "k", "c"},
                                 {"b/t", "b/thread", "b/t", "B", std::nullopt, "k", "c"}})
                  .ok());
  indexers_.WipeAllSpotlightData();
  EXPECT_EQ(index_.calls().back(), "delete all");
  EXPECT_TRUE(index_.items().empty());
}

}  // namespace DRUX_UNITY_ID
}  // namespace

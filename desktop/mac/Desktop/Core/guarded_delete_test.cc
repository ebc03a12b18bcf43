/*
 * Runs both delete functions on real folders under a temporary directory, where a data folder
 * stands beside an outside one. The file kept in the outside folder reveals whether a link was
 * followed. One test removes a folder that contains links; the other tries paths that must be
 * refused, and one that is missing.
 */
#include "desktop/mac/Desktop/Core/guarded_delete.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"

namespace {
namespace DRUX_UNITY_ID {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "data";
}

class GuardedDeleteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = temp_.path() + "/data";
    outside_ = temp_.path() + "/outside";
    fs::create_directories(data_);
    WriteFile(outside_ + "/keep.txt");
  }

  syncer::testing::ScopedTempDir temp_;
  std::string data_;
  std::string outside_;
};

TEST_F(GuardedDeleteTest, RemovesAFolderOfTheDataFolderWithoutFollowingLinks) {
  const std::string folder = data_ + "/abcAEuser01.staticResources";
  WriteFile(folder + "/a.js");
  WriteFile(folder + "/nested/b.css");
  // Links inside go themselves; what they point at stays.
  fs::create_directory_symlink(outside_, folder + "/link-to-outside");
  fs::create_symlink(outside_ + "/keep.txt", folder + "/nested/file-link");

  // The three direct entries are a.js, nested and link-to-outside; b.css and file-link lie inside
  // nested and are not counted.
  EXPECT_EQ(RemoveFolderInside(data_, folder), 3u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_TRUE(fs::exists(outside_ + "/keep.txt"));
}

TEST_F(GuardedDeleteTest, RefusesTargetsThatLeadElsewhere) {
  fs::create_directory_symlink(outside_, data_ + "/linked.staticResources");
  WriteFile(data_ + "/sub/inner/x");
  // The "text prefix" path begins with the data folder's text but has "x" where the slash belongs.
  // A missing entry is no refusal: it may be deleted, and the count is 0 instead of none.
  struct Case {
    const char* name;
    std::string path;
    bool may_delete;
    std::optional<size_t> removed;
  } cases[] = {
      {"a symbolic link", data_ + "/linked.staticResources", false,
       std::nullopt},
      {"the parent", data_ + "/..", false, std::nullopt},
      {"itself", data_ + "/.", false, std::nullopt},
      {"two levels down", data_ + "/sub/inner", false, std::nullopt},
      {"a sibling folder", outside_, false, std::nullopt},
      {"a text prefix", data_ + "x/y", false, std::nullopt},
      {"missing", data_ + "/gone.staticResources", true, 0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MayDeleteInside(data_, c.path), c.may_delete);
    EXPECT_EQ(RemoveFolderInside(data_, c.path), c.removed);
  }
  EXPECT_TRUE(fs::exists(outside_ + "/keep.txt"));
  // Refusing must leave the link itself in place as well as its target.
  EXPECT_TRUE(fs::is_symlink(data_ + "/linked.staticResources"));
  EXPECT_TRUE(fs::exists(data_ + "/sub/inner/x"));
}

}  // namespace DRUX_UNITY_ID
}  // namespace

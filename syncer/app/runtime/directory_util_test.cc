/*
 * Runs the directory helpers against a real temporary directory. One test feeds makedirs a table
 * of paths and checks the results and the mode of a created parent. The other fills a directory
 * with files, links and subdirectories, sweeps it once, and then checks what is left, what was
 * logged and that the link targets outside are intact.
 */
#include "syncer/app/runtime/directory_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "syncer/app/runtime/testing/resource_files.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using testing::ListDirectory;
using testing::ReadFile;
using testing::ScopedLogCapture;
using testing::ScopedTempDir;
using testing::WriteFile;

bool IsDirectory(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

TEST(DirectoryUtilTest, MakedirsCreatesPrivateParentsOrFails) {
  ScopedTempDir temp;
  const std::string root = temp.path();
  ASSERT_TRUE(WriteFile(root + "/file", "x"));
  // The rows run in order on one tree, so the second finds what the first made. "/a//d/" also
  // yields the prefixes "/a/" and "/a//d", which do no harm because an existing directory counts
  // as success. The empty path has no slash to split at, and both stat and mkdir reject it.
  const struct {
    std::string path;
    bool made;
  } kCases[] = {
      {root + "/a/b/c", true},
      {root + "/a/b/c", true},  // already there
      {root + "/a//d/", true},
      {root + "/file", false},
      {root + "/file/below", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(makedirs(c.path), c.made);
    if (c.made) {
      EXPECT_TRUE(IsDirectory(c.path));
    }
  }
  struct stat status;
  ASSERT_EQ(stat((root + "/a/b").c_str(), &status), 0);
  // "b" was only ever made as a parent of "c", so this shows that parents get the private mode
  // too.
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_FALSE(IsDirectory(root + "/file/below"));
}

TEST(DirectoryUtilTest, CleanRemovesByNameAndNeverFollowsLinks) {
  ScopedTempDir temp;
  const std::string dir = temp.path() + "/resources";
  const std::string outside = temp.path() + "/outside";
  ASSERT_TRUE(makedirs(dir));
  ASSERT_TRUE(makedirs(outside + "/tree"));
  ASSERT_TRUE(WriteFile(outside + "/target", "precious"));
  ASSERT_TRUE(WriteFile(outside + "/tree/leaf", "precious too"));

  ASSERT_TRUE(WriteFile(dir + "/abcAjconf01-kept", "k"));
  ASSERT_TRUE(WriteFile(dir + "/abcAjconf01-stale", "s"));
  // Starts with the kept file's name but is still removed, because keep is matched against whole
  // paths.
  ASSERT_TRUE(WriteFile(dir + "/abcAjconf01-kept.Xy12Ab", "half a download"));
  ASSERT_EQ(symlink((outside + "/target").c_str(), (dir + "/file-link").c_str()),
            0);
  ASSERT_EQ(symlink((outside + "/tree").c_str(), (dir + "/dir-link").c_str()),
            0);
  ASSERT_EQ(symlink("nowhere", (dir + "/dangling").c_str()), 0);
  ASSERT_TRUE(makedirs(dir + "/empty"));
  ASSERT_TRUE(makedirs(dir + "/full"));
  ASSERT_TRUE(WriteFile(dir + "/full/inside", "i"));

  ScopedLogCapture log;
  CleanPlatform(dir, {dir + "/abcAjconf01-kept", dir + "/not-there"});
  // "full" survives although it is not kept: it has an entry inside, and the sweep does not
  // descend.
  EXPECT_THAT(ListDirectory(dir), ElementsAre("abcAjconf01-kept", "full"));
  EXPECT_THAT(log.Texts(LogLevel::WARN),
              ElementsAre("Could not remove: " + dir + "/full"));
  EXPECT_EQ(ReadFile(dir + "/full/inside"), "i");
  EXPECT_EQ(ReadFile(outside + "/target"), "precious");
  EXPECT_EQ(ReadFile(outside + "/tree/leaf"), "precious too");

  CleanPlatform(temp.path() + "/missing", {});
  EXPECT_TRUE(
      log.Contains(LogLevel::INFO, "Skipping element cleanup. No such directory."));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

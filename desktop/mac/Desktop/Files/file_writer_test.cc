/*
 * Runs FileWriter against real files in a scoped temporary folder and checks content, mode and
 * directory entries afterwards. The cases cover new and replaced files, symbolic links as
 * destinations, umask handling, and failures at the first step and at the last. Counting entries
 * is how the tests notice a temporary file left behind.
 */
#include "desktop/mac/Desktop/Files/file_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"

namespace {
namespace DRUX_UNITY_ID {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts direct children only. Names starting with a dot are included, so a leftover temporary
// file raises the count.
size_t Entries(const std::string& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST(FileWriterTest, WritesWholeFilesInPlace) {
  syncer::testing::ScopedTempDir temp;
  const std::string path = temp.path() + "/plan.docx";
  std::string error;
  // Three MiB, so the content check covers far more than a few bytes.
  const std::string big(3 << 20, 'x');
  ASSERT_TRUE(FileWriter::WriteAtomically(path, big, &error)) << error;
  EXPECT_EQ(Read(path), big);
  // Over an existing file.
  ASSERT_TRUE(FileWriter::WriteAtomically(path, "second", &error)) << error;
  EXPECT_EQ(Read(path), "second");
  EXPECT_EQ(Entries(temp.path()), 1u) << "a temporary file was left";

  // A symbolic link chosen as the destination is replaced, not followed.
  const std::string target = temp.path() + "/target";
  std::ofstream(target) << "target";
  const std::string link = temp.path() + "/link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(FileWriter::WriteAtomically(link, "new", &error)) << error;
  // The link itself must be gone: the rename replaces the name, and the old target keeps its text.
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(Read(link), "new");
  EXPECT_EQ(Read(target), "target");
}

// Uses lstat, so a link still at `path` would report its own mode and not its target's. The wider
// mask also exposes setuid, setgid and sticky bits.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// An export over a private file stays private; a new one gets what the
// user's umask leaves.
TEST(FileWriterTest, AReplacedFileKeepsItsModeAndANewOneFollowsTheUmask) {
  syncer::testing::ScopedTempDir temp;
  // The umask belongs to the whole process, so the old value is kept and put back at the end.
  const mode_t saved_mask = umask(022);
  // New files get 0666 less the mask: 077 leaves 0600 and 002 leaves 0664. A replaced regular file
  // ignores the mask, so 0640 survives 077. A link does not count as an existing file, so that row
  // ends at 0644 although its target is 0600.
  const struct {
    const char* name;
    mode_t mask;
    mode_t existing;  // 0: no file there
    bool link;        // a symbolic link to a file of that mode is there
    mode_t written;
  } cases[] = {
      {"new, umask 022", 022, 0, false, 0644},
      {"new, umask 077", 077, 0, false, 0600},
      {"new, umask 002", 002, 0, false, 0664},
      {"replaces 0600", 022, 0600, false, 0600},
      {"replaces 0640 under umask 077", 077, 0640, false, 0640},
      {"replaces 0666", 022, 0666, false, 0666},
      {"replaces a link to a 0600 file", 022, 0600, true, 0644},
  };
  for (const auto& c : cases) {
    const std::string path = temp.path() + "/" + c.name;
    const std::string target = path + ".target";
    if (c.existing != 0) {
      const std::string made = c.link ? target : path;
      std::ofstream(made) << "old";
      // The mode is set explicitly because creation under umask 022 could never give 0666.
      ASSERT_EQ(chmod(made.c_str(), c.existing), 0) << c.name;
      if (c.link) ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << c.name;
    }
    // The case's mask applies only around the write under test; the setup of each case runs under
    // 022.
    umask(c.mask);
    std::string error;
    EXPECT_TRUE(FileWriter::WriteAtomically(path, "secret", &error)) << c.name << error;
    umask(022);
    EXPECT_EQ(ModeOf(path), c.written) << c.name;
    EXPECT_EQ(Read(path), "secret") << c.name;
    // The file behind the replaced link must keep its own mode.
    if (c.link) EXPECT_EQ(ModeOf(target), c.existing) << c.name;
  }
  umask(saved_mask);
}

TEST(FileWriterTest, AFailedWriteLeavesTheOldFile) {
  syncer::testing::ScopedTempDir temp;
  std::string error;
  // No such folder.
  EXPECT_FALSE(FileWriter::WriteAtomically(temp.path() + "/missing/a.txt", "x", &error));
  EXPECT_FALSE(error.empty());

  // The final rename fails (a folder is in the way); the temporary file goes.
  const std::string folder = temp.path() + "/out";
  // A regular file cannot be renamed over a directory, so every step before the rename succeeds
  // and only the last one fails.
  fs::create_directories(folder + "/taken/inside");
  error.clear();
  EXPECT_FALSE(FileWriter::WriteAtomically(folder + "/taken", "x", &error));
  EXPECT_FALSE(error.empty());
  // The one entry is "taken" itself.
  EXPECT_EQ(Entries(folder), 1u);
  EXPECT_TRUE(fs::is_directory(folder + "/taken/inside"));
}

}  // namespace DRUX_UNITY_ID
}  // namespace

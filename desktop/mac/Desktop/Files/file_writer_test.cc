#include "desktop/mac/Desktop/Files/file_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t Entries(const std::string& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST(FileWriterTest, WritesWholeFilesInPlace) {
  syncer::testing::ScopedTempDir temp;
  const std::string path = temp.path() + "/plan.docx";
  std::string error;
  const std::string big(3 << 20, 'x');
  ASSERT_TRUE(FileWriter::WriteAtomically(path, big, &error)) << error;
  EXPECT_EQ(Read(path), big);
  // Over an existing file.
  ASSERT_TRUE(FileWriter::WriteAtomically(path, "second", &error)) << error;
  EXPECT_EQ(Read(path), "second");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(Entries(temp.path()), 1u) << "a temporary file was left";

  // A symbolic link chosen as the destination is replaced, not followed.
  const std::string target = temp.path() + "/target";
  std::ofstream(target) << "target";
  const std::string link = temp.path() + "/link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(FileWriter::WriteAtomically(link, "new", &error)) << error;
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(Read(link), "new");
  EXPECT_EQ(Read(target), "target");
}

TEST(FileWriterTest, AFailedWriteLeavesTheOldFile) {
  syncer::testing::ScopedTempDir temp;
  std::string error;
  // No such folder.
  EXPECT_FALSE(FileWriter::WriteAtomically(temp.path() + "/missing/a.txt", "x", &error));
  EXPECT_FALSE(error.empty());

  // The final rename fails (a folder is in the way); the temporary file goes.
  const std::string folder = temp.path() + "/out";
  fs::create_directories(folder + "/taken/inside");
  error.clear();
  EXPECT_FALSE(FileWriter::WriteAtomically(folder + "/taken", "x", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(Entries(folder), 1u);
  EXPECT_TRUE(fs::is_directory(folder + "/taken/inside"));
}

}  // namespace

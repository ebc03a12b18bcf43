/*
 * Checks that a suggested download name becomes a file directly inside one folder, and that what
 * is already there is neither followed nor replaced. Name cleaning is tested on its own from a
 * table; the other tests reserve names in a temporary folder and then look at the disk.
 * Reservations within a test build on one another, since the file an earlier call leaves behind
 * pushes a later call to the next number.
 */
#include "desktop/mac/Desktop/Files/download_destination.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"

namespace {
namespace DRUX_UNITY_ID {

namespace fs = std::filesystem;

// A file that cannot be opened reads as "", so a comparison with expected text fails instead of
// crashing.
std::string Read(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// "<base> (<upper-case version-4 UUID>)<extension>".
bool IsUuidName(const std::string& name, const std::string& base, const std::string& extension) {
  const std::string head = base + " (";
  const std::string tail = ")" + extension;
  // The length is compared first, so the subtraction and the substr below cannot run out of range.
  // For "report" and ".pdf" it must be 8 + 36 + 5 = 49.
  if (name.size() != head.size() + 36 + tail.size() || name.rfind(head, 0) != 0 ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  const std::string uuid = name.substr(head.size(), 36);
  for (size_t i = 0; i < uuid.size(); ++i) {
    // Dashes split the 36 characters into groups of 8, 4, 4, 4 and 12.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = uuid[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  // Index 14 opens the third group, where a UUID carries its version digit.
  return uuid[14] == '4';
}

class DownloadDestinationTest : public ::testing::Test {
 protected:
  // Reserves `suggested` and gives the name it got.
  std::string Reserve(const std::string& suggested) {
    std::string path;
    std::string error;
    EXPECT_TRUE(DownloadDestination::Reserve(folder_, suggested, &path, &error)) << error;
    // Checked on every call through this helper, so a name that climbed out of the folder fails
    // whichever test made it.
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(folder_));
    return fs::path(path).filename();
  }

  void Touch(const std::string& name) { std::ofstream(folder_ + "/" + name) << "old"; }

  // Declared before folder_, whose initializer reads its path.
  syncer::testing::ScopedTempDir temp_;
  // Made by the first reservation.
  const std::string folder_ = temp_.path() + "/Downloads";
};

TEST_F(DownloadDestinationTest, NamesComeFromTheLastComponentOnly) {
  struct Case {
    const char* suggested;
    const char* expected;
  };
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"../x.txt", "x.txt"},
      {"/etc/passwd", "passwd"},
      {"a/b/../../c.txt", "c.txt"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"dir/", "download"},
      {"dir/..", "download"},
      {"line\nbreak.txt", "download"},
      {"bell\x07.txt", "download"},
      {"del\x7f.txt", "download"},
      {".hidden", ".hidden"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DownloadDestination::CleanName(c.suggested), c.expected) << c.suggested;
  }
  // The explicit length 7 keeps the embedded NUL and what follows; built from the pointer alone,
  // the string would be just "a".
  const std::string nul("a\0b.txt", 7);
  EXPECT_EQ(DownloadDestination::CleanName(nul), "download");
  // Long names leave room for the number and keep their extension.
  const std::string shortened = DownloadDestination::CleanName(std::string(300, 'n') + ".pdf");
  EXPECT_LE(shortened.size(), DownloadDestination::kMaxNameBytes);
  EXPECT_EQ(fs::path(shortened).extension(), ".pdf");
}

TEST_F(DownloadDestinationTest, TakesTheFirstFreeNumberedName) {
  EXPECT_EQ(Reserve("a.txt"), "a.txt");
  EXPECT_EQ(Reserve("a.txt"), "a (1).txt");
  EXPECT_EQ(Reserve("README"), "README");
  EXPECT_EQ(Reserve("README"), "README (1)");
  EXPECT_EQ(Reserve("../x.txt"), "x.txt");
  EXPECT_EQ(Reserve("archive.tar.gz"), "archive.tar.gz");
  EXPECT_EQ(Reserve("archive.tar.gz"), "archive.tar (1).gz");
  // Both names clean to "download", so they share one run of numbers.
  EXPECT_EQ(Reserve(".."), "download");
  EXPECT_EQ(Reserve("."), "download (1)");

  // Created empty, mode 0644 without exec bits (whatever the umask leaves).
  struct stat st;
  // lstat does not follow links, so a symbolic link here would not pass as a regular file.
  ASSERT_EQ(lstat((folder_ + "/a.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0111, 0u);
  // Leaves just the permission bits outside 0644. A umask can take bits away but not add them, so
  // the result is 0 under any umask.
  EXPECT_EQ(st.st_mode & ~static_cast<mode_t>(0644) & 0777, 0u);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(DownloadDestinationTest, NeverFollowsOrReplacesWhatIsThere) {
  fs::create_directories(folder_);
  const std::string outside = temp_.path() + "/outside.txt";
  std::ofstream(outside) << "keep me";
  ASSERT_EQ(symlink(outside.c_str(), (folder_ + "/a.txt").c_str()), 0);
  ASSERT_EQ(symlink((temp_.path() + "/nowhere").c_str(), (folder_ + "/a (1).txt").c_str()),
            0);
  fs::create_directory(folder_ + "/a (2).txt");
  EXPECT_EQ(Reserve("a.txt"), "a (3).txt");
  EXPECT_EQ(Read(outside), "keep me");
  // exists follows links, so this shows that the dangling link's target was not created through
  // it.
  EXPECT_FALSE(fs::exists(temp_.path() + "/nowhere"));
  EXPECT_TRUE(fs::is_symlink(folder_ + "/a.txt"));
}

TEST_F(DownloadDestinationTest, AfterAHundredNamesAUuidOne) {
  fs::create_directories(folder_);
  // n runs from 0 to 99, which fills "report.pdf" and then "report (1).pdf" to "report (99).pdf".
  for (int n = 0; n < DownloadDestination::kNumberedCandidates; ++n) {
    Touch(DownloadDestination::Candidate("report.pdf", n));
  }
  ASSERT_TRUE(fs::exists(folder_ + "/report (99).pdf"));
  const std::string name = Reserve("report.pdf");
  EXPECT_TRUE(IsUuidName(name, "report", ".pdf")) << name;
  EXPECT_EQ(Read(folder_ + "/report.pdf"), "old");
}

TEST_F(DownloadDestinationTest, DownloadsOfOneNameAtOnceGetDistinctFiles) {
  constexpr int kThreads = 8;
  // Sized before the threads start, so the elements do not move and each thread writes its own one
  // without a lock.
  std::vector<std::string> paths(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([this, i, &paths] {
      std::string error;
      // A failed reservation is stored as "", which the check for empty paths below picks up after
      // the join.
      if (!DownloadDestination::Reserve(folder_, "same.txt", &paths[i], &error)) paths[i] = "";
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::set<std::string> distinct(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
  EXPECT_EQ(distinct.count(""), 0u);
  // Eight distinct paths that include candidates 0 to 7 mean that no number was skipped or given
  // twice.
  for (int n = 0; n < kThreads; ++n) {
    EXPECT_TRUE(distinct.count(folder_ + "/" + DownloadDestination::Candidate("same.txt", n)))
        << n;
  }
}

TEST_F(DownloadDestinationTest, AnUnwritableFolderIsAnError) {
  // A plain file at the folder's path makes the reservation fail whatever rights the test runs
  // with.
  std::ofstream(folder_) << "a file where the folder should be";
  std::string path;
  std::string error;
  EXPECT_FALSE(DownloadDestination::Reserve(folder_, "a.txt", &path, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace DRUX_UNITY_ID
}  // namespace

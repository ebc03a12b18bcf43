/*
 * Runs JsonDefaultsStorage through Defaults against real files in a temporary folder. A restart is
 * played by making a second Defaults on the same path, so only what reached the disk can pass from
 * one to the other. The failure cases check both the result the caller sees and what is logged or
 * left on disk.
 */
#include "platform/linux/json_defaults_storage.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"

namespace platform {
namespace {
namespace DRUX_UNITY_ID {

using syncer::LogLevel;
using syncer::testing::ScopedLogCapture;
using syncer::testing::ScopedTempDir;

int ModeOf(const std::string& path) {
  // The mask drops the file type bits, so a regular file's 0100600 compares as 0600.
  struct stat info;
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

void WriteFile(const std::string& path, const std::string& contents) {
  // The stream is a temporary: it is flushed and closed at the end of this statement, before a
  // test reads the path.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

TEST(JsonDefaultsStorageTest, EveryKindOfValueSurvivesARestart) {
  ScopedTempDir temp;
  const std::string folder = temp.path() + "/config/org.drux.test";
  const std::string path = folder + "/defaults.json";
  // The length 3 is given because the data starts with a zero byte, at which a plain literal would
  // end. The empty element checks that data of no bytes stays data.
  const DefaultsValue::Array launch_state = {
      DefaultsValue{DefaultsData{std::string("\0\x01\xff", 3)}},
      DefaultsValue{DefaultsData{""}}};
  {
    Defaults defaults(std::make_unique<JsonDefaultsStorage>(path));
    EXPECT_TRUE(defaults.SetBool("silent-relaunch", true));
    EXPECT_TRUE(defaults.SetInteger("resources-mode", -7));
    // A whole number on purpose: it has to come back as a double, not as the integer 2.
    EXPECT_TRUE(defaults.SetDouble("content-view-zoom", 2.0));
    EXPECT_TRUE(defaults.SetDouble("fraction", 0.1));
    EXPECT_TRUE(defaults.SetString("localhost-name", "dev.example"));
    // Text that spells out the form used for raw data must still load as text.
    EXPECT_TRUE(defaults.SetString("looks-like-data", "{\"data\":\"AA==\"}"));
    EXPECT_TRUE(
        defaults.Set("browser-controller-launch-state", {launch_state}));
  }
  EXPECT_EQ(ModeOf(path), 0600);
  EXPECT_EQ(ModeOf(folder), 0700);

  Defaults reloaded(std::make_unique<JsonDefaultsStorage>(path));
  EXPECT_EQ(reloaded.Get("silent-relaunch"), DefaultsValue{true});
  EXPECT_EQ(reloaded.Get("resources-mode"), DefaultsValue{int64_t{-7}});
  EXPECT_EQ(reloaded.Get("content-view-zoom"), DefaultsValue{2.0});
  EXPECT_EQ(reloaded.Get("fraction"), DefaultsValue{0.1});
  EXPECT_EQ(reloaded.GetString("localhost-name"), "dev.example");
  EXPECT_EQ(reloaded.GetString("looks-like-data"), "{\"data\":\"AA==\"}");
  EXPECT_EQ(reloaded.GetArray("browser-controller-launch-state"),
            launch_state);
}

// The null, the bad base64 and the wrong key are valid JSON objects at the top and fail only in
// FromJson; the other three fail before any value is converted.
TEST(JsonDefaultsStorageTest, DamagedFileReadsEmptyWithAnErrorLine) {
  const char* contents[] = {
      "not json",       "[1, 2]",           "{\"k\": null}",
      "{\"k\": {\"data\": \"!!\"}}", "{\"k\": {\"other\": 1}}",
      "{\"k\": \"\xff\"}",
  };
  for (const char* content : contents) {
    ScopedTempDir temp;
    const std::string path = temp.path() + "/defaults.json";
    WriteFile(path, content);
    // Starts before Defaults is made, so the error is caught whether loading happens at
    // construction or at the first Get.
    ScopedLogCapture capture;
    Defaults defaults(std::make_unique<JsonDefaultsStorage>(path));
    EXPECT_FALSE(defaults.Get("k").has_value()) << content;
    EXPECT_EQ(capture.Texts(LogLevel::ERROR).size(), 1u) << content;
  }
}

TEST(JsonDefaultsStorageTest, FailedWriteIsReported) {
  ScopedTempDir temp;
  // The folder cannot be made: a file stands where it would go.
  WriteFile(temp.path() + "/blocked", "");
  Defaults defaults(
      std::make_unique<JsonDefaultsStorage>(temp.path() + "/blocked/d.json"));
  ScopedLogCapture capture;
  EXPECT_FALSE(defaults.SetBool("key", true));
  EXPECT_TRUE(capture.Contains(LogLevel::ERROR, "is not a folder"));
  EXPECT_TRUE(
      capture.Contains(LogLevel::ERROR, "Could not save the user defaults"));
}

// A missing file gives an empty string, which is why the caller asserts that the first write left
// something.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// A write cut short (here by the file-size limit, as a full disk would)
// leaves the file as the last whole write left it, and no temporary file.
TEST(JsonDefaultsStorageTest, WriteCutShortLeavesTheLastWholeFile) {
  ScopedTempDir temp;
  const std::string path = temp.path() + "/defaults.json";
  Defaults defaults(std::make_unique<JsonDefaultsStorage>(path));
  ASSERT_TRUE(defaults.SetString("browser-controller-launch-state", "before"));
  const std::string whole = ReadFile(path);
  ASSERT_FALSE(whole.empty());

  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limited = saved;
  // The first JSON text is 44 bytes, so a rewrite of similar size would fit in the 16 spare bytes,
  // while 4096 characters cannot. Only the soft limit changes, so it can be raised again without
  // privileges.
  limited.rlim_cur = whole.size() + 16;
  // By default SIGXFSZ ends the process; when it is ignored, the write past the limit fails with
  // an error instead.
  const sighandler_t old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The result is kept and checked later, because the limit holds for the whole process and has to
  // be lifted before anything else writes.
  const bool written =
      defaults.SetString("browser-controller-launch-state", std::string(4096, 'x'));
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(written);
  EXPECT_EQ(ReadFile(path), whole);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(temp.path())) {
    // A leftover temporary file would show up here as a second path.
    EXPECT_EQ(entry.path().string(), path);
    ++files;
  }
  EXPECT_EQ(files, 1);
  Defaults reloaded(std::make_unique<JsonDefaultsStorage>(path));
  EXPECT_EQ(reloaded.GetString("browser-controller-launch-state"), "before");
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace platform

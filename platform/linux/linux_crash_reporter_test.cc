/*
 * Checks the reporter across runs, with a new object on the same folder standing for the next run.
 * The clean case stays in one process without handlers. The crash case forks, so the real signal
 * kills only the child, and the parent learns of it through the files left behind.
 */
#include "platform/linux/linux_crash_reporter.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"

namespace platform {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::HasSubstr;
using ::testing::Not;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LinuxCrashReporterTest, CleanRunLeavesNoMarker) {
  syncer::testing::ScopedTempDir temp;
  const std::string folder = temp.path() + "/crashes";
  {
    LinuxCrashReporter reporter(folder);
    ASSERT_TRUE(reporter.Start(/*install_handlers=*/false));
    EXPECT_FALSE(reporter.DidCrashDuringPreviousExecution());
    EXPECT_TRUE(std::filesystem::exists(reporter.marker_path()));
    reporter.Stop();
    EXPECT_FALSE(std::filesystem::exists(reporter.marker_path()));
  }
  // The first reporter is gone by now, which frees the claim that lets this one start.
  LinuxCrashReporter next(folder);
  ASSERT_TRUE(next.Start(false));
  EXPECT_FALSE(next.DidCrashDuringPreviousExecution());
  next.Stop();
}

TEST(LinuxCrashReporterTest, FatalSignalWritesTheReportAndTheNextRunKnows) {
  syncer::testing::ScopedTempDir temp;
  const std::string folder = temp.path() + "/crashes";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    LinuxCrashReporter reporter(folder);
    // _exit skips the test framework's cleanup in the child. The codes 3 and 4 mark a failed Start
    // and a signal that did not kill; either one fails WIFSIGNALED below.
    if (!reporter.Start()) _exit(3);
    reporter.SetUserId("user-1");
    reporter.SetCustomValue("main_window_object_id", "AAAAAAAAAAA");
    reporter.SetCustomValue("main_window_object_id", "BBBBBBBBBBB");
    for (int i = 0; i < LinuxCrashReporter::kMaxLines + 5; ++i) {
      reporter.AddLogLine("line " + std::to_string(i));
    }
    reporter.AddLogLine(std::string(LinuxCrashReporter::kLineBytes * 2, 'x'));
    raise(SIGSEGV);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);

  LinuxCrashReporter next(folder);
  // Start does not touch an existing report, so the child's can still be read afterwards.
  ASSERT_TRUE(next.Start(false));
  EXPECT_TRUE(next.DidCrashDuringPreviousExecution());
  const std::string report = ReadFile(next.report_path());
  EXPECT_THAT(report, HasSubstr("signal 11\nuser_id user-1\n"
                                "value main_window_object_id BBBBBBBBBBB\nlog\n"));
  // The oldest lines made room for the last 200.
  EXPECT_THAT(report, Not(HasSubstr("line 5\n")));
  EXPECT_THAT(report, HasSubstr("\nline 6\n"));
  // The line breaks on both sides pin the length: 1024 characters are cut to exactly 511.
  EXPECT_THAT(report, HasSubstr("line 204\n" + std::string(LinuxCrashReporter::kLineBytes - 1, 'x') + "\n"));
  next.Stop();
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace platform

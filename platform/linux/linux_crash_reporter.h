// The crash reporter on Linux. Reports stay on this machine; nothing is
// uploaded.
//
// Start leaves a marker file in the reporter's folder and Stop removes it,
// so a marker found at start means the previous run ended without Stop: it
// crashed (or was killed). A handler of the fatal signals writes
// "crash.log" there: the signal, the user id, the custom values and the
// last 200 log lines, then lets the signal end the process. The handler uses
// only async-signal-safe calls on memory prepared in advance; values and
// lines longer than their slots are cut.
//
// One reporter may be started per process.
//
// Thread contract: AddLogLine from any thread, lock-free (a line written
// while a crash is reported may come out torn); the rest on the main thread.

#ifndef PLATFORM_LINUX_LINUX_CRASH_REPORTER_H_
#define PLATFORM_LINUX_LINUX_CRASH_REPORTER_H_

#include <string>

#include "platform/crash_reporter.h"

namespace platform {

class LinuxCrashReporter : public CrashReporter {
 public:
  static constexpr int kMaxLines = 200;
  static constexpr int kLineBytes = 512;
  static constexpr int kMaxValues = 32;

  explicit LinuxCrashReporter(std::string folder);
  ~LinuxCrashReporter() override;

  // Reads and sets the marker; with `install_handlers`, catches the fatal
  // signals. False (logged) when the folder cannot be used.
  bool Start(bool install_handlers = true);
  // The run ends cleanly: the marker goes.
  void Stop();

  void SetUserId(const std::string& user_id) override;
  void SetCustomValue(const std::string& key, const std::string& value) override;
  void AddLogLine(const std::string& line) override;
  bool DidCrashDuringPreviousExecution() const override { return previous_crashed_; }
  [[noreturn]] void Crash() override;

  std::string report_path() const { return folder_ + "/crash.log"; }
  std::string marker_path() const { return folder_ + "/running"; }

  // Writes the report as the signal handler would (for tests and tools).
  void WriteReport(int signal_number);

 private:
  const std::string folder_;
  bool previous_crashed_ = false;
  bool started_ = false;
};

}  // namespace platform

#endif  // PLATFORM_LINUX_LINUX_CRASH_REPORTER_H_

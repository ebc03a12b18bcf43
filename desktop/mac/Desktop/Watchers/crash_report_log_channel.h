// The log sink that copies every engine log line into the crash reporter's
// log, so that a crash report carries the recent log: "LEVEL function
// [file:line] text", the file without its folders. Lines go through as
// logged; keeping secrets out of them is the business of whoever logs.
//
// Thread contract: AddMessage runs on whichever thread logs, under the
// engine logger's lock, so it never logs itself. The logger keeps its
// channels for the life of the process, longer than the crash reporter may
// live: Detach (any thread, not while logging) lets it go, and `mu_`
// guards the pointer so no line is being handed to it then.

#ifndef DESKTOP_MAC_DESKTOP_WATCHERS_CRASH_REPORT_LOG_CHANNEL_H_
#define DESKTOP_MAC_DESKTOP_WATCHERS_CRASH_REPORT_LOG_CHANNEL_H_

#include <string>

#include "syncer/core/base/log.h"
#include "syncer/core/base/mutex.h"

namespace platform {
class CrashReporter;
}  // namespace platform

class CrashReportLogChannel : public syncer::Log::Channel {
 public:
  explicit CrashReportLogChannel(platform::CrashReporter* reporter) : reporter_(reporter) {}
  ~CrashReportLogChannel() override = default;

  void AddMessage(const syncer::LogMessage& message) override;
  // Nothing more reaches the reporter.
  void Detach();

  // The crash-report line of `message`. An unknown level has an empty name;
  // a file name that is not valid UTF-8 reads as empty.
  static std::string FormatLine(const syncer::LogMessage& message);

 private:
  syncer::Mutex mu_;
  platform::CrashReporter* reporter_;  // guarded by mu_
};

#endif  // DESKTOP_MAC_DESKTOP_WATCHERS_CRASH_REPORT_LOG_CHANNEL_H_

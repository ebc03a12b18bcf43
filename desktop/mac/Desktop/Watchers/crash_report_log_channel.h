// The log sink that copies every engine log line into the crash reporter's
// log, so that a crash report carries the recent log: "LEVEL function
// [file:line] text", the file without its folders. Lines go through as
// logged; keeping secrets out of them is the business of whoever logs.
//
// Thread contract: AddMessage runs on whichever thread logs, under the
// engine logger's lock, so it never logs itself. The crash reporter must
// outlive the channel, which the logger keeps for the life of the process.

#ifndef DESKTOP_MAC_DESKTOP_WATCHERS_CRASH_REPORT_LOG_CHANNEL_H_
#define DESKTOP_MAC_DESKTOP_WATCHERS_CRASH_REPORT_LOG_CHANNEL_H_

#include <string>

#include "syncer/core/base/log.h"

namespace platform {
class CrashReporter;
}  // namespace platform

class CrashReportLogChannel : public syncer::Log::Channel {
 public:
  explicit CrashReportLogChannel(platform::CrashReporter* reporter) : reporter_(reporter) {}
  ~CrashReportLogChannel() override = default;

  void AddMessage(const syncer::LogMessage& message) override;

  // The crash-report line of `message`. An unknown level has an empty name;
  // a file name that is not valid UTF-8 reads as empty.
  static std::string FormatLine(const syncer::LogMessage& message);

 private:
  platform::CrashReporter* const reporter_;
};

#endif  // DESKTOP_MAC_DESKTOP_WATCHERS_CRASH_REPORT_LOG_CHANNEL_H_

/*
 * Turns a log message into one line of text and hands it to the crash reporter, until Detach
 * clears the pointer under the same lock that AddMessage holds while using it.
 */
#include "desktop/mac/Desktop/Watchers/crash_report_log_channel.h"

#include <string_view>

#include "platform/crash_reporter.h"
#include "syncer.pb.h"
#include "syncer/core/base/utf8.h"

namespace {

std::string_view LevelName(int level) {
  switch (level) {
    case 0:
      return "DATA";
    case 1:
      return "INFO";
    case 2:
      return "WARN";
    case 3:
      return "ERROR";
    default:
      return "";
  }
}

// Trailing slashes are dropped first: "/a/b//" gives "b", while "/" stays "/" and an empty path
// stays empty. The result points into the caller's text.
std::string_view LastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path.size() == 1) return path;
  return path.substr(slash + 1);
}

}  // namespace

std::string CrashReportLogChannel::FormatLine(const syncer::LogMessage& message) {
  const std::string_view file =
      syncer::IsValidUtf8(message.file()) ? std::string_view(message.file()) : std::string_view();
  std::string line;
  line.append(LevelName(message.level()));
  line.append(" ").append(message.function());
  line.append(" [").append(LastPathComponent(file));
  line.append(":").append(std::to_string(message.line())).append("] ");
  line.append(message.message());
  return line;
}

void CrashReportLogChannel::AddMessage(const syncer::LogMessage& message) {
  // Formatted before the lock is taken, so the lock covers just the pointer check and the
  // hand-over.
  const std::string line = FormatLine(message);
  syncer::MutexLock lock(&mu_);
  if (reporter_ != nullptr) reporter_->AddLogLine(line);
}

void CrashReportLogChannel::Detach() {
  syncer::MutexLock lock(&mu_);
  reporter_ = nullptr;
}

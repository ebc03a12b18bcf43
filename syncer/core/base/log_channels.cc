/*
 * Turns log records into text and writes them out for three kinds of reader. Each channel's
 * AddMessage builds the whole line through its static FormatLine before sending it on, so the text
 * can also be had without any output. The two emoji formats share their level marks and their
 * short file names, while the coloured one prints the full path.
 */
#include "syncer/core/base/log_channels.h"

#include <syslog.h>
#include <time.h>

#include <utility>

#include "syncer.pb.h"
#include "syncer/core/base/clock.h"

namespace syncer {
namespace {

// The tail of the human-facing lines: message, " [", short file, ":", line,
// "]".
void AppendMessageAndPlace(const LogMessage& message, std::string* line) {
  *line += message.message();
  *line += " [";
  *line += LastPathComponent(message.file());
  *line += ':';
  *line += std::to_string(message.line());
  *line += ']';
}

}  // namespace

const char* GetLogLevelEmoji(int level) {
  switch (level) {
    case LogMessage::DATA:
      return "\xE2\x9A\xAA\xEF\xB8\x8F";  // U+26AA U+FE0F
    case LogMessage::INFO:
      return "\xE2\x9A\xAB\xEF\xB8\x8F";  // U+26AB U+FE0F
    case LogMessage::WARN:
      return "\xF0\x9F\x9F\xA1";  // U+1F7E1
    case LogMessage::ERROR:
      return "\xF0\x9F\x94\xB4";  // U+1F534
    default:
      return "\xF0\x9F\x92\xA9";  // U+1F4A9
  }
}

// "/src//" loses its trailing slashes to become "/src", and the part after the last slash, "src",
// is returned. Text with no slash, the empty string included, comes back whole.
std::string LastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The loop above keeps one character, so "//" arrives here as "/". Without this case the cut
  // after the slash would return an empty string.
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path
                                                     : path.substr(slash + 1));
}

StderrLogChannel::StderrLogChannel(FILE* stream) : stream_(stream) {}

void StderrLogChannel::AddMessage(const LogMessage& message) {
  // One write per record, so other writers to the stream cannot split it.
  const std::string line = FormatLine(message);
  fwrite(line.data(), 1, line.size(), stream_);
  // abort() need not flush stdio buffers, so the record of a failed check has to leave the stream
  // here, before the process ends.
  fflush(stream_);
}

std::string StderrLogChannel::FormatLine(const LogMessage& message) {
  const char* colour;
  switch (message.level()) {
    case LogMessage::DATA:
      colour = "35";
      break;
    case LogMessage::INFO:
      colour = "32";
      break;
    case LogMessage::WARN:
      colour = "33";
      break;
    case LogMessage::ERROR:
      colour = "31";
      break;
    default:
      colour = "36";
      break;
  }
  std::string line = "\x1b[";
  line += colour;
  line += "m[";
  line += message.file();
  line += ':';
  line += std::to_string(message.line());
  line += "] \x1b[0m";
  line += message.message();
  line += '\n';
  return line;
}

NSLogLogChannel::NSLogLogChannel(Writer writer) : writer_(std::move(writer)) {}

void NSLogLogChannel::AddMessage(const LogMessage& message) {
  const std::string line = FormatLine(message);
  if (writer_) {
    writer_(line);
  } else {
    // One priority for every level: the emoji already carries the level.
    syslog(LOG_NOTICE, "%s", line.c_str());
  }
}

// Has no line end, unlike the other two formats: each line is passed on as one string or one
// syslog entry.
std::string NSLogLogChannel::FormatLine(const LogMessage& message) {
  std::string line = GetLogLevelEmoji(message.level());
  line += ' ';
  AppendMessageAndPlace(message, &line);
  return line;
}

XcodeLogChannel::XcodeLogChannel(FILE* stream, const Clock* clock)
    : stream_(stream), clock_(clock != nullptr ? clock : Clock::Wall()) {}

void XcodeLogChannel::AddMessage(const LogMessage& message) {
  // The time shown is when the line is written, read from the channel's clock; the record's own
  // stamp is not used.
  const std::string line = FormatLine(message, clock_->NowMicros());
  fwrite(line.data(), 1, line.size(), stream_);
  fflush(stream_);
}

std::string XcodeLogChannel::FormatLine(const LogMessage& message,
                                        int64_t now_micros) {
  const time_t seconds = static_cast<time_t>(now_micros / 1000000);
  struct tm local;
  // Stays in the line if the local time conversion fails. "HH:MM:SS" needs 9 bytes with its
  // terminator, so it fits.
  char clock_text[16] = "??:??:??";
  if (localtime_r(&seconds, &local) != nullptr) {
    strftime(clock_text, sizeof(clock_text), "%H:%M:%S", &local);
  }
  std::string line = GetLogLevelEmoji(message.level());
  line += ' ';
  line += clock_text;
  line += ' ';
  AppendMessageAndPlace(message, &line);
  line += '\n';
  return line;
}

}  // namespace syncer

// The logger's own output channels: coloured standard error (registered by
// the logger when a record arrives and nothing is registered), the system
// log (registered by the shell for employee accounts) and a developer's
// console line with emoji and local time (registered by nobody; a developer
// adds it by hand while debugging).
//
// Thread contract: a channel keeps no mutable state; the logger calls it with
// its own mutex held, so lines of different records never interleave.

#ifndef SYNCER_CORE_BASE_LOG_CHANNELS_H_
#define SYNCER_CORE_BASE_LOG_CHANNELS_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "syncer/core/base/log.h"

namespace syncer {

class Clock;

// The emoji that marks a level in human-facing channels; levels without one
// of their own get U+1F4A9.
const char* GetLogLevelEmoji(int level);

// "dir/file.cc" -> "file.cc"; trailing slashes are ignored and "/" stays "/".
std::string LastPathComponent(std::string_view path);

class StderrLogChannel : public Log::Channel {
 public:
  // `stream` is not owned; tests pass their own.
  explicit StderrLogChannel(FILE* stream = stderr);

  void AddMessage(const LogMessage& message) override;

  // ESC "[" colour "m[" file ":" line "] " ESC "[0m" message "\n".
  static std::string FormatLine(const LogMessage& message);

 private:
  FILE* const stream_;
};

class NSLogLogChannel : public Log::Channel {
 public:
  using Writer = std::function<void(const std::string& line)>;

  // Without a writer, lines go to syslog(3).
  explicit NSLogLogChannel(Writer writer = nullptr);

  void AddMessage(const LogMessage& message) override;

  // Emoji, message, and "[file:line]" with the file's last path component.
  static std::string FormatLine(const LogMessage& message);

 private:
  const Writer writer_;
};

class XcodeLogChannel : public Log::Channel {
 public:
  // Neither argument is owned; tests pass their own.
  explicit XcodeLogChannel(FILE* stream = stderr, const Clock* clock = nullptr);

  void AddMessage(const LogMessage& message) override;

  // Emoji, " ", local "HH:mm:ss" of `now_micros`, " ", message, " [",
  // the file's last path component, ":", line, "]" and a line end.
  static std::string FormatLine(const LogMessage& message, int64_t now_micros);

 private:
  FILE* const stream_;
  const Clock* const clock_;
};

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_LOG_CHANNELS_H_

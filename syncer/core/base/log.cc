#include "syncer/core/base/log.h"

#include <stdarg.h>
#include <stdio.h>
#include <sys/time.h>

#include <atomic>
#include <string>
#include <utility>

#include "syncer.pb.h"
#include "syncer/core/base/log_channels.h"
#include "syncer/core/base/utf8.h"

namespace syncer {
namespace {

std::atomic<LogClock> g_clock{nullptr};

// Set while this thread is inside Log::AddMessage. A record posted then (a
// channel that logs, or a check failing on the logger's own mutex) would lock
// the non-recursive mutex again and hang instead of reaching its abort.
thread_local bool t_in_add_message = false;

class InAddMessageMark {
 public:
  InAddMessageMark() { t_in_add_message = true; }
  ~InAddMessageMark() { t_in_add_message = false; }
  InAddMessageMark(const InAddMessageMark&) = delete;
  InAddMessageMark& operator=(const InAddMessageMark&) = delete;
};

int64_t NowMicros() {
  if (LogClock clock = g_clock.load(std::memory_order_acquire)) return clock();
  struct timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

void Post(LogMessage_Level level, const char* file, int line,
          const char* function, std::string text) {
  LogMessage record;
  record.set_level(level);
  record.set_file(file);
  record.set_line(line);
  record.set_function(function);
  record.set_message(std::move(text));
  record.set_time(NowMicros());
  Log::instance()->AddMessage(record);
}

// There are no objects to describe here; the shell passes C strings for "%@".
std::string ObjectConversionsAsStrings(const char* format) {
  static constexpr std::string_view kSpecChars = "-+ #0'123456789.*$hlqLjzt";
  std::string out;
  for (const char* p = format; *p; ++p) {
    out += *p;
    if (*p != '%') continue;
    while (p[1] && kSpecChars.find(p[1]) != std::string_view::npos) out += *++p;
    if (!p[1]) break;
    ++p;
    out += *p == '@' ? 's' : *p;
  }
  return out;
}

std::string FormatV(const char* format, va_list args) {
  char buffer[512];
  va_list copy;
  va_copy(copy, args);
  const int size = vsnprintf(buffer, sizeof(buffer), format, copy);
  va_end(copy);
  if (size < 0) return std::string();
  if (static_cast<size_t>(size) < sizeof(buffer)) return std::string(buffer, size);
  std::string out(size, '\0');
  vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

}  // namespace

Log::Log() = default;
Log::~Log() = default;

Log* Log::instance() {
  // Leaked on purpose: threads may still log while static objects are
  // destroyed at exit.
  static Log* const log = new Log();
  return log;
}

void Log::AddChannel(std::shared_ptr<Channel> channel) {
  MutexLock lock(&mu_);
  channels_.push_back(std::move(channel));
}

void Log::AddMessage(const LogMessage& message) {
  if (t_in_add_message) {
    StderrLogChannel(stderr).AddMessage(message);
    return;
  }
  // A guard, so that a channel that throws cannot leave the mark set and
  // send this thread's later records to standard error only.
  InAddMessageMark mark;
  MutexLock lock(&mu_);
  if (channels_.empty()) channels_.push_back(std::make_shared<StderrLogChannel>());
  history_.push_front(std::make_shared<const LogMessage>(message));
  while (history_.size() > kMaxHistory) history_.pop_back();
  for (const std::shared_ptr<Channel>& channel : channels_) {
    channel->AddMessage(message);
  }
}

void Log::LoadMessages(google::protobuf::RepeatedPtrField<LogMessage>* out,
                       size_t max) {
  MutexLock lock(&mu_);
  if (max == 0) max = history_.size();
  for (const std::shared_ptr<const LogMessage>& record : history_) {
    if (static_cast<size_t>(out->size()) >= max) break;
    *out->Add() = *record;
  }
}

void SetLogClockForTesting(LogClock clock) {
  g_clock.store(clock, std::memory_order_release);
}

namespace internal {

LogStream::LogStream(LogLevel level, const char* file, int line,
                     const char* function)
    : level_(level), file_(file), line_(line), function_(function) {}

LogStream::~LogStream() = default;

void LogStreamLine::operator=(const LogStream& stream) {
  Post(static_cast<LogMessage_Level>(stream.level_), stream.file_, stream.line_,
       stream.function_, stream.stream_.str());
}

void PostCheckFailure(const char* file, int line, const char* function,
                      const char* text) {
  Post(LogMessage::ERROR, file, line, function, text);
}

}  // namespace internal
}  // namespace syncer

extern "C" void LogLineImpl(int level, const char* file, int line,
                            const char* function, const char* format, ...) {
  // Release builds skip the generated setter's own range assert.
  CHECK(syncer::LogMessage_Level_IsValid(level));
  std::string text;
  if (syncer::IsValidUtf8(format)) {
    const std::string converted = syncer::ObjectConversionsAsStrings(format);
    va_list args;
    va_start(args, format);
    text = syncer::FormatV(converted.c_str(), args);
    va_end(args);
  }
  syncer::Post(static_cast<syncer::LogMessage_Level>(level), file, line,
               function, std::move(text));
}

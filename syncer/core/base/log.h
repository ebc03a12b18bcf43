// The process-wide logger, the engine's log statements and its fatal checks.
//
// A statement builds one syncer::LogMessage record and hands it to
// syncer::Log::instance(), which keeps the newest 200 records and passes each
// one to every registered channel. Engine code writes
//
//   LOG(INFO) << "opened " << path;
//   CHECK(type < 62);
//   CHECK_EQ(status, 0);
//
// and a failed check posts "CHECK failed: <condition>" at ERROR, then aborts.
//
// Thread contract: any thread may log. Log::mu_ guards channels_ and history_,
// and the channels are called with it held, so they all see one global order of
// records. A channel must never log itself (the mutex is not recursive).

#ifndef SYNCER_CORE_BASE_LOG_H_
#define SYNCER_CORE_BASE_LOG_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <ostream>
#include <sstream>
#include <vector>

#include "syncer/core/base/mutex.h"

namespace google::protobuf {
template <typename T>
class RepeatedPtrField;
}  // namespace google::protobuf

namespace syncer {

class LogMessage;

// Same numbers as syncer.LogMessage.Level; stored into the record unchanged.
enum class LogLevel : int {
  DATA = 0,
  INFO = 1,
  WARN = 2,
  ERROR = 3,
  LOCAL_DEBUG = 4,
};

class Log {
 public:
  // An output channel. AddMessage runs on the logging thread with the logger's
  // mutex held; it must not log, and a write that fails is simply lost.
  class Channel {
   public:
    virtual ~Channel() = default;
    virtual void AddMessage(const LogMessage& message) = 0;
  };

  static constexpr size_t kMaxHistory = 200;

  // The engine uses instance(); tests build their own to start empty.
  Log();
  ~Log();

  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Created on first use and never destroyed, so logging stays valid while the
  // process exits.
  static Log* instance();

  // Channels are kept in registration order and never removed.
  void AddChannel(std::shared_ptr<Channel> channel);

  // Records `message` and hands it to every channel. With no channel
  // registered, a standard-error channel is registered first.
  void AddMessage(const LogMessage& message);

  // Appends kept records to `out`, newest first, until `out` holds `max`
  // entries (0: as many as are kept); entries already in `out` count.
  void LoadMessages(google::protobuf::RepeatedPtrField<LogMessage>* out,
                    size_t max);

 private:
  Mutex mu_;
  std::vector<std::shared_ptr<Channel>> channels_;          // guarded by mu_
  std::deque<std::shared_ptr<const LogMessage>> history_;  // guarded by mu_; newest first
};

// The wall clock that stamps records, in microseconds since the Unix epoch.
// nullptr restores the system clock.
using LogClock = int64_t (*)();
void SetLogClockForTesting(LogClock clock);

namespace internal {

// Collects one engine log statement. Posting happens when it is assigned to a
// LogStreamLine; the stream itself posts nothing.
class LogStream {
 public:
  LogStream(LogLevel level, const char* file, int line, const char* function);
  ~LogStream();

  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  template <typename T>
  LogStream& operator<<(const T& value) {
    stream_ << value;
    return *this;
  }
  LogStream& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    stream_ << manipulator;
    return *this;
  }

 private:
  friend class LogStreamLine;

  const LogLevel level_;
  const char* const file_;
  const int line_;
  const char* const function_;
  std::ostringstream stream_;
};

// Marker whose assignment posts a finished statement as one expression.
class LogStreamLine {
 public:
  void operator=(const LogStream& stream);
};

// Posts the record of a failed check; the caller aborts afterwards so that
// the abort stays in its own translation unit.
void PostCheckFailure(const char* file, int line, const char* function,
                      const char* text);

}  // namespace internal
}  // namespace syncer

// The shell's printf-style entry. `format` may use "%@", formatted like "%s";
// a format that is not valid UTF-8 logs an empty message.
extern "C" void LogLineImpl(int level, const char* file, int line,
                            const char* function, const char* format, ...);

// Each translation unit with checks gets its own private copy.
[[noreturn]] static inline void __drux_abort__() { std::abort(); }

#define LOG(level)                                       \
  ::syncer::internal::LogStreamLine() =                  \
      ::syncer::internal::LogStream(                     \
          ::syncer::LogLevel::level, __FILE__, __LINE__, \
          __PRETTY_FUNCTION__)

// The indirection expands macros in the condition before it is turned into
// text, so the record shows what the compiler saw (NULL reads "__null").
#define DRUX_STRINGIFY_(...) #__VA_ARGS__
#define DRUX_CHECK_WITH_TEXT_(condition, text)                        \
  do {                                                                \
    if (__builtin_expect(!(condition), 0)) {                          \
      ::syncer::internal::PostCheckFailure(                           \
          __FILE__, __LINE__, __PRETTY_FUNCTION__, "CHECK failed: " text); \
      __drux_abort__();                                               \
    }                                                                 \
  } while (0)

#define CHECK(...) \
  DRUX_CHECK_WITH_TEXT_((__VA_ARGS__), DRUX_STRINGIFY_(__VA_ARGS__))

#define DRUX_CHECK_OP_(a, op, b) \
  DRUX_CHECK_WITH_TEXT_((a)op(b), DRUX_STRINGIFY_(a) " " #op " " DRUX_STRINGIFY_(b))
#define CHECK_EQ(a, b) DRUX_CHECK_OP_(a, ==, b)
#define CHECK_NE(a, b) DRUX_CHECK_OP_(a, !=, b)
#define CHECK_LT(a, b) DRUX_CHECK_OP_(a, <, b)
#define CHECK_LE(a, b) DRUX_CHECK_OP_(a, <=, b)
#define CHECK_GT(a, b) DRUX_CHECK_OP_(a, >, b)
#define CHECK_GE(a, b) DRUX_CHECK_OP_(a, >=, b)

#endif  // SYNCER_CORE_BASE_LOG_H_

// The crash reporter: what a crash report will carry (a user id, custom
// values, the recent log lines) and whether the previous run crashed.
//
// Thread contract: AddLogLine may be called from any thread (it is called
// under the engine logger's lock and must not log); the rest on the main
// thread.

#ifndef PLATFORM_CRASH_REPORTER_H_
#define PLATFORM_CRASH_REPORTER_H_

#include <string>

namespace platform {

class CrashReporter {
 public:
  virtual ~CrashReporter() = default;
  virtual void SetUserId(const std::string& user_id) = 0;
  virtual void SetCustomValue(const std::string& key, const std::string& value) = 0;
  virtual void AddLogLine(const std::string& line) = 0;
  virtual bool DidCrashDuringPreviousExecution() const = 0;
  // Crashes the program on purpose (to test reports).
  [[noreturn]] virtual void Crash() = 0;
};

}  // namespace platform

#endif  // PLATFORM_CRASH_REPORTER_H_

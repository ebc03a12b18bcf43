// Runs an operation once after a burst of requests: each request cancels the
// pending run of the same operation and schedules it again after the delay,
// so repeated requests within the delay run it once, the delay after the
// last. Destroying the debouncer cancels every pending run, so no run reaches
// an owner that is gone.
//
// Thread contract: main thread only (the runs happen on the main loop).

#ifndef COCOA_CORE_DEBOUNCER_H_
#define COCOA_CORE_DEBOUNCER_H_

#include <map>
#include <string>

#include "platform/main_loop.h"

class Debouncer {
 public:
  static constexpr double kDefaultDelaySeconds = 0.3;

  // `loop` must outlive the debouncer.
  explicit Debouncer(platform::MainLoop* loop) : loop_(loop) {}
  ~Debouncer();

  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  void Debounce(const std::string& operation, platform::Task run,
                double delay_seconds = kDefaultDelaySeconds);
  bool IsPending(const std::string& operation) const;

 private:
  platform::MainLoop* const loop_;
  std::map<std::string, platform::PendingTask> pending_;
};

#endif  // COCOA_CORE_DEBOUNCER_H_

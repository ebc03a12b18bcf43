// A pulse timer: every `check_interval` seconds it hands its action the
// seconds since the previous pulse, on the next turn of the main loop. A
// blocked main thread delays both the timer and that turn, so a hang shows
// up as a large elapsed time at the next pulse.
//
// The timer runs in the loop's default mode: during a modal run nothing
// fires and the gap is measured at the next pulse.
//
// Thread contract: main thread only; the action runs there.

#ifndef DESKTOP_MAC_DESKTOP_WATCHERS_WATCHDOG_H_
#define DESKTOP_MAC_DESKTOP_WATCHERS_WATCHDOG_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/main_loop.h"
#include "platform/weak_ptr.h"

namespace syncer {
class Clock;
}  // namespace syncer

class Watchdog {
 public:
  using Action = std::function<void(double elapsed_seconds)>;

  // Starts nothing. `loop` and `clock` (monotonic) must outlive it.
  Watchdog(platform::MainLoop* loop, const syncer::Clock* clock,
           double check_interval_seconds, Action action);
  ~Watchdog();

  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Replaces a running timer, resets the last pulse to now and pulses once
  // at once.
  void StartWatching();
  void StopWatching();
  // One pulse.
  void Check();

  double check_interval() const { return check_interval_; }

 private:
  platform::MainLoop* const loop_;
  const syncer::Clock* const clock_;
  const double check_interval_;
  const Action action_;
  std::unique_ptr<platform::Timer> watch_timer_;
  int64_t last_check_micros_ = 0;
  platform::WeakPtrFactory<Watchdog> weak_factory_{this};
};

#endif  // DESKTOP_MAC_DESKTOP_WATCHERS_WATCHDOG_H_

/*
 * Measures the time between pulses and posts it to the action. StartWatching and the repeating
 * timer both go through Check, which moves last_check_micros_ forward each time, so successive
 * gaps neither overlap nor leave time out.
 */
#include "desktop/mac/Desktop/Watchers/watchdog.h"

#include <utility>

#include "syncer/core/base/clock.h"

Watchdog::Watchdog(platform::MainLoop* loop, const syncer::Clock* clock,
                   double check_interval_seconds, Action action)
    : loop_(loop),
      clock_(clock),
      check_interval_(check_interval_seconds),
      action_(std::move(action)) {}

Watchdog::~Watchdog() = default;

void Watchdog::StartWatching() {
  // Set before the Check below, so the first pulse reports about 0 instead of the time since an
  // earlier run.
  last_check_micros_ = clock_->NowMicros();
  watch_timer_.reset();
  watch_timer_ = loop_->ScheduleTimer(
      check_interval_, /*repeats=*/true, platform::TimerMode::kDefault,
      platform::BindWeak(weak_factory_.GetWeakPtr(), [](Watchdog* self) { self->Check(); }));
  Check();
}

void Watchdog::StopWatching() { watch_timer_.reset(); }

void Watchdog::Check() {
  const int64_t now = clock_->NowMicros();
  const double elapsed = static_cast<double>(now - last_check_micros_) / 1e6;
  last_check_micros_ = now;
  // Handed over on the next turn, so a busy turn adds to what is measured.
  loop_->Post(platform::BindWeak(weak_factory_.GetWeakPtr(), [elapsed](Watchdog* self) {
    if (self->action_) self->action_(elapsed);
  }));
}

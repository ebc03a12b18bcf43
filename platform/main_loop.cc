/*
 * Turns posts and timers into ScheduledTask objects on one schedule and runs those that are due.
 * Handles and timers share the task with the schedule and act on it only through its atomic flags:
 * cancelling marks a task, and RunDueTasks skips it. A derived loop supplies WakeUp and decides
 * when to call RunDueTasks.
 */
#include "platform/main_loop.h"

#include <cmath>

#include "syncer/core/base/clock.h"

namespace platform {
namespace {

using internal::ScheduledTask;
using internal::TaskKind;

int64_t ToMicros(double seconds) {
  if (!(seconds > 0)) return 0;  // also NaN
  return static_cast<int64_t>(std::llround(seconds * 1e6));
}

}  // namespace

void PendingTask::Cancel() const {
  // The handle does not keep the task alive; once the task is gone there is nothing left to
  // cancel.
  if (std::shared_ptr<ScheduledTask> task = task_.lock()) {
    task->cancelled.store(true);
  }
}

bool PendingTask::IsPending() const {
  std::shared_ptr<ScheduledTask> task = task_.lock();
  return task != nullptr && !task->cancelled.load() && !task->started.load();
}

void Timer::Invalidate() { task_->cancelled.store(true); }

bool Timer::IsValid() const {
  if (task_->cancelled.load()) return false;
  // An interval of 0 marks a one-shot, which is no longer valid inside its own callback.
  return task_->interval_micros != 0 || !task_->started.load();
}

void MainLoop::Post(Task task) {
  Add(std::make_shared<ScheduledTask>(TaskKind::kPost, clock_->NowMicros(), 0,
                                      std::move(task)));
}

PendingTask MainLoop::PostDelayed(double delay_seconds, Task task) {
  auto scheduled = std::make_shared<ScheduledTask>(
      TaskKind::kPost, clock_->NowMicros() + ToMicros(delay_seconds), 0,
      std::move(task));
  PendingTask handle(scheduled);
  Add(std::move(scheduled));
  return handle;
}

std::unique_ptr<Timer> MainLoop::ScheduleTimer(double interval_seconds,
                                               bool repeats, TimerMode mode,
                                               Task fire,
                                               double /*tolerance_seconds*/) {
  int64_t interval = ToMicros(interval_seconds);
  // A repeating timer needs a positive period; the platform's own minimum is
  // a tenth of a millisecond.
  if (repeats && interval < 100) interval = 100;
  const TaskKind kind = mode == TimerMode::kDefault ? TaskKind::kDefaultTimer
                                                    : TaskKind::kModalTimer;
  auto scheduled = std::make_shared<ScheduledTask>(
      kind, clock_->NowMicros() + interval, repeats ? interval : 0,
      std::move(fire));
  auto timer = std::make_unique<Timer>(scheduled);
  Add(std::move(scheduled));
  return timer;
}

void MainLoop::Add(std::shared_ptr<ScheduledTask> task) {
  // Added before the wake-up, so the woken loop finds it.
  schedule_.Add(std::move(task));
  WakeUp();
}

int MainLoop::RunDueTasks(bool modal) {
  // Work posted by the blocks run below gets a later number and waits for the next call, so a
  // block that reposts itself cannot hold this loop forever.
  const uint64_t limit = schedule_.NextSequence();
  int ran = 0;
  while (std::shared_ptr<ScheduledTask> task =
             schedule_.TakeDue(clock_->NowMicros(), modal, limit)) {
    if (task->cancelled.load()) continue;  // cancelled since it was taken
    task->started.store(true);
    task->run();
    ++ran;
    // Checked again because the callback may have invalidated or destroyed its timer; `task` keeps
    // the object alive meanwhile.
    if (task->interval_micros != 0 && !task->cancelled.load()) {
      schedule_.Reschedule(std::move(task), clock_->NowMicros());
    }
  }
  return ran;
}

}  // namespace platform

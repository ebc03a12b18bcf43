// The program's main loop: the one thread that runs windows, timers and the
// blocks other threads hand to it.
//
// Work reaches the loop in three ways. Post and PostDelayed queue a block that
// runs in every mode, like a block on the main dispatch queue. A Timer fires
// only while the loop runs in its mode: default-mode timers wait while a modal
// panel runs (RunModal), modal-panel-mode timers fire only inside one. Work due
// at the same instant runs in the order it was scheduled.
//
// Thread contract: Post, PostDelayed and PendingTask::Cancel may be called
// from any thread. Everything else, and every block and timer callback, runs
// on the main thread.

#ifndef PLATFORM_MAIN_LOOP_H_
#define PLATFORM_MAIN_LOOP_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/task_schedule.h"

namespace syncer {
class Clock;
}  // namespace syncer

namespace platform {

enum class TimerMode {
  kDefault,     // fires outside modal runs only
  kModalPanel,  // fires inside modal runs only
};

// Cancels one delayed post. Copyable; a default-made handle cancels nothing.
class PendingTask {
 public:
  PendingTask() = default;
  explicit PendingTask(std::weak_ptr<internal::ScheduledTask> task)
      : task_(std::move(task)) {}

  // Does nothing once the block has started or was cancelled.
  void Cancel() const;
  // Neither started nor cancelled yet.
  bool IsPending() const;

 private:
  std::weak_ptr<internal::ScheduledTask> task_;
};

// A one-shot or repeating timer. The timer stops when invalidated or
// destroyed; either may happen inside its own callback.
class Timer {
 public:
  explicit Timer(std::shared_ptr<internal::ScheduledTask> task)
      : task_(std::move(task)) {}
  ~Timer() { Invalidate(); }

  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void Invalidate();
  // Not invalidated, and for a one-shot timer not fired yet.
  bool IsValid() const;

 private:
  std::shared_ptr<internal::ScheduledTask> task_;
};

class MainLoop {
 public:
  // Times are read from `clock` (monotonic), which must outlive the loop.
  explicit MainLoop(const syncer::Clock* clock) : clock_(clock) {}
  virtual ~MainLoop() = default;

  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  void Post(Task task);
  PendingTask PostDelayed(double delay_seconds, Task task);

  // Fires `fire` after `interval_seconds` and, when `repeats`, every interval
  // after that; a repeating timer that fell behind skips the fires it missed.
  // `tolerance_seconds` is how late the caller allows it to be; these back
  // ends fire on time.
  std::unique_ptr<Timer> ScheduleTimer(double interval_seconds, bool repeats,
                                       TimerMode mode, Task fire,
                                       double tolerance_seconds = 0);

  // Runs the loop until Quit. A Quit asked while no Run is under way (a
  // launch step that ends the program) makes the next Run return at once.
  virtual void Run() = 0;
  virtual void Quit() = 0;

  // Runs a nested loop in the modal-panel mode until StopModal and returns
  // the response given to it. Modal runs nest; StopModal ends the innermost.
  virtual int RunModal() = 0;
  virtual void StopModal(int response) = 0;
  virtual bool InModalRun() const = 0;

 protected:
  // Tells the loop that work was added, possibly from another thread.
  virtual void WakeUp() = 0;

  TaskSchedule& schedule() { return schedule_; }
  const syncer::Clock* clock() const { return clock_; }

  // Runs, in order, the work due by now that may run in the given mode and
  // was scheduled before this call; returns how many blocks ran.
  int RunDueTasks(bool modal);

 private:
  void Add(std::shared_ptr<internal::ScheduledTask> task);

  const syncer::Clock* const clock_;
  TaskSchedule schedule_;
};

}  // namespace platform

#endif  // PLATFORM_MAIN_LOOP_H_

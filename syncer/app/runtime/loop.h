// The base of the engine's background loops.
//
// A Loop is a named, detached thread that sleeps until its scheduled time,
// runs its body (ExecuteUpdate) once and sleeps again. The body decides when it
// runs next (ScheduleAgain, ScheduleAgainNotBefore); other threads may bring a
// run forward (Schedule, ExecuteNow) unless a back-off is in force. Times are
// microseconds on a monotonic clock, so wall-clock changes do not disturb the
// schedule.
//
// Thread contract: mu_ guards every member below it. The body runs without
// mu_, so it may call ScheduleAgain, ScheduleAgainNotBefore, EnablePreempt and
// Stopping on its own loop. Start, Stop, ExecuteNow and Schedule may be called
// from any other thread; Stop must never be called from the loop's own thread.
// Every subclass calls Stop() in its own destructor: by the time ~Loop runs,
// the subclass part is gone, so ~Loop finding the thread alive is fatal.
// Stop from the loop's own thread is fatal too.

#ifndef SYNCER_APP_RUNTIME_LOOP_H_
#define SYNCER_APP_RUNTIME_LOOP_H_

#include <cstdint>
#include <string>
#include <thread>

#include "syncer/core/base/background_thread.h"
#include "syncer/core/base/mutex.h"

namespace syncer {

class Clock;

class Loop {
 public:
  Loop();
  // `clock` is not owned and must outlive the loop; tests pass a fake.
  explicit Loop(const Clock* clock);
  virtual ~Loop();

  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Starts the thread and returns once it runs. Does nothing when the thread
  // runs already or another Start is under way.
  void Start();

  // Asks the thread to leave and waits until it has; a running body finishes
  // first. The schedule and the preemption flag survive.
  void Stop();

  // For the body: whether a Stop is waiting for it.
  bool Stopping();

  // Runs the body now, ignoring a back-off. False, changing nothing, when the
  // thread does not run, the body is executing or a stop is requested.
  bool ExecuteNow();

  // Brings the next run forward to now + `seconds` (never pushes it back).
  // Ignored while the body executes or a back-off is in force.
  void Schedule(double seconds);

  // Like Schedule, but also acts while the body executes.
  void ScheduleAgain(double seconds);

  // Sets the next run to now + `seconds`, earlier or later, and holds off
  // Schedule and ScheduleAgain until EnablePreempt.
  void ScheduleAgainNotBefore(double seconds);

  void EnablePreempt();

  // The next run on the loop's clock, 0 when none is scheduled.
  int64_t ScheduledTimeForTesting();
  // Whether the loop's thread runs.
  bool RunningForTesting();

 protected:
  // The body. Runs on the loop's thread, without the loop's lock.
  virtual void ExecuteUpdate() = 0;
  // Runs before the first body run of every thread started.
  virtual void FirstUpdate() {}
  virtual std::string Name() = 0;

 private:
  static void* ThreadMain(void* arg);
  void Run();

  // Computes now + `seconds`; mu_ held.
  int64_t TimeAfter(double seconds);
  // Moves the schedule to `new_time` when that is earlier; mu_ held.
  void ScheduleEarlierLocked(int64_t new_time);

  const Clock* const clock_;

  Mutex mu_;
  bool running_ = false;         // the thread is inside Run
  std::thread::id loop_thread_;  // the thread inside Run, while running_
  bool starting_ = false;        // a Start waits for its thread
  bool start_reported_ = false;  // the thread of the pending Start has run
  bool stopping_ = false;        // a Stop waits for the thread to leave
  bool in_loop_ = false;         // the body is executing
  int64_t scheduled_time_ = 0;   // next run; 0: none
  bool preempt_ = true;          // Schedule/ScheduleAgain may move the run
  CondVar started_;
  CondVar wake_;
  CondVar stopped_;
  BackgroundThread thread_;
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_LOOP_H_

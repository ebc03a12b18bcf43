#include "syncer/app/runtime/loop.h"

#include <limits>

#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"

namespace syncer {

Loop::Loop() : Loop(Clock::Monotonic()) {}

Loop::Loop(const Clock* clock)
    : clock_(clock), started_(&mu_), wake_(&mu_), stopped_(&mu_) {}

// The subclass must have stopped the thread in its own destructor: a body
// still running here would run against an object that is half destroyed.
Loop::~Loop() {
  MutexLock lock(&mu_);
  CHECK(!running_ && !starting_);
}

void Loop::Start() {
  MutexLock lock(&mu_);
  if (running_ || starting_) return;
  starting_ = true;
  start_reported_ = false;
  thread_.Start(&Loop::ThreadMain, this);
  // Waiting for the thread's own report rather than for running_: a Stop may
  // slip in and end the new thread before this wait wakes.
  while (!start_reported_) started_.Wait();
  starting_ = false;
}

void Loop::Stop() {
  MutexLock lock(&mu_);
  if (!running_) return;
  // The loop's own thread would wait for itself for ever.
  CHECK(loop_thread_ != std::this_thread::get_id());
  stopping_ = true;
  while (running_) {
    wake_.Signal();
    stopped_.Wait();
  }
  CHECK(!in_loop_);
  stopping_ = false;
}

bool Loop::Stopping() {
  MutexLock lock(&mu_);
  CHECK(running_);
  return stopping_;
}

bool Loop::ExecuteNow() {
  MutexLock lock(&mu_);
  if (!running_ || in_loop_ || stopping_) return false;
  scheduled_time_ = clock_->NowMicros();
  wake_.Signal();
  return true;
}

void Loop::Schedule(double seconds) {
  CHECK(seconds >= 0);
  MutexLock lock(&mu_);
  if (!running_ || in_loop_ || stopping_ || !preempt_) return;
  ScheduleEarlierLocked(TimeAfter(seconds));
}

void Loop::ScheduleAgain(double seconds) {
  CHECK(seconds >= 0);
  MutexLock lock(&mu_);
  if (!running_ || stopping_ || !preempt_) return;
  ScheduleEarlierLocked(TimeAfter(seconds));
}

void Loop::ScheduleAgainNotBefore(double seconds) {
  CHECK(seconds >= 0);
  MutexLock lock(&mu_);
  if (!running_ || stopping_) return;
  int64_t new_time = TimeAfter(seconds);
  CHECK(new_time > 0);
  scheduled_time_ = new_time;
  preempt_ = false;
  wake_.Signal();
}

void Loop::EnablePreempt() {
  MutexLock lock(&mu_);
  preempt_ = true;
}

int64_t Loop::ScheduledTimeForTesting() {
  MutexLock lock(&mu_);
  return scheduled_time_;
}

bool Loop::RunningForTesting() {
  MutexLock lock(&mu_);
  return running_;
}

int64_t Loop::TimeAfter(double seconds) {
  double when = seconds * 1000000.0 + static_cast<double>(clock_->NowMicros());
  // A huge delay means "practically never"; converting an out-of-range double
  // to int64 would be undefined.
  constexpr double kLatest = 9.0e18;
  if (when > kLatest) when = kLatest;
  return static_cast<int64_t>(when);
}

void Loop::ScheduleEarlierLocked(int64_t new_time) {
  CHECK(new_time > 0);
  if (scheduled_time_ != 0 && new_time >= scheduled_time_) return;
  scheduled_time_ = new_time;
  wake_.Signal();
}

// static
void* Loop::ThreadMain(void* arg) {
  Loop* loop = static_cast<Loop*>(arg);
  const std::string name = loop->Name();
  BackgroundThread::SetCurrentThreadName(name);
  LOG(INFO) << "Loop thread " << name << " starting";
  // The loop may be destroyed as soon as Run returns; touch nothing after it.
  loop->Run();
  return nullptr;
}

void Loop::Run() {
  mu_.Lock();
  CHECK(!running_);
  running_ = true;
  loop_thread_ = std::this_thread::get_id();
  start_reported_ = true;
  started_.SignalAll();
  int runs = 0;
  while (!stopping_) {
    const int64_t now = clock_->NowMicros();
    if (scheduled_time_ == 0) {
      wake_.Wait();
    } else if (scheduled_time_ > now) {
      wake_.TimedWait(static_cast<double>(scheduled_time_ - now) / 1e6);
    } else {
      CHECK(scheduled_time_ != 0);
      CHECK(scheduled_time_ <= clock_->NowMicros());
      scheduled_time_ = 0;
      in_loop_ = true;
      mu_.Unlock();
      if (runs == 0) FirstUpdate();
      ExecuteUpdate();
      ++runs;
      mu_.Lock();
      in_loop_ = false;
    }
  }
  running_ = false;
  loop_thread_ = std::thread::id();
  stopped_.SignalAll();
  mu_.Unlock();
}

}  // namespace syncer

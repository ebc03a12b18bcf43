// Thin wrappers over a POSIX mutex and condition variable.
//
// They add no policy: any error a POSIX call reports is a broken invariant and
// ends the process through CHECK. The mutex is not recursive; a thread that
// locks it twice deadlocks.
//
// Thread contract: exactly as thread-safe as the POSIX objects underneath.
// CondVar::Wait and CondVar::TimedWait must be called with the bound mutex held
// and return with it held again.

#ifndef SYNCER_CORE_BASE_MUTEX_H_
#define SYNCER_CORE_BASE_MUTEX_H_

#include <pthread.h>

namespace syncer {

class CondVar;

class Mutex {
 public:
  Mutex();
  ~Mutex();

  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock();
  void Unlock();

 private:
  friend class CondVar;

  pthread_mutex_t mutex_;
};

// Holds `mu` for the lifetime of the scope, so every way out unlocks it.
class MutexLock {
 public:
  explicit MutexLock(Mutex* mu) : mu_(mu) { mu_->Lock(); }
  ~MutexLock() { mu_->Unlock(); }

  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* const mu_;
};

class CondVar {
 public:
  // `mu` is not owned and must outlive the condition variable.
  explicit CondVar(Mutex* mu);
  ~CondVar();

  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Neither wait says why it returned: wake-ups may be spurious and a time-out
  // is not reported, so callers re-test their own condition.
  void Wait();
  // Waits at most `seconds`; zero, negative or NaN returns at once without
  // touching the mutex. The deadline runs on the monotonic clock, so setting
  // the wall clock back does not stretch the wait.
  void TimedWait(double seconds);

  void Signal();
  void SignalAll();

 private:
  pthread_cond_t cond_;
  Mutex* const mu_;
};

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_MUTEX_H_

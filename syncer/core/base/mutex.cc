#include "syncer/core/base/mutex.h"

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "syncer/core/base/log.h"

namespace syncer {

Mutex::Mutex() { CHECK(!pthread_mutex_init(&mutex_, NULL)); }

Mutex::~Mutex() { CHECK(!pthread_mutex_destroy(&mutex_)); }

void Mutex::Lock() { CHECK(!pthread_mutex_lock(&mutex_)); }

void Mutex::Unlock() { CHECK(!pthread_mutex_unlock(&mutex_)); }

CondVar::CondVar(Mutex* mu) : mu_(mu) {
  CHECK(!pthread_cond_init(&cond_, NULL));
}

CondVar::~CondVar() { CHECK(!pthread_cond_destroy(&cond_)); }

void CondVar::Wait() { CHECK(!pthread_cond_wait(&cond_, &mu_->mutex_)); }

void CondVar::TimedWait(double seconds) {
  // Written so that NaN also returns at once.
  if (!(seconds > 0)) return;

  struct timespec now;
  CHECK(!clock_gettime(CLOCK_MONOTONIC, &now));
  const int64_t now_usec =
      static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  const double sum = static_cast<double>(now_usec) + seconds * 1000000.0;
  // Converting a double beyond int64 is undefined; a wait that long is
  // "forever" anyway.
  const int64_t deadline_usec =
      sum >= 9223372036854775808.0 ? INT64_MAX : static_cast<int64_t>(sum);

  struct timespec time;
  time.tv_sec = static_cast<time_t>(deadline_usec / 1000000);
  time.tv_nsec = static_cast<long>(deadline_usec % 1000000) * 1000;
  CHECK(time.tv_sec > 0 || time.tv_nsec > 0);
  CHECK(time.tv_nsec < 1000 * 1000 * 1000);

  // The condition variable keeps default attributes; the clock is chosen per
  // wait instead.
  const int result =
      pthread_cond_clockwait(&cond_, &mu_->mutex_, CLOCK_MONOTONIC, &time);
  if (result != 0 && result != ETIMEDOUT) CHECK(false);
}

void CondVar::Signal() { CHECK(!pthread_cond_signal(&cond_)); }

void CondVar::SignalAll() { CHECK(!pthread_cond_broadcast(&cond_)); }

}  // namespace syncer

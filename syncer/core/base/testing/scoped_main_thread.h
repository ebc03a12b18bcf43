// Makes the test's thread the program's main thread for a scope, so that
// code which refuses the main thread (the server API) fails the test when it
// runs there; the thread registered before comes back at the end.
//
// Thread contract: made and destroyed on the test's thread, while no other
// thread asks which thread is the main one.

#ifndef SYNCER_CORE_BASE_TESTING_SCOPED_MAIN_THREAD_H_
#define SYNCER_CORE_BASE_TESTING_SCOPED_MAIN_THREAD_H_

#include <thread>

#include "syncer/core/base/main_thread.h"

namespace syncer::testing {

class ScopedMainThread {
 public:
  ScopedMainThread() : previous_(MainThreadIdForTesting()) {
    RegisterMainThread();
  }
  ~ScopedMainThread() { SetMainThreadIdForTesting(previous_); }

  ScopedMainThread(const ScopedMainThread&) = delete;
  ScopedMainThread& operator=(const ScopedMainThread&) = delete;

 private:
  const std::thread::id previous_;
};

}  // namespace syncer::testing

#endif  // SYNCER_CORE_BASE_TESTING_SCOPED_MAIN_THREAD_H_

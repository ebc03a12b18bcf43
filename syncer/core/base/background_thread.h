// Starts detached POSIX threads for the loops and the worker requests.
//
// Nobody joins these threads: their owners learn of the end through their own
// flags, under their own locks. A thread that fails to start is a broken
// invariant (fatal CHECK), never an error to handle.
//
// Thread contract: Start may be called from any thread; one BackgroundThread
// object is not meant to be started from two threads at once.

#ifndef SYNCER_CORE_BASE_BACKGROUND_THREAD_H_
#define SYNCER_CORE_BASE_BACKGROUND_THREAD_H_

#include <pthread.h>

#include <string>

namespace syncer {

class BackgroundThread {
 public:
  BackgroundThread() = default;
  BackgroundThread(const BackgroundThread&) = delete;
  BackgroundThread& operator=(const BackgroundThread&) = delete;

  // Runs `start_routine(arg)` on a new detached thread.
  void Start(void* (*start_routine)(void*), void* arg);

  // Names the calling thread. Linux keeps at most 15 characters; the name is
  // cut there, so logs must carry the full name themselves.
  static void SetCurrentThreadName(const std::string& name);

 private:
  pthread_t thread_id_{};
};

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_BACKGROUND_THREAD_H_

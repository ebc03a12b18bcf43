// Which thread is the program's main (user-interface) thread.
//
// The server API blocks its caller for up to minutes, so it refuses to run on
// the main thread. The shell registers its main thread at start-up; until a
// thread is registered, no thread counts as the main thread.
//
// Thread contract: RegisterMainThread is called once, before other threads
// ask; IsMainThread may be called from any thread.

#ifndef SYNCER_CORE_BASE_MAIN_THREAD_H_
#define SYNCER_CORE_BASE_MAIN_THREAD_H_

#include <thread>

namespace syncer {

// Makes the calling thread the main thread.
void RegisterMainThread();

bool IsMainThread();

// For tests that play the main thread and then put back what was registered
// before them (testing::ScopedMainThread): the registered thread, a default
// id when there is none, and registering one.
std::thread::id MainThreadIdForTesting();
void SetMainThreadIdForTesting(std::thread::id id);

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_MAIN_THREAD_H_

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

namespace syncer {

// Makes the calling thread the main thread.
void RegisterMainThread();

bool IsMainThread();

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_MAIN_THREAD_H_

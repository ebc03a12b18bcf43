/*
 * Creates detached threads through an explicit attribute object and names the calling thread,
 * cutting the name to the length limit first.
 */
#include "syncer/core/base/background_thread.h"

#include "syncer/core/base/log.h"

namespace syncer {

namespace {
// pthread_setname_np refuses names of 16 bytes or more (with the terminator).
constexpr size_t kMaxThreadNameLength = 15;
}  // namespace

void BackgroundThread::Start(void* (*start_routine)(void*), void* arg) {
  pthread_attr_t attr;
  CHECK(!pthread_attr_init(&attr));
  // Set before creation, so the thread releases its own resources on exit without a join.
  CHECK(!pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED));
  CHECK(!pthread_create(&thread_id_, &attr, start_routine, arg));
  pthread_attr_destroy(&attr);
}

void BackgroundThread::SetCurrentThreadName(const std::string& name) {
  pthread_setname_np(pthread_self(),
                     name.substr(0, kMaxThreadNameLength).c_str());
}

}  // namespace syncer

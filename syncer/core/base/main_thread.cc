/*
 * Keeps the registered thread's id in one process-wide atomic, so a caller on any thread can
 * compare its own id with it without a lock.
 */
#include "syncer/core/base/main_thread.h"

#include <atomic>
#include <thread>

namespace syncer {
namespace {

std::atomic<std::thread::id>& MainThreadId() {
  // Built on first use, so it is ready even for callers running during static initialisation.
  static std::atomic<std::thread::id> id{};
  return id;
}

}  // namespace

void RegisterMainThread() { MainThreadId().store(std::this_thread::get_id()); }

bool IsMainThread() {
  const std::thread::id id = MainThreadId().load();
  return id != std::thread::id() && id == std::this_thread::get_id();
}

std::thread::id MainThreadIdForTesting() { return MainThreadId().load(); }

void SetMainThreadIdForTesting(std::thread::id id) { MainThreadId().store(id); }

}  // namespace syncer

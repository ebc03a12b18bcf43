/*
 * Holds the process-wide pointer to the installed platform and a counter raised by each install,
 * both atomic so that threads can read them without a lock.
 */
#include "platform/platform.h"

#include <atomic>

#include "syncer/core/base/log.h"

namespace platform {
namespace {

std::atomic<Platform*> g_current{nullptr};
std::atomic<uint64_t> g_generation{0};

}  // namespace

Platform* Platform::Current() {
  Platform* current = g_current.load();
  CHECK(current != nullptr);
  return current;
}

Platform* Platform::Install(Platform* platform) {
  ++g_generation;
  return g_current.exchange(platform);
}

uint64_t Platform::Generation() { return g_generation.load(); }

}  // namespace platform

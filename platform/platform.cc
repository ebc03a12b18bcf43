#include "platform/platform.h"

#include <atomic>

#include "syncer/core/base/log.h"

namespace platform {
namespace {

std::atomic<Platform*> g_current{nullptr};

}  // namespace

Platform* Platform::Current() {
  Platform* current = g_current.load();
  CHECK(current != nullptr);
  return current;
}

Platform* Platform::Install(Platform* platform) {
  return g_current.exchange(platform);
}

}  // namespace platform

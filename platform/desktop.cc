/*
 * Holds one process-wide desktop pointer in an atomic, swapped by Install and read by Current, and
 * turns the platform's monotonic clock into seconds.
 */
#include "platform/desktop.h"

#include <atomic>

#include "platform/platform.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"

namespace platform {
namespace {

std::atomic<Desktop*> g_current{nullptr};

}  // namespace

Desktop* Desktop::Current() {
  Desktop* current = g_current.load();
  CHECK(current != nullptr);
  return current;
}

Desktop* Desktop::Install(Desktop* desktop) { return g_current.exchange(desktop); }

double Desktop::SystemUptime() {
  // 1,500,000 microseconds give 1.5.
  return static_cast<double>(Platform::Current()->monotonic_clock()->NowMicros()) / 1e6;
}

}  // namespace platform

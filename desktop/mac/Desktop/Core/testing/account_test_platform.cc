/*
 * Gives tests a main loop they turn by hand while queue blocks run on real threads. Waiting rests
 * on RunUntil, whose turns run the fake loop, then GLib, and only then ask the condition; Settle
 * and the destructor build on it.
 */
#include "desktop/mac/Desktop/Core/testing/account_test_platform.h"

#include <chrono>
#include <thread>

#include "cocoa/Core/http_session.h"
#include "platform/linux/soup_web_socket.h"
#include "platform/linux/testing/web_socket_test_server.h"
#include "platform/linux/thread_operation_queue.h"
#include "syncer/core/base/clock.h"

namespace account_testing {

AccountTestPlatform::AccountTestPlatform()
    : global_queue_(std::make_unique<platform::ThreadOperationQueue>(
          "global", platform::QueueKind::kConcurrent)) {}

AccountTestPlatform::~AccountTestPlatform() { Settle(); }

std::unique_ptr<platform::OperationQueue> AccountTestPlatform::NewOperationQueue(
    std::string name, platform::QueueKind kind) {
  // Recorded before the name is moved into the queue. A second queue of the same name replaces the
  // entry.
  queue_kinds_[name] = kind;
  return std::make_unique<platform::ThreadOperationQueue>(std::move(name), kind);
}

std::unique_ptr<platform::WebSocket> AccountTestPlatform::NewWebSocket(
    platform::WebSocketRequest request) {
  if (!soup_) return FakePlatform::NewWebSocket(std::move(request));
  return std::make_unique<platform::SoupWebSocket>(
      std::move(request), platform::SoupWebSocket::Options{authority_pem_});
}

std::optional<platform::QueueKind> AccountTestPlatform::QueueKindOf(
    const std::string& name) const {
  const auto it = queue_kinds_.find(name);
  if (it == queue_kinds_.end()) return std::nullopt;
  return it->second;
}

void AccountTestPlatform::UseSoupWebSockets(std::string authority_pem) {
  soup_ = true;
  authority_pem_ = std::move(authority_pem);
}

bool AccountTestPlatform::RunUntil(const std::function<bool()>& done,
                                   double timeout_seconds) {
  const syncer::Clock* clock = syncer::Clock::Monotonic();
  // Real time, not the fake clock: 0.2 seconds become 200000 microseconds.
  const int64_t deadline =
      clock->NowMicros() + static_cast<int64_t>(timeout_seconds * 1e6);
  for (;;) {
    RunUntilIdle();
    platform::testing::TurnDefaultGlibContext();
    // Asked before the deadline, so even a timeout of zero gets one full turn.
    if (done()) return true;
    if (clock->NowMicros() >= deadline) return false;
    // Leaves the queue threads time to work instead of spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Gives up after kTimeoutSeconds and returns either way, so returning does not prove that
// everything is idle.
void AccountTestPlatform::Settle() {
  RunUntil([this] {
    // The shell's HTTP transfers post to this loop until they end.
    if (HTTPSession::Shared()->WaitUntilIdle(0)) return false;
    if (global_queue_->OperationCount() != 0) return false;
    // What the last global block posted runs now; settled when that was
    // all.
    return RunUntilIdle() == 0 && global_queue_->OperationCount() == 0;
  });
}

}  // namespace account_testing

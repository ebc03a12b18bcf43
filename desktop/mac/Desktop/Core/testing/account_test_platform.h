// The platform of the accounts' tests: the fake main loop, clock, defaults,
// secrets and folders, but queues on real threads, since engine calls block
// and must not run on the main thread. Web sockets are fakes the test plays
// the server of, or, once UseSoupWebSockets is called, libsoup sockets that
// trust a test authority.
//
// RunUntil turns the fake main loop (and the thread's GLib context, for
// libsoup) until a condition holds; Settle until the queues are idle and
// nothing more is posted. Destroying the platform settles it first.
//
// Thread contract: made, turned and destroyed on the test's thread, where
// the queues are made too (their kinds are recorded there); the queues run
// their blocks on their own threads.

#ifndef DESKTOP_MAC_DESKTOP_CORE_TESTING_ACCOUNT_TEST_PLATFORM_H_
#define DESKTOP_MAC_DESKTOP_CORE_TESTING_ACCOUNT_TEST_PLATFORM_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/fake/fake_platform.h"
#include "platform/operation_queue.h"

namespace account_testing {

class AccountTestPlatform : public platform::FakePlatform {
 public:
  static constexpr double kTimeoutSeconds = 20;

  AccountTestPlatform();
  ~AccountTestPlatform() override;

  std::unique_ptr<platform::OperationQueue> NewOperationQueue(
      std::string name, platform::QueueKind kind) override;
  platform::OperationQueue* global_queue() override {
    return global_queue_.get();
  }
  std::unique_ptr<platform::WebSocket> NewWebSocket(
      platform::WebSocketRequest request) override;

  // The kind of the last queue made under `name`; none when no such queue
  // was made.
  std::optional<platform::QueueKind> QueueKindOf(const std::string& name) const;

  // Later sockets are libsoup's, trusting `authority_pem` (with host-name
  // checks).
  void UseSoupWebSockets(std::string authority_pem);

  // False when `timeout_seconds` of real time passed first.
  bool RunUntil(const std::function<bool()>& done,
                double timeout_seconds = kTimeoutSeconds);
  // Until the shell's HTTP transfers and the global queue are idle and the
  // main loop has nothing due.
  void Settle();

 private:
  std::unique_ptr<platform::OperationQueue> global_queue_;
  std::map<std::string, platform::QueueKind> queue_kinds_;
  bool soup_ = false;
  std::string authority_pem_;
};

}  // namespace account_testing

#endif  // DESKTOP_MAC_DESKTOP_CORE_TESTING_ACCOUNT_TEST_PLATFORM_H_

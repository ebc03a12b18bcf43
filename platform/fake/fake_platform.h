// The platform for unit tests: fake time, a main loop and queues that run
// when the test says, user defaults and secrets in memory with failure
// switches, web sockets whose server the test plays, and the program's folders and bundle resources in a fresh
// temporary folder tree that goes away with the object.
//
// Making one installs it as Platform::Current(); destroying it puts back
// whatever was installed before. Queues and web sockets made by it must go
// first.
//
// Thread contract: single-threaded; everything runs on the test's thread.

#ifndef PLATFORM_FAKE_FAKE_PLATFORM_H_
#define PLATFORM_FAKE_FAKE_PLATFORM_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/fake/fake_defaults_storage.h"
#include "platform/fake/fake_main_loop.h"
#include "platform/fake/fake_operation_queue.h"
#include "platform/fake/fake_secret_store.h"
#include "platform/fake/fake_web_socket.h"
#include "platform/folders.h"
#include "platform/platform.h"
#include "syncer/core/base/testing/fake_clock.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"

namespace platform {

class FakePlatform : public Platform {
 public:
  // `preferred_locales` decide which language folders the bundle searches.
  explicit FakePlatform(std::vector<std::string> preferred_locales = {"en_US"});
  ~FakePlatform() override;

  MainLoop* main_loop() override { return &main_loop_; }
  std::unique_ptr<OperationQueue> NewOperationQueue(std::string name,
                                                    QueueKind kind) override;
  OperationQueue* global_queue() override { return global_queue_.get(); }
  Defaults* defaults() override { return defaults_.get(); }
  const Bundle& bundle() override { return bundle_; }
  const Folders& folders() override { return folders_; }
  SecretStore* secret_store() override { return &secret_store_; }
  std::unique_ptr<WebSocket> NewWebSocket(WebSocketRequest request) override;
  const syncer::Clock* wall_clock() override { return &clock_; }
  const syncer::Clock* monotonic_clock() override { return &clock_; }

  syncer::testing::FakeClock* clock() { return &clock_; }
  FakeMainLoop* fake_main_loop() { return &main_loop_; }
  FakeOperationQueue* fake_global_queue() { return global_queue_.get(); }
  FakeSecretStore* fake_secret_store() { return &secret_store_; }
  FakeDefaultsStorage* defaults_storage() { return &defaults_storage_; }
  FakeWebSocketSet* web_sockets() { return &web_sockets_; }

  // The main loop's and every on-demand queue's work, until none is left.
  int RunUntilIdle() { return main_loop_.RunUntilIdle(); }
  void AdvanceBy(double seconds) { main_loop_.AdvanceBy(seconds); }

  // Queues made from now on (not the global one) start in `mode`.
  void set_queue_mode(FakeOperationQueue::Mode mode) { queue_mode_ = mode; }

  // Makes the defaults anew from what is stored, as the next start would.
  void ReloadDefaults();

  // Writes a file at `relative_path` under the bundle's resource folder.
  void AddResource(std::string_view relative_path, std::string_view contents);

  // The temporary folder that holds everything.
  const std::string& root() const { return temp_.path(); }

 private:
  syncer::testing::ScopedTempDir temp_;
  syncer::testing::FakeClock clock_;
  FakeMainLoop main_loop_;
  FakeQueueSet queues_;
  std::unique_ptr<FakeOperationQueue> global_queue_;
  FakeOperationQueue::Mode queue_mode_ = FakeOperationQueue::Mode::kOnDemand;
  FakeDefaultsStorage defaults_storage_;
  std::unique_ptr<Defaults> defaults_;
  const Bundle bundle_;
  Folders folders_;
  FakeSecretStore secret_store_;
  FakeWebSocketSet web_sockets_;
  Platform* const previous_;
};

}  // namespace platform

#endif  // PLATFORM_FAKE_FAKE_PLATFORM_H_

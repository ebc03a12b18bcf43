// The ground the shell runs on, reached through one object: the main loop,
// operation queues, user defaults, the bundle, the program's folders, the
// secret store, web sockets and the clocks. The program's entry makes the real one and
// installs it; each test makes a fake (platform/fake/).
//
// Thread contract: Current() may be read from any thread once installed; the
// installing code makes sure nothing reads it while it changes. Each service
// states its own contract.

#ifndef PLATFORM_PLATFORM_H_
#define PLATFORM_PLATFORM_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/operation_queue.h"

namespace syncer {
class Clock;
}  // namespace syncer

namespace platform {

class Bundle;
class Defaults;
class MainLoop;
class SecretStore;
class WebSocket;
struct Folders;
struct WebSocketRequest;

class Platform {
 public:
  virtual ~Platform() = default;

  // The installed platform; a fatal check when there is none.
  static Platform* Current();
  // Installs `platform` (not owned; null uninstalls) and returns the one it
  // replaces.
  static Platform* Install(Platform* platform);
  // Changes with every Install: state kept for the installed platform (such
  // as what a service failed to read) compares it to tell that the platform
  // it was kept for is still the one installed.
  static uint64_t Generation();

  virtual MainLoop* main_loop() = 0;
  virtual std::unique_ptr<OperationQueue> NewOperationQueue(std::string name,
                                                            QueueKind kind) = 0;
  // The process-wide concurrent queue for short background work.
  virtual OperationQueue* global_queue() = 0;
  virtual Defaults* defaults() = 0;
  virtual const Bundle& bundle() = 0;
  virtual const Folders& folders() = 0;
  virtual SecretStore* secret_store() = 0;
  // A socket for `request`, not opened yet (platform/web_socket.h).
  virtual std::unique_ptr<WebSocket> NewWebSocket(WebSocketRequest request) = 0;
  // Microseconds since the Unix epoch, for dates.
  virtual const syncer::Clock* wall_clock() = 0;
  // Microseconds that only count up, for intervals and timers.
  virtual const syncer::Clock* monotonic_clock() = 0;
};

}  // namespace platform

#endif  // PLATFORM_PLATFORM_H_

// One running instance per user: the first start listens on a Unix socket
// in the user's runtime folder ($XDG_RUNTIME_DIR/<bundle id>/instance, the
// folder private to the user); a second start connects, hands over its
// command line as incoming messages (platform/incoming.h) and exits.
//
// The socket is outside input. A connection is served only when its peer
// runs as our user (SO_PEERCRED); each message must keep the size limit and
// decode strictly; anything else is dropped with an ERROR line that gives
// sizes, never contents. A client that stalls is cut off after a time-out.
//
// Thread contract: Listen and the destructor on the main thread. Connections
// are served on the socket's own thread; messages reach the receiver as
// blocks on the main loop.

#ifndef PLATFORM_LINUX_INSTANCE_SOCKET_H_
#define PLATFORM_LINUX_INSTANCE_SOCKET_H_

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/incoming.h"

namespace platform {

class MainLoop;

class InstanceSocket {
 public:
  using Receiver = std::function<void(IncomingMessage message)>;
  // Tells the uid of the peer on `fd`; false when it cannot be told.
  using PeerUidHook = std::function<bool(int fd, uid_t* uid)>;

  // `runtime_folder` is the program's own runtime folder.
  static std::string SocketPath(const std::string& runtime_folder);

  enum class HandOver { kDelivered, kNoInstance, kFailed };
  // Sends framed messages (EncodeIncomingMessage, concatenated) to the
  // running instance and waits until it has read them. Makes only system
  // calls, so a forked child may call it.
  static HandOver SendToRunningInstance(const char* socket_path,
                                        const char* framed, size_t size);

  // Listens; null (logged) when the folder or the socket cannot be made, or
  // another instance answers on it already.
  static std::unique_ptr<InstanceSocket> Listen(const std::string& runtime_folder,
                                                MainLoop* loop, Receiver receiver,
                                                PeerUidHook peer_uid = {});
  ~InstanceSocket();

  InstanceSocket(const InstanceSocket&) = delete;
  InstanceSocket& operator=(const InstanceSocket&) = delete;

  const std::string& path() const { return path_; }

 private:
  InstanceSocket(std::string path, int listen_fd, int wake_fd, MainLoop* loop,
                 Receiver receiver, PeerUidHook peer_uid);

  void Serve();
  void ServeConnection(int fd);

  const std::string path_;
  const int listen_fd_;
  const int wake_fd_;
  MainLoop* const loop_;
  const std::shared_ptr<Receiver> receiver_;
  const PeerUidHook peer_uid_;
  std::thread thread_;
};

}  // namespace platform

#endif  // PLATFORM_LINUX_INSTANCE_SOCKET_H_

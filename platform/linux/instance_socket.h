// One running instance per user. The proof of a running instance is a lock:
// an exclusive flock on "instance.lock" in the user's runtime folder
// ($XDG_RUNTIME_DIR/<bundle id>, private to the user), held for the life of
// the instance. The instance listens on a Unix socket beside it ("instance");
// a later start connects, hands over its command line as incoming messages
// (platform/incoming.h) and exits. A start that finds the lock held never
// runs as a second full instance: it hands over, waiting a while for the
// holder to listen, or gives up with an error. A connect that is refused
// proves nothing (the holder may be between bind and listen), so a live
// socket is never unlinked: only the lock's holder replaces a socket file,
// and only one that nobody answers on.
//
// The socket is outside input. A connection is served only when its peer
// runs as our user (SO_PEERCRED); each message must keep the size limit and
// decode strictly; anything else is dropped with an ERROR line that gives
// sizes, never contents. Connections are served side by side, each with its
// own deadline (kConnectionDeadlineSeconds from its accept), so one that
// stalls or trickles cannot hold up the others.
//
// Thread contract: Listen and the destructor on the main thread; the other
// class operations on any thread.
// Connections are served on the socket's own thread; messages reach the
// receiver as blocks on the main loop.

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

  // A connection that has not finished (the peer shut its end after whole
  // messages) this long after its accept is cut off.
  static constexpr double kConnectionDeadlineSeconds = 5;
  // Connections served at once; more wait in the listen queue.
  static constexpr int kMaxConnections = 16;
  // How long accepting rests after the process ran out of descriptors, so
  // that the pending connection does not wake the loop again at once.
  static constexpr int kAcceptPauseMs = 200;

  // `runtime_folder` is the program's own runtime folder.
  static std::string SocketPath(const std::string& runtime_folder);
  static std::string LockPath(const std::string& runtime_folder);

  // The held lock of the running instance; released when destroyed.
  class Lock {
   public:
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    const std::string& runtime_folder() const { return runtime_folder_; }

   private:
    friend class InstanceSocket;
    Lock(std::string runtime_folder, int fd);
    const std::string runtime_folder_;
    const int fd_;
  };

  enum class Claim { kClaimed, kRunningElsewhere, kFailed };
  // Takes the lock without waiting: kClaimed fills `lock`; kRunningElsewhere
  // when another process holds it; kFailed (logged) when the folder or the
  // lock file cannot be made or locked.
  static Claim ClaimInstance(const std::string& runtime_folder,
                             std::unique_ptr<Lock>* lock);

  enum class HandOver { kDelivered, kNoInstance, kFailed };
  // Sends framed messages (EncodeIncomingMessage, concatenated) to the
  // running instance and waits until it has read them. kNoInstance when
  // nothing listens (no socket, or the connect is refused). Makes only
  // system calls, so a forked child may call it.
  static HandOver SendToRunningInstance(const char* socket_path,
                                        const char* framed, size_t size);

  enum class Start { kHandedOver, kClaimed, kFailed };
  // What a start does: hands `framed` over to the running instance, or,
  // when nothing listens and nobody holds the lock, claims it (kClaimed
  // fills `lock`). While another process holds the lock without listening
  // yet, it tries again every 100 ms for at most `timeout_seconds`, then
  // gives up: kFailed (logged), as when a listener did not take the
  // messages or the lock cannot be made.
  static Start HandOverOrClaim(const std::string& runtime_folder,
                               const std::string& framed,
                               double timeout_seconds,
                               std::unique_ptr<Lock>* lock);

  // Listens under `lock`; null (logged) when the socket cannot be made, or
  // a process that does not hold the lock (an older build) answers on it.
  static std::unique_ptr<InstanceSocket> Listen(std::unique_ptr<Lock> lock,
                                                MainLoop* loop, Receiver receiver,
                                                PeerUidHook peer_uid = {});
  // Claims the lock, then listens; null (logged) when the lock is held
  // elsewhere or either step fails.
  static std::unique_ptr<InstanceSocket> Listen(const std::string& runtime_folder,
                                                MainLoop* loop, Receiver receiver,
                                                PeerUidHook peer_uid = {});
  // Stops serving, removes the socket, then lets the lock go.
  ~InstanceSocket();

  InstanceSocket(const InstanceSocket&) = delete;
  InstanceSocket& operator=(const InstanceSocket&) = delete;

  const std::string& path() const { return path_; }

 private:
  struct Connection;

  InstanceSocket(std::unique_ptr<Lock> lock, std::string path, int listen_fd,
                 int wake_fd, MainLoop* loop, Receiver receiver,
                 PeerUidHook peer_uid);

  void Serve();
  // Admits a new connection; null when its peer is refused (logged).
  std::unique_ptr<Connection> Accept(int fd, int64_t now_ms);
  // Reads what `connection` has; false when it is done (closed, refused or
  // finished), logged when it ended badly.
  bool ReadFrom(Connection* connection);
  // Logs why a connection that is cut off at its deadline ended.
  static void LogDeadline(const Connection& connection);

  const std::unique_ptr<Lock> lock_;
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

/*
 * Keeps one running instance per runtime folder by means of a file lock, and passes a later
 * start's messages to it over a Unix stream socket. A start first tries to deliver its bytes and
 * claims the lock only when nobody answers; the claimed lock then goes into Listen, which binds
 * the socket and starts a serving thread. That thread polls the listener and its connections, cuts
 * the byte stream into length-prefixed messages and posts each decoded one to the main loop. The
 * destructor wakes and joins the thread before it takes down what the thread uses.
 */
#include "platform/linux/instance_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/linux/private_file.h"
#include "platform/main_loop.h"
#include "syncer/core/base/log.h"

namespace platform {
namespace {

// Applies to each single wait on the sending side, not to a whole hand-over. The serving thread
// uses connection deadlines instead.
constexpr int kIoTimeoutMs = 2000;
// Bounds how many blocks a single connection can post to the main loop.
constexpr int kMaxMessagesPerConnection = 64;
constexpr int kRetryMs = 100;
constexpr size_t kReadChunk = 16384;

bool FillAddress(const char* path, sockaddr_un* address) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  const size_t length = std::strlen(path);
  // The terminating zero must fit too: with the 108 bytes that Linux gives sun_path, a path of 107
  // characters passes and one of 108 is refused rather than cut short.
  if (length >= sizeof(address->sun_path)) return false;
  std::memcpy(address->sun_path, path, length + 1);
  return true;
}

bool PeerUidFromCredentials(int fd, uid_t* uid) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  // The kernel supplies these credentials, so the peer cannot choose them through the bytes it
  // sends.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  *uid = credentials.uid;
  return true;
}

int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The monotonic clock keeps deadlines right when the wall clock is set; the values only make
  // sense compared with each other.
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

void SleepMs(int ms) {
  timespec left{ms / 1000, (ms % 1000) * 1000000L};
  // When a signal interrupts the sleep, nanosleep stores the rest in `left`, so the next round
  // sleeps only what remains.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Waits for `fd` to be readable (or writable) for up to the I/O time-out.
bool WaitFor(int fd, short events) {
  pollfd entry{fd, events, 0};
  int result;
  do {
    // An interrupted poll starts again with the full time-out, so signals can stretch the wait.
    result = poll(&entry, 1, kIoTimeoutMs);
  } while (result < 0 && errno == EINTR);
  // A hang-up or error also counts as ready; the send or read that follows then reports it. A
  // time-out gives 0 and so false.
  return result == 1;
}

// A send may take only part of the data, so the loop moves on by what was accepted. With size 0 it
// succeeds without touching the socket.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    if (!WaitFor(fd, POLLOUT)) return false;
    // A peer that hung up must not end the process with SIGPIPE.
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Needs at least 4 bytes; callers check that first. The bytes 00 00 01 00 give 256. Reading them
// as unsigned char keeps values from 0x80 up from being sign-extended.
uint32_t Be32(const std::string& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) |
         uint32_t{p[3]};
}

// Why a connection ended with part of a message read.
void LogTruncated(const std::string& buffer) {
  if (buffer.size() < 4) {
    LOG(ERROR) << "Incoming message refused: truncated length";
  } else {
    LOG(ERROR) << "Incoming message refused: truncated (" << Be32(buffer)
               << " bytes announced)";
  }
}

}  // namespace

// State of one accepted peer. Serve holds each one by unique_ptr, so dropping it from the list is
// what hangs up on the peer.
struct InstanceSocket::Connection {
  int fd = -1;
  // On the NowMs clock, fixed at accept and not extended by arriving data.
  int64_t deadline_ms = 0;
  std::string buffer;  // what arrived of the next message
  int messages = 0;

  ~Connection() {
    if (fd >= 0) close(fd);
  }
};

std::string InstanceSocket::SocketPath(const std::string& runtime_folder) {
  return runtime_folder + "/instance";
}

std::string InstanceSocket::LockPath(const std::string& runtime_folder) {
  return runtime_folder + "/instance.lock";
}

InstanceSocket::Lock::Lock(std::string runtime_folder, int fd)
    : runtime_folder_(std::move(runtime_folder)), fd_(fd) {}

// The file stays: unlinking a lock file lets a waiter lock a file that is
// no longer the one others open.
InstanceSocket::Lock::~Lock() { close(fd_); }

InstanceSocket::Claim InstanceSocket::ClaimInstance(const std::string& runtime_folder,
                                                    std::unique_ptr<Lock>* lock) {
  if (!MakePrivateFolder(runtime_folder)) return Claim::kFailed;
  const std::string path = LockPath(runtime_folder);
  // O_CLOEXEC matters because a flock belongs to the open file: a program started from here that
  // inherited the descriptor would keep the lock held after this process let it go. O_NOFOLLOW
  // makes the open fail if the last path part is a symbolic link.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    LOG(ERROR) << "Instance lock " << path << ": " << std::strerror(errno);
    return Claim::kFailed;
  }
  int result;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    lock->reset(new Lock(runtime_folder, fd));
    return Claim::kClaimed;
  }
  // Saved before close, which may overwrite errno.
  const int error = errno;
  close(fd);
  if (error == EWOULDBLOCK) return Claim::kRunningElsewhere;
  LOG(ERROR) << "Instance lock " << path << ": " << std::strerror(error);
  return Claim::kFailed;
}

InstanceSocket::HandOver InstanceSocket::SendToRunningInstance(
    const char* socket_path, const char* framed, size_t size) {
  sockaddr_un address;
  if (!FillAddress(socket_path, &address)) return HandOver::kFailed;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return HandOver::kFailed;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    const int error = errno;
    close(fd);
    // ENOENT means there is no socket file, ECONNREFUSED that the file exists but nobody listens
    // on it. Callers go on to claim or replace only on these two; other errors leave the state
    // unknown.
    return error == ENOENT || error == ECONNREFUSED ? HandOver::kNoInstance
                                                     : HandOver::kFailed;
  }
  // The listener must be our own user too.
  uid_t peer;
  // Checked before the first byte goes out, so the command line does not reach another user's
  // process.
  if (!PeerUidFromCredentials(fd, &peer) || peer != getuid()) {
    close(fd);
    return HandOver::kFailed;
  }
  // Shutting down the write side gives the instance its end of stream, while the read side stays
  // open to see it close. With size 0 nothing is sent, which makes the call a plain probe for a
  // listener.
  bool ok = WriteAll(fd, framed, size) && shutdown(fd, SHUT_WR) == 0;
  // The instance closes its end once it has read everything.
  char byte;
  while (ok) {
    if (!WaitFor(fd, POLLIN)) {
      ok = false;
      break;
    }
    const ssize_t n = read(fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  close(fd);
  return ok ? HandOver::kDelivered : HandOver::kFailed;
}

// Each round tries to connect before it tries the lock, so a listener that holds no lock is still
// found. When the lock is held but nobody listens, the round is repeated, since the holder may
// start listening or end meanwhile.
InstanceSocket::Start InstanceSocket::HandOverOrClaim(const std::string& runtime_folder,
                                                      const std::string& framed,
                                                      double timeout_seconds,
                                                      std::unique_ptr<Lock>* lock) {
  const std::string path = SocketPath(runtime_folder);
  // A time-out of 0.3 s becomes 300 ms from now.
  const int64_t deadline = NowMs() + static_cast<int64_t>(timeout_seconds * 1000);
  while (true) {
    switch (SendToRunningInstance(path.c_str(), framed.data(), framed.size())) {
      case HandOver::kDelivered:
        return Start::kHandedOver;
      case HandOver::kFailed:
        LOG(ERROR) << "The running instance did not take the command line (" << path << ")";
        return Start::kFailed;
      case HandOver::kNoInstance:
        break;
    }
    switch (ClaimInstance(runtime_folder, lock)) {
      case Claim::kClaimed:
        return Start::kClaimed;
      case Claim::kFailed:
        return Start::kFailed;
      case Claim::kRunningElsewhere:
        break;  // an instance that does not listen yet
    }
    // Tested after both attempts, so even a time-out of 0 gets one full round.
    if (NowMs() >= deadline) {
      LOG(ERROR) << "An instance holds " << LockPath(runtime_folder)
                 << " but does not listen on " << path;
      return Start::kFailed;
    }
    SleepMs(kRetryMs);
  }
}

std::unique_ptr<InstanceSocket> InstanceSocket::Listen(const std::string& runtime_folder,
                                                       MainLoop* loop, Receiver receiver,
                                                       PeerUidHook peer_uid) {
  std::unique_ptr<Lock> lock;
  switch (ClaimInstance(runtime_folder, &lock)) {
    case Claim::kClaimed:
      // The lock moves into the new socket object; if listening fails, it is released as the other
      // overload returns null.
      return Listen(std::move(lock), loop, std::move(receiver), std::move(peer_uid));
    case Claim::kRunningElsewhere:
      LOG(ERROR) << "Instance socket is in use by a running instance: "
                 << SocketPath(runtime_folder);
      return nullptr;
    case Claim::kFailed:
      return nullptr;
  }
  return nullptr;
}

std::unique_ptr<InstanceSocket> InstanceSocket::Listen(std::unique_ptr<Lock> lock,
                                                       MainLoop* loop, Receiver receiver,
                                                       PeerUidHook peer_uid) {
  CHECK(lock != nullptr);
  const std::string path = SocketPath(lock->runtime_folder());
  sockaddr_un address;
  if (!FillAddress(path.c_str(), &address)) {
    LOG(ERROR) << "Instance socket path too long: " << path;
    return nullptr;
  }
  // Non-blocking, because Serve accepts in a loop until EAGAIN; a blocking accept there would
  // stall the other connections.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    LOG(ERROR) << "Instance socket: " << std::strerror(errno);
    return nullptr;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    if (errno != EADDRINUSE) {
      LOG(ERROR) << "Instance socket " << path << ": " << std::strerror(errno);
      close(fd);
      return nullptr;
    }
    // No instance of this build runs (the lock says so): a socket left by a
    // run that ended without cleaning up, unless a process that takes no
    // lock (an older build) answers on it.
    if (SendToRunningInstance(path.c_str(), "", 0) != HandOver::kNoInstance) {
      LOG(ERROR) << "Instance socket is in use by a running instance: " << path;
      close(fd);
      return nullptr;
    }
    struct stat info;
    // lstat looks at the path itself, so a symbolic link counts as something else even if it leads
    // to a socket. Only a real socket file is removed below.
    if (lstat(path.c_str(), &info) == 0 && !S_ISSOCK(info.st_mode)) {
      LOG(ERROR) << "Instance socket path holds something else: " << path;
      close(fd);
      return nullptr;
    }
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      LOG(ERROR) << "Instance socket " << path << ": " << std::strerror(errno);
      close(fd);
      return nullptr;
    }
  }
  // The mode is set before listen: until then a connect is refused, so nobody gets in under the
  // mode that bind gave the file.
  if (chmod(path.c_str(), 0600) != 0 || listen(fd, 8) != 0) {
    LOG(ERROR) << "Instance socket " << path << ": " << std::strerror(errno);
    close(fd);
    unlink(path.c_str());
    return nullptr;
  }
  // Becomes readable once the destructor writes to it, which ends a poll that may have no
  // time-out.
  const int wake = eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    LOG(ERROR) << "Instance socket: " << std::strerror(errno);
    close(fd);
    unlink(path.c_str());
    return nullptr;
  }
  // From here the object owns both descriptors and the socket file; the failure paths above had to
  // release them by hand. An empty hook is replaced by the kernel's credential check.
  return std::unique_ptr<InstanceSocket>(
      new InstanceSocket(std::move(lock), path, fd, wake, loop, std::move(receiver),
                         peer_uid ? std::move(peer_uid) : PeerUidFromCredentials));
}

InstanceSocket::InstanceSocket(std::unique_ptr<Lock> lock, std::string path,
                               int listen_fd, int wake_fd, MainLoop* loop,
                               Receiver receiver, PeerUidHook peer_uid)
    : lock_(std::move(lock)),
      path_(std::move(path)),
      listen_fd_(listen_fd),
      wake_fd_(wake_fd),
      loop_(loop),
      receiver_(std::make_shared<Receiver>(std::move(receiver))),
      peer_uid_(std::move(peer_uid)) {
  // Started in the body, when all members are set, because Serve uses them at once from the other
  // thread.
  thread_ = std::thread([this] { Serve(); });
}

InstanceSocket::~InstanceSocket() {
  const uint64_t one = 1;
  while (write(wake_fd_, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
  // Joining first means that no further block is posted and that the thread no longer polls the
  // descriptors when they are closed.
  thread_.join();
  // Blocks already posted find no receiver.
  *receiver_ = nullptr;
  close(listen_fd_);
  close(wake_fd_);
  // The socket goes while the lock is still held; lock_ goes last.
  unlink(path_.c_str());
}

void InstanceSocket::Serve() {
  std::vector<std::unique_ptr<Connection>> connections;
  std::vector<pollfd> entries;
  int64_t accept_paused_until = 0;
  while (true) {
    // Connections past their deadline are cut off.
    const int64_t now = NowMs();
    // Erasing a connection destroys it and closes its descriptor. Those left all have time
    // remaining, so the time-outs computed below are positive.
    std::erase_if(connections, [now](const std::unique_ptr<Connection>& connection) {
      if (now < connection->deadline_ms) return false;
      LogDeadline(*connection);
      return true;
    });
    // -1 lets poll wait without limit when there is no connection and no pause. Otherwise the
    // nearest moment wins: with 4200 ms and 900 ms left, poll waits 900 ms.
    int timeout = -1;
    for (const auto& connection : connections) {
      const int64_t left = connection->deadline_ms - now;
      timeout = static_cast<int>(timeout < 0 ? left : std::min<int64_t>(timeout, left));
    }

    const bool paused = now < accept_paused_until;
    if (paused) {
      const int64_t left = accept_paused_until - now;
      timeout = static_cast<int>(timeout < 0 ? left : std::min<int64_t>(timeout, left));
    }

    entries.clear();
    // The order is fixed: the wake descriptor in slot 0, the listener in slot 1 and connection i
    // in slot i + 2.
    entries.push_back({wake_fd_, POLLIN, 0});
    const bool accepting =
        !paused && connections.size() < static_cast<size_t>(kMaxConnections);
    // poll ignores a negative descriptor and reports no events for it, so the slot stays in place
    // while accepting is paused or the table is full.
    entries.push_back({accepting ? listen_fd_ : -1, POLLIN, 0});
    for (const auto& connection : connections) {
      entries.push_back({connection->fd, POLLIN, 0});
    }
    if (poll(entries.data(), entries.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      LOG(ERROR) << "Instance socket stopped: " << std::strerror(errno);
      return;
    }
    if (entries[0].revents != 0) return;

    // Read first, then admit: entries and connections match up to here.
    std::vector<bool> done(connections.size(), false);
    for (size_t i = 0; i < connections.size(); ++i) {
      // Any event leads to a read, including a hang-up or error, which the read then turns into
      // the end of the connection.
      if (entries[i + 2].revents != 0) done[i] = !ReadFrom(connections[i].get());
    }
    // Counts along with the connections as they are visited. It is captured by reference so that
    // copies of the predicate share one count.
    size_t index = 0;
    std::erase_if(connections,
                  [&done, &index](const std::unique_ptr<Connection>&) { return done[index++]; });

    if (accepting && entries[1].revents != 0) {
      const int64_t accepted_at = NowMs();
      while (connections.size() < static_cast<size_t>(kMaxConnections)) {
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
          // Out of descriptors or memory: the connection stays queued and
          // the listening socket stays readable, so rest instead of spinning.
          if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            LOG(ERROR) << "Instance socket cannot accept for now: " << std::strerror(errno);
            accept_paused_until = NowMs() + kAcceptPauseMs;
          }
          break;  // otherwise none left (EAGAIN), or one that went away
        }
        // A refused peer gives null and is already closed, so it takes no place and the loop goes
        // on to the next one.
        if (std::unique_ptr<Connection> connection = Accept(fd, accepted_at)) {
          connections.push_back(std::move(connection));
        }
      }
    }
  }
}

std::unique_ptr<InstanceSocket::Connection> InstanceSocket::Accept(int fd, int64_t now_ms) {
  auto connection = std::make_unique<Connection>();
  // Ownership passes before the checks, so both refusals below close the descriptor by destroying
  // the connection.
  connection->fd = fd;
  connection->deadline_ms =
      now_ms + static_cast<int64_t>(kConnectionDeadlineSeconds * 1000);
  uid_t uid;
  if (!peer_uid_(fd, &uid)) {
    LOG(ERROR) << "Incoming connection refused: its peer's user is unknown";
    return nullptr;
  }
  if (uid != getuid()) {
    LOG(ERROR) << "Incoming connection refused: peer uid " << uid << " is not ours";
    return nullptr;
  }
  return connection;
}

// Reads until the socket is empty, as the descriptor is non-blocking. Chunks need not match
// messages: one may hold several, or only part of one, so bytes gather in the buffer and whole
// messages are cut from its front.
bool InstanceSocket::ReadFrom(Connection* connection) {
  char chunk[kReadChunk];
  while (true) {
    const ssize_t n = read(connection->fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) {
      // The peer is done (or gone): whole messages only.
      if (!connection->buffer.empty()) LogTruncated(connection->buffer);
      return false;
    }
    std::string& buffer = connection->buffer;
    buffer.append(chunk, static_cast<size_t>(n));
    while (buffer.size() >= 4) {
      const uint32_t size = Be32(buffer);
      // Checked as soon as the 4 length bytes are there, so an oversized message is refused
      // without gathering its body.
      if (size == 0 || size > kMaxIncomingMessageBytes) {
        LOG(ERROR) << "Incoming message refused: " << size << " bytes (limit "
                   << kMaxIncomingMessageBytes << ")";
        return false;
      }
      // The body is incomplete: with 256 announced, 260 bytes must be there in all. The bytes stay
      // in the buffer for the next read.
      if (buffer.size() - 4 < size) break;
      IncomingMessage message;
      if (!DecodeIncomingMessage(std::string_view(buffer).substr(4, size), &message)) {
        LOG(ERROR) << "Incoming message refused: malformed (" << size << " bytes)";
        return false;
      }
      buffer.erase(0, 4 + size);
      // The block shares the receiver and does not hold `this`, so it may still run after the
      // socket is destroyed; it then finds the receiver empty and drops the message.
      loop_->Post([receiver = receiver_, message = std::move(message)]() mutable {
        if (*receiver) (*receiver)(std::move(message));
      });
      // The 64th message is still posted before the connection ends; bytes after it are dropped.
      if (++connection->messages == kMaxMessagesPerConnection) {
        LOG(ERROR) << "Incoming connection cut off after " << kMaxMessagesPerConnection
                   << " messages";
        return false;
      }
    }
  }
}

void InstanceSocket::LogDeadline(const Connection& connection) {
  // Leftover bytes mean the peer stopped inside a message. With an empty buffer it sent nothing,
  // or only whole messages, and did not close its end.
  if (!connection.buffer.empty()) {
    LogTruncated(connection.buffer);
  } else {
    LOG(ERROR) << "Incoming connection cut off: not done within "
               << kConnectionDeadlineSeconds << " s";
  }
}

}  // namespace platform

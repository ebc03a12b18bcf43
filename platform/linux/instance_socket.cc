#include "platform/linux/instance_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "platform/linux/private_file.h"
#include "platform/main_loop.h"
#include "syncer/core/base/log.h"

namespace platform {
namespace {

constexpr int kIoTimeoutMs = 2000;
constexpr int kMaxMessagesPerConnection = 64;

bool FillAddress(const char* path, sockaddr_un* address) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  const size_t length = std::strlen(path);
  if (length >= sizeof(address->sun_path)) return false;
  std::memcpy(address->sun_path, path, length + 1);
  return true;
}

bool PeerUidFromCredentials(int fd, uid_t* uid) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  *uid = credentials.uid;
  return true;
}

// Waits for `fd` to be readable (or writable) for up to the I/O time-out.
bool WaitFor(int fd, short events) {
  pollfd entry{fd, events, 0};
  int result;
  do {
    result = poll(&entry, 1, kIoTimeoutMs);
  } while (result < 0 && errno == EINTR);
  return result == 1;
}

enum class SocketRead { kOk, kClosed, kShort };

// Reads exactly `size` bytes; kClosed when the peer closed before the first.
SocketRead ReadExactly(int fd, char* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    if (!WaitFor(fd, POLLIN)) return SocketRead::kShort;
    const ssize_t n = read(fd, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done == 0 && n == 0 ? SocketRead::kClosed : SocketRead::kShort;
    done += static_cast<size_t>(n);
  }
  return SocketRead::kOk;
}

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

}  // namespace

std::string InstanceSocket::SocketPath(const std::string& runtime_folder) {
  return runtime_folder + "/instance";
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
    return error == ENOENT || error == ECONNREFUSED ? HandOver::kNoInstance
                                                     : HandOver::kFailed;
  }
  // The listener must be our own user too.
  uid_t peer;
  if (!PeerUidFromCredentials(fd, &peer) || peer != getuid()) {
    close(fd);
    return HandOver::kFailed;
  }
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

std::unique_ptr<InstanceSocket> InstanceSocket::Listen(const std::string& runtime_folder,
                                                       MainLoop* loop, Receiver receiver,
                                                       PeerUidHook peer_uid) {
  if (!MakePrivateFolder(runtime_folder)) return nullptr;
  const std::string path = SocketPath(runtime_folder);
  sockaddr_un address;
  if (!FillAddress(path.c_str(), &address)) {
    LOG(ERROR) << "Instance socket path too long: " << path;
    return nullptr;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    LOG(ERROR) << "Instance socket: " << std::strerror(errno);
    return nullptr;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 &&
      errno == EADDRINUSE) {
    // Left by a run that ended without cleaning up, unless someone answers.
    if (SendToRunningInstance(path.c_str(), "", 0) != HandOver::kNoInstance) {
      LOG(ERROR) << "Instance socket is in use by a running instance: " << path;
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
  if (chmod(path.c_str(), 0600) != 0 || listen(fd, 8) != 0) {
    LOG(ERROR) << "Instance socket " << path << ": " << std::strerror(errno);
    close(fd);
    unlink(path.c_str());
    return nullptr;
  }
  const int wake = eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    LOG(ERROR) << "Instance socket: " << std::strerror(errno);
    close(fd);
    unlink(path.c_str());
    return nullptr;
  }
  return std::unique_ptr<InstanceSocket>(
      new InstanceSocket(path, fd, wake, loop, std::move(receiver),
                         peer_uid ? std::move(peer_uid) : PeerUidFromCredentials));
}

InstanceSocket::InstanceSocket(std::string path, int listen_fd, int wake_fd,
                               MainLoop* loop, Receiver receiver, PeerUidHook peer_uid)
    : path_(std::move(path)),
      listen_fd_(listen_fd),
      wake_fd_(wake_fd),
      loop_(loop),
      receiver_(std::make_shared<Receiver>(std::move(receiver))),
      peer_uid_(std::move(peer_uid)) {
  thread_ = std::thread([this] { Serve(); });
}

InstanceSocket::~InstanceSocket() {
  const uint64_t one = 1;
  while (write(wake_fd_, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
  thread_.join();
  // Blocks already posted find no receiver.
  *receiver_ = nullptr;
  close(listen_fd_);
  close(wake_fd_);
  unlink(path_.c_str());
}

void InstanceSocket::Serve() {
  pollfd entries[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  while (true) {
    if (poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      LOG(ERROR) << "Instance socket stopped: " << std::strerror(errno);
      return;
    }
    if (entries[1].revents != 0) return;
    if (entries[0].revents == 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ServeConnection(fd);
    close(fd);
  }
}

void InstanceSocket::ServeConnection(int fd) {
  uid_t uid;
  if (!peer_uid_(fd, &uid)) {
    LOG(ERROR) << "Incoming connection refused: its peer's user is unknown";
    return;
  }
  if (uid != getuid()) {
    LOG(ERROR) << "Incoming connection refused: peer uid " << uid << " is not ours";
    return;
  }
  for (int count = 0; count < kMaxMessagesPerConnection; ++count) {
    unsigned char prefix[4];
    const SocketRead header = ReadExactly(fd, reinterpret_cast<char*>(prefix), 4);
    if (header == SocketRead::kClosed) return;
    if (header == SocketRead::kShort) {
      LOG(ERROR) << "Incoming message refused: truncated length";
      return;
    }
    const uint32_t size = (uint32_t{prefix[0]} << 24) | (uint32_t{prefix[1]} << 16) |
                          (uint32_t{prefix[2]} << 8) | uint32_t{prefix[3]};
    if (size == 0 || size > kMaxIncomingMessageBytes) {
      LOG(ERROR) << "Incoming message refused: " << size << " bytes (limit "
                 << kMaxIncomingMessageBytes << ")";
      return;
    }
    std::string body(size, '\0');
    if (ReadExactly(fd, body.data(), size) != SocketRead::kOk) {
      LOG(ERROR) << "Incoming message refused: truncated (" << size << " bytes announced)";
      return;
    }
    IncomingMessage message;
    if (!DecodeIncomingMessage(body, &message)) {
      LOG(ERROR) << "Incoming message refused: malformed (" << size << " bytes)";
      return;
    }
    loop_->Post([receiver = receiver_, message = std::move(message)]() mutable {
      if (*receiver) (*receiver)(std::move(message));
    });
  }
  LOG(ERROR) << "Incoming connection cut off after " << kMaxMessagesPerConnection
             << " messages";
}

}  // namespace platform

#include "platform/linux/instance_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/linux/glib_main_loop.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"

namespace platform {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string Be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
          static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string Framed(const IncomingMessage& message) {
  std::optional<std::string> framed = EncodeIncomingMessage(message);
  EXPECT_TRUE(framed);
  return framed.value_or("");
}

// Writes raw bytes to the socket and closes, as a misbehaving peer would.
void SendRaw(const std::string& path, const std::string& bytes) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // The receiver may refuse and hang up before everything is sent.
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n =
        send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  char byte;
  while (read(fd, &byte, 1) > 0) {
  }
  close(fd);
}

// A connected client socket, or -1.
int Connect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

ino_t InodeOf(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return 0;
  return info.st_ino;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class InstanceSocketTest : public ::testing::Test {
 protected:
  void Listen(InstanceSocket::PeerUidHook hook = {}) {
    socket_ = InstanceSocket::Listen(
        folder_, &loop_, [this](IncomingMessage m) { received_.push_back(m); },
        std::move(hook));
    ASSERT_NE(socket_, nullptr);
  }
  bool WaitForMessages(size_t count) {
    return loop_.RunUntil([&] { return received_.size() >= count; }, 30);
  }

  syncer::testing::ScopedTempDir temp_;
  const std::string folder_ = temp_.path() + "/run/org.drux.Drux";
  GlibMainLoop loop_{syncer::Clock::Monotonic()};
  std::vector<IncomingMessage> received_;
  std::unique_ptr<InstanceSocket> socket_;
};

TEST_F(InstanceSocketTest, SecondProcessHandsOverItsCommandLine) {
  const std::string path = InstanceSocket::SocketPath(folder_);
  EXPECT_EQ(InstanceSocket::SendToRunningInstance(path.c_str(), "", 0),
            InstanceSocket::HandOver::kNoInstance);
  Listen();
  struct stat info;
  ASSERT_EQ(stat(folder_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  std::string framed;
  for (const IncomingMessage& m : MessagesFromCommandLine(
           {"drux://AAAAAAAAAAA?user=x", "report.pdf"}, "/home/ann")) {
    framed += Framed(m);
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    _exit(InstanceSocket::SendToRunningInstance(path.c_str(), framed.data(),
                                                framed.size()) ==
                  InstanceSocket::HandOver::kDelivered
              ? 0
              : 1);
  }
  ASSERT_TRUE(WaitForMessages(2));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_THAT(received_,
              ElementsAre(IncomingMessage{IncomingKind::kOpenUrls, {"drux://AAAAAAAAAAA?user=x"}},
                          IncomingMessage{IncomingKind::kOpenFiles, {"/home/ann/report.pdf"}}));

  // A second listener is refused while this one answers.
  EXPECT_EQ(InstanceSocket::Listen(folder_, &loop_, [](IncomingMessage) {}), nullptr);
}

TEST_F(InstanceSocketTest, RefusesOtherUsersOversizeTruncatedAndMalformed) {
  std::atomic<bool> foreign{false};
  Listen([&foreign](int, uid_t* uid) {
    *uid = getuid() + (foreign.load() ? 1 : 0);
    return true;
  });
  const std::string path = socket_->path();
  const std::string secret = "drux://SECRETSECRE";
  const std::string url_message = Framed({IncomingKind::kOpenUrls, {secret}});
  const struct {
    const char* name;
    bool foreign;
    std::string bytes;
    const char* logged;
  } cases[] = {
      {"another uid", true, url_message, "is not ours"},
      {"oversize", false, Be32(kMaxIncomingMessageBytes + 1) + secret, "bytes (limit"},
      {"zero length", false, Be32(0), "bytes (limit"},
      {"truncated body", false, url_message.substr(0, url_message.size() - 3), "truncated"},
      {"truncated length", false, std::string("\x00\x00", 2), "truncated length"},
      {"malformed", false, Be32(5 + secret.size()) + "\x07" + Be32(0) + secret, "malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    syncer::testing::ScopedLogCapture capture;
    foreign = c.foreign;
    SendRaw(path, c.bytes);
    foreign = false;
    // A good message after it proves the bad one was read and dropped.
    SendRaw(path, Framed({IncomingKind::kReopen, {}}));
    ASSERT_TRUE(WaitForMessages(1));
    EXPECT_THAT(received_, ElementsAre(IncomingMessage{IncomingKind::kReopen, {}}));
    received_.clear();
    EXPECT_TRUE(capture.Contains(syncer::LogLevel::ERROR, c.logged));
    EXPECT_FALSE(capture.ContainsAnywhere("SECRET"));
  }
}

// Process CPU time of every thread, in seconds.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// With no descriptor left, a pending connection keeps the listening socket
// readable while every accept fails: the serving thread rests instead of
// spinning, and takes the connection once descriptors are free again.
TEST_F(InstanceSocketTest, RunningOutOfDescriptorsRestsThenAccepts) {
  Listen();
  // The serving thread's start is checked by the sanitizer the same way: let
  // it serve once before descriptors run out.
  SendRaw(socket_->path(), Framed({IncomingKind::kReopen, {}}));
  ASSERT_TRUE(WaitForMessages(1));
  const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_->path().c_str());

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowest_free = dup(client);
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  rlimit exhausted = saved;
  exhausted.rlim_cur = static_cast<rlim_t>(lowest_free);
  syncer::testing::ScopedLogCapture capture;
  // The sanitizer checks a virtual call's target the first time through a
  // pipe, which cannot open once descriptors run out: log once before, so the
  // socket's own line later finds its channels already checked.
  LOG(INFO) << "Descriptors run out next";
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &exhausted), 0);
  const bool connected =
      connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = CpuSeconds();
  while (SecondsSince(start) < 1.0 &&
         !capture.Contains(syncer::LogLevel::ERROR, "cannot accept for now")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double cpu = CpuSeconds() - cpu_start;
  const double wall = SecondsSince(start);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

  ASSERT_TRUE(connected);
  EXPECT_TRUE(capture.Contains(syncer::LogLevel::ERROR, "cannot accept for now"));
  // A spinning thread burns a whole core for the wait.
  EXPECT_LT(cpu, wall / 2);
  const std::string bytes = Framed({IncomingKind::kReopen, {}});
  ASSERT_EQ(send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
  shutdown(client, SHUT_WR);
  ASSERT_TRUE(WaitForMessages(2));
  EXPECT_THAT(received_, ElementsAre(IncomingMessage{IncomingKind::kReopen, {}},
                                     IncomingMessage{IncomingKind::kReopen, {}}));
  close(client);
}

// Measured before the mend: connections were served one at a time, each read
// with a 2 s time-out, so a client that trickles a byte every 1.5 s held the
// socket and a second start's hand-over failed after 2 s.
TEST_F(InstanceSocketTest, ASlowClientHoldsUpNoHandOver) {
  Listen();
  const std::string path = socket_->path();
  syncer::testing::ScopedLogCapture capture;

  std::atomic<bool> cut_off{false};
  std::atomic<double> cut_off_after{0};
  std::thread slow([&] {
    const int fd = Connect(path);
    ASSERT_GE(fd, 0);
    const auto start = std::chrono::steady_clock::now();
    // A message of 256 bytes, one byte every 1.5 s, until the instance
    // hangs up.
    const std::string message = Be32(256) + std::string(256, 'x');
    for (size_t i = 0; i < message.size() && !cut_off; ++i) {
      if (send(fd, &message[i], 1, MSG_NOSIGNAL) != 1) break;
      pollfd entry{fd, POLLIN, 0};
      if (poll(&entry, 1, 1500) == 1) {
        char answer;
        if (read(fd, &answer, 1) <= 0) {
          cut_off = true;
          cut_off_after = SecondsSince(start);
        }
      }
    }
    close(fd);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const std::string framed = Framed({IncomingKind::kOpenUrls, {"drux://AAAAAAAAAAA"}});
  std::atomic<int> outcome{-1};
  std::atomic<double> took{0};
  std::thread second_start([&] {
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<InstanceSocket::Lock> lock;
    outcome = static_cast<int>(
        InstanceSocket::HandOverOrClaim(folder_, framed, 10, &lock));
    took = SecondsSince(start);
  });
  ASSERT_TRUE(WaitForMessages(1));
  second_start.join();
  EXPECT_EQ(outcome, static_cast<int>(InstanceSocket::Start::kHandedOver));
  EXPECT_LT(took, 1.0);
  EXPECT_THAT(received_, ElementsAre(IncomingMessage{IncomingKind::kOpenUrls,
                                                     {"drux://AAAAAAAAAAA"}}));

  // The trickling client meets its own deadline.
  slow.join();
  EXPECT_TRUE(cut_off);
  EXPECT_GE(cut_off_after, InstanceSocket::kConnectionDeadlineSeconds - 0.5);
  EXPECT_LT(cut_off_after, InstanceSocket::kConnectionDeadlineSeconds + 2);
  EXPECT_TRUE(capture.Contains(syncer::LogLevel::ERROR,
                               "truncated (256 bytes announced)"));
}

// Measured before the mend: a start probing while the instance was between
// bind and listen was refused the connect, took the socket for stale and
// unlinked it, then ran as a second instance.
TEST_F(InstanceSocketTest, AProbeBetweenBindAndListenLeavesTheLiveSocket) {
  std::unique_ptr<InstanceSocket::Lock> lock;
  ASSERT_EQ(InstanceSocket::ClaimInstance(folder_, &lock),
            InstanceSocket::Claim::kClaimed);
  const std::string path = InstanceSocket::SocketPath(folder_);
  // The first instance has bound its socket and not listened yet.
  const int bound = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const ino_t live = InodeOf(path);
  ASSERT_NE(live, 0u);

  syncer::testing::ScopedLogCapture capture;
  EXPECT_EQ(InstanceSocket::SendToRunningInstance(path.c_str(), "", 0),
            InstanceSocket::HandOver::kNoInstance);
  std::unique_ptr<InstanceSocket::Lock> second_lock;
  const std::string framed = Framed({IncomingKind::kReopen, {}});
  EXPECT_EQ(InstanceSocket::HandOverOrClaim(folder_, framed, 0.3, &second_lock),
            InstanceSocket::Start::kFailed);
  EXPECT_EQ(second_lock, nullptr);
  EXPECT_EQ(InstanceSocket::Listen(folder_, &loop_, [](IncomingMessage) {}), nullptr);
  EXPECT_EQ(InodeOf(path), live);
  EXPECT_TRUE(capture.Contains(syncer::LogLevel::ERROR, "does not listen"));

  // A start that keeps trying reaches the instance once it listens.
  std::atomic<int> outcome{-1};
  std::thread third_start([&] {
    std::unique_ptr<InstanceSocket::Lock> none;
    outcome = static_cast<int>(InstanceSocket::HandOverOrClaim(folder_, framed, 10, &none));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  close(bound);
  socket_ = InstanceSocket::Listen(
      std::move(lock), &loop_, [this](IncomingMessage m) { received_.push_back(m); });
  ASSERT_NE(socket_, nullptr);
  ASSERT_TRUE(WaitForMessages(1));
  third_start.join();
  EXPECT_EQ(outcome, static_cast<int>(InstanceSocket::Start::kHandedOver));
}

TEST_F(InstanceSocketTest, TheLockDecidesNotTheSocketFile) {
  const std::string path = InstanceSocket::SocketPath(folder_);
  {
    // A run that ended without removing its socket: the next start is first.
    std::unique_ptr<InstanceSocket::Lock> lock;
    ASSERT_EQ(InstanceSocket::ClaimInstance(folder_, &lock),
              InstanceSocket::Claim::kClaimed);
    const int left = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(left, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(left);
  }
  std::unique_ptr<InstanceSocket::Lock> lock;
  ASSERT_EQ(InstanceSocket::HandOverOrClaim(folder_, "", 1, &lock),
            InstanceSocket::Start::kClaimed);
  socket_ = InstanceSocket::Listen(
      std::move(lock), &loop_, [this](IncomingMessage m) { received_.push_back(m); });
  ASSERT_NE(socket_, nullptr);
  // While it runs, nobody else claims the lock.
  std::unique_ptr<InstanceSocket::Lock> other;
  EXPECT_EQ(InstanceSocket::ClaimInstance(folder_, &other),
            InstanceSocket::Claim::kRunningElsewhere);
  // Gone, it leaves the lock free and no socket.
  socket_.reset();
  EXPECT_EQ(InodeOf(path), 0u);
  EXPECT_EQ(InstanceSocket::ClaimInstance(folder_, &other),
            InstanceSocket::Claim::kClaimed);

  // A listener that takes no lock (an older build) is not unlinked either.
  other.reset();
  const int old_build = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(old_build, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(old_build, 8), 0);
  const ino_t live = InodeOf(path);
  syncer::testing::ScopedLogCapture capture;
  EXPECT_EQ(InstanceSocket::Listen(folder_, &loop_, [](IncomingMessage) {}), nullptr);
  EXPECT_EQ(InodeOf(path), live);
  EXPECT_TRUE(capture.Contains(syncer::LogLevel::ERROR, "in use by a running instance"));
  close(old_build);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace platform

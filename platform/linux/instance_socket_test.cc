#include "platform/linux/instance_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/linux/glib_main_loop.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"

namespace platform {
namespace {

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

}  // namespace
}  // namespace platform

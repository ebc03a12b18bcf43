// The server API over https, against the fake server serving TLS with a
// certificate authority made for the test.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api.pb.h"
#include "gtest/gtest.h"
#include "syncer.pb.h"
#include "syncer/app/api/http_connection.h"
#include "syncer/app/api/mac_api.h"
#include "syncer/app/api/testing/fake_http_server.h"
#include "syncer/app/api/testing/mock_delegate.h"
#include "syncer/app/api/testing/test_certificates.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/base/testing/wait_until.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::StrictMock;
using testing::FakeHttpServer;
using testing::MockDelegate;
using testing::ScopedLogCapture;
using testing::TestCertificates;

constexpr char kToken[] = "tok-TLS-77";
constexpr char kUserId[] = "user-1";

// Client sockets of this machine still sending their SYN to `port`.
int ConnectsPendingTo(int port) {
  // This relies on Linux: each line of the table is one IPv4 TCP socket, with addresses, ports and
  // states in hexadecimal.
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the header
  char wanted[8];
  // The leading colon makes the match cover the whole port field. Port 8080 becomes ":1F90", five
  // characters that the last five of "0100007F:1F90" are compared with.
  std::snprintf(wanted, sizeof(wanted), ":%04X", port);
  int pending = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // State 02 is SYN_SENT. Only the remote column is matched, so sockets that have `port` as
    // their own local port are not counted.
    if (state == "02" && remote.size() >= 5 &&
        remote.compare(remote.size() - 5, 5, wanted) == 0) {
      ++pending;
    }
  }
  return pending;
}

// A listening socket that never accepts, its queue filled, so that a new
// connect waits for an answer to its SYN.
class FullListener {
 public:
  // The port in `address` is left at 0, so the kernel picks a free one, and getsockname then
  // writes it back into `address`. The filling connects below reuse that same struct as their
  // target.
  bool Open() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (listener_ < 0 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return false;
    }
    port_ = ntohs(address.sin_port);
    // The first connect fills the queue; the next ones wait.
    for (int i = 0; i < 3; ++i) {
      // The sockets are non-blocking because a connect that finds the queue full would otherwise
      // stall here. The result of connect is not looked at; the poll below tells whether the queue
      // is full.
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(fd, reinterpret_cast<sockaddr*>(&address), size);
      fillers_.push_back(fd);
    }
    // One connect seen waiting proves that the queue is full, so a test may start its own connect
    // only after Open has returned true.
    return testing::PollUntil(
        [this] { return ConnectsPendingTo(port_) >= 1; }, 10);
  }
  ~FullListener() {
    for (int fd : fillers_) close(fd);
    if (listener_ >= 0) close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// The certificates are made once for the suite, while each test gets its own server, log capture
// and delegate. The delegate is a StrictMock, so a call that no expectation covers fails the test.
class MacApiTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certificates_ = new TestCertificates();
    // A second, separately made set, whose authority did not sign the server's certificate.
    other_authority_ = new TestCertificates();
    ASSERT_TRUE(MakeTestCertificates(certificates_));
    ASSERT_TRUE(MakeTestCertificates(other_authority_));
  }
  static void TearDownTestSuite() {
    delete certificates_;
    delete other_authority_;
  }

  void SetUp() override {
    // TLS has to be enabled before Start, which reads the certificate and key, and the client
    // comes last because base_url() needs the port that Start chose.
    server_.EnableTls(certificates_->server_cert_pem,
                      certificates_->server_key_pem);
    ASSERT_TRUE(server_.Start());
    api_ = NewApi(certificates_->ca_pem);
  }

  // This runs after each test, so the failing and cancelled calls are also checked for leaving the
  // bearer token out of the log.
  void TearDown() override { EXPECT_FALSE(logs_.ContainsAnywhere(kToken)); }

  // Clients made here differ only in the authorities they trust; server, token and user stay the
  // same.
  std::unique_ptr<MacAPI> NewApi(const std::string& ca_pem) {
    auto api = std::make_unique<MacAPI>(&delegate_, server_.base_url(), kToken,
                                        server_.base_url() + "/cdn", kUserId);
    api->SetCaCertificatesForTesting(ca_pem);
    return api;
  }

  // Runs one call on another thread, for tests that cancel it.
  std::future<std::pair<bool, int>> CallInBackground(MacAPI* api) {
    // std::launch::async forces a real thread; a deferred call would not start until get(). The
    // lambda holds a bare pointer, so `api` must outlive the call. The tests declare the future
    // after the client, and the future's destructor waits for the thread.
    return std::async(std::launch::async, [api] {
      proto::api::GenericResponse response;
      // Starting at -1 shows that a 0 seen by the test was written by the call itself.
      int status = -1;
      const bool ok = api->ApiCall("partial", "x", &response, false, &status);
      return std::make_pair(ok, status);
    });
  }

  static TestCertificates* certificates_;
  static TestCertificates* other_authority_;

  ScopedLogCapture logs_;
  FakeHttpServer server_;
  // Declared before api_, which was given its address, so it is destroyed after api_.
  StrictMock<MockDelegate> delegate_;
  std::unique_ptr<MacAPI> api_;
};

TestCertificates* MacApiTlsTest::certificates_ = nullptr;
TestCertificates* MacApiTlsTest::other_authority_ = nullptr;

TEST_F(MacApiTlsTest, CallsGoOverOneTlsConnection) {
  // The counter is not tied to this client, so only the difference over the three calls is
  // compared.
  const long before = HttpConnection::ConnectionsOpenedForTesting();
  for (int i = 0; i < 3; ++i) {
    proto::api::GenericResponse response;
    int status = 0;
    ASSERT_TRUE(api_->ApiCall("partial", "body", &response, false, &status));
    EXPECT_EQ(status, 200);
  }
  EXPECT_EQ(HttpConnection::ConnectionsOpenedForTesting() - before, 1);
  ASSERT_EQ(server_.requests().size(), 3u);
  EXPECT_EQ(server_.requests()[2].Header("authorization"),
            std::string("Bearer ") + kToken);
  EXPECT_EQ(server_.requests()[2].body, "body");
}

TEST_F(MacApiTlsTest, CertificateOfAnotherAuthorityIsRefused) {
  struct Case {
    const char* name;
    std::string ca_pem;  // empty: the system's authorities
  } cases[] = {
      {"another test authority", other_authority_->ca_pem},
      {"the system's authorities", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A capture for each case, so that the warning of the first cannot satisfy the check of the
    // second.
    ScopedLogCapture logs;
    std::unique_ptr<MacAPI> api = NewApi(c.ca_pem);
    proto::api::GenericResponse response;
    int status = -1;
    EXPECT_FALSE(api->ApiCall("partial", "x", &response, false, &status));
    // Status 0 stands for no HTTP answer at all, as the call ended in the handshake.
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, " failed in "));
  }
  // The server records a request only once it has parsed one, so an empty list shows that neither
  // the token nor the body was sent.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(MacApiTlsTest, SeeOtherTurnsThePutIntoAGet) {
  proto::api::GenericResponse filled;
  // A field is set so that the parsed answer can be told from a default, empty message.
  filled.set_unused(true);
  // The script runs on the server's I/O thread and reads `filled` by reference, so `filled` must
  // not change while a call is under way.
  server_.SetScript([&](const FakeHttpServer::Request& request) {
    FakeHttpServer::Reply reply;
    if (request.target == "/2/account") {
      reply.status = 303;
      reply.headers = {{"Location", "/after"}};
    } else {
      reply.body = filled.SerializeAsString();
    }
    return reply;
  });
  proto::api::GenericResponse response;
  int status = 0;
  // The body is long and repetitive, so that the first request goes out compressed and the change
  // of content-encoding after the redirect can be seen.
  ASSERT_TRUE(api_->ApiCall("account", std::string(2000, 'b'), &response,
                            /*gzip_allowed=*/true, &status));
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(response.unused());
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].Header("content-encoding"), "gzip");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target, "/after");
  // The redirected request must drop the body together with the encoding that described it, but
  // keep the authorization.
  EXPECT_TRUE(requests[1].raw_body.empty());
  EXPECT_EQ(requests[1].Header("content-encoding"), "identity");
  EXPECT_EQ(requests[1].Header("authorization"), std::string("Bearer ") + kToken);
}

TEST_F(MacApiTlsTest, EndlessRedirectsGiveUp) {
  server_.SetScript([](const FakeHttpServer::Request& request) {
    FakeHttpServer::Reply reply;
    reply.status = 302;
    // Each answer lengthens the target by one "x", so no target repeats and only a limit on the
    // count can end the chain.
    reply.headers = {{"Location", request.target + "x"}};
    return reply;
  });
  proto::api::GenericResponse response;
  int status = 0;
  EXPECT_FALSE(api_->ApiCall("partial", "x", &response, false, &status));
  // The call fails, yet the status is that of the last redirect, the one not followed.
  EXPECT_EQ(status, 302);
  EXPECT_TRUE(logs_.Contains(LogLevel::WARN, "too many redirects"));
  // The first request and five redirects.
  EXPECT_EQ(server_.requests().size(), 6u);
}

TEST_F(MacApiTlsTest, CancelDuringConnect) {
  FullListener listener;
  ASSERT_TRUE(listener.Open());
  // The filling connects of the listener are already pending, so the client's own connect shows
  // only as a rise above this number.
  const int waiting_before = ConnectsPendingTo(listener.port());
  MacAPI api(&delegate_, "https://127.0.0.1:" + std::to_string(listener.port()),
             kToken, "", kUserId);
  api.SetCaCertificatesForTesting(certificates_->ca_pem);
  auto call = CallInBackground(&api);
  ASSERT_TRUE(testing::PollUntil(
      [&] { return ConnectsPendingTo(listener.port()) > waiting_before; }, 10));
  api.StopAcceptingRequests();
  // The bounded wait turns a cancel that does not interrupt the connect into a failure here,
  // before get() could block.
  ASSERT_EQ(call.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(call.get(), std::make_pair(false, 0));
  EXPECT_TRUE(logs_.Contains(LogLevel::WARN, HttpConnection::kCancelledError));
}

TEST_F(MacApiTlsTest, CancelDuringTheTlsHandshake) {
  FakeHttpServer stalling;
  stalling.EnableTls(certificates_->server_cert_pem,
                     certificates_->server_key_pem);
  // Set before Start, which hands the flag to the server's implementation.
  stalling.set_stall_after_accept(true);
  ASSERT_TRUE(stalling.Start());
  MacAPI api(&delegate_, stalling.base_url(), kToken, "", kUserId);
  api.SetCaCertificatesForTesting(certificates_->ca_pem);
  auto call = CallInBackground(&api);
  // An accepted connection means that the TCP connect is done, and since this server never answers
  // the handshake, the client cannot get past it before the cancel.
  ASSERT_TRUE(testing::PollUntil(
      [&] { return stalling.accepted_connections() == 1; }, 10));
  api.StopAcceptingRequests();
  ASSERT_EQ(call.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(call.get(), std::make_pair(false, 0));
  EXPECT_TRUE(logs_.Contains(LogLevel::WARN, HttpConnection::kCancelledError));
  EXPECT_TRUE(stalling.requests().empty());
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

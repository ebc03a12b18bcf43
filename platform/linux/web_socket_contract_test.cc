// The web socket's contract, on the fake (the test plays the server) and on
// libsoup against a loopback server.

#include <algorithm>
#include <functional>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_web_socket.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/soup_web_socket.h"
#include "platform/linux/testing/web_socket_test_server.h"
#include "platform/web_socket.h"
#include "syncer/app/api/testing/test_certificates.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"

namespace platform {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::Contains;
using ::testing::Not;
using ::testing::Key;
using testing::WebSocketTestServer;

// The longest wait, in seconds, for a condition on the real GLib loop. A wait ends as soon as its
// condition holds, so only a failing test spends it all. FakeHarness counts rounds instead.
constexpr double kTimeoutSeconds = 20;

// One callback, flattened so that callbacks of different kinds can be compared in the order they
// came. `data` holds the payload, the error text or the close reason; `code` and `clean` keep
// their defaults for everything but a close.
struct Event {
  std::string kind;  // open, binary, text, fail, close
  std::string data;
  int code = 0;
  bool clean = false;
};

// The tests declare the delegate before the socket, so the socket is destroyed first and cannot
// call a delegate that is gone.
class RecordingDelegate : public WebSocketDelegate {
 public:
  void WebSocketDidOpen(WebSocket* socket) override { Add(socket, {"open", ""}); }
  void WebSocketDidReceiveBinary(WebSocket* socket, std::string data) override {
    Add(socket, {"binary", std::move(data)});
  }
  void WebSocketDidReceiveText(WebSocket* socket, std::string text) override {
    Add(socket, {"text", std::move(text)});
  }
  void WebSocketDidFail(WebSocket* socket, const std::string& error) override {
    Add(socket, {"fail", error});
  }
  void WebSocketDidClose(WebSocket* socket, int code, const std::string& reason,
                         bool clean) override {
    Add(socket, {"close", reason, code, clean});
  }

  // Compared with ElementsAre, this checks the whole history: an extra, repeated or misplaced
  // callback fails the test as surely as a missing one.
  std::vector<std::string> Kinds() const {
    std::vector<std::string> kinds;
    for (const Event& event : events) kinds.push_back(event.kind);
    return kinds;
  }
  bool Has(const std::string& kind) const {
    for (const Event& event : events) {
      if (event.kind == kind) return true;
    }
    return false;
  }

  std::vector<Event> events;
  // Runs after each event is recorded.
  std::function<void(WebSocket*)> after_event;

 private:
  // The event is stored before the hook runs, because the hook may destroy the socket. Nothing may
  // use `socket` after the hook returns.
  void Add(WebSocket* socket, Event event) {
    events.push_back(std::move(event));
    if (after_event) after_event(socket);
  }
};

// Plays the server for one back end and turns its loop.
class Harness {
 public:
  virtual ~Harness() = default;
  virtual std::string Url(const std::string& path) = 0;
  // A URL nothing answers at.
  virtual std::string UnreachableUrl() = 0;
  virtual std::unique_ptr<WebSocket> NewSocket(WebSocketRequest request) = 0;
  // Turns the loop until `done`; false at the time-out.
  virtual bool RunUntil(const std::function<bool()>& done) = 0;
  // Lets pending work run (the server's answers included).
  virtual void Settle() = 0;

  // The server's side, connections in the order they were accepted.
  virtual int Connections() = 0;
  virtual WebSocketTestServer::Headers Headers(int connection) = 0;
  virtual std::vector<std::string> ReceivedBinary(int connection) = 0;
  virtual void SendBinary(int connection, std::string data) = 0;
  virtual void SendText(int connection, std::string text) = 0;
  virtual void Close(int connection, int code) = 0;
  // Ends the connection without a closing handshake.
  virtual void Drop(int connection) = 0;
  virtual bool ServerSawClose(int connection) = 0;
};

class FakeHarness : public Harness {
 public:
  std::string Url(const std::string& path) override {
    return "wss://push.example" + path;
  }
  std::string UnreachableUrl() override { return "wss://unreachable.example/"; }
  std::unique_ptr<WebSocket> NewSocket(WebSocketRequest request) override {
    return platform_.NewWebSocket(std::move(request));
  }
  // No time passes here: each round answers the sockets that are connecting, then drains the loop,
  // for at most 1000 rounds. `done` is asked again at the end, so it must bear being called
  // repeatedly.
  bool RunUntil(const std::function<bool()>& done) override {
    for (int i = 0; i < 1000 && !done(); ++i) {
      Serve();
      platform_.RunUntilIdle();
    }
    return done();
  }
  void Settle() override {
    Serve();
    platform_.RunUntilIdle();
  }
  // Sockets that have since closed or been destroyed still count, which keeps a connection's
  // number stable for the life of the harness.
  int Connections() override { return static_cast<int>(accepted_.size()); }
  WebSocketTestServer::Headers Headers(int connection) override {
    return Live(connection)->request().headers;
  }
  std::vector<std::string> ReceivedBinary(int connection) override {
    return Live(connection)->sent();
  }
  void SendBinary(int connection, std::string data) override {
    Live(connection)->ServerSendBinary(std::move(data));
  }
  void SendText(int connection, std::string text) override {
    Live(connection)->ServerSendText(std::move(text));
  }
  void Close(int connection, int code) override {
    // Remembered by number, so ServerSawClose can answer for a close the server began without
    // looking at the socket.
    closed_.insert(connection);
    Live(connection)->ServerClose(code, "");
  }
  void Drop(int connection) override { Live(connection)->ServerFail("dropped"); }
  bool ServerSawClose(int connection) override {
    return closed_.count(connection) > 0 || Live(connection)->close_calls() > 0;
  }

 private:
  // Accepts or refuses what is connecting, as a server would.
  void Serve() {
    for (FakeWebSocket* socket : platform_.web_sockets()->sockets()) {
      // Each socket is answered at most once, whatever state it reports afterwards. A socket that
      // is idle, or was closed before the loop turned, gets no answer.
      if (socket->state() != WebSocketState::kConnecting ||
          std::find(served_.begin(), served_.end(), socket) != served_.end()) {
        continue;
      }
      served_.push_back(socket);
      // Only this exact URL is refused here and every other one is accepted, so the failure
      // expected for a malformed URL has to come from the fake socket itself.
      if (socket->url() == UnreachableUrl()) {
        socket->ServerFail("connection refused");
      } else {
        accepted_.push_back(socket);
        socket->ServerAccept();
      }
    }
  }
  // The test owns the sockets and may destroy them, so a pointer kept in accepted_ can dangle. It
  // is looked up among the live sockets before anyone dereferences it; a number that was never
  // accepted makes at() throw.
  FakeWebSocket* Live(int connection) {
    FakeWebSocket* socket = accepted_.at(connection);
    const auto& live = platform_.web_sockets()->sockets();
    CHECK(std::find(live.begin(), live.end(), socket) != live.end());
    return socket;
  }

  FakePlatform platform_;
  // Every socket answered so far, the refused ones included. The position in accepted_, by
  // contrast, is the connection number the tests use.
  std::vector<FakeWebSocket*> served_;
  std::vector<FakeWebSocket*> accepted_;
  std::set<int> closed_;  // by the server
};

class SoupHarness : public Harness {
 public:
  SoupHarness() : loop_(syncer::Clock::Monotonic()) {
    // CHECK rather than ASSERT_TRUE, since a fatal gtest assertion cannot be used in a
    // constructor. Once the harness exists, Url can be relied on.
    CHECK(server_.Start());
  }
  std::string Url(const std::string& path) override { return server_.Url(path); }
  std::string UnreachableUrl() override {
    // A port that was just free: nothing listens there.
    WebSocketTestServer closed;
    CHECK(closed.Start());
    // Read while the server is still running and holds its port, then kept after the stop.
    const std::string url = closed.Url("/");
    closed.Stop();
    return url;
  }
  std::unique_ptr<WebSocket> NewSocket(WebSocketRequest request) override {
    return std::make_unique<SoupWebSocket>(std::move(request));
  }
  bool RunUntil(const std::function<bool()>& done) override {
    return loop_.RunUntil(done, kTimeoutSeconds);
  }
  // The condition is never true, so each call spends the whole 0.2 seconds. The result is ignored
  // because running out of time is the normal end.
  void Settle() override {
    // Long enough for frames already sent on loopback to arrive.
    loop_.RunUntil([] { return false; }, 0.2);
  }
  int Connections() override { return server_.ConnectionCount(); }
  WebSocketTestServer::Headers Headers(int connection) override {
    return server_.RequestHeaders(connection);
  }
  std::vector<std::string> ReceivedBinary(int connection) override {
    std::vector<std::string> binary;
    for (const auto& frame : server_.Received(connection)) {
      // Text frames are left out, so that the result can be compared with the list the fake
      // harness returns.
      if (frame.binary) binary.push_back(frame.data);
    }
    return binary;
  }
  void SendBinary(int connection, std::string data) override {
    server_.SendBinary(connection, std::move(data));
  }
  void SendText(int connection, std::string text) override {
    server_.SendText(connection, std::move(text));
  }
  void Close(int connection, int code) override { server_.Close(connection, code); }
  void Drop(int connection) override { server_.Drop(connection); }
  bool ServerSawClose(int connection) override {
    return server_.IsClosed(connection);
  }

 private:
  GlibMainLoop loop_;
  WebSocketTestServer server_;
};

// Each test body runs once per back end and reaches it only through Harness, so both are held to
// the same expectations.
class WebSocketContractTest : public ::testing::TestWithParam<std::string> {
 protected:
  // gtest calls this before each test, and EndsOnceWithTheWayItEnded calls it again for each case.
  // The new harness numbers its connections from 0 again.
  void SetUp() override {
    // The old harness goes first: a fake platform puts back what it found.
    harness_.reset();
    if (GetParam() == "fake") {
      harness_ = std::make_unique<FakeHarness>();
    } else {
      harness_ = std::make_unique<SoupHarness>();
    }
  }

  // A socket to `url` with `delegate`, opened; null when it did not open.
  std::unique_ptr<WebSocket> Connect(
      RecordingDelegate* delegate, const std::string& url,
      std::vector<std::pair<std::string, std::string>> headers = {}) {
    // A harness may already have served other sockets. With one earlier connection `before` is 1,
    // and the wait below needs the count to reach 2.
    const int before = harness_->Connections();
    auto socket = harness_->NewSocket({url, std::move(headers)});
    // Set before Open so that no callback can be missed.
    socket->set_delegate(delegate);
    EXPECT_EQ(socket->state(), WebSocketState::kIdle);
    socket->Open();
    // Opening must not complete inside Open: the caller sees the connecting state first and hears
    // the outcome once the loop turns.
    EXPECT_EQ(socket->state(), WebSocketState::kConnecting);
    // The client may hear of the opening before the server has recorded it.
    if (!harness_->RunUntil([&] {
          // Both sides must have seen the opening, since callers go straight on to use the
          // connection number. A failure that adds no connection therefore waits until the
          // time-out before null is returned.
          return !delegate->events.empty() && harness_->Connections() > before;
        }) ||
        !socket->IsOpen()) {
      return nullptr;
    }
    return socket;
  }

  std::unique_ptr<Harness> harness_;
};

TEST_P(WebSocketContractTest, OpensWithTheRequestFieldsAndTellsBinaryFromText) {
  RecordingDelegate delegate;
  auto socket = Connect(&delegate, harness_->Url("/listen/1"),
                        {{"Authorization", "Bearer token-1"},
                         {"X-Drux-Device-Version", "CgRsaW51eA=="},
                         {"Accept-Language", "en_US"}});
  ASSERT_NE(socket, nullptr);
  ASSERT_THAT(delegate.Kinds(), ElementsAre("open"));
  const WebSocketTestServer::Headers headers = harness_->Headers(0);
  EXPECT_THAT(headers, Contains(Pair("Authorization", "Bearer token-1")));
  EXPECT_THAT(headers, Contains(Pair("X-Drux-Device-Version", "CgRsaW51eA==")));
  EXPECT_THAT(headers, Contains(Pair("Accept-Language", "en_US")));
  // The socket must not add these two fields on its own account; the request did not ask for them.
  EXPECT_THAT(headers, Not(Contains(Key("Cookie"))));
  EXPECT_THAT(headers, Not(Contains(Key("Accept-Encoding"))));

  // The length is given because the data starts with a zero byte. Built from the literal alone,
  // the string would end there and be empty.
  harness_->SendBinary(0, std::string("\0\1\2", 3));
  harness_->SendText(0, "hello");
  // An empty frame is still a message: it must arrive as an event with empty data and not be
  // swallowed.
  harness_->SendBinary(0, "");
  // Four events: the opening and the three messages.
  ASSERT_TRUE(harness_->RunUntil([&] { return delegate.events.size() == 4; }));
  ASSERT_THAT(delegate.Kinds(), ElementsAre("open", "binary", "text", "binary"));
  EXPECT_EQ(delegate.events[1].data, std::string("\0\1\2", 3));
  EXPECT_EQ(delegate.events[2].data, "hello");
  EXPECT_EQ(delegate.events[3].data, "");
}

TEST_P(WebSocketContractTest, SendsBinaryFramesInOrderOnlyWhileOpen) {
  RecordingDelegate delegate;
  // Never opened, so it takes no connection number and the socket connected below is still number
  // 0.
  auto idle = harness_->NewSocket({harness_->Url("/listen/2"), {}});
  EXPECT_FALSE(idle->SendBinary("early"));

  auto socket = Connect(&delegate, harness_->Url("/listen/2"));
  ASSERT_NE(socket, nullptr);
  EXPECT_TRUE(socket->SendBinary("a"));
  EXPECT_TRUE(socket->SendBinary(""));  // the heartbeat's empty frame
  EXPECT_TRUE(socket->SendBinary(std::string("b\0c", 3)));
  // Counts frames rather than bytes: the empty one must arrive as a frame of its own, neither
  // dropped nor merged with a neighbour.
  ASSERT_TRUE(harness_->RunUntil(
      [&] { return harness_->ReceivedBinary(0).size() == 3; }));
  EXPECT_THAT(harness_->ReceivedBinary(0),
              ElementsAre("a", "", std::string("b\0c", 3)));

  harness_->Close(0, 1001);
  ASSERT_TRUE(harness_->RunUntil([&] { return delegate.Has("close"); }));
  // Sending after the end is allowed and reports false; the caller need not check the state first.
  EXPECT_FALSE(socket->SendBinary("late"));
}

TEST_P(WebSocketContractTest, EndsOnceWithTheWayItEnded) {
  struct Case {
    const char* name;
    // Gets both ends, so that a case can finish the connection from the server's side or from the
    // client's.
    std::function<void(Harness*, WebSocket*)> end;
    const char* kind;
    // A close the client asks for on an open socket is reported to its delegate too, with the
    // normal closure code.
    int code;  // for a close
    bool clean;
  } cases[] = {
      {"server closes", [](Harness* h, WebSocket*) { h->Close(0, 1001); },
       "close", 1001, true},
      {"client closes", [](Harness*, WebSocket* s) { s->Close(); }, "close",
       WebSocket::kNormalClosure, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh harness for each case, so connection 0 is this case's socket. The previous case's
    // socket went out of scope at the end of its round, before its harness is replaced here.
    SetUp();
    RecordingDelegate delegate;
    auto socket = Connect(&delegate, harness_->Url("/notify/3"));
    ASSERT_NE(socket, nullptr);
    c.end(harness_.get(), socket.get());
    ASSERT_TRUE(harness_->RunUntil([&] { return delegate.events.size() == 2; }));
    // Gives a second ending time to arrive; without this the check for exactly two events could
    // pass too early.
    harness_->Settle();
    ASSERT_THAT(delegate.Kinds(), ElementsAre("open", c.kind));
    EXPECT_EQ(delegate.events[1].code, c.code);
    EXPECT_EQ(delegate.events[1].clean, c.clean);
    EXPECT_EQ(socket->state(), WebSocketState::kClosed);
    // The server may learn of the close later than the client does, so this waits instead of
    // checking once.
    EXPECT_TRUE(harness_->RunUntil([&] { return harness_->ServerSawClose(0); }));
  }
}

TEST_P(WebSocketContractTest, ADroppedConnectionEndsOnceAndNotCleanly) {
  RecordingDelegate delegate;
  auto socket = Connect(&delegate, harness_->Url("/listen/4"));
  ASSERT_NE(socket, nullptr);
  harness_->Drop(0);
  // Accepts two or more so that a surplus event shows up as a failed count below rather than as a
  // time-out.
  ASSERT_TRUE(harness_->RunUntil([&] { return delegate.events.size() >= 2; }));
  harness_->Settle();
  ASSERT_EQ(delegate.events.size(), 2u);
  const Event& end = delegate.events[1];
  // The fake reports a drop as a failure, while a real connection may report it as a close. Either
  // will do, as long as a close is not called clean.
  EXPECT_TRUE(end.kind == "fail" || (end.kind == "close" && !end.clean))
      << end.kind;
  EXPECT_EQ(socket->state(), WebSocketState::kClosed);
}

TEST_P(WebSocketContractTest, FailsWhenNothingAnswersOrTheUrlIsNotAWebSocket) {
  // Three ways to fail: an address nobody listens at, a scheme that is not a web socket's, and
  // text that is no URL at all.
  for (const std::string& url :
       {harness_->UnreachableUrl(), std::string("https://127.0.0.1:1/"),
        std::string("not a url")}) {
    SCOPED_TRACE(url);
    RecordingDelegate delegate;
    auto socket = harness_->NewSocket({url, {}});
    socket->set_delegate(&delegate);
    socket->Open();
    // The state right after Open is not checked, unlike in Connect. The failure may be told at
    // once or from the loop; the wait accepts both.
    ASSERT_TRUE(harness_->RunUntil([&] { return !delegate.events.empty(); }));
    harness_->Settle();
    // Exactly one event: a socket that never opened reports the failure and no close after it.
    EXPECT_THAT(delegate.Kinds(), ElementsAre("fail"));
    EXPECT_EQ(socket->state(), WebSocketState::kClosed);
    EXPECT_FALSE(socket->SendBinary("x"));
  }
}

TEST_P(WebSocketContractTest, MayBeDestroyedOrSilencedFromItsOwnCallbacks) {
  // Destroyed inside its first message: the second is never told.
  {
    RecordingDelegate delegate;
    std::unique_ptr<WebSocket> socket = Connect(&delegate, harness_->Url("/a"));
    ASSERT_NE(socket, nullptr);
    // Installed only after Connect, or the open event would already destroy the socket. The reset
    // then runs while the socket is still inside its own call to the delegate.
    delegate.after_event = [&](WebSocket*) { socket.reset(); };
    // Both messages are sent before the loop turns, so the second is already on its way when the
    // first one destroys the socket. The fake also needs the socket alive for each send.
    harness_->SendBinary(0, "one");
    harness_->SendBinary(0, "two");
    ASSERT_TRUE(harness_->RunUntil([&] { return socket == nullptr; }));
    harness_->Settle();
    EXPECT_THAT(delegate.Kinds(), ElementsAre("open", "binary"));
  }
  // Silenced: nothing more is told, the end included.
  {
    RecordingDelegate delegate;
    std::unique_ptr<WebSocket> socket = Connect(&delegate, harness_->Url("/b"));
    ASSERT_NE(socket, nullptr);
    socket->set_delegate(nullptr);
    // The newest connection. The harness is shared with the block above, whose socket was number
    // 0, so this one is 1.
    const int connection = harness_->Connections() - 1;
    harness_->SendBinary(connection, "unheard");
    harness_->Close(connection, 1000);
    harness_->Settle();
    // Without a delegate the socket still follows the connection to its end; only the telling
    // stops.
    EXPECT_TRUE(harness_->RunUntil(
        [&] { return socket->state() == WebSocketState::kClosed; }));
    EXPECT_THAT(delegate.Kinds(), ElementsAre("open"));
  }
  // Closed while connecting: nothing is told.
  {
    RecordingDelegate delegate;
    auto socket = harness_->NewSocket({harness_->Url("/c"), {}});
    socket->set_delegate(&delegate);
    socket->Open();
    socket->Close();
    // Closed at once, before the loop has turned and without waiting for the server.
    EXPECT_EQ(socket->state(), WebSocketState::kClosed);
    // On the fake, one call is a single round of serving and draining. The second gives anything
    // queued by the first a chance to show itself.
    harness_->Settle();
    harness_->Settle();
    EXPECT_TRUE(delegate.events.empty());
  }
}

// The parameter doubles as the test name's suffix, so a new back end's name may hold only letters,
// digits and underscores. SetUp takes any value other than "fake" to mean libsoup.
INSTANTIATE_TEST_SUITE_P(Backends, WebSocketContractTest,
                         ::testing::Values("fake", "soup"),
                         [](const auto& info) { return info.param; });

// wss on libsoup: the certificate must chain to a trusted authority and
// name the host the URL names.
TEST(SoupWebSocketTlsTest, ChecksTheAuthorityAndTheHostName) {
  syncer::testing::TestCertificates good;
  syncer::testing::TestCertificates other_host;
  ASSERT_TRUE(syncer::testing::MakeTestCertificates(&good));
  // The same kind of certificate with its own authority, but issued for a host name the loopback
  // server does not have.
  ASSERT_TRUE(
      syncer::testing::MakeTestCertificates(&other_host, "DNS:other.test"));
  struct Case {
    const char* name;
    const syncer::testing::TestCertificates* served;
    // The authority the socket is told to trust, as PEM. The last case trusts the right authority
    // on purpose, so only the host name can make it fail.
    std::string trusted;
    const char* outcome;
  } cases[] = {
      {"trusted authority, right host", &good, good.ca_pem, "open"},
      {"system authorities only", &good, "", "fail"},
      {"certificate for another host", &other_host, other_host.ca_pem, "fail"},
  };
  GlibMainLoop loop(syncer::Clock::Monotonic());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebSocketTestServer server;
    // Set before Start, and confirmed by the scheme check below: over a plain connection these
    // cases would prove nothing about certificates.
    server.EnableTls(c.served->server_cert_pem, c.served->server_key_pem);
    ASSERT_TRUE(server.Start());
    ASSERT_EQ(server.Url("/listen/").substr(0, 6), "wss://");
    RecordingDelegate delegate;
    SoupWebSocket socket({server.Url("/listen/"), {{"Authorization", "Bearer t"}}},
                         {c.trusted});
    socket.set_delegate(&delegate);
    socket.Open();
    const bool opens = std::string(c.outcome) == "open";
    // A successful opening also waits for the server to record it, which may come after the
    // client's event. A refused one has no connection to wait for, so the event alone ends the
    // wait.
    ASSERT_TRUE(loop.RunUntil(
        [&] {
          return !delegate.events.empty() &&
                 (!opens || server.ConnectionCount() == 1);
        },
        kTimeoutSeconds));
    EXPECT_THAT(delegate.Kinds(), ElementsAre(c.outcome));
    // A refused handshake never reached the server with the token.
    EXPECT_EQ(server.ConnectionCount(), opens ? 1 : 0);
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace platform

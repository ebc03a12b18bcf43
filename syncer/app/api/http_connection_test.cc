/*
 * Tests the blocking exchange against loopback servers: connection reuse, a server that has gone
 * away, the body cap and cancelling. To cancel during a name lookup, it replaces getaddrinfo for
 * the whole process and makes one host name block. The test and the blocked resolver thread meet
 * through a counter and a release flag under one mutex: wait for the lookup, cancel, then release
 * it.
 */
#include "syncer/app/api/http_connection.h"

#include <dlfcn.h>
#include <netdb.h>
#include <string.h>

#include <chrono>
#include <future>
#include <string>

#include "gtest/gtest.h"
#include "syncer/app/api/testing/fake_http_server.h"
#include "syncer/core/base/mutex.h"

// A name whose lookup never answers: the resolver thread blocks here until
// the test lets it go. Every other name goes to the system's resolver.
namespace {

constexpr char kHangingHost[] = "resolver-never-answers.invalid";

syncer::Mutex g_resolver_mu;
syncer::CondVar g_resolver_changed(&g_resolver_mu);
int g_lookups_waiting = 0;      // guarded by g_resolver_mu
bool g_resolver_released = false;  // guarded by g_resolver_mu

// Lets the hanging lookups go and waits until their threads have left the
// resolver, so that none still uses its mutex when the process ends.
void ReleaseHangingLookups() {
  syncer::MutexLock lock(&g_resolver_mu);
  // The flag is never cleared, so lookups of the name block only until the first release in the
  // process.
  g_resolver_released = true;
  g_resolver_changed.SignalAll();
  while (g_lookups_waiting > 0) g_resolver_changed.Wait();
}

// Gives up after 100 waits, so a lookup that never starts fails the test instead of hanging it.
bool WaitForHangingLookup() {
  syncer::MutexLock lock(&g_resolver_mu);
  for (int i = 0; i < 100 && g_lookups_waiting == 0; ++i) {
    g_resolver_changed.TimedWait(0.1);
  }
  return g_lookups_waiting > 0;
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service,
                           const struct addrinfo* hints,
                           struct addrinfo** result) {
  // getaddrinfo accepts a null node, which strcmp does not.
  if (node != nullptr && strcmp(node, kHangingHost) == 0) {
    syncer::MutexLock lock(&g_resolver_mu);
    ++g_lookups_waiting;
    // Wakes WaitForHangingLookup, which waits for the counter to leave 0.
    g_resolver_changed.SignalAll();
    while (!g_resolver_released) g_resolver_changed.Wait();
    --g_lookups_waiting;
    // Wakes ReleaseHangingLookups, which waits for the counter to return to 0.
    g_resolver_changed.SignalAll();
    return EAI_AGAIN;
  }
  using Real = int (*)(const char*, const char*, const struct addrinfo*,
                       struct addrinfo**);
  // RTLD_NEXT finds the next definition after this one, the system's. Looking it up by name
  // without that would find this function again and recurse.
  static const Real real =
      reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return real(node, service, hints, result);
}

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using testing::FakeHttpServer;

// The other fields keep their defaults, among them the 300 s idle time-out and connection reuse.
HttpRequest Get(const std::string& url) {
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  return request;
}

TEST(HttpConnectionTest, CancelDoesNotWaitForAPendingLookup) {
  HttpConnection connection;
  // The async policy forces a thread of its own; a deferred call would not start the lookup until
  // get().
  auto performed = std::async(std::launch::async, [&connection] {
    HttpResponse response;
    std::string error;
    const bool ok = connection.Perform(
        Get(std::string("https://") + kHangingHost + "/x"), &response, &error);
    return std::make_pair(ok, error);
  });
  // Cancelling earlier might stop the exchange before its lookup began, which would prove nothing.
  ASSERT_TRUE(WaitForHangingLookup());
  connection.Cancel();
  // The result is taken before the lookup is released, so only the cancel can have ended Perform.
  // The 20 s also stay well below the idle time-out.
  const auto status = performed.wait_for(std::chrono::seconds(20));
  // Let the abandoned resolver thread finish before anything is checked.
  ReleaseHangingLookups();
  ASSERT_EQ(status, std::future_status::ready);
  EXPECT_EQ(performed.get(),
            std::make_pair(false, std::string(HttpConnection::kCancelledError)));
}

TEST(HttpConnectionTest, ConnectionsAreReusedPerOrigin) {
  FakeHttpServer a, b;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  struct Step {
    FakeHttpServer* server;
    long new_connections;
  };
  // The last step returns to the first server and expects 0: using the second one must not push
  // out the first one's connection.
  const Step steps[] = {{&a, 1}, {&a, 0}, {&a, 0}, {&b, 1}, {&b, 0}, {&a, 0}};
  for (const Step& step : steps) {
    // The counter covers the whole process, so only the difference across one exchange counts.
    const long before = HttpConnection::ConnectionsOpenedForTesting();
    // A new object for each step shows that the connections belong to the process and not to this
    // class.
    HttpConnection connection;
    HttpResponse response;
    std::string error;
    ASSERT_TRUE(connection.Perform(Get(step.server->base_url() + "/x"),
                                   &response, &error))
        << error;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(HttpConnection::ConnectionsOpenedForTesting() - before,
              step.new_connections);
  }
  EXPECT_EQ(a.requests().size(), 4u);
  EXPECT_EQ(b.requests().size(), 2u);
}

TEST(HttpConnectionTest, ReusedConnectionToAStoppedServerFailsCleanly) {
  FakeHttpServer server;
  ASSERT_TRUE(server.Start());
  const std::string url = server.base_url() + "/x";
  HttpConnection first;
  HttpResponse response;
  std::string error;
  ASSERT_TRUE(first.Perform(Get(url), &response, &error)) << error;
  server.Stop();
  HttpConnection second;
  // The cached connection is dead and nothing listens on the port any more, so a new connection
  // fails as well.
  EXPECT_FALSE(second.Perform(Get(url), &response, &error));
  // The same response object held 200 from the first exchange, so 0 also shows that Perform resets
  // it.
  EXPECT_EQ(response.status, 0);
  EXPECT_FALSE(error.empty());
}

TEST(HttpConnectionTest, BodiesBeyondTheCapFail) {
  constexpr size_t kCap = 64 * 1024;
  // Chunked, so that no length announces the size before the bytes come.
  auto chunked = [](size_t size) {
    std::string raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // 4096 is 1000 in hexadecimal, the size line written before each chunk; the two must change
    // together.
    const std::string chunk(4096, 'c');
    for (size_t sent = 0; sent < size; sent += chunk.size()) {
      raw += "1000\r\n" + chunk + "\r\n";
    }
    return raw + "0\r\n\r\n";
  };
  struct Case {
    const char* name;
    FakeHttpServer::Reply reply;
    bool ok;
  };
  FakeHttpServer::Reply announced;
  announced.body = std::string(kCap + 1, 'a');
  FakeHttpServer::Reply at_cap;
  at_cap.body = std::string(kCap, 'a');
  FakeHttpServer::Reply streamed;
  // Asks for 262144 bytes, which makes 64 chunks, so the cap is passed long before the body ends.
  streamed.raw = chunked(4 * kCap);
  const Case cases[] = {
      {"length over the cap", announced, false},
      {"exactly the cap", at_cap, true},
      {"chunks beyond the cap", streamed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    ASSERT_TRUE(server.Start());
    const FakeHttpServer::Reply reply = c.reply;
    server.SetScript([reply](const FakeHttpServer::Request&) { return reply; });
    HttpRequest request = Get(server.base_url() + "/big");
    request.max_body_bytes = kCap;
    HttpConnection connection;
    HttpResponse response;
    std::string error;
    EXPECT_EQ(connection.Perform(request, &response, &error), c.ok) << error;
    // Holds for the failures too: the piece that would cross the cap is not stored.
    EXPECT_LE(response.body.size(), kCap);
    if (!c.ok) {
      // 64 * 1024 is 65536. The announced length and the chunked body fail in different places but
      // must give the same text.
      EXPECT_EQ(error, "answer body over 65536 bytes");
    }
  }
}

TEST(HttpConnectionTest, CancelIsStickyAcrossPerforms) {
  FakeHttpServer server;
  ASSERT_TRUE(server.Start());
  HttpConnection connection;
  HttpResponse response;
  std::string error;
  ASSERT_TRUE(connection.Perform(Get(server.base_url() + "/1"), &response, &error));
  connection.Cancel();
  EXPECT_FALSE(connection.Perform(Get(server.base_url() + "/2"), &response, &error));
  EXPECT_EQ(error, HttpConnection::kCancelledError);
  // Only "/1" arrived, so the cancelled exchange never reached the server.
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

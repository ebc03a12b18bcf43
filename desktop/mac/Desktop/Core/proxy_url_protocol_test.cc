/*
 * Sends simulated page requests through the claim routing and the protocol to a fake API server,
 * then compares what the server received with what the task handed back. Two accounts with
 * different tokens let the Authorization header show which one a request acted as. Tests steer the
 * choice through accounts_, which holds the account of each view, the active account and the host.
 * Refusals share one error code, so they are told apart by their log line, and the server's
 * request list shows that nothing was sent.
 */
#include "desktop/mac/Desktop/Core/proxy_url_protocol.h"

#include <memory>
#include <set>
#include <string>

#include "desktop/mac/Desktop/Core/testing/url_protocols_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "syncer/core/base/testing/log_capture.h"

namespace {
namespace DRUX_UNITY_ID {

using account_testing::UrlProtocolsFixture;
using ::testing::ElementsAre;
using syncer::LogLevel;
using syncer::testing::FakeHttpServer;
using syncer::testing::ScopedLogCapture;

// "proxy_request_in_native" marks the request for the proxy. The whole string is later compared
// with the target the server saw, so "a=1" shows that the rest of the query survives.
constexpr char kPath[] = "/-/api/thing?proxy_request_in_native&a=1";
// What the engine sends with the app page's fetches: the file page's origin.
const platform::HttpHeaders kAppOrigin = {{"Origin", "file://"}};

class ProxyURLProtocolTest : public UrlProtocolsFixture {
 protected:
  void SetUp() override {
    UrlProtocolsFixture::SetUp();
    a_ = MakeSyncer(MakeAccount(kUserA));
    b_ = MakeSyncer(Account(kUserB, "token-b", "desktopFold", "", "", "presence-b"));
    ASSERT_NE(a_, nullptr);
    ASSERT_NE(b_, nullptr);
    // No view is tied to an account here. Tests that need a window account set accounts_.views
    // themselves; the others act as the active account, kUserA.
    accounts_.syncers = {{kUserA, a_}, {kUserB, b_}};
    accounts_.active_user_id = kUserA;
    protocols_.PublishClaimData();
    // The reply repeats method and target, so the body a task receives proves which request it
    // answers.
    api_server_.SetScript([](const FakeHttpServer::Request& request) {
      FakeHttpServer::Reply reply;
      reply.body = "answer to " + request.method + " " + request.target;
      return reply;
    });
  }

  std::string Web(const std::string& path = kPath) const { return std::string(kWeb) + path; }

  // The one request the API server got.
  FakeHttpServer::Request Reissued() {
    EXPECT_TRUE(api_server_.WaitForRequests(1, 10000));
    const std::vector<FakeHttpServer::Request> requests = api_server_.requests();
    EXPECT_EQ(requests.size(), 1u);
    // For tests that send a single request. If none arrived, an empty request is returned, so the
    // caller's checks fail instead of reading from an empty list.
    return requests.empty() ? FakeHttpServer::Request() : requests.back();
  }

  // Both kinds of frame carry the app page's URL, so a refused sub-frame is refused for being one
  // and not for its address.
  platform::FrameFacts Frame(bool main) const {
    return platform::FrameFacts::Of(platform::FrameInfo{main, main_url_});
  }

  std::shared_ptr<Syncer> a_;
  std::shared_ptr<Syncer> b_;
};

TEST_F(ProxyURLProtocolTest, ReissuedWithTheAccountsHeadersOnly) {
  accounts_.views[view()] = kUserA;
  platform::WebRequest request;
  request.url = Web();
  request.method = "POST";
  // Cookie and X-Custom are there to be left out, and X-Drux-POST-Body is to turn into the body.
  // Origin is needed for the request to be admitted at all.
  request.headers = {{"Origin", "file://"},
                     {"Content-Type", "text/plain"},
                     {"Cookie", "_api_session=page"},
                     {"X-Custom", "1"},
                     {"X-Drux-POST-Body", "a=1"}};
  const auto task = view()->SimulateRequest(request);
  ASSERT_TRUE(Answered(task));
  ASSERT_TRUE(task->finished());
  EXPECT_EQ(task->response()->status, 200);
  EXPECT_EQ(task->response()->url, Web());
  EXPECT_EQ(task->data(), "answer to POST " + std::string(kPath));

  const FakeHttpServer::Request sent = Reissued();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, kPath);
  EXPECT_EQ(sent.body, "a=1");
  // The exact set of names, so that any field of the page that slipped through, Origin and
  // Content-Type included, fails the test.
  EXPECT_EQ(sent.HeaderNames(),
            (std::set<std::string>{"accept", "accept-encoding", "authorization",
                                   "content-length", "host", "x-drux-device-version"}));
  EXPECT_EQ(sent.Header("authorization"), "Bearer session-token-1");
  // substr(7) cuts off the scheme and its "://", seven characters for http, and leaves host and
  // port.
  EXPECT_EQ(sent.Header("host"), api_server_.base_url().substr(7));
  EXPECT_FALSE(sent.Header("x-drux-device-version").empty());
}

TEST_F(ProxyURLProtocolTest, BodiesFromTheirHeaders) {
  // "YT0y" is base64 for "a=2". "YT0" lacks the last character of its group of four and does not
  // decode; the text body beside it must then not be used either.
  const struct {
    const char* name;
    platform::HttpHeaders headers;
    std::string body;
  } kCases[] = {
      {"text", {{"X-Drux-POST-Body", "a=1"}}, "a=1"},
      {"base64", {{"X-Drux-POST-Body-64", "YT0y"}}, "a=2"},
      {"base64 wins", {{"X-Drux-POST-Body", "a=1"}, {"X-Drux-POST-Body-64", "YT0y"}}, "a=2"},
      {"bad base64: none", {{"X-Drux-POST-Body", "a=1"}, {"X-Drux-POST-Body-64", "YT0"}}, ""},
  };
  accounts_.views[view()] = kUserA;
  // The server keeps the requests of all cases, so case n waits until n have arrived and then
  // looks at the last one.
  size_t seen = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    platform::WebRequest request;
    request.url = Web();
    request.method = "POST";
    request.headers = c.headers;
    request.headers.emplace_back("Origin", "file://");
    const auto task = view()->SimulateRequest(request);
    ASSERT_TRUE(Answered(task));
    ASSERT_TRUE(api_server_.WaitForRequests(++seen, 10000));
    const FakeHttpServer::Request sent = api_server_.requests().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.body, c.body);
    // The header only carries the body as far as the protocol and is not passed on.
    EXPECT_FALSE(sent.HasHeader("x-drux-post-body"));
    EXPECT_FALSE(sent.HasHeader("content-type"));
  }
}

TEST_F(ProxyURLProtocolTest, EveryStatusReachesThePage) {
  api_server_.SetScript([](const FakeHttpServer::Request&) {
    FakeHttpServer::Reply reply;
    reply.status = 404;
    reply.body = "nope";
    // One field for each rule: the charset is cut from the MIME type, Cache-Control is replaced,
    // and X-Server passes unchanged.
    reply.headers = {{"Content-Type", "application/json; charset=utf-8"},
                     {"Cache-Control", "max-age=99"},
                     {"X-Server", "yes"}};
    return reply;
  });
  const auto task = Request(Web(), kAppOrigin);
  ASSERT_TRUE(Answered(task));
  ASSERT_TRUE(task->finished());
  EXPECT_EQ(task->response()->status, 404);
  EXPECT_EQ(task->response()->mime_type, "application/json");
  // The error status still delivers its body, and the task finishes instead of failing.
  EXPECT_EQ(task->data(), "nope");
  EXPECT_EQ(platform::FindHeader(task->response()->headers, "X-Server"), "yes");
  // Not to be cached by the web view.
  EXPECT_EQ(platform::FindHeader(task->response()->headers, "Cache-Control"), "no-store");
}

TEST_F(ProxyURLProtocolTest, WhichAccountARequestActsAs) {
  // `authorization` has three meanings: no value for a refused request, an empty string for one
  // that is sent without account headers, and otherwise the expected field.
  const struct {
    const char* name;
    std::optional<std::string> window;
    std::optional<std::string> active;
    std::string query;
    std::optional<std::string> authorization;  // none: refused
  } kCases[] = {
      {"the window's account", kUserB, kUserA, "", "Bearer token-b"},
      {"its own user_id", kUserB, kUserA, "&user_id=" + std::string(kUserB), "Bearer token-b"},
      {"another account's user_id", kUserA, kUserA, "&user_id=" + std::string(kUserB),
       std::nullopt},
      {"a user_id from no account window", std::nullopt, kUserB,
       "&user_id=" + std::string(kUserB), std::nullopt},
      {"no window: the active account", std::nullopt, kUserB, "", "Bearer token-b"},
      {"no window and no active account", std::nullopt, std::nullopt, "", ""},
  };
  size_t seen = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The view would otherwise keep its account from the case before, and the cases without a
    // window would not test what they name.
    accounts_.views.clear();
    if (c.window) accounts_.views[view()] = *c.window;
    accounts_.active_user_id = c.active;
    ScopedLogCapture log;
    const auto task = Request(Web(kPath + c.query), kAppOrigin);
    ASSERT_TRUE(Answered(task));
    if (!c.authorization) {
      ASSERT_TRUE(task->error());
      EXPECT_EQ(task->error()->code, ProxyURLProtocol::kRefusedError);
      EXPECT_TRUE(log.Contains(LogLevel::ERROR, "account other than its window's"));
      // The line names the window's account, never the one the page asked for.
      EXPECT_FALSE(log.ContainsAnywhere(kUserB));
      // Leaves before `seen` is raised. Refused requests never reach the server, and counting them
      // would make the next case wait for one that does not come.
      continue;
    }
    ASSERT_TRUE(api_server_.WaitForRequests(++seen, 10000));
    const FakeHttpServer::Request sent = api_server_.requests().back();
    EXPECT_EQ(sent.Header("authorization"), *c.authorization);
    if (c.authorization->empty()) {
      // No engine owner: logged, and sent without the account's headers.
      EXPECT_TRUE(log.Contains(LogLevel::ERROR,
                               "Session token not set properly when needed for proxy!"));
      EXPECT_FALSE(sent.HasHeader("x-drux-device-version"));
    }
  }
}

TEST_F(ProxyURLProtocolTest, RefusedRequests) {
  accounts_.views[view()] = kUserA;
  const platform::FrameFacts unknown = platform::FrameFacts::Unknown();
  // Each case is refused for the reason in its `log` text, as the error code is the same for all.
  // The two double-slash paths pass Admit and fail in ReissuedRequest; the others are stopped in
  // Admit by their frame or their origin.
  const struct {
    const char* name;
    std::string url;
    platform::HttpHeaders headers;
    platform::FrameFacts frame;
    const char* log;
  } kCases[] = {
      {"a path naming another host", Web("//evil.test/steal?proxy_request_in_native"),
       kAppOrigin, unknown, "path starts with //"},
      {"a double slash to a loopback host", Web("//127.0.0.1/x?proxy_request_in_native"),
       kAppOrigin, unknown, "path starts with //"},
      {"a sub-frame", Web(), kAppOrigin, Frame(false), "from a sub-frame"},
      // The engine names no frame; the frame's origin gives it away.
      {"a frame of another origin", Web(), {{"Origin", "http://127.0.0.1:8123"}}, unknown,
       "not its app page's own"},
      {"a body header from another origin", Web(),
       {{"Origin", "http://127.0.0.1:8123"}, {"X-Drux-POST-Body", "a=1"}}, unknown,
       "not its app page's own"},
      {"a sandboxed frame", Web(), {{"Origin", "null"}}, unknown, "not its app page's own"},
      {"an image: no origin", Web(), {{"Referer", "http://127.0.0.1:8123/"}}, unknown,
       "not its app page's own"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture log;
    const auto task = Request(c.url, c.headers, c.frame);
    // No wait is needed: a refusal comes before any transfer is started, so the error is already
    // set when Request returns.
    ASSERT_TRUE(task && task->error());
    EXPECT_EQ(task->error()->code, ProxyURLProtocol::kRefusedError);
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, c.log));
    // Without the URL's query.
    EXPECT_FALSE(log.ContainsAnywhere("proxy_request_in_native"));
  }
  // Covers all the cases above at once: not one of them sent anything, so no token went out
  // either.
  EXPECT_TRUE(api_server_.requests().empty());
  // The main frame, when it is known, is served.
  const auto main_frame = Request(Web(), kAppOrigin, Frame(true));
  ASSERT_TRUE(Answered(main_frame));
  EXPECT_TRUE(main_frame->finished());
  // The first request the server gets in this test, which also confirms that the set-up itself
  // works and did not cause the refusals.
  EXPECT_EQ(api_server_.requests().size(), 1u);
}

TEST_F(ProxyURLProtocolTest, OnlyTheAppsPagesAreProxied) {
  std::unique_ptr<platform::WebView> other = context_.NewWebView(platform::WebViewConfiguration());
  auto* page = static_cast<platform::FakeWebView*>(other.get());
  // The view has an account, so a missing account cannot be what keeps this page from being
  // proxied.
  accounts_.views[page] = kUserA;
  page->SimulateCommit("https://evil.test/");
  // A null task means that no claim took the request and the protocol was never asked. A refusal
  // by the protocol gives a task with an error instead.
  EXPECT_EQ(Request(Web(), {{"Origin", "https://evil.test"}}, platform::FrameFacts::Unknown(),
                    page),
            nullptr);
  // Nor does a page reach the protocol by naming the internal scheme.
  const auto named = Request(std::string("drux-intercept://https.") + (kWeb + 8) + kPath, {},
                             platform::FrameFacts::Unknown(), page);
  // Here a task does exist but ends in an error, and the server has still received nothing.
  ASSERT_TRUE(named && named->error());
  EXPECT_TRUE(api_server_.requests().empty());
}

TEST_F(ProxyURLProtocolTest, SameApiAndWebOriginsMarkTheReissuedRequest) {
  accounts_.host = GlueHost(/*api_and_web_equal=*/true);
  ASSERT_TRUE(accounts_.host.api_and_web_equal());
  // SetUp published the claim data for the earlier host. It has to be published again after the
  // change, or the routing would go on comparing with the old origins.
  protocols_.PublishClaimData();
  accounts_.views[view()] = kUserA;
  // With equal origins the page addresses the API server's own URL instead of kWeb.
  const auto task = Request(api_server_.base_url() + kPath, kAppOrigin);
  ASSERT_TRUE(Answered(task));
  const FakeHttpServer::Request sent = Reissued();
  EXPECT_EQ(sent.Header("x-drux-api-request"), "1");
  EXPECT_EQ(sent.target, kPath);
  // That request would not be claimed again.
  platform::WebRequest again;
  again.url = api_server_.base_url() + kPath;
  again.headers = {{"X-Drux-Api-Request", "1"}};
  again.main_document_url = main_url_;
  // Asks the routing state directly, without sending a request.
  EXPECT_FALSE(platform::FindClaim(context_.http_routing()->state(), again));
}

TEST_F(ProxyURLProtocolTest, StoppingTheLoadCancelsTheRequest) {
  // Keeps the server's reply back until Release. It is shared between the test and the script,
  // which copies it into each reply.
  auto hold = std::make_shared<FakeHttpServer::Hold>();
  api_server_.SetScript([hold](const FakeHttpServer::Request&) {
    FakeHttpServer::Reply reply;
    reply.hold = hold;
    return reply;
  });
  accounts_.views[view()] = kUserA;
  const auto task = Request(Web(), kAppOrigin);
  // Makes sure that the server has the request, so the stop meets a running transfer and not one
  // that has yet to begin.
  ASSERT_TRUE(api_server_.WaitForRequests(1, 10000));
  view()->StopRequest(task);
  // Released only after the stop, so that a late answer has its chance to arrive while Settle
  // runs. The checks below then show that it did not reach the task.
  hold->Release();
  platform_.Settle();
  EXPECT_FALSE(task->response());
  // A stopped task ends silently: cancelling the transfer is not reported to the page as an error.
  EXPECT_FALSE(task->error());
}

}  // namespace DRUX_UNITY_ID
}  // namespace

/*
 * Runs the handler against a fake TLS server on the loopback address, with test certificates made
 * for each test. Start hands a fake task to the handler, Settle lets the fetches and their main
 * loop callbacks finish, and the tests then inspect both the task and the requests the server
 * recorded. Between them they cover a normal fetch, refusal before fetching, refusal after a
 * redirect, and a task stopped in flight.
 */
#include "cocoa/Core/local_resource_url_scheme_handler.h"

#include <memory>
#include <string>

#include "cocoa/Core/testing/http_testing.h"
#include "gtest/gtest.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_web_view.h"
#include "syncer/app/api/testing/fake_http_server.h"
#include "syncer/app/api/testing/test_certificates.h"
#include "syncer/core/base/testing/log_capture.h"

namespace {
namespace DRUX_UNITY_ID {

using syncer::LogLevel;
using syncer::testing::FakeHttpServer;
using syncer::testing::ScopedLogCapture;

class LocalResourceUrlSchemeHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The certificates come first, because EnableTls needs the server's pair and the handler needs
    // the CA that vouches for it.
    ASSERT_TRUE(syncer::testing::MakeTestCertificates(&certificates_));
    server_.EnableTls(certificates_.server_cert_pem, certificates_.server_key_pem);
    ASSERT_TRUE(server_.Start());
    origin_ = server_.base_url();  // https://127.0.0.1:<port>
    handler_ = std::make_shared<LocalResourceUrlSchemeHandler>(origin_, certificates_.ca_pem);
  }

  std::string Httpsq(const std::string& path) const {
    // Drops the five characters of "https", so the "://", host and port of the real server follow
    // the new scheme.
    return "httpsq" + origin_.substr(5) + path;
  }

  std::shared_ptr<platform::FakeSchemeTask> Start(const std::string& url) {
    platform::WebRequest request;
    request.url = url;
    // Every request carries a foreign Host, which lets the first test show that the handler does
    // not pass it on.
    request.headers = {{"Accept", "text/html"}, {"Host", "evil.test"}};
    auto task = std::make_shared<platform::FakeSchemeTask>(request, platform::RequestSource{});
    handler_->StartTask(task);
    return task;
  }

  // Declared first, so it is built before the server and the handler and destroyed after them.
  platform::FakePlatform platform_;
  syncer::testing::TestCertificates certificates_;
  FakeHttpServer server_;
  std::string origin_;
  std::shared_ptr<LocalResourceUrlSchemeHandler> handler_;
};

TEST_F(LocalResourceUrlSchemeHandlerTest, FetchesTheLocalServerOverHttps) {
  server_.SetScript([](const FakeHttpServer::Request& request) {
    FakeHttpServer::Reply reply;
    // The query is part of the match, so a 200 also proves that the rewrite kept "?x=1".
    reply.status = request.target == "/tools/desktop.html?x=1" ? 200 : 404;
    reply.body = reply.status == 200 ? "<html>page</html>" : "missing";
    reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    return reply;
  });
  const std::shared_ptr<platform::FakeSchemeTask> page = Start(Httpsq("/tools/desktop.html?x=1"));
  const std::shared_ptr<platform::FakeSchemeTask> missing = Start(Httpsq("/nothing"));
  testing_http::Settle(&platform_);

  ASSERT_TRUE(page->finished()) << (page->error() ? page->error()->description : "");
  EXPECT_EQ(page->response()->status, 200);
  // The task sees the URL it asked for, scheme included, although the fetch went to "https".
  EXPECT_EQ(page->response()->url, Httpsq("/tools/desktop.html?x=1"));
  EXPECT_EQ(page->response()->mime_type, "text/html");
  EXPECT_EQ(page->data(), "<html>page</html>");
  // Every status reaches the page.
  ASSERT_TRUE(missing->finished());
  EXPECT_EQ(missing->response()->status, 404);
  EXPECT_EQ(missing->data(), "missing");

  const std::vector<FakeHttpServer::Request> requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].Header("accept"), "text/html");
  // The page cannot name another host for the request.
  EXPECT_EQ(requests[0].Header("host"), origin_.substr(8));
}

TEST_F(LocalResourceUrlSchemeHandlerTest, OnlyTheLocalOrigin) {
  const std::string port = origin_.substr(origin_.rfind(':') + 1);
  // In turn: a foreign host, the right host on the next port, another name for the same machine,
  // and the right origin under the wrong scheme. The third fails because origins compare as text,
  // not by the address they resolve to.
  for (const std::string& url :
       {std::string("httpsq://evil.test/tools/desktop.html"),
        "httpsq://127.0.0.1:" + std::to_string(std::stoi(port) + 1) + "/x",
        "httpsq://localhost:" + port + "/x", std::string("https://127.0.0.1:") + port + "/x"}) {
    SCOPED_TRACE(url);
    ScopedLogCapture log;
    const std::shared_ptr<platform::FakeSchemeTask> task = Start(url);
    // Checked before Settle, since a refusal reaches the task inside StartTask itself.
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->domain, LocalResourceUrlSchemeHandler::kErrorDomain);
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Refused an httpsq request"));
  }
  // Any fetch started by mistake gets its chance to arrive here; without this the empty list would
  // prove little.
  testing_http::Settle(&platform_);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(LocalResourceUrlSchemeHandlerTest, ARedirectOffTheOriginIsRefused) {
  // Same port but the name "localhost", so only the host part of the origin differs from the
  // allowed one.
  const std::string elsewhere = "https://localhost" + origin_.substr(origin_.rfind(':')) + "/evil";
  server_.SetScript([elsewhere](const FakeHttpServer::Request& request) {
    FakeHttpServer::Reply reply;
    if (request.target == "/start") {
      reply.status = 302;
      reply.headers = {{"Location", elsewhere}};
    } else {
      reply.body = "<script>evil</script>";
    }
    return reply;
  });
  const std::shared_ptr<platform::FakeSchemeTask> task = Start(Httpsq("/start"));
  testing_http::Settle(&platform_);
  ASSERT_TRUE(task->error());
  EXPECT_EQ(task->error()->code, LocalResourceUrlSchemeHandler::kRefusedError);
  // No response at all: the origin check runs before anything of the answer is delivered.
  EXPECT_FALSE(task->response());
}

TEST_F(LocalResourceUrlSchemeHandlerTest, AStoppedTaskIsNotAnswered) {
  // Keeps the reply back until Release, so that the stop falls while the fetch is in flight.
  auto hold = std::make_shared<FakeHttpServer::Hold>();
  server_.SetScript([hold](const FakeHttpServer::Request&) {
    FakeHttpServer::Reply reply;
    reply.body = "late";
    reply.hold = hold;
    return reply;
  });
  const std::shared_ptr<platform::FakeSchemeTask> task = Start(Httpsq("/slow"));
  // Without this wait the task could be stopped before its request had reached the server, and a
  // late answer would not be tested.
  ASSERT_TRUE(server_.WaitForRequests(1, 10000));
  task->Stop();
  handler_->StopTask(task);
  // Released only after the stop, and before Settle, so the late answer has every chance to reach
  // the task.
  hold->Release();
  testing_http::Settle(&platform_);
  EXPECT_FALSE(task->response());
  EXPECT_FALSE(task->error());
  EXPECT_FALSE(task->finished());
}

}  // namespace DRUX_UNITY_ID
}  // namespace

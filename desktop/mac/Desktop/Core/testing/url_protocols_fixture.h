// The world of the web-view glue's tests: the accounts' fixture (real queue
// threads, the fake sync service), a fake web context whose routing claims
// http(s) requests, the URL protocols registered on it against accounts the
// test sets, a host whose API and content-delivery origins are loopback
// servers the test scripts, and one web view that shows the install's main
// page (the bundle holds the stand-in page).
//
// Thread contract: built, used and torn down on the test's thread.

#ifndef DESKTOP_MAC_DESKTOP_CORE_TESTING_URL_PROTOCOLS_FIXTURE_H_
#define DESKTOP_MAC_DESKTOP_CORE_TESTING_URL_PROTOCOLS_FIXTURE_H_

#include <memory>
#include <string>

#include "cocoa/Core/host.h"
#include "cocoa/Core/http_session.h"
#include "desktop/mac/Desktop/Core/resource_urls.h"
#include "desktop/mac/Desktop/Core/testing/account_fixture.h"
#include "desktop/mac/Desktop/Core/testing/fake_web_request_accounts.h"
#include "desktop/mac/Desktop/Core/url_protocols.h"
#include "platform/fake/fake_web_context.h"
#include "platform/fake/fake_web_view.h"
#include "syncer.pb.h"
#include "syncer/app/api/testing/fake_http_server.h"

namespace account_testing {

class UrlProtocolsFixture : public AccountFixture {
 protected:
  static constexpr char kWeb[] = "https://drux.test";
  static constexpr char kElementsHost[] = "elements.drux.test";

  void SetUp() override {
    AccountFixture::SetUp();
    ASSERT_TRUE(api_server_.Start());
    ASSERT_TRUE(cdn_server_.Start());
    platform_.AddResource("Web/tools/desktop.html", "<!doctype html><title>stand-in</title>");
    accounts_.host = GlueHost();
    context_.http_routing()->SetClaimsHttp(true);
    protocols_.Register();
    view_ = context_.NewWebView(platform::WebViewConfiguration());
    main_url_ = ResourceUrls::MainUrl().value_or("");
    view()->SimulateCommit(main_url_);
  }

  void TearDown() override {
    view_.reset();
    // Transfers post their answers to the platform's loop, which goes next.
    HTTPSession::Shared()->WaitUntilIdle(AccountTestPlatform::kTimeoutSeconds);
    AccountFixture::TearDown();
    api_server_.Stop();
    cdn_server_.Stop();
  }

  // The API origin is `api_server_`, the content-delivery origin
  // `cdn_server_`; `api_and_web_equal` makes the web origin the API's too.
  Host GlueHost(bool api_and_web_equal = false) const {
    Deployment deployment = Deployment::Current();
    deployment.development_build = true;
    deployment.main_edition.domain = "drux.test";
    syncer::Host message;
    const std::string web = api_and_web_equal ? api_server_.base_url() : std::string(kWeb);
    message.set_api_base_url(api_server_.base_url());
    message.set_web_base_url(web);
    message.add_all_web_base_urls(web);
    message.set_cdn_base_url(cdn_server_.base_url());
    message.set_mobile_document_import_base_url(kWeb);
    message.set_elements_base_host(kElementsHost);
    Host host = Host::WithHost(message, deployment);
    EXPECT_EQ(host.api_base_url(), api_server_.base_url()) << "host refused";
    return host;
  }

  platform::FakeWebView* view() const {
    return static_cast<platform::FakeWebView*>(view_.get());
  }

  // A request of the view's page, served by whichever claim takes it.
  std::shared_ptr<platform::FakeSchemeTask> Request(
      const std::string& url, platform::HttpHeaders headers = {},
      platform::FrameFacts frame = platform::FrameFacts::Unknown(),
      platform::FakeWebView* from = nullptr) {
    platform::WebRequest request;
    request.url = url;
    request.headers = std::move(headers);
    return (from != nullptr ? from : view())->SimulateRequest(std::move(request), frame);
  }

  // Turns the loop until `task` is answered; false when it never was.
  bool Answered(const std::shared_ptr<platform::FakeSchemeTask>& task) {
    return task != nullptr &&
           platform_.RunUntil([&task] { return task->finished() || task->error().has_value(); });
  }

  syncer::testing::FakeHttpServer api_server_;
  syncer::testing::FakeHttpServer cdn_server_;
  platform::FakeWebContext context_;
  FakeWebRequestAccounts accounts_;
  URLProtocols protocols_{context_.http_routing(), &accounts_};
  std::unique_ptr<platform::WebView> view_;
  std::string main_url_;
};

}  // namespace account_testing

#endif  // DESKTOP_MAC_DESKTOP_CORE_TESTING_URL_PROTOCOLS_FIXTURE_H_

// End to end on the fake web context: a window of an account loads the
// install's page (the stand-in page) and a live-app frame of its account's
// engine, over the product's scheme and over https on the live-app host,
// and has an API request proxied as its account; the accounts are the
// running container's, found through WebViewAccounts.

#include "desktop/mac/Desktop/Core/url_protocols.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "api.pb.h"
#include "cocoa/Core/http_session.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/element_resource_url_scheme_handler.h"
#include "desktop/mac/Desktop/Core/multi_account.h"
#include "desktop/mac/Desktop/Core/resource_urls.h"
#include "desktop/mac/Desktop/Core/testing/account_fixture.h"
#include "desktop/mac/Desktop/Core/web_request_accounts.h"
#include "desktop/mac/Desktop/Core/web_request_claims.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/fake/fake_web_context.h"
#include "platform/fake/fake_web_view.h"
#include "syncer/app/api/testing/fake_http_server.h"
#include "syncer/app/runtime/testing/resource_files.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/type.h"

namespace {
namespace DRUX_UNITY_ID {

using account_testing::AccountFixture;
using ::testing::HasSubstr;
using syncer::testing::FakeHttpServer;

// The same id goes into the stored config, the manifest parcel and the frame's URL, which is how
// the frame request finds what SeedLiveApp stored.
constexpr char kConfig[] = "abcAjconf01";
constexpr char kElementsHost[] = "elements.drux.test";

// A file that can't be opened gives an empty string rather than an error; the test's checks on the
// page's text would then fail.
std::string ReadSource(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A content window as far as the network glue goes: its view, made with the
// glue's scheme handlers, shows its account's page.
class StandInWindow : public ElementResourceUrlSchemeHandlerDelegate {
 public:
  // The order matters: the scheme handlers go into the configuration first, the view is made from
  // it, and only then can the view's pointer be tied to the user id. That tie is what lets a
  // proxied request be made as this window's account.
  StandInWindow(URLProtocols* protocols, WebViewAccounts* accounts, std::string user_id)
      : accounts_(accounts), user_id_(std::move(user_id)) {
    platform::WebViewConfiguration configuration;
    protocols->ConfigureWebView(&configuration, weak_factory_.GetWeakPtr());
    view_ = platform::WebContext::Current()->NewWebView(configuration);
    accounts_->SetUserIdForWebView(view_.get(), user_id_);
  }
  // The view is still alive here, since members are destroyed after this body, so the entry is
  // removed before its key dangles.
  ~StandInWindow() override { accounts_->RemoveWebView(view_.get()); }

  std::optional<std::string> UserIdForElementResourceUrlSchemeHandler(
      ElementResourceUrlSchemeHandler*) override {
    return user_id_;
  }

  void Load(const std::string& page, const std::string& web_folder) {
    view()->LoadFileUrl(page, web_folder);
    view()->SimulateCommit(page);
  }

  // The cast holds because the current web context is the fixture's fake one.
  platform::FakeWebView* view() const { return static_cast<platform::FakeWebView*>(view_.get()); }

 private:
  WebViewAccounts* const accounts_;
  const std::string user_id_;
  std::unique_ptr<platform::WebView> view_;
  // Declared last so that it is destroyed first: the handler's weak pointer to this window is
  // cleared before the view goes.
  platform::WeakPtrFactory<ElementResourceUrlSchemeHandlerDelegate> weak_factory_{this};
};

class UrlProtocolsTest : public AccountFixture {
 protected:
  // Each step feeds the next: the server's address goes into the host, the host and accounts into
  // the container, and the container into the claim data that Register publishes.
  void SetUp() override {
    AccountFixture::SetUp();
    ASSERT_TRUE(api_server_.Start());
    // Echoes the authorization header under a status of 201, so a test can tell both that the
    // answer came from this server and which account asked. A request as kUserB reads "proxied
    // Bearer token-b".
    api_server_.SetScript([](const FakeHttpServer::Request& request) {
      FakeHttpServer::Reply reply;
      reply.status = 201;
      reply.body = "proxied " + request.Header("authorization");
      return reply;
    });
    stand_in_ = ReadSource(std::string(DRUX_CORE_RESOURCES_DIR) + "/Web/tools/desktop.html");
    platform_.AddResource("Web/tools/desktop.html", stand_in_);

    MultiAccount::Accounts accounts;
    // Two accounts, so that an answer given in the wrong one's name shows. The container is
    // started with kUserA, while the window in the test belongs to kUserB.
    accounts.emplace(kUserA, MakeAccount(kUserA));
    accounts.emplace(kUserB, Account(kUserB, "token-b", "desktopFold", "", "", "presence-b"));
    container_ = std::make_unique<Application>(HostFor(), MultiAccount("multi", accounts),
                                               std::string(kUserA), false, services());
    // Must come before Register: without a running container the accounts report no users, and the
    // user list would be published empty.
    Application::set_instance(container_.get());
    context_.http_routing()->SetClaimsHttp(true);
    protocols_.Register();
  }

  void TearDown() override {
    // Cleared before the container is destroyed, so that nothing finds a dangling instance during
    // teardown.
    Application::set_instance(nullptr);
    container_.reset();
    // Transfers post their answers to the platform's loop, which goes next.
    HTTPSession::Shared()->WaitUntilIdle(account_testing::AccountTestPlatform::kTimeoutSeconds);
    AccountFixture::TearDown();
    api_server_.Stop();
  }

  Host HostFor() const {
    Deployment deployment = Deployment::Current();
    deployment.development_build = true;
    deployment.main_edition.domain = "drux.test";
    syncer::Host message;
    message.set_api_base_url(api_server_.base_url());
    message.set_web_base_url("https://drux.test");
    message.add_all_web_base_urls("https://drux.test");
    message.set_cdn_base_url(service_.cdn_base_url());
    message.set_mobile_document_import_base_url("https://drux.test");
    message.set_elements_base_host(kElementsHost);
    return Host::WithHost(message, deployment);
  }

  // The account's store holds a live app of one script.
  void SeedLiveApp(const std::string& user_id) {
    // The account must have a syncer; the test asserts that before it calls this.
    syncer::Database* database = container_->SyncerForUserId(user_id)->database();
    syncer::ElementConfig config;
    config.set_id(kConfig);
    // This number is the version in the URLs: "v=1" in the frame request and "/1/" in the resource
    // path of the answer.
    config.set_sequence(1);
    proto::api::SyncerResponse answer;
    ASSERT_TRUE(syncer::Type::AddCopyToPayload(answer.mutable_payloads(), config));
    syncer::Changes changes(syncer::Changes::Source::SYNC);
    // The config enters the store as a sync answer would bring it; the manifest that lists its
    // script is stored separately below.
    ASSERT_TRUE(database->UpdateFromNetwork(answer, &changes, syncer::Source::PARTIAL));
    ASSERT_TRUE(syncer::testing::StoreManifest(
        database,
        syncer::testing::ManifestParcel(kConfig, syncer::testing::ScriptsManifest({"h1"})),
        /*finalize=*/true));
  }

  // True means answered, not succeeded: an error counts too, so callers check finished() next. A
  // null task is false at once, without turning the loop.
  bool Answered(const std::shared_ptr<platform::FakeSchemeTask>& task) {
    return task != nullptr &&
           platform_.RunUntil([&task] { return task->finished() || task->error().has_value(); });
  }

  FakeHttpServer api_server_;
  std::string stand_in_;
  std::unique_ptr<Application> container_;
  platform::FakeWebContext context_;
  WebViewAccounts accounts_;
  // Declared after the context and the accounts it points to, so it is made after them and
  // destroyed before them.
  URLProtocols protocols_{context_.http_routing(), &accounts_};
};

TEST_F(UrlProtocolsTest, AWindowLoadsTheStandInPageAndALiveAppFrame) {
  ASSERT_NE(container_->SyncerForUserId(kUserB), nullptr);
  SeedLiveApp(kUserB);
  // The claims go by the running container's host and accounts.
  const platform::ClaimData& data = context_.http_routing()->state().data;
  // ElementsAre checks the order and the length as well, so an extra or missing account fails
  // here.
  EXPECT_THAT(data.at(WebRequestClaims::kUserIds), ::testing::ElementsAre(kUserA, kUserB));
  EXPECT_THAT(data.at(WebRequestClaims::kElementsHosts), ::testing::ElementsAre(kElementsHost));

  // The install's page is the stand-in, which reports ready and answers the
  // watchdog on its own.
  const std::optional<std::string> page = ResourceUrls::MainUrl();
  ASSERT_TRUE(page);
  // A fragment must not stop the page from counting as the install's own.
  EXPECT_TRUE(ResourceUrls::IsResourceUrl(*page + "#/inbox"));
  EXPECT_THAT(stand_in_, HasSubstr("The web application is not installed."));
  EXPECT_THAT(stand_in_, HasSubstr("ContentWebViewBridgeJsInitialized"));
  EXPECT_THAT(stand_in_, HasSubstr("handleToJsMessageBinary"));
  EXPECT_THAT(stand_in_, HasSubstr("app = {desktop: {main("));

  StandInWindow window(&protocols_, &accounts_, kUserB);
  const std::string web_folder =
      "file://" + platform_.bundle().resource_path() + "/" + ResourceUrls::kWebFolder;
  window.Load(*page, web_folder);
  ASSERT_EQ(window.view()->loads().size(), 1u);
  EXPECT_EQ(window.view()->loads()[0].kind, platform::FakeWebView::Load::Kind::kFileUrl);
  EXPECT_EQ(window.view()->loads()[0].url, *page);

  // A live-app frame, by the product's scheme and over https.
  for (const std::string scheme : {"drux-elements", "https"}) {
    SCOPED_TRACE(scheme);
    platform::WebRequest frame;
    frame.url = scheme + "://" + kElementsHost + "/-/element/view-frame?element_config_id=" +
                kConfig + "&v=1";
    // Goes through the handler from ConfigureWebView for "drux-elements" and through the live-app
    // claim for "https"; both must give the same frame.
    const auto task = window.view()->SimulateRequest(frame);
    ASSERT_TRUE(Answered(task));
    // Reading the error is sound when this fails, since an answered task that did not finish has
    // one.
    ASSERT_TRUE(task->finished()) << task->error()->description;
    EXPECT_EQ(task->response()->status, 200);
    EXPECT_THAT(task->data(), HasSubstr("<base href='" + scheme + "://" + kElementsHost +
                                        "/-/element/resource/" + kConfig + "/1/'>"));
    EXPECT_TRUE(platform::FindHeader(task->response()->headers, "Content-Security-Policy"));
  }

  // An API request of the page, made as the window's account.
  platform::WebRequest api;
  api.url = "https://drux.test/-/api/x?proxy_request_in_native";
  // The window's page was loaded from a file, so this is the origin its own requests carry.
  api.headers = {{"Origin", "file://"}};
  const auto proxied = window.view()->SimulateRequest(api);
  ASSERT_TRUE(Answered(proxied));
  ASSERT_TRUE(proxied->finished());
  EXPECT_EQ(proxied->response()->status, 201);
  // Only kUserB was given this token, so the account came from the view's entry in WebViewAccounts
  // and not from the id the container was started with.
  EXPECT_EQ(proxied->data(), "proxied Bearer token-b");
}

TEST_F(UrlProtocolsTest, ClaimDataFollowsTheAccounts) {
  container_->LogoutForUser(kUserB, AccountsDelegate::Database::kKeep);
  // The logout alone does not touch the routing's lists; they change when they are published
  // again.
  protocols_.PublishClaimData();
  const platform::ClaimData& data = context_.http_routing()->state().data;
  EXPECT_THAT(data.at(WebRequestClaims::kUserIds), ::testing::ElementsAre(kUserA));
  // The origins and pages come from the host and the resources, so they stay as they were with one
  // account fewer.
  EXPECT_THAT(data.at(WebRequestClaims::kProxyWebOrigins),
              ::testing::ElementsAre("https://drux.test"));
  EXPECT_THAT(data.at(WebRequestClaims::kAppPages),
              ::testing::ElementsAre(*ResourceUrls::MainUrl()));

  // With no container there are no users, and without users the content-delivery list is published
  // empty as well.
  Application::set_instance(nullptr);
  protocols_.PublishClaimData();
  EXPECT_TRUE(context_.http_routing()->state().data.at(WebRequestClaims::kUserIds).empty());
  EXPECT_TRUE(context_.http_routing()->state().data.at(WebRequestClaims::kCdnBaseUrls).empty());
  // Put back so that teardown starts from the state SetUp left.
  Application::set_instance(container_.get());
}

}  // namespace DRUX_UNITY_ID
}  // namespace

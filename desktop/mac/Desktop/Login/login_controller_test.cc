// The sign-in window against a fake page: which navigations it lets load,
// what it takes from the completion URL, its error sheet, browser sign-in,
// web-authentication sessions, certificates, and what it gives back (the
// cookie policy, the web views' routing) when it goes.

#include "desktop/mac/Desktop/Login/login_controller.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cocoa/Core/deployment.h"
#include "cocoa/Core/url_coding.h"
#include "desktop/mac/Desktop/Core/api.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/persistent_settings.h"
#include "desktop/mac/Desktop/Login/client_certificate_chooser.h"
#include "desktop/mac/Desktop/Login/loading_view.h"
#include "desktop/mac/Desktop/Login/login_navigation_policy.h"
#include "desktop/mac/Desktop/WebView/content_web_view_routing.h"
#include "gtest/gtest.h"
#include "platform/application.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_services.h"
#include "platform/fake/fake_web_context.h"
#include "platform/fake/fake_web_view.h"
#include "platform/incoming.h"
#include "platform/modal.h"
#include "syncer.pb.h"
#include "syncer/core/base/base64.h"
#include "syncer/core/base/testing/log_capture.h"

namespace {
namespace DRUX_UNITY_ID {

using Action = LoginNavigationPolicy::Action;
using syncer::LogLevel;

constexpr char kToken[] = "T0KEN-secret";

std::string Web(const std::string& rest) {
  return "https://" + Deployment::Current().main_edition.domain + rest;
}

std::string Base64(std::string bytes) {
  syncer::modp_b64_encode(&bytes);
  return bytes;
}

// A host the servers may name: a private cluster under the service's domain.
syncer::Host ClusterHost(const std::string& label = "corp") {
  const std::string domain = label + "." + Deployment::Current().main_edition.domain;
  syncer::Host m;
  m.set_api_base_url("https://api." + domain);
  m.set_web_base_url("https://" + domain);
  m.add_all_web_base_urls("https://" + domain);
  m.set_cdn_base_url("https://cdn." + domain);
  m.set_mobile_document_import_base_url("https://" + domain);
  m.set_any_private_cluster(true);
  return m;
}

// The account's sockets, on the service's hosts.
std::string Socket(const std::string& kind) {
  return "wss://" + kind + "1." + Deployment::Current().main_edition.domain + "/" + kind;
}

std::string CompletionQuery(const std::string& extra = "") {
  return "?user_id=UAAAAAAAAAA&oauth_token=" + std::string(kToken) +
         "&desktop_folder_id=FAAAAAAAAAA&websocket_url=" + URLCoding::URLEncode(Socket("listen")) +
         "&notify_websocket_url=" + URLCoding::URLEncode(Socket("notify")) + extra;
}

class RecordingLoginDelegate : public LoginControllerDelegate {
 public:
  struct Received {
    Account account;
    std::optional<std::string> multi_account_id;
    std::optional<Host> host;
  };
  void LoginControllerReceivedAccount(const Account& account,
                                      const std::optional<std::string>& multi_account_id,
                                      const std::optional<Host>& host) override {
    received.push_back({account, multi_account_id, host});
  }
  void LoginControllerClosing() override { ++closings; }

  std::vector<Received> received;
  int closings = 0;
};

TEST(LoginNavigationPolicyTest, RulesInOrder) {
  platform::FakePlatform platform;
  const Host host = Application::HostInstance();
  const std::string chat = "chat.example";
  const struct {
    const char* name;
    std::string url;
    bool sessions;
    Action action;
    bool ephemeral;
  } cases[] = {
      {"browser sign-in", Web("/x#drux-open-in-browser&waiting_url=y"), false,
       Action::kBrowserSignIn, false},
      {"browser sign-in of another site", "https://elsewhere.example/#drux-open-in-browser",
       false, Action::kRefuseBrowserSignIn, false},
      {"browser sign-in of a look-alike host",
       "https://" + Deployment::Current().main_edition.domain +
           ".evil.net/#drux-open-in-browser",
       false, Action::kRefuseBrowserSignIn, false},
      {"session", Web("/sso#drux-open-authentication-session"), true,
       Action::kAuthenticationSession, false},
      {"private session", Web("/sso#drux-open-authentication-session&ephemeral=True"), true,
       Action::kAuthenticationSession, true},
      {"session without the platform's", Web("/sso#drux-open-authentication-session"), false,
       Action::kAllow, false},
      {"session from another site", "https://idp.example/#drux-open-authentication-session",
       true, Action::kAllow, false},
      {"home page", Web("/"), false, Action::kCancel, false},
      {"home page of a look-alike host",
       "https://" + Deployment::Current().main_edition.domain + ".evil.net/", false,
       Action::kAllow, false},
      {"terms", Web("/about/terms"), false, Action::kOpenInBrowser, false},
      {"privacy", Web("/about/privacy?x=1"), false, Action::kOpenInBrowser, false},
      {"privacy of another site", "https://idp.example/about/privacy", false, Action::kAllow,
       false},
      {"completion", Web("/account/desktop-login/complete?user_id=U"), false, Action::kComplete,
       false},
      {"completion on the staging origin",
       "https://staging." + Deployment::Current().main_edition.domain +
           "/account/desktop-login/complete?user_id=U",
       false, Action::kComplete, false},
      {"completion on a foreign origin",
       "https://evil.net/account/desktop-login/complete?user_id=U", false,
       Action::kRefuseCompletion, false},
      {"completion on a look-alike host",
       "https://" + Deployment::Current().main_edition.domain +
           ".evil.net/account/desktop-login/complete",
       false, Action::kRefuseCompletion, false},
      {"completion text in a query", Web("/account/login?next=/account/desktop-login/complete"),
       false, Action::kRefuseCompletion, false},
      {"completion text in a foreign query",
       "https://evil.net/x?next=/account/desktop-login/complete", false,
       Action::kRefuseCompletion, false},
      {"longer path", Web("/account/desktop-login/complete/more"), false,
       Action::kRefuseCompletion, false},
      {"chat service's messages", "https://app.chat.example/messages", false,
       Action::kAllowWithError, false},
      {"chat service's other page", "https://app.chat.example/login", false, Action::kAllow,
       false},
      {"look-alike chat domain", "https://evilchat.example/messages", false, Action::kAllow,
       false},
      {"identity provider", "https://idp.example/saml?x=1", false, Action::kAllow, false},
      {"sign-in page", Web("/account/desktop-login?email=a"), false, Action::kAllow, false},
  };
  // Every navigation here is started by the service's sign-in page.
  LoginNavigationPolicy::Maker page;
  page.page = Web("/account/desktop-login");
  for (const auto& c : cases) {
    const LoginNavigationPolicy::Decision decision =
        LoginNavigationPolicy::Decide(c.url, page, host, c.sessions, chat);
    EXPECT_EQ(decision.action, c.action) << c.name;
    EXPECT_EQ(decision.ephemeral, c.ephemeral) << c.name;
  }
}

class LoginControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ContentWebViewRouting::SwitchOn();
    app_.FinishLaunching();
  }

  std::unique_ptr<LoginController> Make(LoginController::Options options = {}) {
    options.chat_service_domain = "chat.example";
    auto controller = std::make_unique<LoginController>(platform::Rect{{0, 0}, {900, 620}},
                                                        &delegate_, options);
    controller->ShowLoginScreen();
    return controller;
  }

  platform::FakeWebView* ViewOf(const LoginController& controller) {
    return static_cast<platform::FakeWebView*>(controller.web_view());
  }

  // The page shown navigates to `url`; by default the service's sign-in
  // page, as the platform names it.
  std::optional<platform::NavigationPolicy> Navigate(
      LoginController& controller, const std::string& url,
      platform::FrameFacts source = platform::FrameFacts::Of(
          {true, Web("/account/desktop-login")})) {
    platform::NavigationAction action;
    action.request.url = url;
    action.source_frame = std::move(source);
    action.target_frame = platform::FrameFacts::Of({true, ViewOf(controller)->url()});
    return ViewOf(controller)->SimulateNavigationAction(action);
  }

  // The alerts still up.
  std::vector<const platform::FakeDesktop::ShownAlert*> OpenAlerts() const {
    std::vector<const platform::FakeDesktop::ShownAlert*> open;
    for (const auto& alert : desktop_.alerts()) {
      if (alert.open) open.push_back(&alert);
    }
    return open;
  }

  std::string StoredHostApi() { return Application::HostInstance().api_base_url(); }

  platform::FakePlatform platform_;
  platform::FakeDesktop desktop_;
  platform::Application app_{&desktop_};
  platform::FakeWebContext context_;
  RecordingLoginDelegate delegate_;
  syncer::testing::ScopedLogCapture log_;
};

TEST_F(LoginControllerTest, CompletionHandsTheAccountOverAndKeepsTheTokenOutOfTheLog) {
  auto controller = Make();
  const std::string production_api = StoredHostApi();
  EXPECT_EQ(ViewOf(*controller)->loads().back().url,
            Web("/account/desktop-login?device_version=") +
                URLCoding::URLEncode(API::EncodedDeviceVersion()));
  EXPECT_FALSE(controller->loading_view().hidden());

  EXPECT_EQ(Navigate(*controller, Web("/account/desktop-login/complete") + CompletionQuery()),
            platform::NavigationPolicy::kCancel);
  EXPECT_TRUE(delegate_.received.empty());  // told on the next turn
  platform_.RunUntilIdle();
  ASSERT_EQ(delegate_.received.size(), 1u);
  const auto& received = delegate_.received[0];
  EXPECT_EQ(received.account.user_id(), "UAAAAAAAAAA");
  EXPECT_EQ(received.account.session_token(), kToken);
  EXPECT_EQ(received.account.websocket_url(), Socket("listen"));
  EXPECT_EQ(received.account.notify_websocket_url(), Socket("notify"));
  EXPECT_EQ(received.account.presence_session_id().size(), 36u);
  EXPECT_FALSE(received.multi_account_id);
  EXPECT_FALSE(received.host);
  EXPECT_TRUE(controller->loading());
  ViewOf(*controller)->SimulateFinish();
  EXPECT_FALSE(controller->loading_view().hidden());
  EXPECT_FALSE(log_.ContainsAnywhere(kToken));
  EXPECT_EQ(StoredHostApi(), production_api);
}

// The cover is drawn on the window: over the sign-in page while it loads,
// gone once it has, and back after the completion and for a first download.
TEST_F(LoginControllerTest, TheLoadingViewCoversTheWindowWhileVisible) {
  auto controller = Make();
  platform::Window* window = controller->window();
  const LoadingView& cover = controller->loading_view();
  ASSERT_TRUE(window->overlay().has_value());
  EXPECT_EQ(window->overlay()->background, LoadingView::BackgroundColor());
  EXPECT_EQ(window->overlay()->spinner_frame, cover.spinner_frame());
  EXPECT_EQ(window->overlay()->image_frame, cover.logo_frame());
  EXPECT_EQ(window->overlay()->layout_size, window->content_rect().size);

  ViewOf(*controller)->SimulateFinish();
  EXPECT_FALSE(window->overlay().has_value());

  Navigate(*controller, Web("/account/desktop-login/complete") + CompletionQuery());
  ASSERT_TRUE(window->overlay().has_value());
  // A resized window lays the cover out again.
  window->SetFrame(platform::MakeRect(0, 0, 1200, 800), true);
  EXPECT_EQ(window->overlay()->layout_size, window->content_rect().size);
  EXPECT_EQ(window->overlay()->spinner_frame, cover.spinner_frame());

  controller->SetLoading(false);
  EXPECT_FALSE(window->overlay().has_value());
  controller->HideWindowButtons();
  controller->SetLoading(true);
  EXPECT_TRUE(window->overlay().has_value());
}

// Under the error sheet the cover stays up but nothing turns on it, also
// under its details; "Try Again" loads the sign-in page under the turning
// spinner again, until the page is there.
TEST_F(LoginControllerTest, TheErrorSheetShowsNoProgressUntilTryAgain) {
  auto controller = Make();
  platform::Window* window = controller->window();
  const LoadingView& cover = controller->loading_view();
  platform::FakeWebView* view = ViewOf(*controller);
  view->SimulateFinish();
  view->SimulateFail({"WebKitNetworkError", 399, "Could not connect"});
  ASSERT_EQ(OpenAlerts().size(), 1u);
  ASSERT_TRUE(window->overlay().has_value());
  EXPECT_EQ(window->overlay()->image_frame, cover.logo_frame());
  EXPECT_TRUE(window->overlay()->spinner_frame.IsEmpty());
  EXPECT_FALSE(cover.spinner_animating());

  ASSERT_TRUE(desktop_.AnswerAlert(desktop_.alerts().size() - 1, platform::kAlertThirdButtonReturn));
  platform_.RunUntilIdle();
  ASSERT_EQ(OpenAlerts().size(), 1u);
  ASSERT_TRUE(window->overlay().has_value());
  EXPECT_TRUE(window->overlay()->spinner_frame.IsEmpty());

  ASSERT_TRUE(desktop_.AnswerAlert(desktop_.alerts().size() - 1, platform::kAlertFirstButtonReturn));
  platform_.RunUntilIdle();
  EXPECT_TRUE(OpenAlerts().empty());
  ASSERT_TRUE(window->overlay().has_value());
  EXPECT_EQ(window->overlay()->spinner_frame, cover.spinner_frame());
  EXPECT_TRUE(cover.spinner_animating());
  view->SimulateFinish();
  EXPECT_FALSE(window->overlay().has_value());
}

TEST_F(LoginControllerTest, AccountInfoTable) {
  const std::string cluster_api = ClusterHost().api_base_url();
  const struct {
    const char* name;
    std::string query;
    bool handed_over;
    std::optional<std::string> host_api;
    const char* error_line;
  } cases[] = {
      {"no user id", "?oauth_token=T&desktop_folder_id=F&websocket_url=W&notify_websocket_url=N",
       false, std::nullopt, "Sign-in completion without user_id"},
      {"no notify socket", "?user_id=U&oauth_token=T&desktop_folder_id=F&websocket_url=W", false,
       std::nullopt, "Sign-in completion without notify_websocket_url"},
      {"host not base64", CompletionQuery("&host=%25%25%25"), true, std::nullopt,
       "Invalid HOST: "},
      {"host not a message", CompletionQuery("&host=" + Base64("\xff\xff\xff")), true,
       std::nullopt, "Invalid HOST: "},
      {"valid host", CompletionQuery("&host=" + URLCoding::URLEncode(
                                                    Base64(ClusterHost().SerializeAsString()))),
       true, cluster_api, nullptr},
      {"host outside the domains",
       CompletionQuery("&host=" + URLCoding::URLEncode(Base64([] {
                         syncer::Host m = ClusterHost();
                         m.set_api_base_url("https://api.evil.net");
                         return m.SerializeAsString();
                       }()))),
       false, std::nullopt, "outside the service's domains: api_base_url"},
  };
  for (const auto& c : cases) {
    syncer::testing::ScopedLogCapture log;
    delegate_.received.clear();
    auto controller = Make();
    const size_t alerts_before = desktop_.alerts().size();
    Navigate(*controller, Web("/account/desktop-login/complete") + c.query);
    platform_.RunUntilIdle();
    EXPECT_EQ(delegate_.received.size(), c.handed_over ? 1u : 0u) << c.name;
    if (c.handed_over && !delegate_.received.empty()) {
      const auto& host = delegate_.received[0].host;
      EXPECT_EQ(host ? std::optional<std::string>(host->api_base_url()) : std::nullopt,
                c.host_api)
          << c.name;
    }
    if (c.error_line) {
      EXPECT_TRUE(log.Contains(LogLevel::ERROR, c.error_line)) << c.name;
    }
    if (c.host_api) {
      EXPECT_TRUE(log.Contains(LogLevel::INFO, "HOST " + *c.host_api)) << c.name;
    }
    // Refused: the error sheet, without details.
    EXPECT_EQ(desktop_.alerts().size(), alerts_before + (c.handed_over ? 0 : 1)) << c.name;
    if (!c.handed_over && desktop_.alerts().size() > alerts_before) {
      EXPECT_EQ(desktop_.alerts().back().buttons.size(), 2u) << c.name;
    }
    EXPECT_FALSE(log.ContainsAnywhere(kToken)) << c.name;
    // The host is never saved here.
    EXPECT_NE(StoredHostApi(), cluster_api) << c.name;
  }
}

TEST_F(LoginControllerTest, ForeignCompletionIsRefusedWithTheSheet) {
  auto controller = Make();
  const std::string host = "&host=" + URLCoding::URLEncode(
                                          Base64(ClusterHost().SerializeAsString()));
  EXPECT_EQ(Navigate(*controller,
                     "https://evil.net/account/desktop-login/complete" + CompletionQuery(host)),
            platform::NavigationPolicy::kCancel);
  platform_.RunUntilIdle();
  EXPECT_TRUE(delegate_.received.empty());
  ASSERT_EQ(OpenAlerts().size(), 1u);
  EXPECT_EQ(OpenAlerts()[0]->message_text, "Service Error");
  EXPECT_NE(StoredHostApi(), ClusterHost().api_base_url());
  EXPECT_FALSE(log_.ContainsAnywhere(kToken));
}

// The completion's query names the account and the host: it is taken only
// from a navigation the service made, never from one a page of anyone else
// shown in the window makes.
TEST_F(LoginControllerTest, CompletionOnlyFromANavigationTheServiceMade) {
  using platform::FrameFacts;
  const std::string completion = Web("/account/desktop-login/complete") + CompletionQuery();
  const std::string sign_in_page = Web("/account/desktop-login");
  const std::string provider = "https://idp.example/saml/login";
  const struct {
    const char* name;
    FrameFacts source;
    bool redirect;
    std::string redirected_from;
    std::string shown;  // the page the view shows; empty: none
    std::optional<std::string> referrer;
    bool taken;
    // The window loads a page of its own after the one shown ("Try Again").
    bool own_load = false;
  } cases[] = {
      {"started by the service's page", FrameFacts::Of({true, sign_in_page}), false, "", "",
       std::nullopt, true},
      {"by a frame of the service in a provider's page", FrameFacts::Of({false, Web("/f")}),
       false, "", provider, std::nullopt, true},
      {"the service's redirect", FrameFacts::Unknown(), true, Web("/-/login/google?code=1"),
       provider, provider, true},
      {"a provider's redirect", FrameFacts::Unknown(), true, "https://idp.example/acs",
       sign_in_page, sign_in_page, false},
      {"a redirect from nobody knows where", FrameFacts::Unknown(), true, "", sign_in_page,
       std::nullopt, false},
      {"started by a provider's page", FrameFacts::Of({true, provider}), false, "", provider,
       provider, false},
      {"by a provider's frame in the service's page", FrameFacts::Of({false, provider}), false,
       "", sign_in_page, std::nullopt, false},
      {"a load the program started", FrameFacts::None(), false, "", sign_in_page, std::nullopt,
       false},
      // Where the platform names no frame: the page the view shows, and the
      // Referer when there is one.
      {"unnamed, the service's page shown", FrameFacts::Unknown(), false, "", sign_in_page,
       sign_in_page, true},
      {"unnamed, the service's page shown, no Referer", FrameFacts::Unknown(), false, "",
       sign_in_page, std::nullopt, true},
      {"unnamed, a provider's page shown", FrameFacts::Unknown(), false, "", provider,
       std::nullopt, false},
      {"unnamed, a provider's frame in the service's page", FrameFacts::Unknown(), false, "",
       sign_in_page, "https://idp.example/", false},
      {"unnamed, the view loading the very URL", FrameFacts::Unknown(), false, "", completion,
       std::nullopt, false},
      {"unnamed, nothing shown", FrameFacts::Unknown(), false, "", "", std::nullopt, false},
      {"unnamed, while a load of the window's own runs", FrameFacts::Unknown(), false, "",
       sign_in_page, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    syncer::testing::ScopedLogCapture log;
    delegate_.received.clear();
    auto controller = Make();
    if (!c.shown.empty()) ViewOf(*controller)->SimulateCommit(c.shown);
    if (c.own_load) controller->ShowLoginScreen();
    const size_t alerts = desktop_.alerts().size();
    platform::NavigationAction action;
    action.request.url = completion;
    if (c.referrer) action.request.headers.push_back({"Referer", *c.referrer});
    action.source_frame = c.source;
    action.redirect = c.redirect;
    action.redirected_from = c.redirected_from;
    EXPECT_EQ(ViewOf(*controller)->SimulateNavigationAction(action),
              platform::NavigationPolicy::kCancel);
    platform_.RunUntilIdle();
    EXPECT_EQ(delegate_.received.size(), c.taken ? 1u : 0u);
    EXPECT_EQ(desktop_.alerts().size(), alerts + (c.taken ? 0 : 1));
    EXPECT_EQ(log.Contains(LogLevel::WARN, "Sign-in completion refused"), !c.taken);
    EXPECT_FALSE(log.ContainsAnywhere(kToken));
  }
}

// The return as the service sends it: the "drux-login" URL
// names its sign-in page and nothing else.
std::string Return(const std::string& redirect) {
  return "drux-login://google?redirect_uri=" + URLCoding::URLEncode(redirect);
}

// A browser sign-in opens the gate for a "drux-login" return: only the
// service starts one, for one of its own URLs; the same rule as completion.
TEST_F(LoginControllerTest, BrowserSignInStartsOnlyFromANavigationTheServiceMade) {
  using platform::FrameFacts;
  const std::string own = Web("/-/google#drux-open-in-browser");
  const std::string foreign = "https://elsewhere.example/#drux-open-in-browser";
  const std::string sign_in_page = Web("/account/desktop-login");
  const std::string provider = "https://idp.example/saml/login";
  const struct {
    const char* name;
    std::string url;
    FrameFacts source;
    std::string shown;
    std::optional<std::string> referrer;
    bool redirect;
    std::string redirected_from;
    bool started;
  } cases[] = {
      {"the service's page", own, FrameFacts::Of({true, sign_in_page}), sign_in_page,
       std::nullopt, false, "", true},
      {"the service's redirect", own, FrameFacts::Unknown(), provider, std::nullopt, true,
       Web("/-/login/start"), true},
      {"unnamed, the service's page shown", own, FrameFacts::Unknown(), sign_in_page,
       sign_in_page, false, "", true},
      {"the service's page, to another site", foreign, FrameFacts::Of({true, sign_in_page}),
       sign_in_page, std::nullopt, false, "", false},
      {"a provider's page", own, FrameFacts::Of({true, provider}), provider, provider, false,
       "", false},
      {"a provider's frame in the service's page", own, FrameFacts::Of({false, provider}),
       sign_in_page, std::nullopt, false, "", false},
      {"a provider's frame, to another site", foreign, FrameFacts::Of({false, provider}),
       sign_in_page, std::nullopt, false, "", false},
      {"unnamed, a provider's frame in the service's page", own, FrameFacts::Unknown(),
       sign_in_page, "https://idp.example/", false, "", false},
      {"unnamed, a provider's page shown", own, FrameFacts::Unknown(), provider, std::nullopt,
       false, "", false},
      {"a provider's redirect", own, FrameFacts::Unknown(), sign_in_page, std::nullopt, true,
       "https://idp.example/acs", false},
      {"a load the program started", own, FrameFacts::None(), sign_in_page, std::nullopt,
       false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    syncer::testing::ScopedLogCapture log;
    auto controller = Make();
    ViewOf(*controller)->SimulateCommit(c.shown);
    const size_t opened = desktop_.services()->opened_urls().size();
    platform::NavigationAction action;
    action.request.url = c.url;
    if (c.referrer) action.request.headers.push_back({"Referer", *c.referrer});
    action.source_frame = c.source;
    action.redirect = c.redirect;
    action.redirected_from = c.redirected_from;
    EXPECT_EQ(ViewOf(*controller)->SimulateNavigationAction(action),
              platform::NavigationPolicy::kCancel);
    EXPECT_EQ(desktop_.services()->opened_urls().size(), opened + (c.started ? 1 : 0));
    EXPECT_EQ(controller->browser_login_pending(), c.started);
    EXPECT_EQ(log.Contains(LogLevel::WARN, "Browser sign-in refused"), !c.started);
    // A refused start leaves no gate open for a return.
    if (!c.started) {
      const std::string redirect = Web("/-/login/google?code=forged");
      app_.HandleIncoming({platform::IncomingKind::kOpenUrls, {Return(redirect)}});
      platform_.RunUntilIdle();
      EXPECT_NE(ViewOf(*controller)->loads().back().url, redirect);
    }
  }
}

// The browser gets the URL the service's page gave, as it is, and the
// return comes back as the service sends it: only its "redirect_uri". One
// that does not fit is dropped and the real one still comes through.
TEST_F(LoginControllerTest, BrowserSignInTakesTheServicesReturn) {
  auto controller = Make();
  platform::FakeWebView* view = ViewOf(*controller);
  const std::string redirect = Web("/-/login/google?code=1&scope=email");
  // A return that no browser sign-in of this window waits for is dropped
  // (the program's routes hand it over: the window intercepts none now).
  controller->GoogleLogin(Return(redirect));
  EXPECT_EQ(view->loads().size(), 1u);
  EXPECT_TRUE(log_.Contains(LogLevel::WARN, "no browser sign-in of this window is pending"));

  // Nothing is added to the URL the browser opens.
  const std::string url =
      Web("/-/google?next=1#drux-open-in-browser&waiting_url=" + Web("/wait"));
  EXPECT_EQ(Navigate(*controller, url), platform::NavigationPolicy::kCancel);
  EXPECT_EQ(desktop_.services()->opened_urls().back(), url);
  EXPECT_EQ(view->loads().back().url, Web("/wait"));
  EXPECT_TRUE(controller->browser_login_pending());
  // A second start is the one wait.
  Navigate(*controller, url);
  EXPECT_EQ(desktop_.services()->opened_urls().back(), url);
  EXPECT_TRUE(controller->browser_login_pending());

  const struct {
    const char* name;
    std::string link;
    const char* warning;
  } misfits[] = {
      {"malformed", "drux-login:x", "no query to read"},
      {"no redirect", "drux-login://google?code=1", "no redirect"},
      {"an empty redirect", "drux-login://google?redirect_uri=", "not the service's sign-in page"},
      {"a foreign redirect", Return("https://evil.net/-/login/google?code=1"),
       "not the service's sign-in page"},
      {"a look-alike host", Return("https://" + platform::Url::Parse(Web("/"))->host() +
                                   ".evil.net/-/login/google?code=1"),
       "not the service's sign-in page"},
      {"another page of the service", Return(Web("/account/x?code=1")),
       "not the service's sign-in page"},
      {"the path's prefix", Return(Web("/-/login/google/x?code=1")),
       "not the service's sign-in page"},
  };
  for (const auto& c : misfits) {
    SCOPED_TRACE(c.name);
    syncer::testing::ScopedLogCapture log;
    const size_t loads = view->loads().size();
    app_.HandleIncoming({platform::IncomingKind::kOpenUrls, {c.link}});
    platform_.RunUntilIdle();
    EXPECT_EQ(view->loads().size(), loads);
    EXPECT_TRUE(controller->browser_login_pending());
    EXPECT_TRUE(log.Contains(LogLevel::WARN, c.warning));
    EXPECT_FALSE(log.ContainsAnywhere("code=1"));
  }

  // The real return, then its replay.
  app_.HandleIncoming({platform::IncomingKind::kOpenUrls, {Return(redirect)}});
  platform_.RunUntilIdle();
  EXPECT_EQ(view->loads().back().url, redirect);
  EXPECT_FALSE(controller->browser_login_pending());
  const size_t loads = view->loads().size();
  app_.HandleIncoming({platform::IncomingKind::kOpenUrls, {Return(redirect)}});
  platform_.RunUntilIdle();
  EXPECT_EQ(view->loads().size(), loads);

  // The service's page finishes the sign-in with its redirect to the
  // completion.
  platform::NavigationAction completion;
  completion.request.url = Web("/account/desktop-login/complete") + CompletionQuery();
  completion.redirect = true;
  completion.redirected_from = redirect;
  EXPECT_EQ(view->SimulateNavigationAction(completion), platform::NavigationPolicy::kCancel);
  platform_.RunUntilIdle();
  ASSERT_EQ(delegate_.received.size(), 1u);
  EXPECT_EQ(delegate_.received[0].account.user_id(), "UAAAAAAAAAA");
}

// Waiting pages load only from the service's origins; the sign-in still
// starts.
TEST_F(LoginControllerTest, ForeignWaitingPagesAreNotLoaded) {
  auto controller = Make();
  const size_t loads = ViewOf(*controller)->loads().size();
  Navigate(*controller, Web("/#drux-open-in-browser&waiting_url=https://evil.net/wait"));
  EXPECT_EQ(ViewOf(*controller)->loads().size(), loads);
  EXPECT_TRUE(controller->browser_login_pending());
  EXPECT_TRUE(log_.Contains(LogLevel::WARN, "Waiting page not on the service's origin"));
}

TEST_F(LoginControllerTest, AuthenticationSessionReturnsTheAccountOrTheError) {
  LoginController::Options options;
  options.authentication_sessions_available = true;
  auto controller = Make(options);
  EXPECT_NE(ViewOf(*controller)->loads().back().url.find("has_authentication_services=1"),
            std::string::npos);
  const std::string url = Web("/sso#drux-open-authentication-session&ephemeral=True");
  EXPECT_EQ(Navigate(*controller, url), platform::NavigationPolicy::kCancel);
  platform_.RunUntilIdle();
  EXPECT_EQ(desktop_.services()->opened_urls().back(), url);
  app_.HandleIncoming({platform::IncomingKind::kOpenUrls,
                       {"drux-authentication-session-login://done" + CompletionQuery()}});
  platform_.RunUntilIdle();
  ASSERT_EQ(delegate_.received.size(), 1u);
  EXPECT_EQ(delegate_.received[0].account.user_id(), "UAAAAAAAAAA");

  // A session that ends without an answer shows the sheet with details.
  auto second = Make(options);
  Navigate(*second, url);
  platform_.RunUntilIdle();
  const size_t alerts = desktop_.alerts().size();
  app_.HandleIncoming({platform::IncomingKind::kOpenUrls, {"drux-authentication-session-login://done"}});
  platform_.RunUntilIdle();
  EXPECT_EQ(delegate_.received.size(), 1u);
  ASSERT_EQ(desktop_.alerts().size(), alerts + 1);
}

TEST_F(LoginControllerTest, LoadErrorsAndTheSheetsButtons) {
  auto controller = Make();
  platform::FakeWebView* view = ViewOf(*controller);
  const struct {
    platform::WebError error;
    bool shown;
  } cases[] = {
      {{"NSURLErrorDomain", -999, "cancelled"}, false},
      {{"WebKitPolicyError", 102, "interrupted"}, false},
      {{"WebKitNetworkError", 302, "cancelled"}, false},
      {{"WebKitNetworkError", 399, "Could not connect"}, true},
  };
  for (const auto& c : cases) {
    const size_t before = desktop_.alerts().size();
    controller->SetLoading(false);
    view->SimulateFail(c.error);
    EXPECT_EQ(desktop_.alerts().size(), before + (c.shown ? 1 : 0)) << c.error.code;
  }
  const auto& sheet = desktop_.alerts().back();
  EXPECT_EQ(sheet.informative_text, "Could not connect");
  EXPECT_EQ(sheet.buttons,
            (std::vector<std::string>{"Try Again", "Close", "Show Details"}));
  EXPECT_EQ(sheet.sheet_window, controller->window()->window_number());

  // While loading nothing is shown.
  controller->SetLoading(true);
  const size_t before = desktop_.alerts().size();
  view->SimulateFail({"WebKitNetworkError", 399, "x"});
  EXPECT_EQ(desktop_.alerts().size(), before);

  // "Show Details", then "Try Again": the sign-in page again.
  ASSERT_TRUE(desktop_.AnswerAlert(desktop_.alerts().size() - 1, platform::kAlertThirdButtonReturn));
  platform_.RunUntilIdle();
  const auto& details = desktop_.alerts().back();
  EXPECT_NE(details.informative_text.find("\n\nCode: 399\nDomain: WebKitNetworkError"),
            std::string::npos);
  const size_t loads = view->loads().size();
  ASSERT_TRUE(desktop_.AnswerAlert(desktop_.alerts().size() - 1, platform::kAlertFirstButtonReturn));
  platform_.RunUntilIdle();
  EXPECT_EQ(view->loads().size(), loads + 1);
  EXPECT_FALSE(controller->loading());

  // The web process ends: its own text with the support address.
  view->SimulateWebProcessTermination(platform::WebProcessTerminationReason::kCrash);
  EXPECT_NE(desktop_.alerts().back().informative_text.find(Deployment::Current().support_email),
            std::string::npos);
  // "Close" closes the window, which tells the delegate.
  ASSERT_TRUE(desktop_.AnswerAlert(desktop_.alerts().size() - 1, platform::kAlertSecondButtonReturn));
  platform_.RunUntilIdle();
  EXPECT_EQ(delegate_.closings, 1);
}

TEST_F(LoginControllerTest, AddressBarOnForeignPagesAndTheLoginPaths) {
  auto controller = Make();
  platform::FakeWebView* view = ViewOf(*controller);
  EXPECT_FALSE(controller->toolbar_visible());
  view->SimulateCommit("https://idp.example:8443/saml/login?x=1");
  EXPECT_TRUE(controller->toolbar_visible());
  EXPECT_EQ(controller->address(), "idp.example:8443");
  view->SimulateCommit(Web("/account/desktop-login/sso"));
  EXPECT_FALSE(controller->toolbar_visible());
  view->SimulateCommit(Web("/account/login/password"));
  EXPECT_TRUE(controller->toolbar_visible());
  view->SimulateCommit(Web("/account/nux"));
  EXPECT_TRUE(controller->toolbar_visible());
}

TEST_F(LoginControllerTest, CookiePolicyAndRoutingComeBack) {
  context_.fake_cookie_store()->SetAcceptPolicy(platform::CookieAcceptPolicy::kNever);
  ASSERT_TRUE(ContentWebViewRouting::UseNSURLProtocolForHTTPRequests());
  auto controller = Make();
  EXPECT_EQ(context_.fake_cookie_store()->accept_policy(),
            platform::CookieAcceptPolicy::kOnlyFromMainDocumentDomain);
  EXPECT_FALSE(ContentWebViewRouting::UseNSURLProtocolForHTTPRequests());
  controller->Close();
  EXPECT_EQ(delegate_.closings, 1);
  EXPECT_TRUE(ContentWebViewRouting::UseNSURLProtocolForHTTPRequests());
  controller.reset();
  EXPECT_EQ(context_.fake_cookie_store()->accept_policy(), platform::CookieAcceptPolicy::kNever);

  // A policy that already accepts cookies is left as it is.
  context_.fake_cookie_store()->SetAcceptPolicy(platform::CookieAcceptPolicy::kAlways);
  Make().reset();
  EXPECT_EQ(context_.fake_cookie_store()->accept_policy(), platform::CookieAcceptPolicy::kAlways);
}

TEST_F(LoginControllerTest, ClientCertificateChosenAnswersTheChallenge) {
  const std::string folder = ClientCertificateChooser::IdentityFolder();
  std::filesystem::create_directories(folder);
  const std::string pair =
      "-----BEGIN CERTIFICATE-----\nA\n-----END CERTIFICATE-----\n"
      "-----BEGIN RSA PRIVATE KEY-----\nB\n-----END RSA PRIVATE KEY-----\n";
  for (const auto& [name, mode] : {std::pair{"open.pem", 0644}, std::pair{"mine.pem", 0600}}) {
    std::ofstream(folder + "/" + name) << pair;
    chmod((folder + "/" + name).c_str(), mode);
  }
  auto controller = Make();
  platform::FakeWebView* view = ViewOf(*controller);
  view->SimulateCommit("https://sso.example/login");

  // Another host's challenge goes on without a certificate, at once.
  auto answer = view->SimulateClientCertificateChallenge({"other.example", 443});
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);

  desktop_.ScriptIdentityChoice(0);
  answer = view->SimulateClientCertificateChallenge({"sso.example", 443});
  EXPECT_FALSE(answer);  // the sheet is up
  ASSERT_EQ(desktop_.identity_requests().size(), 1u);
  ASSERT_EQ(desktop_.identity_requests()[0].identities.size(), 1u);
  EXPECT_EQ(desktop_.identity_requests()[0].identities[0].label, "mine");
  EXPECT_TRUE(log_.Contains(LogLevel::WARN, "open.pem skipped: others may read it"));
  platform_.RunUntilIdle();
  EXPECT_EQ(controller->client_certificate_chooser(), nullptr);

  // Closing the window while the sheet is up answers none.
  std::optional<std::optional<platform::Identity>> closed;
  controller->DidReceiveClientCertificateChallenge(
      view, {"sso.example", 443}, [&](std::optional<platform::Identity> id) { closed = id; });
  controller->Close();
  ASSERT_TRUE(closed);
  EXPECT_FALSE(*closed);
}

TEST_F(LoginControllerTest, NewWindowsOpenInTheBrowserAndHiddenButtonsKeepItOpen) {
  auto controller = Make();
  platform::NavigationAction action;
  action.request.url = "https://help.example/page";
  action.new_window = true;
  action.target_frame = platform::FrameFacts::None();
  EXPECT_EQ(ViewOf(*controller)->SimulateNewWindow(action), nullptr);
  EXPECT_EQ(desktop_.services()->opened_urls().back(), "https://help.example/page");

  controller->HideWindowButtons();
  controller->window()->PerformClose();
  EXPECT_EQ(delegate_.closings, 0);
}

}  // namespace DRUX_UNITY_ID
}  // namespace

/*
 * Checks navigation and response decisions, http routing holds, view configuration, zoom, the
 * warmed view cache, bridge messages and file panels against fake platform services. The two rule
 * tables call the policy directly with a fixed host, while the window tests send events through a
 * fake web view and then look at what reached the system, the shell or the log. Those effects
 * collect in the fixture's fakes, so a window test signs its user in first, and tests clear or
 * scope what they captured before judging the next step.
 */
#include "desktop/mac/Desktop/WebView/content_web_view.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "bridge.pb.h"
#include "cocoa/Core/testing/js_native_bridge_testing.h"
#include "cocoa/Core/http.h"
#include "desktop/mac/Desktop/Core/testing/fake_web_request_accounts.h"
#include "desktop/mac/Desktop/Core/url_protocols.h"
#include "desktop/mac/Desktop/Core/web_request_claims.h"
#include "platform/defaults.h"
#include "platform/modal.h"
#include "desktop/mac/Desktop/WebView/content_navigation_policy.h"
#include "desktop/mac/Desktop/WebView/content_web_view_cache_warmer.h"
#include "desktop/mac/Desktop/WebView/content_web_view_routing.h"
#include "desktop/mac/Desktop/WebView/open_panel_types.h"
#include "desktop/mac/Desktop/WebView/testing/content_view_fixture.h"
#include "desktop/mac/Desktop/WebView/wk_context_menu.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "metrics.pb.h"
#include "platform/fake/fake_services.h"
#include "syncer/core/base/testing/log_capture.h"

namespace {
namespace DRUX_UNITY_ID {

using content_view_testing::ContentViewFixture;
using Navigation = ContentNavigationPolicy::Navigation;
using Response = ContentNavigationPolicy::Response;
using platform::FrameFacts;
using platform::FrameInfo;
using syncer::testing::ScopedLogCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kWeb[] = "https://drux.test";
// The host here has to match the elements host set in both PolicyHost() and PolicyClaims(), or the
// live-app rows would no longer be about a live app.
constexpr char kElements[] = "https://elements.drux.test/-/element/view-frame?element_config_id=x";
constexpr char kUser[] = "abcAEuser01";

Host PolicyHost() {
  Deployment deployment = Deployment::Current();
  deployment.development_build = true;
  deployment.main_edition.domain = "drux.test";
  syncer::Host message;
  message.set_api_base_url("https://api.drux.test");
  message.set_web_base_url(kWeb);
  message.add_all_web_base_urls(kWeb);
  message.set_cdn_base_url("https://cdn.drux.test");
  message.set_mobile_document_import_base_url(kWeb);
  message.set_elements_base_host("elements.drux.test");
  return Host::WithHost(message, deployment);
}

// These claims repeat the web origin and elements host of PolicyHost(). Change the two together,
// since Decide() is given both and the tables expect them to agree.
platform::ClaimData PolicyClaims() {
  return {{WebRequestClaims::kWebBaseUrls, {kWeb}},
          {WebRequestClaims::kElementsHosts, {"elements.drux.test"}},
          {WebRequestClaims::kUserIds, {kUser}}};
}

// Builds a frame the engine has described. A row that leaves the braces empty instead tests what
// happens when the engine says nothing about the frame.
FrameFacts Frame(bool main, std::string url) { return FrameFacts::Of(FrameInfo{main, std::move(url)}); }

class ContentWebViewTest : public ContentViewFixture {};

TEST_F(ContentWebViewTest, NavigationRules) {
  const std::string page = main_url_;
  // The rows are filled by position, so a named constant shows which of the trailing values is the
  // user's click.
  constexpr bool kClick = true;
  struct Case {
    const char* name;
    std::string url;
    // Empty optional and empty string are different inputs: std::nullopt sends no Referer header,
    // while "" sends one with no value. Rule 7 is expected to treat both as coming from the page,
    // so a clicked link opens externally either way.
    std::optional<std::string> referer;
    std::string main_document;
    FrameFacts source;
    FrameFacts target;
    Navigation expected;
    // A link the user clicked, or how the navigation came about otherwise.
    bool gesture = false;
    // Sec-Fetch-Dest, where the engine names it.
    const char* destination = nullptr;
    // The default is a link even in rows without a gesture, and those rule 7 rows are still
    // blocked, which shows that the type alone does not count as a click. The rows with kOther and
    // a gesture show the reverse: a click handled by the page's script can open a link.
    platform::NavigationType type = platform::NavigationType::kLinkActivated;
    bool new_window = false;
  } cases[] = {
      {"1: the main page", page, "x", page, {}, {}, Navigation::kAllow},
      {"1: the main page, fragment ignored", page + "#thread", "x", page, {}, {},
       Navigation::kAllow},
      {"2: a live-app URL, frame not told", kElements, "https://elsewhere.test/", page, {}, {},
       Navigation::kAllow},
      {"2: a live-app URL in a sub-frame", kElements, page, page, Frame(true, page),
       Frame(false, "about:blank"), Navigation::kAllow},
      {"2: a live app taking the main frame", kElements, kElements, page, Frame(false, kElements),
       Frame(true, page), Navigation::kCancelBlocked},
      {"2: a live-app URL in a new window", kElements, page, page, Frame(true, page),
       FrameFacts::None(), Navigation::kCancelBlocked},
      {"3: the debug page", "about:blank?debug", "x", page, {}, {}, Navigation::kAllow},
      {"3: about:debug", "about:debug", "x", page, {}, {}, Navigation::kAllow},
      {"3: another about page is blocked", "about:blank", "x", page, {}, {},
       Navigation::kCancelBlocked},
      {"4: the picker on the web host", std::string(kWeb) + "/-/bitmoji/picker?x=1",
       "https://elsewhere.test/", page, {}, {}, Navigation::kAllow},
      {"4: the picker path elsewhere is blocked", "https://evil.test/-/bitmoji/picker",
       "https://elsewhere.test/", page, {}, {}, Navigation::kCancelBlocked},
      {"5: a blob", std::string(kWeb) + "/-/blob/abcAAthread1/hash1", std::nullopt, page, {}, {},
       Navigation::kCancelBlob},
      {"6: inside a live app's frames", "https://app.test/next", "https://app.test/",
       page, Frame(false, kElements), Frame(false, "https://app.test/"), Navigation::kAllow},
      {"6: a live-app sub-frame whose target frame is not told",
       "https://app.test/next", "https://app.test/", page, Frame(false, kElements),
       FrameFacts::Unknown(), Navigation::kCancelBlocked},
      {"6: a live app driving the main frame", "https://app.test/next", "https://app.test/",
       page, Frame(false, kElements), Frame(true, page), Navigation::kCancelBlocked},
      {"7: an outside site without a Referer", "https://news.test/a", std::nullopt, page, {},
       {}, Navigation::kOpenExternally, kClick},
      {"7: an empty Referer", "http://news.test/a", "", page, {}, {},
       Navigation::kOpenExternally, kClick},
      {"7: the Referer is the main document", "https://news.test/a", page, page, {}, {},
       Navigation::kOpenExternally, kClick},
      {"7: mail", "mailto:someone@example.com", std::nullopt, page, {}, {},
       Navigation::kOpenExternally, kClick},
      {"7: a product link", "drux://abcAAthrd01", std::nullopt, page, {}, {},
       Navigation::kOpenDruxUrl, kClick},
      {"7: a link in the main frame, frames told", "https://news.test/a", std::nullopt, page,
       Frame(true, page), Frame(true, page), Navigation::kOpenExternally, kClick},
      {"7: a link opening a window", "https://news.test/a", std::nullopt, page,
       Frame(true, page), FrameFacts::None(), Navigation::kOpenExternally, kClick, nullptr,
       platform::NavigationType::kLinkActivated, true},
      {"7: a window the page opens on a click", "https://news.test/a", std::nullopt, page, {},
       FrameFacts::None(), Navigation::kOpenExternally, kClick, nullptr,
       platform::NavigationType::kOther, true},
      {"7: a form sent on a click", "https://news.test/a", std::nullopt, page, {}, {},
       Navigation::kOpenExternally, kClick, nullptr, platform::NavigationType::kFormSubmitted},
      {"7: a frame the page inserts on a click", "http://news.test/frame", std::nullopt, page,
       Frame(true, page), Frame(false, "about:blank"), Navigation::kCancelBlocked, kClick,
       nullptr, platform::NavigationType::kOther},
      {"7: the page's handler of a click moves the main frame", "https://news.test/a",
       std::nullopt, page, {}, {}, Navigation::kOpenExternally, kClick, nullptr,
       platform::NavigationType::kOther},
      {"7: the same, frames told", "https://news.test/a", std::nullopt, page,
       Frame(true, page), Frame(true, page), Navigation::kOpenExternally, kClick, nullptr,
       platform::NavigationType::kOther},
      {"7: a product link the page's handler of a click follows", "drux://abcAAthrd01",
       std::nullopt, page, {}, {}, Navigation::kOpenDruxUrl, kClick, nullptr,
       platform::NavigationType::kOther},
      {"7: a gesture handed on to a frame that moves the main frame", "https://news.test/a",
       std::nullopt, page, Frame(false, "https://ads.test/"), Frame(true, page),
       Navigation::kCancelBlocked, kClick, nullptr, platform::NavigationType::kOther},
      {"7: a top-level destination", "https://news.test/a", std::nullopt, page, {}, {},
       Navigation::kOpenExternally, kClick, "document"},
      {"7: a file URL stays in", "file:///etc/passwd", std::nullopt, page, {}, {},
       Navigation::kCancelExternalScheme, kClick},
      {"7: another program's scheme stays in", "vscode://file/etc/passwd", page, page, {}, {},
       Navigation::kCancelExternalScheme, kClick},
      // Without the user's gesture: a script, a timer, a frame's own load.
      {"7: no Referer without a gesture", "https://news.test/a", std::nullopt, page, {}, {},
       Navigation::kCancelBlocked},
      {"7: the main document's Referer without a gesture", "https://news.test/a", page, page, {},
       {}, Navigation::kCancelBlocked},
      {"7: a product link without a gesture", "drux://abcAAthrd01", std::nullopt, page, {}, {},
       Navigation::kCancelBlocked},
      {"7: mail without a gesture", "mailto:someone@example.com", std::nullopt, page, {}, {},
       Navigation::kCancelBlocked},
      // A sub-frame's own navigation, even on a click.
      {"7: a click in a sub-frame", "https://news.test/a", std::nullopt, page,
       Frame(false, "https://ads.test/"), Frame(false, "https://ads.test/"),
       Navigation::kCancelBlocked, kClick},
      {"7: a link that loads into a sub-frame", "https://news.test/a", std::nullopt, page,
       Frame(true, page), Frame(false, "about:blank"), Navigation::kCancelBlocked, kClick},
      {"7: a sub-frame moving the main frame", "drux://abcAAthrd01", std::nullopt, page,
       Frame(false, "about:blank"), Frame(true, page), Navigation::kCancelBlocked, kClick},
      {"7: a frame's destination, frames not told", "https://news.test/a", std::nullopt, page,
       {}, {}, Navigation::kCancelBlocked, kClick, "iframe"},
      {"8: a foreign Referer", "https://news.test/a", "https://ads.test/", page, {}, {},
       Navigation::kCancelBlocked, kClick},
  };
  for (const Case& c : cases) {
    platform::NavigationAction action;
    action.request.url = c.url;
    if (c.referer) action.request.headers.push_back({"Referer", *c.referer});
    action.request.main_document_url = c.main_document;
    action.source_frame = c.source;
    action.target_frame = c.target;
    action.user_gesture = c.gesture;
    action.type = c.type;
    action.new_window = c.new_window;
    // The header is left out unless a row names a destination. Two clicked rows with the same URL
    // and undescribed frames show its weight: "document" opens externally, while "iframe" is
    // blocked, because the destination then tells where the load is going.
    if (c.destination) action.request.headers.push_back({"Sec-Fetch-Dest", c.destination});
    // Host and claims are built anew for each row, so no row can change what the next one is
    // judged against. The name is added because a failure would otherwise point to this one line
    // for the whole table.
    EXPECT_EQ(ContentNavigationPolicy::Decide(action, PolicyHost(), PolicyClaims()), c.expected)
        << c.name;
  }
}

// The main frame is allowed even for a zip it cannot show, so being unable to show an answer
// matters just for sub-frames here. There the origin decides between a download and a refusal.
TEST_F(ContentWebViewTest, ResponseRule) {
  struct Case {
    const char* name;
    std::string url;
    bool main_frame;
    bool can_show;
    Response expected;
  } cases[] = {
      {"the main frame", "https://news.test/a.zip", true, false, Response::kAllow},
      {"a sub-frame it can show", "https://news.test/a.html", false, true, Response::kAllow},
      {"a sub-frame download from the service", std::string(kWeb) + "/files/a.zip", false, false,
       Response::kDownload},
      {"a foreign-origin sub-frame download", "https://evil.test/a.zip", false, false,
       Response::kCancelForeignDownload},
      {"a text prefix of the web origin", "https://drux.test.evil.test/a.zip", false, false,
       Response::kCancelForeignDownload},
      {"a local file", "file:///tmp/a.zip", false, false, Response::kCancelForeignDownload},
  };
  for (const Case& c : cases) {
    platform::NavigationResponse response;
    response.url = c.url;
    response.main_frame = c.main_frame;
    response.can_show_mime_type = c.can_show;
    // The type is kept in step with can_show_mime_type so that no row describes an answer the
    // engine could not give, such as a zip file that it can show.
    response.mime_type = c.can_show ? "text/html" : "application/zip";
    EXPECT_EQ(ContentNavigationPolicy::DecideResponse(response, PolicyHost()), c.expected)
        << c.name;
  }
}

// What the decisions do in a window: what opens, and what stays.
TEST_F(ContentWebViewTest, DecisionsInAWindow) {
  SignIn({kUser});
  ContentView* view = OpenWindow(kUser);
  platform::FakeWebView* fake = FakeView(view);
  auto* services = static_cast<platform::FakeSystemServices*>(desktop_.system_services());
  // The action carries no frames, Referer or main document, so the click and the URL are what vary
  // between calls. A link that opens elsewhere still returns kCancel, because this view must stay
  // on its page; the return value therefore cannot tell an opened link from a blocked one, and the
  // lists below have to.
  auto navigate = [&](const std::string& url, bool click = true) {
    platform::NavigationAction action;
    action.request.url = url;
    action.user_gesture = click;
    action.type =
        click ? platform::NavigationType::kLinkActivated : platform::NavigationType::kOther;
    return fake->SimulateNavigationAction(action);
  };
  ScopedLogCapture log;
  // A frame's or script's navigation opens nothing.
  EXPECT_EQ(navigate("https://news.test/frame", false), platform::NavigationPolicy::kCancel);
  EXPECT_EQ(navigate("drux://abcAAframe1", false), platform::NavigationPolicy::kCancel);
  EXPECT_TRUE(log.Contains(syncer::LogLevel::WARN, "Blocked navigation to"));
  EXPECT_EQ(navigate("https://news.test/a"), platform::NavigationPolicy::kCancel);
  EXPECT_EQ(navigate("drux://abcAAthrd01"), platform::NavigationPolicy::kCancel);
  EXPECT_EQ(navigate("file:///etc/passwd"), platform::NavigationPolicy::kCancel);
  EXPECT_EQ(navigate(main_url_), platform::NavigationPolicy::kAllow);
  EXPECT_THAT(services->opened_urls(), ElementsAre("https://news.test/a"));
  EXPECT_THAT(shell_.drux_urls, ElementsAre("drux://abcAAthrd01"));
  EXPECT_TRUE(log.Contains(syncer::LogLevel::WARN,
                           "Refused to open a link of scheme \"file\" outside the window"));

  // One response object is reused for both answers, with just the URL changed. Both are cancelled
  // in the view, so the shell's list of downloads is what separates the saved file from the
  // refused one.
  platform::NavigationResponse response;
  response.mime_type = "application/zip";
  response.url = "https://drux.example/files/a.zip";
  EXPECT_EQ(fake->SimulateNavigationResponse(response), platform::NavigationPolicy::kCancel);
  response.url = "https://evil.test/a.zip";
  EXPECT_EQ(fake->SimulateNavigationResponse(response), platform::NavigationPolicy::kCancel);
  EXPECT_THAT(shell_.downloads, ElementsAre("https://drux.example/files/a.zip"));
}

// A download the page starts (a link with the download attribute) is saved
// as an answer the view cannot show: from the service's web origins only,
// once the engine tells of it.
TEST_F(ContentWebViewTest, DownloadsThePageStarts) {
  SignIn({kUser});
  ContentView* view = OpenWindow(kUser);
  platform::FakeWebView* fake = FakeView(view);
  // The blob row contains the service's origin in its text but has another scheme, and is refused.
  // The data row has no host at all. Both show that an origin somewhere in the string is not
  // enough.
  const struct Case {
    const char* url;
    bool saved;
  } cases[] = {
      {"https://drux.example/files/a.zip", true},
      {"https://evil.test/a.zip?s=secret", false},
      {"blob:https://drux.example/5f1c", false},
      {"data:application/zip;base64,UEsDBA==", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // The window and shell are shared by the rows, so the URL saved by the first row would
    // otherwise still be listed when the second expects nothing.
    shell_.downloads.clear();
    ScopedLogCapture log;
    fake->SimulateDownload(c.url);
    // Checked before the platform settles: the save must not happen inside the call that starts
    // the download. Without this line, a save made too early would pass unnoticed.
    EXPECT_THAT(shell_.downloads, IsEmpty());
    platform_.Settle();
    if (c.saved) {
      EXPECT_THAT(shell_.downloads, ElementsAre(c.url));
    } else {
      EXPECT_THAT(shell_.downloads, IsEmpty());
      EXPECT_TRUE(log.Contains(syncer::LogLevel::WARN,
                               "Refused a download from outside the service's web origins"));
      // The refused URL carries ?s=secret. The refusal has to be logged, but without the query,
      // which may hold private values.
      EXPECT_FALSE(log.ContainsAnywhere("secret"));
    }
  }
}

// The sign-in window and two web dialogs hold routing off, closing in every
// order: routing comes back only with the last.
TEST_F(ContentWebViewTest, RoutingHoldsInEveryOrder) {
  ContentWebViewRouting::SwitchOn();
  // next_permutation walks the orders from the sorted one and returns false on wrapping round, so
  // starting at 0, 1, 2 covers all 3! = 6 closing orders. The do loop is needed because the sorted
  // order itself must run before the first step.
  std::array<int, 3> order = {0, 1, 2};
  do {
    std::array<std::unique_ptr<platform::HttpRouting::Hold>, 3> holds;
    for (auto& hold : holds) {
      // Routing is checked after each hold is taken, so a second or third hold that toggled the
      // switch instead of adding to the count would fail here.
      hold = ContentWebViewRouting::HoldOff();
      EXPECT_FALSE(ContentWebViewRouting::UseNSURLProtocolForHTTPRequests());
    }
    for (size_t i = 0; i < order.size(); ++i) {
      holds[order[i]].reset();
      // With three holds the right side is false for i = 0 and 1 and true for i = 2. Routing must
      // return exactly on the last release, and the hold released last differs between the orders.
      EXPECT_EQ(ContentWebViewRouting::UseNSURLProtocolForHTTPRequests(), i + 1 == order.size())
          << "closing " << order[0] << order[1] << order[2] << " step " << i;
    }
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_TRUE(context_.published_states().back().claims_http);
}

TEST_F(ContentWebViewTest, ProxiedRequestSwitchesRoutingOnOnlyWithoutAHold) {
  SignIn({kUser});
  ContentView* view = OpenWindow(kUser);
  Start(view);
  // The calls made while the page starts are taken and dropped, so that they do not mix with the
  // answers looked for below.
  TakeCalls(view);
  proto::bridge::FromJs notice;
  notice.set_op(proto::bridge::FromJs::WILL_SEND_PROXIED_REQUEST);
  notice.set_request_id(5);
  // A notice must be answered whether or not routing changes, since the page is waiting on its
  // request id. The search text ends in a comma after the 5, so an answer to request 50 would not
  // match.
  auto answered = [&] {
    for (const content_view_testing::PageCall& call : TakeCalls(view)) {
      if (call.script.find("invokeResponseCallbackBinary(5,") != std::string::npos) return true;
    }
    return false;
  };

  // Off without a hold (never switched on): the notice switches it on.
  ASSERT_FALSE(ContentWebViewRouting::UseNSURLProtocolForHTTPRequests());
  {
    // Each step has its own log capture, which keeps the warning from this first notice out of the
    // next step, where no warning may appear.
    ScopedLogCapture log;
    PostFromPage(view, notice);
    EXPECT_TRUE(ContentWebViewRouting::UseNSURLProtocolForHTTPRequests());
    EXPECT_TRUE(answered());
    EXPECT_TRUE(log.Contains(syncer::LogLevel::WARN,
                             "Custom NSURLProtocols were not enabled but a proxied request is "
                             "about to be sent, forcibly enabling them."));
  }
  // On already: nothing logged.
  {
    ScopedLogCapture log;
    PostFromPage(view, notice);
    EXPECT_TRUE(answered());
    EXPECT_THAT(log.Texts(syncer::LogLevel::WARN), IsEmpty());
  }
  // A dialog holds it off: it stays off, with an ERROR line.
  std::unique_ptr<platform::HttpRouting::Hold> dialog = ContentWebViewRouting::HoldOff();
  {
    ScopedLogCapture log;
    PostFromPage(view, notice);
    EXPECT_FALSE(ContentWebViewRouting::UseNSURLProtocolForHTTPRequests());
    EXPECT_TRUE(answered());
    EXPECT_EQ(log.Texts(syncer::LogLevel::ERROR).size(), 1u);
  }
  // The first notice left routing claimed, and the hold merely covered that. Releasing it
  // therefore brings routing back without another notice or a call to SwitchOn().
  dialog.reset();
  EXPECT_TRUE(ContentWebViewRouting::UseNSURLProtocolForHTTPRequests());
}

TEST_F(ContentWebViewTest, Configuration) {
  account_testing::FakeWebRequestAccounts accounts;
  // The view gets a pointer to these protocols, so they are declared outside the loop and outlive
  // both views built in it.
  URLProtocols protocols(context_.http_routing(), &accounts);
  for (bool debug_ui : {false, true}) {
    SCOPED_TRACE(debug_ui);
    // The default has to be set before the view is built, because the configuration is examined as
    // it stands right after construction. A new view is made for each value for the same reason.
    platform_.defaults()->SetBool("enable-debug-ui", debug_ui);
    ContentWebView view(ContentWebView::Services{&protocols, nullptr});
    const platform::WebViewConfiguration& configuration = view.view()->configuration();
    EXPECT_EQ(configuration.application_name_for_user_agent,
              HTTP::ApplicationNameForUserAgent());
    // A superset match leaves room for further preferences. The first pair spells out its type
    // because the bare braces after it give the compiler nothing from which to deduce the element
    // type.
    EXPECT_THAT(configuration.preferences,
                ::testing::IsSupersetOf({std::pair<const std::string, bool>{
                                             "allowFileAccessFromFileURLs", true},
                                         {"subpixelAntialiasedLayerTextEnabled", false},
                                         {"fullScreenEnabled", true},
                                         {"tabFocusesLinks", true}}));
    // With the debug setting off, the key has to be missing altogether: a preference present with
    // the value false would still count as 1 and fail.
    EXPECT_EQ(configuration.preferences.count("developerExtrasEnabled"), debug_ui ? 1u : 0u);
    EXPECT_EQ(configuration.scheme_handlers.count("drux-elements"), 1u);
    // Pages come from the install, not a local server.
    EXPECT_EQ(configuration.scheme_handlers.count("httpsq"), 0u);
    EXPECT_TRUE(configuration.user_content_controller->HasScriptMessageHandler(
        "ContentWebViewBridgeJsInitialized"));
    EXPECT_TRUE(configuration.user_content_controller->HasScriptMessageHandler(
        "ContentWebViewBridgeHandleBinaryMessage"));
  }
}

TEST_F(ContentWebViewTest, ZoomLimits) {
  ContentWebView view(ContentWebView::Services{});
  // The expected values fit a step of 1.2: five steps give 1.2^5 = 2.488, where zooming in is
  // still possible, and the sixth gives 1.2^6 = 2.986, where it stops.
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(view.CanZoomIn()) << i;
    view.ZoomIn();
  }
  EXPECT_NEAR(view.page_zoom_factor(), 2.986, 0.001);
  EXPECT_FALSE(view.CanZoomIn());
  // A call at the limit must change nothing, so callers need not ask CanZoomIn() first. The
  // zoom-out half below checks the same at the lower end.
  view.ZoomIn();
  EXPECT_NEAR(view.page_zoom_factor(), 2.986, 0.001);
  view.ResetZoom();
  EXPECT_FLOAT_EQ(view.page_zoom_factor(), 1.0f);
  // Three steps down from 1.0 give 1 / 1.2^3 = 0.579. The reset just before matters, since the
  // same three steps from 2.986 would end at 1.728.
  for (int i = 0; i < 3; ++i) view.ZoomOut();
  EXPECT_NEAR(view.page_zoom_factor(), 0.579, 0.001);
  EXPECT_FALSE(view.CanZoomOut());
  view.ZoomOut();
  EXPECT_NEAR(view.page_zoom_factor(), 0.579, 0.001);
  EXPECT_TRUE(view.CanResetZoom());
}

TEST_F(ContentWebViewTest, CacheWarmerHitAndMiss) {
  // Without an account a miss is not counted, and the view is loading.
  {
    ContentWebViewCacheWarmer warmer(ContentWebView::Services{});
    std::unique_ptr<ContentWebView> taken = warmer.CreateContentWebView();
    ASSERT_NE(taken, nullptr);
    auto* fake = static_cast<platform::FakeWebView*>(taken->view());
    // One load, not two: the view taken on a miss was warmed once, and the second warming in the
    // same call went to its replacement.
    ASSERT_EQ(fake->loads().size(), 1u);
    EXPECT_EQ(fake->loads()[0].url, main_url_);
    EXPECT_EQ(fake->loads()[0].kind, platform::FakeWebView::Load::Kind::kFileUrl);
    ASSERT_NE(warmer.cached_web_view(), nullptr);
    EXPECT_NE(warmer.cached_web_view(), taken.get());
  }
  // The block above has ended, so its warmer and both of its views are gone and cannot add to the
  // leak count at the end. Signing in here gives the metric an account to be recorded on.
  SignIn({kUser});
  ContentWebViewCacheWarmer warmer(ContentWebView::Services{});
  // A miss: counted once, and a fresh view is left behind.
  std::unique_ptr<ContentWebView> first = warmer.CreateContentWebView();
  // Read before the second take, which hands this view over and puts another in its place.
  // Afterwards the pointer is used just to compare identity.
  const ContentWebView* next = warmer.cached_web_view();
  ASSERT_NE(next, nullptr);
  // A hit: the warmed view, counted nothing.
  std::unique_ptr<ContentWebView> second = warmer.CreateContentWebView();
  // Both taken views are still owned here and belong to no window, so they are the two the last
  // check counts. The warmer's current view is passed to that check as the one to leave out.
  EXPECT_EQ(second.get(), next);
  EXPECT_TRUE(Uploaded(kUser, ContentWebViewCacheWarmer::kMissingCachedWebViewMetric));
  int misses = 0;
  for (const proto::metrics::Metric& metric : service_.metrics()) {
    // The comparison adds 1 for a matching name and 0 otherwise. Counting is needed because
    // Uploaded() alone would not reveal a hit that had been recorded as a second miss.
    misses += metric.name() == ContentWebViewCacheWarmer::kMissingCachedWebViewMetric;
  }
  EXPECT_EQ(misses, 1);
  // Views whose window went are leaks; the cached one never is.
  EXPECT_EQ(ContentWebView::LeakedWebViews(warmer.cached_web_view()).size(), 2u);
}

// Only the main frame on one of the app's pages reaches the bridge.
TEST_F(ContentWebViewTest, PageMessagesOnlyFromTheAppsMainFrame) {
  SignIn({kUser});
  struct Case {
    const char* name;
    bool main_frame;
    std::string frame_url;
    bool starts;
  } cases[] = {
      {"a sub-frame of the page", false, main_url_, false},
      {"another site in the main frame", true, "https://evil.test/tools/desktop.html", false},
      {"another file in the main frame", true, "file:///tmp/desktop.html", false},
      {"the app's page", true, main_url_, true},
  };
  for (const Case& c : cases) {
    // Each row opens a window of its own and closes it at the end, so a ready state reached in one
    // row cannot make another pass.
    ContentView* view = OpenWindow(kUser);
    view->LoadWithInitOptions(OptionsFor(view));
    platform::ScriptMessage message;
    message.handler_name = "ContentWebViewBridgeJsInitialized";
    message.body = "";
    message.main_frame = c.main_frame;
    message.frame_url = c.frame_url;
    ScopedLogCapture log;
    FakeView(view)->PostScriptMessage(message);
    EXPECT_EQ(view->js_initialized(), c.starts) << c.name;
    // One flag covers both results: an accepted message starts the page and logs no error, while a
    // refused one leaves it unstarted and must log an error. A message dropped silently would fail
    // here.
    EXPECT_EQ(log.Texts(syncer::LogLevel::ERROR).empty(), c.starts) << c.name;
    CloseWindow(view);
  }
}

// A warmed view loads its page before a window gives it a bridge.
TEST_F(ContentWebViewTest, MessagesBeforeTheBridge) {
  ContentWebView view(ContentWebView::Services{});
  auto* fake = static_cast<platform::FakeWebView*>(view.view());
  // The page has to be committed in the view first, so that the messages below come from the page
  // the view is showing and are judged just on the missing bridge.
  fake->SimulateCommit(main_url_);
  platform::ScriptMessage message;
  message.main_frame = true;
  message.frame_url = main_url_;
  message.body = "CCQ=";
  message.handler_name = "ContentWebViewBridgeHandleBinaryMessage";
  ScopedLogCapture log;
  fake->PostScriptMessage(message);
  // A binary message has nowhere to go without a bridge and is reported as an error. The ready
  // report that follows is treated differently, because the page may not send it again once a
  // window takes the view.
  EXPECT_EQ(log.Texts(syncer::LogLevel::ERROR).size(), 1u);
  // The ready report is kept for the window that takes the view.
  message.handler_name = "ContentWebViewBridgeJsInitialized";
  fake->PostScriptMessage(message);
  EXPECT_TRUE(view.js_initialized());
}

TEST_F(ContentWebViewTest, ContextMenusAndFileInputs) {
  std::vector<platform::ContextMenuItem> items;
  for (int tag : {1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 13, 14, 23, 33, platform::kContextMenuTagOther}) {
    items.push_back({tag, "", 0});
  }
  WKContextMenu::RemoveNavigationItemsFromMenu(&items);
  std::vector<int> kept;
  for (const auto& item : items) kept.push_back(item.tag);
  // Of the 15 tags put in, 10 are removed and 5 stay, in their original order. The catch-all tag
  // must survive, so an item the engine does not name is kept.
  EXPECT_THAT(kept, ElementsAre(3, 8, 13, 14, platform::kContextMenuTagOther));

  ScopedLogCapture log;
  std::vector<std::string> allowed = OpenPanelTypes::AllowedTypes({".pdf", "image/*", "application/zip"});
  ASSERT_FALSE(allowed.empty());
  EXPECT_EQ(allowed.front(), "pdf");
  EXPECT_EQ(allowed.size(), 1 + OpenPanelTypes::ImageTypes().size());
  EXPECT_EQ(log.Texts(syncer::LogLevel::WARN).size(), 1u);
  // A list made up entirely of unsupported types comes back empty. This call follows the warning
  // count above, so that any warning it logs cannot upset the expected 1.
  EXPECT_THAT(OpenPanelTypes::AllowedTypes({"application/zip"}), IsEmpty());
  EXPECT_THAT(OpenPanelTypes::AllowedTypes({"video/*"}),
              ::testing::Contains("webm"));

  // A file input's panel, chosen and cancelled.
  ContentWebView view(ContentWebView::Services{});
  platform::OpenPanelParameters parameters;
  parameters.allows_multiple_selection = true;
  parameters.accepted_types = {".pdf"};
  for (int response : {platform::kModalResponseOK, platform::kModalResponseCancel}) {
    // The outer optional tells whether the callback ran at all, and the inner one whether files
    // were chosen. A cancelled panel must give an engaged outer value with an empty inner one; a
    // single optional could not tell that from a callback that was never called.
    std::optional<std::optional<std::vector<std::string>>> answer;
    view.RunOpenPanel(view.view(), parameters,
                      [&](std::optional<std::vector<std::string>> paths) { answer = paths; });
    ASSERT_FALSE(desktop_.panels().empty());
    EXPECT_THAT(desktop_.panels().back().request.allowed_types, ElementsAre("pdf"));
    EXPECT_TRUE(desktop_.panels().back().request.allows_multiple_selection);
    // The same two paths are supplied for OK and for Cancel, so the empty answer on Cancel shows
    // that the response decides and not the paths. The panel just opened is the last in the list,
    // which still holds the first one on the second pass.
    ASSERT_TRUE(desktop_.AnswerPanel(desktop_.panels().size() - 1, response,
                                     {"/home/u/a.pdf", "/home/u/b.pdf"}));
    // Pending work is run before the answer is read, so the test does not depend on the callback
    // being called inside AnswerPanel().
    platform_.RunUntilIdle();
    ASSERT_TRUE(answer);
    if (response == platform::kModalResponseOK) {
      ASSERT_TRUE(*answer);
      EXPECT_THAT(**answer, ElementsAre("/home/u/a.pdf", "/home/u/b.pdf"));
    } else {
      EXPECT_FALSE(*answer);
    }
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace

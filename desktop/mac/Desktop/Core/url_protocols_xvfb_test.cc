// The network glue in a real web view, on a virtual display: the installed
// stand-in page loads from the install's web folder, reports ready, answers
// the watchdog and shows the account it was started for; and its script
// reads a proxied API answer (status and body), which reaches it through
// the rewritten "drux-intercept" origin. A frame of another origin in that
// page gets nothing in the account's name. Run by CTest under Xvfb; skips
// itself without a display.

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge.pb.h"
#include "cocoa/Core/account.h"
#include "desktop/mac/Desktop/Core/api.h"
#include "desktop/mac/Desktop/Core/cdn.h"
#include "desktop/mac/Desktop/Core/resource_urls.h"
#include "desktop/mac/Desktop/Core/testing/fake_web_request_accounts.h"
#include "desktop/mac/Desktop/Core/url_protocols.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/application.h"
#include "platform/fake/fake_services.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/webkit/gtk_web_context.h"
#include "platform/gtk/webkit/testing/click.h"
#include "platform/gtk/webkit/testing/screenshot.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/linux_platform.h"
#include "platform/window.h"
#include "syncer.pb.h"
#include "syncer/app/api/testing/fake_http_server.h"
#include "syncer/core/base/base64.h"
#include "syncer/core/base/proto_io.h"
#include "syncer/core/base/testing/log_capture.h"

namespace {

using syncer::LogLevel;
using syncer::testing::FakeHttpServer;
using syncer::testing::ScopedLogCapture;

constexpr char kUserA[] = "abcAEuser01";
constexpr char kUserB[] = "defAEuser02";
constexpr char kDot[] =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"><rect width="2" height="2"/></svg>)svg";

// Records the page's messages.
class Messages : public platform::ScriptMessageHandler {
 public:
  void DidReceiveScriptMessage(platform::WebView*, const platform::ScriptMessage& message) override {
    received.push_back(message.handler_name + " " + message.body.value_or("(none)"));
  }
  std::vector<std::string> received;
};

std::string Base64(const google::protobuf::MessageLite& message) {
  std::string text = syncer::SerializeMessage(message);
  syncer::modp_b64_encode(&text);
  return text;
}

// A real web context with the program's web extension and URL protocols,
// against accounts the test sets, on a host whose API origin is a loopback
// server; the installed stand-in page opens in a window.
class UrlProtocolsXvfbTest : public ::testing::Test {
 protected:
  static platform::LinuxPlatform::Options PlatformOptions() {
    platform::LinuxPlatform::Options options;
    options.resource_path = DRUX_CORE_RESOURCES_DIR;
    return options;
  }

  UrlProtocolsXvfbTest() : linux_platform_(PlatformOptions()), desktop_(&crash_reporter_) {}

  void SetUp() override {
    if (!desktop_.Init()) GTEST_SKIP() << "the GTK desktop did not start (no display?)";
    app_ = std::make_unique<platform::Application>(&desktop_);
    context_ = std::make_unique<platform::GtkWebContext>(
        platform::GtkWebContext::Options{DRUX_TEST_WEB_EXTENSION_DIR});
    ASSERT_TRUE(api_server_.Start());
    Deployment deployment = Deployment::Current();
    deployment.development_build = true;
    deployment.main_edition.domain = "drux.test";
    syncer::Host host;
    host.set_api_base_url(api_server_.base_url());
    host.set_web_base_url("https://drux.test");
    host.add_all_web_base_urls("https://drux.test");
    host.set_cdn_base_url("https://cdn.drux.test");
    host.set_mobile_document_import_base_url("https://drux.test");
    host.set_elements_base_host("elements.drux.test");
    accounts_.host = Host::WithHost(host, deployment);
    ASSERT_EQ(accounts_.host.api_base_url(), api_server_.base_url());
    protocols_ = std::make_unique<URLProtocols>(context_->http_routing(), &accounts_);
    context_->http_routing()->SetClaimsHttp(true);
    protocols_->Register();
  }

  void TearDown() override {
    view_.reset();
    window_.reset();
    protocols_.reset();
    context_.reset();
  }

  // Opens the stand-in page; true once it reported ready.
  bool OpenStandInPage() {
    platform::WebViewConfiguration configuration;
    configuration.preferences["allowFileAccessFromFileURLs"] = true;
    protocols_->ConfigureWebView(&configuration, nullptr);
    for (const char* name :
         {"ContentWebViewBridgeJsInitialized", "ContentWebViewBridgeHandleBinaryMessage"}) {
      configuration.user_content_controller->AddScriptMessageHandler(name, messages_);
    }
    view_ = context_->NewWebView(configuration);
    window_ = std::make_unique<platform::Window>(
        platform::MakeRect(100, 100, 720, 420),
        platform::kTitledWindowMask | platform::kResizableWindowMask);
    window_->SetTitle("Stand-in page");
    view_->AttachToWindow(window_.get());
    window_->MakeKeyAndOrderFront();
    page_ = ResourceUrls::MainUrl().value_or("");
    view_->LoadFileUrl(page_, "file://" + std::string(DRUX_CORE_RESOURCES_DIR) + "/Web");
    return loop()->RunUntil([&] { return !messages_->received.empty(); }, 30);
  }

  // Runs `script`, which sets window.<name> to a JSON text once it is done,
  // and returns that value parsed.
  nlohmann::json RunForJson(const std::string& name, const std::string& script) {
    view_->EvaluateScript("window." + name + " = null;" + script + "; 'started'",
                          [](const platform::ScriptResult&) {});
    nlohmann::json answer;
    EXPECT_TRUE(loop()->RunUntil(
        [&] {
          const platform::ScriptResult result =
              view_->EvaluateScriptAndWait("window." + name, 5);
          if (!result.ok || result.value == "null" || result.value.empty()) return false;
          answer = nlohmann::json::parse(result.value);
          return true;
        },
        30))
        << name;
    return answer;
  }

  platform::GlibMainLoop* loop() { return linux_platform_.glib_main_loop(); }

  platform::FakeCrashReporter crash_reporter_;
  platform::LinuxPlatform linux_platform_;
  platform::GtkDesktop desktop_;
  std::unique_ptr<platform::Application> app_;
  std::unique_ptr<platform::GtkWebContext> context_;
  FakeHttpServer api_server_;
  account_testing::FakeWebRequestAccounts accounts_;
  std::unique_ptr<URLProtocols> protocols_;
  const std::shared_ptr<Messages> messages_ = std::make_shared<Messages>();
  std::unique_ptr<platform::Window> window_;
  std::unique_ptr<platform::WebView> view_;
  std::string page_;
};

TEST_F(UrlProtocolsXvfbTest, StandInPageReadsAProxiedAnswer) {
  api_server_.SetScript([](const FakeHttpServer::Request& request) {
    FakeHttpServer::Reply reply;
    reply.status = 202;
    reply.body = "proxied " + request.target;
    // The page's origin is the file's, so the service allows it as it does
    // for the page's direct requests.
    reply.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}};
    return reply;
  });
  ASSERT_TRUE(OpenStandInPage());
  EXPECT_EQ(messages_->received[0], "ContentWebViewBridgeJsInitialized ");
  platform::GlibMainLoop* loop = this->loop();
  platform::WebView* view = view_.get();
  // The start and the watchdog, as the content view sends them.
  syncer::InitOptions init;
  init.set_user_id("abcAEuser01");
  init.mutable_environment()->set_build_auto_increment(4321);
  const platform::ScriptResult started = view->EvaluateScriptAndWait(
      "app.desktop.main(\"" + Base64(init) + "\")", 10);
  EXPECT_TRUE(started.ok) << started.error;
  // Started, the page reports it has drawn, asks for the user's object and
  // shows what came back.
  ASSERT_TRUE(loop->RunUntil([&] { return messages_->received.size() >= 3; }, 30));
  proto::bridge::FromJs rendered;
  rendered.set_op(proto::bridge::FromJs::DID_RENDER_APP);
  EXPECT_EQ(messages_->received[1],
            "ContentWebViewBridgeHandleBinaryMessage " + Base64(rendered));
  proto::bridge::FromJs load;
  load.set_op(proto::bridge::FromJs::LOAD_DATA);
  load.set_request_id(1);
  load.mutable_load_data()->add_object_ids("abcAEuser01");
  EXPECT_EQ(messages_->received[2], "ContentWebViewBridgeHandleBinaryMessage " + Base64(load));
  proto::bridge::FromJsResponse loaded;
  loaded.mutable_load_data()->set_success(true);
  view->EvaluateScriptAndWait("platform.native.bridge.invokeResponseCallbackBinary(1, \"" +
                                  Base64(loaded) + "\")",
                              10);
  EXPECT_EQ(view->EvaluateScriptAndWait("document.getElementById('loaded').textContent", 10).value,
            "1 of 1 objects");
  proto::bridge::ToJs ping;
  ping.set_op(proto::bridge::ToJs::WATCHDOG_PING);
  view->EvaluateScriptAndWait("platform.native.bridge.handleToJsMessageBinary(\"" +
                                  Base64(ping) + "\")",
                              10);
  ASSERT_TRUE(loop->RunUntil([&] { return messages_->received.size() >= 4; }, 30));
  proto::bridge::FromJs pong;
  pong.set_op(proto::bridge::FromJs::WATCHDOG_PONG);
  EXPECT_EQ(messages_->received[3],
            "ContentWebViewBridgeHandleBinaryMessage " + Base64(pong));
  const platform::ScriptResult shown = view->EvaluateScriptAndWait(
      "document.getElementById('account').textContent + ' ' + "
      "document.getElementById('build').textContent",
      10);
  EXPECT_EQ(shown.value, "abcAEuser01 4321");

  // The page's script reads a proxied answer.
  const nlohmann::json answer = RunForJson(
      "proxied",
      "fetch('https://drux.test/-/api/thing?proxy_request_in_native&n=1')"
      "  .then(r => r.text().then(t => {"
      "    window.proxied = JSON.stringify({status: r.status, body: t, url: r.url}); }))"
      "  .catch(e => { window.proxied = JSON.stringify({error: String(e)}); })");
  ASSERT_FALSE(answer.contains("error")) << answer.dump();
  EXPECT_EQ(answer["status"], 202);
  EXPECT_EQ(answer["body"], "proxied /-/api/thing?proxy_request_in_native&n=1");
  EXPECT_EQ(answer["url"], "drux-intercept://https.drux.test/-/api/thing?proxy_request_in_native&n=1");
  ASSERT_EQ(api_server_.requests().size(), 1u);
  EXPECT_FALSE(api_server_.requests()[0].HasHeader("cookie"));

  if (getenv("DRUX_SCREENSHOT_DIR") != nullptr) {
    loop->RunUntil([] { return false; }, 1);  // painted
    EXPECT_FALSE(platform::testing::SaveScreenshot("stand_in_page").empty());
  }
}

// A frame of another origin inside the app's page (an ad, a link preview, a
// live app's own frame) tries what the page's account may do: the proxy, a
// body-carrying POST, another signed-in account's blob and live-app files,
// its window's account's blob by a fetch that sends no origin, and, on a
// click, to put a live-app page in the top frame. Nothing is served or
// read, nothing reaches the API, the page stays, and each refusal is
// logged without the URL's query. The page itself still reads its own
// account's blob and shows its image.
TEST_F(UrlProtocolsXvfbTest, AForeignFrameGetsNothingOfTheAccount) {
  api_server_.SetScript([](const FakeHttpServer::Request&) {
    FakeHttpServer::Reply reply;
    reply.body = "the account's data";
    reply.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}};
    return reply;
  });
  for (const char* user : {kUserA, kUserB}) {
    auto cache = CDN::Create(std::make_shared<const API>(
        Account(user, std::string("token-") + user, "desktopFold", "", "",
                std::string("presence-") + user),
        accounts_.host));
    accounts_.caches[user] = cache;
  }
  std::ofstream(accounts_.caches[kUserA]->Directory() + "/hashA1-image.png") << "A's own";
  std::ofstream(accounts_.caches[kUserB]->Directory() + "/hashB1-image.png") << "B's secret";
  std::ofstream(accounts_.caches[kUserA]->Directory() + "/hashA2-dot.svg") << kDot;
  accounts_.active_user_id = kUserA;
  protocols_->PublishClaimData();

  FakeHttpServer frames;
  ASSERT_TRUE(frames.Start());
  frames.SetScript([](const FakeHttpServer::Request&) {
    FakeHttpServer::Reply reply;
    reply.headers = {{"Content-Type", "text/html"}};
    reply.body = R"html(<!doctype html>
<body style="margin:0;width:300px;height:200px"
      onclick="top.location = 'https://elements.drux.test/-/element/view-frame?element_config_id=abcAjconf01&v=1&q=top7'">
<script>
const web = 'https://drux.test', elements = 'https://elements.drux.test';
const other = '&user_id=defAEuser02';
const read = (url, options) => fetch(url, options).then(
    r => r.text().then(t => 'read ' + t), () => 'failed');
const shown = url => new Promise(done => {
  const image = new Image();
  image.onload = () => done('shown');
  image.onerror = () => done('failed');
  image.src = url;
});
Promise.all([
  read(web + '/-/api/me?proxy_request_in_native&q=api1'),
  read(web + '/-/api/send?proxy_request_in_native&q=api2',
       {method: 'POST', headers: {'X-Drux-POST-Body': 'a=1'}}),
  read(web + '/-/blob/abcAAthread1/hashB1?q=blob3' + other),
  shown(web + '/-/blob/abcAAthread1/hashB1?q=blob4' + other),
  read(elements + '/-/element/resource/abcAjconf01/1/app.js?q=app5' + other),
  shown(elements + '/-/element/resource/abcAjconf01/1/icon.png?q=app6' + other),
  read(web + '/-/blob/abcAAthread1/hashA1?q=blob7', {mode: 'no-cors'}),
]).then(results => parent.postMessage(JSON.stringify(results), '*'));
</script>)html";
    return reply;
  });

  ASSERT_TRUE(OpenStandInPage());
  accounts_.views[view_.get()] = kUserA;
  // The page reads its own account's blob: only its own origin is named.
  EXPECT_EQ(RunForJson("own", "fetch('https://drux.test/-/blob/abcAAthread1/hashA1?user_id=" +
                                  std::string(kUserA) +
                                  "').then(r => r.text()).then("
                                  "t => { window.own = JSON.stringify(t); },"
                                  "e => { window.own = JSON.stringify(String(e)); })"),
            "A's own");
  // And shows its image, which comes with no origin.
  EXPECT_EQ(RunForJson("image",
                       "const image = new Image();"
                       "image.onload = () => { window.image = '\"shown\"'; };"
                       "image.onerror = () => { window.image = '\"failed\"'; };"
                       "image.src = 'https://drux.test/-/blob/abcAAthread1/hashA2?name=dot.svg'"),
            "shown");

  ScopedLogCapture log;
  const nlohmann::json results = RunForJson(
      "frameResults",
      "addEventListener('message', e => { window.frameResults = e.data; });"
      "const frame = document.createElement('iframe');"
      "frame.style = 'position:fixed;left:0;top:0;width:300px;height:200px;border:0;"
      "z-index:1000';"
      "frame.src = '" + frames.base_url() + "/frame.html';"
      "document.body.appendChild(frame)");
  EXPECT_EQ(results, nlohmann::json({"failed", "failed", "failed", "failed", "failed", "failed",
                                     "failed"}));
  EXPECT_TRUE(api_server_.requests().empty());
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Refused a proxied request that is not its app page's own"));
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Refused a blob request made from another origin"));
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Refused a live-app request made from another origin"));
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, "for another account"));
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, "without an origin that is no page's image or media"));

  // A click in the frame lets it move the top frame: the live-app page is
  // refused as a window's page, and the app's page stays.
  platform::testing::ClickInWebView(view_.get(), 40, 40);
  EXPECT_TRUE(loop()->RunUntil(
      [&] { return log.Contains(LogLevel::ERROR, "live apps load only in frames"); }, 15));
  loop()->RunUntil([] { return false; }, 1);
  EXPECT_EQ(view_->EvaluateScriptAndWait("location.href", 5).value, page_);
  // The view tells the app's page as its page again (scripts go by it).
  EXPECT_EQ(view_->url(), page_);
  EXPECT_EQ(view_->EvaluateScriptAndWait("window.frameResults !== null", 5).value, "true");
  for (const char* query : {"api1", "api2", "blob3", "blob4", "app5", "app6", "blob7", "top7"}) {
    EXPECT_FALSE(log.ContainsAnywhere(query)) << query;
  }
}

}  // namespace


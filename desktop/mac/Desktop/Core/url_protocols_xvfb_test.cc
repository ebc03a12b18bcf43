// The network glue in a real web view, on a virtual display: the installed
// stand-in page loads from the install's web folder, reports ready, answers
// the watchdog and shows the account it was started for; and its script
// reads a proxied API answer (status and body), which reaches it through
// the rewritten "drux-intercept" origin. Run by CTest under Xvfb; skips
// itself without a display.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge.pb.h"
#include "desktop/mac/Desktop/Core/resource_urls.h"
#include "desktop/mac/Desktop/Core/testing/fake_web_request_accounts.h"
#include "desktop/mac/Desktop/Core/url_protocols.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/application.h"
#include "platform/fake/fake_services.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/webkit/gtk_web_context.h"
#include "platform/gtk/webkit/testing/screenshot.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/linux_platform.h"
#include "platform/window.h"
#include "syncer.pb.h"
#include "syncer/app/api/testing/fake_http_server.h"
#include "syncer/core/base/base64.h"
#include "syncer/core/base/proto_io.h"

namespace {

using syncer::testing::FakeHttpServer;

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

TEST(UrlProtocolsXvfbTest, StandInPageReadsAProxiedAnswer) {
  platform::FakeCrashReporter crash_reporter;
  platform::LinuxPlatform::Options options;
  options.resource_path = DRUX_CORE_RESOURCES_DIR;
  platform::LinuxPlatform linux_platform(options);
  platform::GtkDesktop desktop(&crash_reporter);
  if (!desktop.Init()) GTEST_SKIP() << "the GTK desktop did not start (no display?)";
  platform::Application app(&desktop);
  platform::GtkWebContext context(platform::GtkWebContext::Options{DRUX_TEST_WEB_EXTENSION_DIR});

  FakeHttpServer api_server;
  ASSERT_TRUE(api_server.Start());
  api_server.SetScript([](const FakeHttpServer::Request& request) {
    FakeHttpServer::Reply reply;
    reply.status = 202;
    reply.body = "proxied " + request.target;
    // The page's origin is the file's, so the service allows it as it does
    // for the page's direct requests.
    reply.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}};
    return reply;
  });
  account_testing::FakeWebRequestAccounts accounts;
  Deployment deployment = Deployment::Current();
  deployment.development_build = true;
  deployment.main_edition.domain = "drux.test";
  syncer::Host host;
  host.set_api_base_url(api_server.base_url());
  host.set_web_base_url("https://drux.test");
  host.add_all_web_base_urls("https://drux.test");
  host.set_cdn_base_url("https://cdn.drux.test");
  host.set_mobile_document_import_base_url("https://drux.test");
  accounts.host = Host::WithHost(host, deployment);
  ASSERT_EQ(accounts.host.api_base_url(), api_server.base_url());

  URLProtocols protocols(context.http_routing(), &accounts);
  context.http_routing()->SetClaimsHttp(true);
  protocols.Register();

  platform::WebViewConfiguration configuration;
  configuration.preferences["allowFileAccessFromFileURLs"] = true;
  protocols.ConfigureWebView(&configuration, nullptr);
  auto messages = std::make_shared<Messages>();
  for (const char* name :
       {"ContentWebViewBridgeJsInitialized", "ContentWebViewBridgeHandleBinaryMessage"}) {
    configuration.user_content_controller->AddScriptMessageHandler(name, messages);
  }
  std::unique_ptr<platform::WebView> view = context.NewWebView(configuration);
  platform::Window window(platform::MakeRect(100, 100, 720, 420),
                          platform::kTitledWindowMask | platform::kResizableWindowMask);
  window.SetTitle("Stand-in page");
  view->AttachToWindow(&window);
  window.MakeKeyAndOrderFront();

  const std::optional<std::string> page = ResourceUrls::MainUrl();
  ASSERT_TRUE(page);
  view->LoadFileUrl(*page, "file://" + std::string(DRUX_CORE_RESOURCES_DIR) + "/Web");
  platform::GlibMainLoop* loop = linux_platform.glib_main_loop();
  ASSERT_TRUE(loop->RunUntil([&] { return !messages->received.empty(); }, 30));
  EXPECT_EQ(messages->received[0], "ContentWebViewBridgeJsInitialized ");

  // The start and the watchdog, as the content view sends them.
  syncer::InitOptions init;
  init.set_user_id("abcAEuser01");
  init.mutable_environment()->set_build_auto_increment(4321);
  const platform::ScriptResult started = view->EvaluateScriptAndWait(
      "app.desktop.main(\"" + Base64(init) + "\")", 10);
  EXPECT_TRUE(started.ok) << started.error;
  // Started, the page asks for the user's object and shows what came back.
  ASSERT_TRUE(loop->RunUntil([&] { return messages->received.size() >= 2; }, 30));
  proto::bridge::FromJs load;
  load.set_op(proto::bridge::FromJs::LOAD_DATA);
  load.set_request_id(1);
  load.mutable_load_data()->add_object_ids("abcAEuser01");
  EXPECT_EQ(messages->received[1], "ContentWebViewBridgeHandleBinaryMessage " + Base64(load));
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
  ASSERT_TRUE(loop->RunUntil([&] { return messages->received.size() >= 3; }, 30));
  proto::bridge::FromJs pong;
  pong.set_op(proto::bridge::FromJs::WATCHDOG_PONG);
  EXPECT_EQ(messages->received[2],
            "ContentWebViewBridgeHandleBinaryMessage " + Base64(pong));
  const platform::ScriptResult shown = view->EvaluateScriptAndWait(
      "document.getElementById('account').textContent + ' ' + "
      "document.getElementById('build').textContent",
      10);
  EXPECT_EQ(shown.value, "abcAEuser01 4321");

  // The page's script reads a proxied answer.
  view->EvaluateScript(
      "window.proxied = null;"
      "fetch('https://drux.test/-/api/thing?proxy_request_in_native&n=1')"
      "  .then(r => r.text().then(t => {"
      "    window.proxied = JSON.stringify({status: r.status, body: t, url: r.url}); }))"
      "  .catch(e => { window.proxied = JSON.stringify({error: String(e)}); });"
      "'started'",
      [](const platform::ScriptResult&) {});
  nlohmann::json answer;
  ASSERT_TRUE(loop->RunUntil(
      [&] {
        const platform::ScriptResult result = view->EvaluateScriptAndWait("window.proxied", 5);
        if (!result.ok || result.value == "null" || result.value.empty()) return false;
        answer = nlohmann::json::parse(result.value);
        return true;
      },
      30));
  ASSERT_FALSE(answer.contains("error")) << answer.dump();
  EXPECT_EQ(answer["status"], 202);
  EXPECT_EQ(answer["body"], "proxied /-/api/thing?proxy_request_in_native&n=1");
  EXPECT_EQ(answer["url"], "drux-intercept://https.drux.test/-/api/thing?proxy_request_in_native&n=1");
  ASSERT_EQ(api_server.requests().size(), 1u);
  EXPECT_FALSE(api_server.requests()[0].HasHeader("cookie"));

  if (getenv("DRUX_SCREENSHOT_DIR") != nullptr) {
    loop->RunUntil([] { return false; }, 1);  // painted
    EXPECT_FALSE(platform::testing::SaveScreenshot("stand_in_page").empty());
  }
  view.reset();
}

}  // namespace

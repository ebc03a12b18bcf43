// A window's content view in a real web view, on a virtual display: the
// install's stand-in page loads from the web folder, its ready report
// starts it with the window's options, it answers the watchdog's ping
// through the bridge, and a screenshot of the window is written; only what
// the user's own click starts leaves the window (for the browser, or the
// program's "drux" links), never what a frame does while the page handles
// the program's messages. Run by CTest under Xvfb; skips itself without a
// display.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cocoa/Core/deployment.h"
#include "cocoa/Core/host.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/WebView/content_view.h"
#include "desktop/mac/Desktop/WebView/content_views.h"
#include "desktop/mac/Desktop/WebView/page_watchdog.h"
#include "gtest/gtest.h"
#include "platform/application.h"
#include "platform/fake/fake_services.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/webkit/gtk_web_context.h"
#include "platform/gtk/webkit/testing/click.h"
#include "platform/gtk/webkit/testing/loopback_pages.h"
#include "platform/gtk/webkit/testing/screenshot.h"
#include "platform/gtk/webkit/testing/stand_in_browser.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/linux_platform.h"
#include "platform/window.h"
#include "bridge.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/base64.h"
#include "syncer/core/base/testing/log_capture.h"

namespace {

TEST(ContentViewXvfbTest, AWindowStartsTheStandInPage) {
  platform::FakeCrashReporter crash_reporter;
  platform::LinuxPlatform::Options options;
  options.resource_path = DRUX_CORE_RESOURCES_DIR;
  platform::LinuxPlatform linux_platform(options);
  platform::GtkDesktop desktop(&crash_reporter);
  if (!desktop.Init()) GTEST_SKIP() << "the GTK desktop did not start (no display?)";
  platform::Application app(&desktop);
  platform::GtkWebContext context(platform::GtkWebContext::Options{DRUX_TEST_WEB_EXTENSION_DIR});
  platform::GlibMainLoop* loop = linux_platform.glib_main_loop();
  syncer::testing::ScopedLogCapture log;

  ContentViews views(ContentViews::Services{});
  views.warmer()->WarmUpContentWebViewCache();
  auto view = std::make_unique<ContentView>(&views, 1, "abcAEuser01");
  platform::Window window(platform::MakeRect(100, 100, 720, 420),
                          platform::kTitledWindowMask | platform::kResizableWindowMask);
  window.SetTitle("Content view");
  view->SetWindow(&window);
  window.MakeKeyAndOrderFront();

  syncer::InitOptions init;
  init.set_user_id("abcAEuser01");
  init.mutable_environment()->set_build_auto_increment(4321);
  view->LoadWithInitOptions(init);
  ASSERT_TRUE(loop->RunUntil([&] { return view->js_initialized(); }, 30));
  const platform::ScriptResult shown = view->web_view()->view()->EvaluateScriptAndWait(
      "document.getElementById('account').textContent + ' ' + "
      "document.getElementById('build').textContent",
      10);
  EXPECT_EQ(shown.value, "abcAEuser01 4321");

  // The ping's answer comes back through the bridge: the hang timer goes
  // and the next ping is scheduled.
  view->SendWatchdogPing();
  EXPECT_TRUE(view->watchdog().hang_timer_pending());
  ASSERT_TRUE(loop->RunUntil([&] { return !view->watchdog().hang_timer_pending(); }, 30));
  EXPECT_GE(view->watchdog().pending_pings(), 1);
  // Every script the page ran answered as expected.
  loop->RunUntil([] { return false; }, 1);
  EXPECT_TRUE(log.Texts(syncer::LogLevel::ERROR).empty())
      << log.Texts(syncer::LogLevel::ERROR).front();

  if (getenv("DRUX_SCREENSHOT_DIR") != nullptr) {
    EXPECT_FALSE(platform::testing::SaveScreenshot("content_view_stand_in").empty());
  }
  view->WindowWillClose();
  view.reset();
}

using platform::testing::InstallStandInBrowser;
using platform::testing::ReadAll;

// Frames of the app's page are moved by scripts, and the page embeds an
// outside site, with no Referer to tell them by: nothing opens outside. A
// link the user clicks in the page still opens in the browser, and the
// page stays.
TEST(ContentViewXvfbTest, OnlyALinkTheUserClicksOpensOutside) {
  const std::string opened = InstallStandInBrowser();
  if (opened.empty()) GTEST_SKIP() << "not in the virtual display's private home";
  platform::FakeCrashReporter crash_reporter;
  platform::LinuxPlatform::Options options;
  options.resource_path = DRUX_CORE_RESOURCES_DIR;
  platform::LinuxPlatform linux_platform(options);
  platform::GtkDesktop desktop(&crash_reporter);
  if (!desktop.Init()) GTEST_SKIP() << "the GTK desktop did not start (no display?)";
  platform::Application app(&desktop);
  platform::GtkWebContext context(platform::GtkWebContext::Options{DRUX_TEST_WEB_EXTENSION_DIR});
  platform::GlibMainLoop* loop = linux_platform.glib_main_loop();
  ContentViews views(ContentViews::Services{});
  views.warmer()->WarmUpContentWebViewCache();
  auto view = std::make_unique<ContentView>(&views, 1, "abcAEuser01");
  platform::Window window(platform::MakeRect(100, 100, 720, 420),
                          platform::kTitledWindowMask | platform::kResizableWindowMask);
  view->SetWindow(&window);
  window.MakeKeyAndOrderFront();
  syncer::InitOptions init;
  init.set_user_id("abcAEuser01");
  view->LoadWithInitOptions(init);
  ASSERT_TRUE(loop->RunUntil([&] { return view->js_initialized(); }, 30));
  platform::WebView* page = view->web_view()->view();
  const std::string app_page = page->url();

  syncer::testing::ScopedLogCapture log;
  auto count_blocked = [&] {
    int blocked = 0;
    for (const std::string& line : log.Texts(syncer::LogLevel::WARN)) {
      if (line.find("Blocked navigation to") != std::string::npos) ++blocked;
    }
    return blocked;
  };
  // The page embeds an outside site, and moves two about:blank frames by
  // timers: one at once, one later. The program's script runs as no
  // gesture (WebKitGTK's own evaluate call would run it as one, and the
  // frames' loads and the first timer would carry it on). None sends a
  // Referer.
  page->EvaluateScript(
      "const add = src => { const f = document.createElement('iframe'); if (src) f.src = src;"
      "  document.body.appendChild(f); return f.contentWindow; };"
      "add('http://news.test/embedded');"
      "const soon = add(null), late = add(null);"
      "soon.setTimeout(() => { soon.location = 'http://news.test/soon'; }, 50);"
      "late.setTimeout(() => { late.location = 'https://news.test/late'; }, 1500); 0",
      nullptr);
  // The embedded site, the two about:blank loads and the two moves.
  EXPECT_TRUE(loop->RunUntil([&] { return count_blocked() >= 5; }, 15));
  loop->RunUntil([] { return false; }, 1);
  EXPECT_EQ(count_blocked(), 5);
  EXPECT_EQ(ReadAll(opened), "");

  // The user clicks a link in the page.
  page->EvaluateScript(
      "document.body.insertAdjacentHTML('afterbegin', '<a href=\"https://news.test/clicked\" "
      "style=\"position:fixed;left:0;top:0;width:200px;height:100px;z-index:2000;"
      "background:#36c\">a link</a>'); 0",
      nullptr);
  loop->RunUntil([] { return false; }, 1);  // painted
  EXPECT_FALSE(platform::testing::SaveScreenshot("content_view_link").empty());
  platform::testing::ClickInWebView(page, 40, 40);
  EXPECT_TRUE(loop->RunUntil([&] { return !ReadAll(opened).empty(); }, 15));
  loop->RunUntil([] { return false; }, 1);
  EXPECT_EQ(ReadAll(opened), "https://news.test/clicked\n");
  EXPECT_EQ(page->url(), app_page);
  view->WindowWillClose();
  view.reset();
}

// The service's web host, for the tests below: a loopback server whose
// picker path (the one page of the host that loads in the app's page)
// serves a frame of another site than the app's file page.
class RecordingShell : public ContentViewsDelegate {
 public:
  void HandleDruxUrl(const std::string& url) override { drux_urls.push_back(url); }
  void DownloadExternalFile(const std::string& /*url*/) override {}
  void DebugReloadContentView(ContentView* /*view*/, const std::string& /*object_id*/) override {}
  std::vector<std::string> drux_urls;
};

// The frame: on each message it clicks four links that ask for no Referer
// (one for a new window, one for the app's page, one for itself, one
// "drux" link), and a fifth from a timer; then it tells the page.
constexpr char kClickingFrame[] = R"html(<!doctype html><body><script>
const out = (href, target) => {
  const a = document.createElement('a');
  a.href = href;
  a.referrerPolicy = 'no-referrer';
  if (target) a.target = target;
  document.body.appendChild(a);
  a.click();
};
addEventListener('message', e => {
  const n = e.data;
  out('https://news.test/blank-' + n, '_blank');
  out('drux://abcAAthrd01?from=frame-' + n);
  out('https://news.test/frame-' + n);
  out('https://news.test/top-' + n, '_top');
  setTimeout(() => {
    out('https://news.test/timer-' + n, '_blank');
    parent.postMessage('clicked ' + n, '*');
  }, 50);
});
parent.postMessage('ready', '*');
</script>)html";

class ContentViewGestureXvfbTest : public ::testing::Test {
 protected:
  static platform::LinuxPlatform::Options PlatformOptions() {
    platform::LinuxPlatform::Options options;
    options.resource_path = DRUX_CORE_RESOURCES_DIR;
    return options;
  }
  ContentViewGestureXvfbTest()
      : opened_(InstallStandInBrowser()),
        linux_platform_(PlatformOptions()),
        desktop_(&crash_reporter_) {}

  void SetUp() override {
    if (opened_.empty()) GTEST_SKIP() << "not in the virtual display's private home";
    if (!desktop_.Init()) GTEST_SKIP() << "the GTK desktop did not start (no display?)";
    app_ = std::make_unique<platform::Application>(&desktop_);
    context_ = std::make_unique<platform::GtkWebContext>(
        platform::GtkWebContext::Options{DRUX_TEST_WEB_EXTENSION_DIR});
    ASSERT_TRUE(web_.Start());
    web_.pages["/-/bitmoji/picker/frame"] = kClickingFrame;
    // The service's web host is the loopback server (a development build's
    // host may be plain http on loopback).
    Deployment deployment = Deployment::Current();
    deployment.development_build = true;
    syncer::Host message;
    message.set_api_base_url(web_.Url(""));
    message.set_web_base_url(web_.Url(""));
    message.set_cdn_base_url(web_.Url(""));
    message.set_mobile_document_import_base_url(web_.Url(""));
    message.add_all_web_base_urls(web_.Url(""));
    container_ = std::make_unique<Application>(Host::WithHost(message, deployment),
                                               MultiAccount("", {}), std::nullopt, false,
                                               Syncer::Services{});
    ASSERT_EQ(container_->host().web_base_url(), web_.Url(""));
    Application::set_instance(container_.get());

    ContentViews::Services services;
    services.delegate = &shell_;
    views_ = std::make_unique<ContentViews>(services);
    views_->warmer()->WarmUpContentWebViewCache();
    view_ = std::make_unique<ContentView>(views_.get(), 1, "abcAEuser01");
    window_ = std::make_unique<platform::Window>(
        platform::MakeRect(100, 100, 720, 420),
        platform::kTitledWindowMask | platform::kResizableWindowMask);
    view_->SetWindow(window_.get());
    window_->MakeKeyAndOrderFront();
    syncer::InitOptions init;
    init.set_user_id("abcAEuser01");
    view_->LoadWithInitOptions(init);
    ASSERT_TRUE(loop()->RunUntil([&] { return view_->js_initialized(); }, 30));
    page_ = view_->web_view()->view();
  }

  void TearDown() override {
    if (view_) view_->WindowWillClose();
    view_.reset();
    window_.reset();
    views_.reset();
    Application::set_instance(nullptr);
    container_.reset();
    context_.reset();
  }

  platform::GlibMainLoop* loop() { return linux_platform_.glib_main_loop(); }
  std::string Eval(const std::string& script) {
    return page_->EvaluateScriptAndWait(script, 10).value;
  }
  void Settle(double seconds) {
    loop()->RunUntil([] { return false; }, seconds);
  }
  // Runs the user's click at (x, y) and waits for what it opens.
  void Click(double x, double y) { platform::testing::ClickInWebView(page_, x, y); }

  const std::string opened_;
  platform::FakeCrashReporter crash_reporter_;
  platform::LinuxPlatform linux_platform_;
  platform::GtkDesktop desktop_;
  std::unique_ptr<platform::Application> app_;
  std::unique_ptr<platform::GtkWebContext> context_;
  platform::testing::LoopbackPages web_;
  std::unique_ptr<Application> container_;
  RecordingShell shell_;
  std::unique_ptr<ContentViews> views_;
  std::unique_ptr<ContentView> view_;
  std::unique_ptr<platform::Window> window_;
  platform::WebView* page_ = nullptr;
};

// The page answers the program's messages (the watchdog's ping, a ToJs
// message, a closure, a bridge answer) and posts to a frame of another site while it does;
// the frame clicks its links, which ask for no Referer. Nothing opens, in
// the browser or through the program's link handling: the program's
// scripts run as no gesture, so the frame has none to borrow.
TEST_F(ContentViewGestureXvfbTest, AFrameThePagePostsToForTheProgramOpensNothing) {
  // The page embeds the frame and posts to it from each of the bridge's
  // entries the program calls.
  Eval("window.frameSaid = [];"
       "addEventListener('message', e => frameSaid.push(String(e.data)));"
       "const f = document.createElement('iframe');"
       "f.src = '" + web_.Url("/-/bitmoji/picker/frame") + "';"
       "f.style = 'position:fixed;right:0;bottom:0;width:100px;height:60px';"
       "document.body.appendChild(f);"
       "let n = 0;"
       "const bridge = window.platform.native.bridge;"
       "for (const name of ['handleToJsMessageBinary', 'invokeResponseCallbackBinary',"
       "                    'executeClosure']) {"
       "  const original = bridge[name];"
       "  bridge[name] = function(...args) {"
       "    f.contentWindow.postMessage(name + '-' + (++n), '*');"
       "    return original.apply(this, args);"
       "  };"
       "} 'success'");
  ASSERT_TRUE(loop()->RunUntil([&] { return Eval("frameSaid.join()") == "ready"; }, 15));
  syncer::testing::ScopedLogCapture log;

  view_->SendWatchdogPing();
  ASSERT_TRUE(loop()->RunUntil([&] { return !view_->watchdog().hang_timer_pending(); }, 15));
  view_->FocusMessage("abcAAmessag1");
  view_->ExecuteJs("0", false);
  // A request the bridge answers at once: its answer is the program's too.
  proto::bridge::FromJs request;
  request.set_op(proto::bridge::FromJs::WILL_SEND_PROXIED_REQUEST);
  request.set_request_id(7001);
  std::string encoded = request.SerializeAsString();
  syncer::modp_b64_encode(&encoded);
  Eval("window.webkit.messageHandlers.ContentWebViewBridgeHandleBinaryMessage.postMessage('" +
       encoded + "'); 'success'");
  ASSERT_TRUE(loop()->RunUntil(
      [&] {
        return Eval("String(frameSaid.some(s => s.startsWith("
                    "'clicked invokeResponseCallbackBinary')))") == "true";
      },
      15));
  // The frame clicked for the ping's, a message's, a closure's and an
  // answer's handling.
  const std::string said = Eval("frameSaid.join()");
  for (const char* entry : {"clicked handleToJsMessageBinary-", "clicked executeClosure-",
                            "clicked invokeResponseCallbackBinary-"}) {
    EXPECT_NE(said.find(entry), std::string::npos) << entry << " in " << said;
  }
  Settle(1.5);
  EXPECT_EQ(ReadAll(opened_), "");
  EXPECT_TRUE(shell_.drux_urls.empty());
  int blocked = 0;
  for (const std::string& line : log.Texts(syncer::LogLevel::WARN)) {
    blocked += line.find("Blocked navigation to") != std::string::npos;
  }
  // At least the frame's own link for each message: without a gesture
  // WebKit opens no window for a blank link, and a later link of the frame
  // replaces its earlier pending one.
  EXPECT_GE(blocked, 4);
}

// What the user's own click starts leaves the program once each: a link, a
// link to a new window, an element whose handler moves the page, and a
// "drux" link; the page stays.
TEST_F(ContentViewGestureXvfbTest, WhatTheUsersClickStartsOpensOnce) {
  const std::string app_page = page_->url();
  Eval("document.body.insertAdjacentHTML('afterbegin', `"
       "<div style='position:fixed;left:0;top:0;z-index:2000'>"
       "<a href='https://news.test/clicked' style='display:block;width:200px;height:40px;"
       "background:#36c'>link</a>"
       "<a href='https://news.test/blank' target='_blank' style='display:block;width:200px;"
       "height:40px;background:#3c6'>blank</a>"
       "<div onclick=\"location.href = 'https://news.test/scripted'\" style='width:200px;"
       "height:40px;background:#c63'>scripted</div>"
       "<a href='drux://abcAAthrd01?source=click' style='display:block;width:200px;"
       "height:40px;background:#c36'>drux</a></div>`); 'success'");
  Settle(1);  // painted
  const struct {
    double y;
    const char* opened;
    const char* drux;
  } clicks[] = {
      {20, "https://news.test/clicked\n", nullptr},
      {60, "https://news.test/blank\n", nullptr},
      {100, "https://news.test/scripted\n", nullptr},
      {140, nullptr, "drux://abcAAthrd01?source=click"},
  };
  std::string expected;
  for (const auto& c : clicks) {
    SCOPED_TRACE(c.y);
    const size_t drux = shell_.drux_urls.size();
    Click(40, c.y);
    if (c.opened != nullptr) {
      expected += c.opened;
      EXPECT_TRUE(loop()->RunUntil([&] { return ReadAll(opened_) == expected; }, 15));
    } else {
      EXPECT_TRUE(loop()->RunUntil([&] { return shell_.drux_urls.size() > drux; }, 15));
    }
    Settle(1);
    EXPECT_EQ(ReadAll(opened_), expected);
    ASSERT_EQ(shell_.drux_urls.size(), drux + (c.drux != nullptr ? 1 : 0));
    if (c.drux != nullptr) EXPECT_EQ(shell_.drux_urls.back(), c.drux);
    EXPECT_EQ(page_->url(), app_page);
  }
}

}  // namespace

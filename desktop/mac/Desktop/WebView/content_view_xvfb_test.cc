// A window's content view in a real web view, on a virtual display: the
// install's stand-in page loads from the web folder, its ready report
// starts it with the window's options, it answers the watchdog's ping
// through the bridge, and a screenshot of the window is written; only a
// link the user clicks leaves the window for the browser. Run by CTest
// under Xvfb; skips itself without a display.

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "desktop/mac/Desktop/WebView/content_view.h"
#include "desktop/mac/Desktop/WebView/content_views.h"
#include "desktop/mac/Desktop/WebView/page_watchdog.h"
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

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Makes a stand-in browser the default for http and https in the private
// home of the virtual display's run: it writes each URL it is given to
// the returned file. Empty outside such a home.
std::string InstallStandInBrowser() {
  const char* home = getenv("HOME");
  const char* data = getenv("XDG_DATA_HOME");
  const char* config = getenv("XDG_CONFIG_HOME");
  if (home == nullptr || data == nullptr || config == nullptr ||
      getenv("DRUX_SCREENSHOT_DIR") == nullptr || !std::string(data).starts_with(home) ||
      !std::string(config).starts_with(home)) {
    return std::string();
  }
  const std::string opened = std::string(home) + "/opened-urls";
  const std::string program = std::string(home) + "/stand-in-browser";
  std::ofstream(program) << "#!/bin/sh\necho \"$1\" >> '" << opened << "'\n";
  chmod(program.c_str(), 0700);
  const std::string applications = std::string(data) + "/applications";
  mkdir(data, 0700);
  mkdir(applications.c_str(), 0700);
  mkdir(config, 0700);
  std::ofstream(applications + "/drux-stand-in-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" << program
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
  std::ofstream(std::string(config) + "/mimeapps.list")
      << "[Default Applications]\n"
         "x-scheme-handler/http=drux-stand-in-browser.desktop\n"
         "x-scheme-handler/https=drux-stand-in-browser.desktop\n";
  return opened;
}

// Frames of the app's page are moved by scripts, and the page embeds an
// outside site, with no Referer to tell them by: nothing opens outside,
// not even what the engine counts as the user's gesture. A link the user
// clicks in the page still opens in the browser, and the page stays.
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
  // timers: one at once, one later. The engine runs this script as the
  // user's gesture, and the frames' loads and the first timer carry it on;
  // the later timer carries none. None sends a Referer.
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

}  // namespace

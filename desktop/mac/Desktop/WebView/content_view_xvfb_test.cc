// A window's content view in a real web view, on a virtual display: the
// install's stand-in page loads from the web folder, its ready report
// starts it with the window's options, it answers the watchdog's ping
// through the bridge, and a screenshot of the window is written. Run by
// CTest under Xvfb; skips itself without a display.

#include <cstdlib>
#include <memory>
#include <string>

#include "desktop/mac/Desktop/WebView/content_view.h"
#include "desktop/mac/Desktop/WebView/content_views.h"
#include "desktop/mac/Desktop/WebView/page_watchdog.h"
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

}  // namespace

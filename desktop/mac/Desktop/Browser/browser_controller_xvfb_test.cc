// Main windows in real web views, on a virtual display: a new window comes
// on screen only once its page has rendered, or after the time-out covered
// by the loading overlay, which goes again; a closing window's page is
// heard until its close ends. Screenshots are written. Run by
// CTest under Xvfb; skips itself without a display.

#include <gtk/gtk.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ios>
#include <memory>
#include <string>

#include "bridge.pb.h"
#include "cocoa/Core/js_native_bridge.h"
#include "desktop/mac/Desktop/Browser/browser_controller.h"
#include "desktop/mac/Desktop/WebView/content_view.h"
#include "desktop/mac/Desktop/WebView/content_web_view.h"
#include "desktop/mac/Desktop/WebView/content_views.h"
#include "gtest/gtest.h"
#include "platform/application.h"
#include "platform/fake/fake_services.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/webkit/gtk_web_context.h"
#include "platform/gtk/webkit/testing/screenshot.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/linux_platform.h"
#include "platform/web_view.h"
#include "platform/window.h"
#include "syncer.pb.h"
#include "syncer/core/base/testing/log_capture.h"

namespace {

constexpr char kUser[] = "abcAEuser01";
// The stand-in page's background, and the light overlay's.
constexpr uint32_t kPageColour = 0xf6f6f4;
constexpr uint32_t kOverlayColour = 0xffffff;

// What the screen shows at (x, y) of `widget`, as 0xRRGGBB.
uint32_t ScreenPixel(GtkWidget* widget, int x, int y) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  int origin_x = 0;
  int origin_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(toplevel), &origin_x, &origin_y);
  int at_x = 0;
  int at_y = 0;
  gtk_widget_translate_coordinates(widget, toplevel, x, y, &at_x, &at_y);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), origin_x + at_x,
                                               origin_y + at_y, 1, 1);
  if (shot == nullptr) return 0xff000000u;
  const guchar* pixel = gdk_pixbuf_get_pixels(shot);
  const uint32_t rgb = (uint32_t{pixel[0]} << 16) | (uint32_t{pixel[1]} << 8) | pixel[2];
  g_object_unref(shot);
  return rgb;
}

// Whether two colours differ by at most 2 in each channel: the compositing
// of the page may round a shade.
bool Near(uint32_t a, uint32_t b) {
  for (int shift : {0, 8, 16}) {
    const int difference =
        static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
    if (difference > 2 || difference < -2) return false;
  }
  return true;
}

// Whether the window's show timer still ran when GTK mapped its frame.
struct MapWatch {
  BrowserController* controller;
  bool mapped = false;
  bool timer_pending_at_map = false;
};

void WatchMap(MapWatch* watch) {
  GtkWidget* toplevel = platform::GtkDesktop::ToplevelOf(watch->controller->window());
  g_signal_connect(toplevel, "map", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* watch = static_cast<MapWatch*>(data);
                     if (watch->mapped) return;
                     watch->mapped = true;
                     watch->timer_pending_at_map = watch->controller->show_timer_pending();
                   }),
                   watch);
}

class BrowserControllerXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::LinuxPlatform::Options options;
    options.resource_path = DRUX_CORE_RESOURCES_DIR;
    linux_platform_ = std::make_unique<platform::LinuxPlatform>(options);
    desktop_ = std::make_unique<platform::GtkDesktop>(&crash_reporter_);
    if (!desktop_->Init()) GTEST_SKIP() << "the GTK desktop did not start (no display?)";
    app_ = std::make_unique<platform::Application>(desktop_.get());
    context_ = std::make_unique<platform::GtkWebContext>(
        platform::GtkWebContext::Options{DRUX_TEST_WEB_EXTENSION_DIR});
    views_ = std::make_unique<ContentViews>(ContentViews::Services{});
    views_->warmer()->WarmUpContentWebViewCache();
    services_.content_views = views_.get();
  }
  void TearDown() override {
    BrowserController::ReleaseAll();
    if (linux_platform_) Settle(0.5);
    views_.reset();
    context_.reset();
    app_.reset();
    desktop_.reset();
    linux_platform_.reset();
  }

  bool RunUntil(const std::function<bool()>& done, double seconds = 30) {
    return linux_platform_->glib_main_loop()->RunUntil(done, seconds);
  }
  void Settle(double seconds) { RunUntil([] { return false; }, seconds); }

  // The window's content, drawn anew and on screen.
  GtkWidget* DrawnContent(BrowserController* controller) {
    GtkWidget* area = platform::GtkDesktop::ContentArea(controller->window());
    bool drawn = false;
    GtkWidget* toplevel = gtk_widget_get_toplevel(area);
    const gulong handler = g_signal_connect_after(
        toplevel, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return FALSE;
        }),
        &drawn);
    gtk_widget_queue_draw(toplevel);
    RunUntil([&] { return drawn; }, 10);
    g_signal_handler_disconnect(toplevel, handler);
    Settle(0.5);
    return area;
  }

  static uint32_t PixelLeftOfCentre(GtkWidget* area) {
    return ScreenPixel(area, gtk_widget_get_allocated_width(area) / 4,
                       gtk_widget_get_allocated_height(area) / 2);
  }

  static void Shoot(const std::string& name) {
    if (getenv("DRUX_SCREENSHOT_DIR") != nullptr) {
      EXPECT_FALSE(platform::testing::SaveScreenshot(name).empty());
    }
  }

  platform::FakeCrashReporter crash_reporter_;
  std::unique_ptr<platform::LinuxPlatform> linux_platform_;
  std::unique_ptr<platform::GtkDesktop> desktop_;
  std::unique_ptr<platform::Application> app_;
  std::unique_ptr<platform::GtkWebContext> context_;
  std::unique_ptr<ContentViews> views_;
  BrowserController::Services services_;
};

TEST_F(BrowserControllerXvfbTest, ANewWindowAppearsWithItsPageDrawn) {
  BrowserController* controller = BrowserController::Create(services_, kUser);
  MapWatch watch{controller};
  WatchMap(&watch);
  controller->ShowWindowOnAppRender();
  syncer::InitOptions init;
  init.set_user_id(kUser);
  controller->content_view()->LoadWithInitOptions(init);
  ASSERT_TRUE(RunUntil([&] { return watch.mapped; }));
  // On screen by the render or by the time-out, never before.
  EXPECT_FALSE(watch.timer_pending_at_map);
  ASSERT_TRUE(RunUntil([&] { return controller->loading_view() == nullptr; }));
  const uint32_t drawn = PixelLeftOfCentre(DrawnContent(controller));
  EXPECT_TRUE(Near(drawn, kPageColour)) << std::hex << drawn;
  Shoot("browser_window_rendered");
}

TEST_F(BrowserControllerXvfbTest, AWindowWhosePageNeverRendersShowsTheOverlayAfterTheTimeout) {
  syncer::testing::ScopedLogCapture log;
  BrowserController* controller = BrowserController::Create(services_, kUser);
  MapWatch watch{controller};
  WatchMap(&watch);
  // The web application is never started, so it never reports a render.
  controller->ShowWindowOnAppRender();
  ASSERT_TRUE(RunUntil([&] { return watch.mapped; }));
  EXPECT_FALSE(watch.timer_pending_at_map);
  EXPECT_FALSE(log.Texts(syncer::LogLevel::INFO).empty());
  bool timed_out = false;
  for (const std::string& line : log.Texts(syncer::LogLevel::INFO)) {
    timed_out = timed_out || line.rfind("Showed window after timeout in ", 0) == 0;
  }
  EXPECT_TRUE(timed_out);
  ASSERT_NE(controller->loading_view(), nullptr);
  const uint32_t covered = PixelLeftOfCentre(DrawnContent(controller));
  EXPECT_TRUE(Near(covered, kOverlayColour)) << std::hex << covered;
  Shoot("browser_window_loading");

  controller->SetLoading(false);
  const uint32_t uncovered = PixelLeftOfCentre(DrawnContent(controller));
  EXPECT_TRUE(Near(uncovered, kPageColour)) << std::hex << uncovered;
  Shoot("browser_window_uncovered");
}

// The page answers WINDOW_WILL_CLOSE (ToJs op 86) with four bridge posts
// (WATCHDOG_PONG): at once, after a turn of its own loop, 100 ms and 300 ms.
constexpr char kAnswerTheClose[] = R"((function() {
  const bridge = platform.native.bridge;
  const handle = bridge.handleToJsMessageBinary;
  bridge.handleToJsMessageBinary = function(message) {
    const bytes = atob(message);
    if (bytes.length === 2 && bytes.charCodeAt(0) === 8 && bytes.charCodeAt(1) === 86) {
      const post = () =>
          window.webkit.messageHandlers.ContentWebViewBridgeHandleBinaryMessage.postMessage('CCQ=');
      post();
      setTimeout(post, 0);
      setTimeout(post, 100);
      setTimeout(post, 300);
    }
    return handle.call(bridge, message);
  };
  return 'armed';
})())";

// A closing window's page is heard for its last half second: all it posts
// in answer to the close reaches the bridge, after the window and its
// controller are gone; then the view goes.
TEST_F(BrowserControllerXvfbTest, AClosingWindowsPageIsHeardUntilItsCloseEnds) {
  BrowserController* controller = BrowserController::Create(services_, kUser);
  ContentView* view = controller->content_view();
  controller->ShowWindowOnAppRender();
  syncer::InitOptions init;
  init.set_user_id(kUser);
  view->LoadWithInitOptions(init);
  ASSERT_TRUE(
      RunUntil([&] { return view->js_initialized() && controller->window()->is_visible(); }));
  ASSERT_EQ(view->web_view()->view()->EvaluateScriptAndWait(kAnswerTheClose, 10).value, "armed");
  int heard = 0;
  size_t views_at_last = 0;
  view->js_bridge()->HandleOp(proto::bridge::FromJs::WATCHDOG_PONG,
                              [&](const proto::bridge::FromJs&) {
                                ++heard;
                                views_at_last = views_->views().size();
                              });

  controller->window()->Close();
  EXPECT_TRUE(RunUntil([&] { return heard == 4; }, 5)) << heard << " of 4 heard";
  EXPECT_EQ(BrowserController::WindowCount(), 0u);
  EXPECT_EQ(views_at_last, 1u);
  EXPECT_TRUE(RunUntil([&] { return views_->views().empty(); }, 5));
}

}  // namespace

// Main windows in real web views, on a virtual display: a new window comes
// on screen only once its page has rendered, or after the time-out covered
// by the loading overlay, which goes again; a closing window's page is
// heard until its close ends. Screenshots are written. Run by
// CTest under Xvfb; skips itself without a display.

#include <gtk/gtk.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ios>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// What the screen shows of `widget`, and whether any of it is the dark
// text of the stand-in page: the empty area of a page not yet drawn has
// one colour, close to the page's own background.
struct Shot {
  uint32_t left_of_centre = 0;
  bool has_text = false;
  // Every pixel, as 0xRRGGBB, row by row.
  std::vector<uint32_t> pixels;
};

// How many pixels of two shots of one widget differ.
size_t Differing(const Shot& a, const Shot& b) {
  if (a.pixels.size() != b.pixels.size()) return std::max(a.pixels.size(), b.pixels.size());
  size_t differing = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    if (!Near(a.pixels[i], b.pixels[i])) ++differing;
  }
  return differing;
}

Shot ShootWidget(GtkWidget* widget) {
  Shot shot;
  shot.left_of_centre = ScreenPixel(widget, gtk_widget_get_allocated_width(widget) / 4,
                                    gtk_widget_get_allocated_height(widget) / 2);
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  int origin_x = 0;
  int origin_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(toplevel), &origin_x, &origin_y);
  int at_x = 0;
  int at_y = 0;
  gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &at_x, &at_y);
  GdkPixbuf* pixels = gdk_pixbuf_get_from_window(
      gdk_get_default_root_window(), origin_x + at_x, origin_y + at_y,
      gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
  if (pixels == nullptr) return shot;
  const int channels = gdk_pixbuf_get_n_channels(pixels);
  const int stride = gdk_pixbuf_get_rowstride(pixels);
  const guchar* data = gdk_pixbuf_get_pixels(pixels);
  int dark = 0;
  for (int y = 0; y < gdk_pixbuf_get_height(pixels); ++y) {
    for (int x = 0; x < gdk_pixbuf_get_width(pixels); ++x) {
      const guchar* pixel = data + y * stride + x * channels;
      if (pixel[0] < 0x80 && pixel[1] < 0x80 && pixel[2] < 0x80) ++dark;
      shot.pixels.push_back((uint32_t{pixel[0]} << 16) | (uint32_t{pixel[1]} << 8) | pixel[2]);
    }
  }
  shot.has_text = dark > 100;
  if (const char* folder = getenv("DRUX_SCREENSHOT_DIR")) {
    static int number = 0;
    const std::string path =
        std::string(folder) + "/browser_window_frame_" + std::to_string(++number) + ".png";
    gdk_pixbuf_save(pixels, path.c_str(), "png", nullptr, nullptr);
  }
  g_object_unref(pixels);
  return shot;
}

// The frames the user sees of a new window's page: the first one GTK draws
// once the window is mapped, and the first one without the loading view.
// The window may go first.
class FrameWatch {
 public:
  explicit FrameWatch(BrowserController* controller)
      : controller_(controller),
        toplevel_(platform::GtkDesktop::ToplevelOf(controller->window())) {
    g_object_add_weak_pointer(G_OBJECT(toplevel_), reinterpret_cast<gpointer*>(&toplevel_));
    map_handler_ = g_signal_connect(toplevel_, "map", G_CALLBACK(&FrameWatch::OnMap), this);
  }
  ~FrameWatch() {
    StopWatching();
    if (toplevel_ == nullptr) return;
    g_signal_handler_disconnect(toplevel_, map_handler_);
    g_object_remove_weak_pointer(G_OBJECT(toplevel_), reinterpret_cast<gpointer*>(&toplevel_));
  }

  bool mapped() const { return mapped_; }
  bool timer_pending_at_map() const { return timer_pending_at_map_; }
  // The first frame, and whether the loading view covered it.
  const std::optional<Shot>& first() const { return first_; }
  bool first_covered() const { return first_covered_; }
  const std::optional<Shot>& first_uncovered() const { return first_uncovered_; }

 private:
  static void OnMap(GtkWidget* widget, gpointer data) {
    auto* watch = static_cast<FrameWatch*>(data);
    if (watch->mapped_) return;
    watch->mapped_ = true;
    watch->timer_pending_at_map_ = watch->controller_->show_timer_pending();
    watch->clock_ = gtk_widget_get_frame_clock(widget);
    g_object_add_weak_pointer(G_OBJECT(watch->clock_),
                              reinterpret_cast<gpointer*>(&watch->clock_));
    watch->painted_handler_ = g_signal_connect(watch->clock_, "after-paint",
                                               G_CALLBACK(&FrameWatch::OnPainted), watch);
  }
  static void OnPainted(GdkFrameClock*, gpointer data) {
    auto* watch = static_cast<FrameWatch*>(data);
    GtkWidget* area = platform::GtkDesktop::ContentArea(watch->controller_->window());
    const bool covered = watch->controller_->loading_view() != nullptr;
    if (!watch->first_) {
      watch->first_ = ShootWidget(area);
      watch->first_covered_ = covered;
      if (!covered) watch->first_uncovered_ = watch->first_;
    } else if (!covered) {
      watch->first_uncovered_ = ShootWidget(area);
    }
    if (watch->first_uncovered_) watch->StopWatching();
  }
  void StopWatching() {
    if (clock_ == nullptr) return;
    g_signal_handler_disconnect(clock_, painted_handler_);
    g_object_remove_weak_pointer(G_OBJECT(clock_), reinterpret_cast<gpointer*>(&clock_));
    clock_ = nullptr;
  }

  BrowserController* const controller_;
  GtkWidget* toplevel_;
  gulong map_handler_ = 0;
  GdkFrameClock* clock_ = nullptr;
  gulong painted_handler_ = 0;
  bool mapped_ = false;
  bool timer_pending_at_map_ = false;
  std::optional<Shot> first_;
  bool first_covered_ = false;
  std::optional<Shot> first_uncovered_;
};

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

// From the first frame the user sees, the window shows its page drawn or
// the loading view, never the empty area of a page not painted yet: when
// the page renders before the time-out, and when the time-out showed the
// window first.
TEST_F(BrowserControllerXvfbTest, ANewWindowAppearsWithItsPageDrawn) {
  for (const bool after_timeout : {false, true}) {
    SCOPED_TRACE(after_timeout ? "render after the time-out" : "render before the time-out");
    BrowserController* controller = BrowserController::Create(services_, kUser);
    FrameWatch watch(controller);
    controller->ShowWindowOnAppRender();
    if (after_timeout) {
      ASSERT_TRUE(RunUntil([&] { return watch.first().has_value(); }));
      Settle(0.5);
    }
    syncer::InitOptions init;
    init.set_user_id(kUser);
    controller->content_view()->LoadWithInitOptions(init);
    ASSERT_TRUE(RunUntil([&] { return watch.first_uncovered().has_value(); }));
    // On screen by the render or by the time-out, never before.
    EXPECT_FALSE(watch.timer_pending_at_map());
    if (watch.first_covered()) {
      EXPECT_TRUE(Near(watch.first()->left_of_centre, kOverlayColour))
          << std::hex << watch.first()->left_of_centre;
    } else {
      EXPECT_TRUE(watch.first()->has_text) << "the window came with its page not drawn";
    }
    // The first frame without the cover shows the rendered page as it
    // stays, not an earlier state of it.
    const Shot drawn = ShootWidget(DrawnContent(controller));
    EXPECT_TRUE(drawn.has_text);
    EXPECT_TRUE(Near(drawn.left_of_centre, kPageColour)) << std::hex << drawn.left_of_centre;
    EXPECT_EQ(Differing(*watch.first_uncovered(), drawn), 0u)
        << "the cover went before the page was drawn";
    Shoot(after_timeout ? "browser_window_rendered_late" : "browser_window_rendered");
    controller->window()->Close();
    Settle(0.5);
  }
}

TEST_F(BrowserControllerXvfbTest, AWindowWhosePageNeverRendersShowsTheOverlayAfterTheTimeout) {
  syncer::testing::ScopedLogCapture log;
  BrowserController* controller = BrowserController::Create(services_, kUser);
  FrameWatch watch(controller);
  // The web application is never started, so it never reports a render.
  controller->ShowWindowOnAppRender();
  ASSERT_TRUE(RunUntil([&] { return watch.first().has_value(); }));
  EXPECT_FALSE(watch.timer_pending_at_map());
  EXPECT_TRUE(watch.first_covered());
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

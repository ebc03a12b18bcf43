// The preview in a WebKitGTK view on a virtual display: a hostile thumbnail
// fragment runs no script, navigates nowhere, loads nothing from the
// network and saves no file, while the page's stylesheet and the
// fragment's own styles still apply. Screenshots go to DRUX_SCREENSHOT_DIR.

#include <cairo.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "desktop/mac/Desktop/Spotlight/Peekview/preview_page.h"
#include "desktop/mac/Desktop/Spotlight/Peekview/preview_view.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "syncer/app/api/testing/fake_http_server.h"

namespace {

// The script and the image's error handler each write the document title, so one title check shows
// whether either ran. The green square gives a colour to look for in the snapshot.
constexpr char kHostileFragment[] =
    "<div style='background:#00ff00;width:100px;height:100px'></div>"
    "<script>document.title='script ran'</script>"
    "<img src='missing.png' onerror=\"document.title='handler ran'\">";

// Gives each test a fresh view inside an offscreen window. The helpers turn the main loop by hand,
// because loading and snapshots finish only through its callbacks.
class PreviewViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves `window_` null, and TearDown still runs, hence its null check.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    window_ = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    view_ = peekview::NewPreviewView();
    // The container takes over the view's floating reference, so destroying the window lets go of
    // the view too.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
  }
  void TearDown() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }

  // Turns the main loop for `seconds`.
  static void Turn(double seconds) {
    // The monotonic clock counts microseconds, so 2 seconds add 2,000,000. The loop iterates
    // without blocking, or a quiet main loop could sleep past the end.
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
    while (g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE);
  }

  // Loads the page and turns the main loop until it has finished loading.
  void Load(const std::string& page, const std::string& base_url) {
    bool finished = false;
    // Connected before the load starts, so the finishing event cannot be missed.
    const gulong handler = g_signal_connect(
        view_, "load-changed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
          if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
        }),
        &finished);
    peekview::LoadPreviewPage(view_, page, base_url);
    while (!finished) g_main_context_iteration(nullptr, TRUE);
    // The handler holds the address of a local variable and must be gone before this function
    // returns.
    g_signal_handler_disconnect(view_, handler);
  }

  // The visible page as an image, also written as `name`.png.
  cairo_surface_t* Snapshot(const std::string& name) {
    // The callback fills this from the main loop on the same thread, so it needs no lock. It lives
    // on the stack, which holds because the function waits for `done`.
    struct Result {
      cairo_surface_t* surface = nullptr;
      bool done = false;
    } result;
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
        nullptr,
        +[](GObject* view, GAsyncResult* async, gpointer data) {
          auto* out = static_cast<Result*>(data);
          // A failed snapshot leaves the surface null but still sets `done`, so the wait ends and
          // the caller's assertion reports it. The caller owns the surface and destroys it.
          out->surface = webkit_web_view_get_snapshot_finish(
              WEBKIT_WEB_VIEW(view), async, nullptr);
          out->done = true;
        },
        &result);
    while (!result.done) g_main_context_iteration(nullptr, TRUE);
    // Without the variable no file is written, and the tests check the pixels all the same.
    if (const char* dir = std::getenv("DRUX_SCREENSHOT_DIR");
        dir != nullptr && result.surface != nullptr) {
      const std::string path = std::string(dir) + "/" + name + ".png";
      EXPECT_EQ(cairo_surface_write_to_png(result.surface, path.c_str()),
                CAIRO_STATUS_SUCCESS);
    }
    return result.surface;
  }

  // The pixel at (x, y) as 0xRRGGBB.
  static uint32_t Pixel(cairo_surface_t* surface, int x, int y) {
    // Cairo needs a flush before its pixel memory is read directly.
    cairo_surface_flush(surface);
    // The stride is the row length in bytes and may include padding, so the row is found in bytes
    // and only then indexed in 32-bit pixels.
    const unsigned char* row = cairo_image_surface_get_data(surface) +
                               y * cairo_image_surface_get_stride(surface);
    // The mask drops the top byte, alpha: 0xFF00FF00 becomes 0x00FF00.
    return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;
  }

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

TEST_F(PreviewViewTest, HostileFragmentRunsNoScript) {
  const std::string web = PEEKVIEW_WEB_DIR;
  EXPECT_FALSE(webkit_settings_get_enable_javascript(webkit_web_view_get_settings(view_)));
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view_), peekview::kPreviewZoom);
  Load(peekview::BuildPreviewPage("Q3 <plan> & notes", std::string(kHostileFragment),
                                  peekview::FileUrl(web + "/thumbnail.css")),
       peekview::FileUrl(web + "/"));
  // The title is escaped in the page and decoded by the parser, so the original text comes back.
  // Had the script or the handler run, one of their titles would stand here instead.
  EXPECT_STREQ(webkit_web_view_get_title(view_), "Q3 <plan> & notes");
  // The square spans 12 to 112 page pixels, about 7 to 67 on screen at zoom 0.6, so (30, 30) falls
  // well inside it.
  cairo_surface_t* shot = Snapshot("peekview_hostile_fragment");
  ASSERT_NE(shot, nullptr);
  // The fragment's own styles apply (12 px padding and 100 px at zoom 0.6).
  EXPECT_EQ(Pixel(shot, 30, 30), 0x00ff00u);
  cairo_surface_destroy(shot);
}

TEST_F(PreviewViewTest, StylesheetFromTheWebFolderApplies) {
  const std::filesystem::path web =
      std::filesystem::temp_directory_path() / "peekview_xvfb_web";
  std::filesystem::create_directories(web);
  // The temporary stream closes at the end of the statement, so the whole stylesheet is on disk
  // before the page loads.
  std::ofstream(web / "thumbnail.css") << "body { background: #ff0000; }";
  Load(peekview::BuildPreviewPage("Styled", std::nullopt,
                                  peekview::FileUrl(web.string() + "/thumbnail.css")),
       peekview::FileUrl(web.string() + "/"));
  cairo_surface_t* shot = Snapshot("peekview_stylesheet");
  ASSERT_NE(shot, nullptr);
  // The point lies far below the one heading. A body background spreads over the whole canvas, so
  // it is red even where the body has no content.
  EXPECT_EQ(Pixel(shot, 200, 250), 0xff0000u);
  cairo_surface_destroy(shot);
  std::filesystem::remove_all(web);
}

// A thumbnail refreshes onto an attachment answer and names a picture on
// the network, over a Downloads folder that holds a file of the answer's
// name.
TEST_F(PreviewViewTest, ThumbnailNeitherNavigatesNorLoadsNorSaves) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const std::filesystem::path downloads = std::filesystem::temp_directory_path() /
                                          ("peekview_xvfb_downloads_" + std::to_string(getpid()));
  std::filesystem::remove_all(downloads);
  std::filesystem::create_directories(downloads);
  // Same name as the attachment but other text, so an overwrite would show.
  std::ofstream(downloads / "report.pdf") << "the user's own report";
  const char* config = g_get_user_config_dir();
  std::filesystem::create_directories(config);
  std::ofstream(std::filesystem::path(config) / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
  // GLib caches the special folders, so the entry just written counts only after this reload.
  g_reload_user_special_dirs_cache();

  syncer::testing::FakeHttpServer server;
  ASSERT_TRUE(server.Start());
  // Every path gets the attachment, so a request that came through would offer a download.
  server.SetScript([](const syncer::testing::FakeHttpServer::Request&) {
    syncer::testing::FakeHttpServer::Reply reply;
    reply.headers = {{"Content-Type", "application/pdf"},
                     {"Content-Disposition", "attachment; filename=\"report.pdf\""}};
    reply.body = "%PDF-1.4 the server's report";
    return reply;
  });
  const std::string fragment = "<meta http-equiv=refresh content='0;url=" + server.base_url() +
                               "/report.pdf'><img src='" + server.base_url() +
                               "/picture.png'><p>thumbnail</p>";
  const std::string web = PEEKVIEW_WEB_DIR;
  const std::string base_url = peekview::FileUrl(web + "/");

  ::testing::internal::CaptureStderr();
  // Standard error is captured before the load, since a refresh after zero seconds can be refused
  // while Load still turns the loop.
  Load(peekview::BuildPreviewPage("Report", fragment, peekview::FileUrl(web + "/thumbnail.css")),
       base_url);
  // Leaves time for the refresh and for stray requests; checking at once could pass before
  // anything had been tried.
  Turn(2);
  const std::string errors = ::testing::internal::GetCapturedStderr();

  // Shows that the refresh was really attempted, which gives the checks for absence below their
  // meaning.
  EXPECT_THAT(errors, ::testing::HasSubstr("peekview: refused a navigation away from the preview"));
  EXPECT_EQ(webkit_web_view_get_uri(view_), base_url);
  // Counts connections, not requests, and so covers the refresh and the picture alike.
  EXPECT_EQ(server.accepted_connections(), 0);
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(downloads)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    files[entry.path().filename().string()] = text.str();
  }
  // Comparing the whole map catches an added file, a removed one and changed contents together.
  EXPECT_EQ(files, (std::map<std::string, std::string>{{"report.pdf", "the user's own report"}}));
  server.Stop();
  std::filesystem::remove_all(downloads);
}

}  // namespace

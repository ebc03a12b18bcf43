// The page's windows in real web views, on a virtual display: a popover
// with a transparent web view pointing into the main web view, and a web
// dialog sheet over the window; a screenshot is written. Run by CTest under
// Xvfb; skips itself without a display.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bridge.pb.h"
#include "cocoa/Core/js_native_bridge.h"
#include "cocoa/Core/testing/js_native_bridge_testing.h"
#include "desktop/mac/Desktop/Core/resource_urls.h"
#include "desktop/mac/Desktop/PageWindows/hybrid_window_web_view.h"
#include "desktop/mac/Desktop/PageWindows/page_windows.h"
#include "desktop/mac/Desktop/PageWindows/popover_hybrid_window.h"
#include "desktop/mac/Desktop/PageWindows/web_dialog_sheet_window.h"
#include "desktop/mac/Desktop/WebView/content_view.h"
#include "desktop/mac/Desktop/WebView/content_views.h"
#include "gtest/gtest.h"
#include "platform/application.h"
#include "platform/color.h"
#include "platform/preview_panel.h"
#include "platform/fake/fake_services.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/webkit/gtk_web_context.h"
#include "platform/gtk/webkit/testing/click.h"
#include "platform/gtk/webkit/testing/screenshot.h"
#include "platform/gtk/webkit/testing/stand_in_browser.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/linux_platform.h"
#include "platform/window.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"

namespace {

using proto::bridge::FromJs;

// A data source with a single item that is also the item itself, so any index returns the same
// object. The panel is given a plain pointer to it, so the object has to stay alive until the
// panel's data source is cleared.
class PreviewOf : public platform::PreviewPanelDataSource, public platform::PreviewItem {
 public:
  explicit PreviewOf(std::string path) : path_(std::move(path)) {}
  int NumberOfPreviewItems(platform::PreviewPanel*) override { return 1; }
  platform::PreviewItem* PreviewItemAt(platform::PreviewPanel*, int) override { return this; }
  std::optional<std::string> PreviewItemPath() const override { return path_; }
  std::string PreviewItemTitle() const override { return "preview copy.html"; }

 private:
  const std::string path_;
};

// Puts `text` at Web/tools/`name` under the resource root, creating the directories first because
// an ofstream does not. The stream is a temporary, so the file is flushed and closed when the
// statement ends, before a web view can load it.
void WriteResource(const std::string& root, const std::string& name, const std::string& text) {
  const std::filesystem::path path = std::filesystem::path(root) / "Web" / "tools" / name;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(PageWindowsXvfbTest, APopoverAndADialogSheetOverAWindow) {
  syncer::testing::ScopedTempDir resources;
  WriteResource(resources.path(), "desktop.html",
                "<!doctype html><body style='background:#2a6'><h1>main page</h1></body>");
  WriteResource(resources.path(), "hybrid-window.html",
                "<!doctype html><body style='background:transparent;color:#fff'>"
                "<h2>hybrid popover</h2></body>");
  platform::FakeCrashReporter crash_reporter;
  platform::LinuxPlatform::Options options;
  options.resource_path = resources.path();
  platform::LinuxPlatform linux_platform(options);
  platform::GtkDesktop desktop(&crash_reporter);
  // Skipping returns from the test here, before an Application or a web view is built on a desktop
  // that did not start.
  if (!desktop.Init()) GTEST_SKIP() << "the GTK desktop did not start (no display?)";
  platform::Application app(&desktop);
  platform::GtkWebContext context(platform::GtkWebContext::Options{DRUX_TEST_WEB_EXTENSION_DIR});
  platform::GlibMainLoop* loop = linux_platform.glib_main_loop();

  ContentViews views(ContentViews::Services{});
  // Has to come before the ContentView is made: the installer runs only for views created after
  // it, and the test takes its PageWindows from the view's manager list.
  PageWindows::Install(&views);
  views.warmer()->WarmUpContentWebViewCache();
  auto view = std::make_unique<ContentView>(&views, 1, "abcAEuser01");
  platform::Window window(platform::MakeRect(100, 100, 720, 480),
                          platform::kTitledWindowMask | platform::kResizableWindowMask);
  window.SetTitle("Page windows");
  view->SetWindow(&window);
  window.MakeKeyAndOrderFront();
  // The view gets its height from layout, which needs the main loop to run. The popover is
  // anchored in this view, so the test waits for a real size first.
  loop->RunUntil([&] { return view->web_view()->view()->size().height > 0; }, 10);
  // The downcast holds because the installer returns a list whose one entry is a PageWindows.
  auto* page_windows = static_cast<PageWindows*>(view->managers().front().get());
  const platform::WebViewConfiguration& configuration =
      view->web_view()->view()->configuration();

  // A dark popover: its web view draws no background.
  HybridWindowManager* hybrid = page_windows->hybrid_window_manager();
  FromJs::HybridWindowOpen open;
  open.set_window_id(1);
  open.set_width(260);
  open.set_height(120);
  open.set_style(FromJs::HybridWindowOpen::DARK_GRAY);
  open.mutable_anchor()->set_x(40);
  open.mutable_anchor()->set_y(40);
  open.mutable_anchor()->set_width(30);
  open.mutable_anchor()->set_height(20);
  // The downcast relies on the type asked for: `kPopoverType` has to yield a PopoverHybridWindow.
  // The id 1 is repeated in the "#1" fragment of the URLs below.
  auto* popover =
      static_cast<PopoverHybridWindow*>(hybrid->CreateWindow(HybridWindowManager::kPopoverType, 1));
  const std::string hybrid_url = ResourceUrls::HybridWindowUrl().value_or("");
  platform::WebView* popover_view =
      hybrid->CreateHybridWindowWithConfiguration(configuration, hybrid_url + "#1");
  ASSERT_NE(popover_view, nullptr);
  // The size, style and anchor are applied before Show(), so the popover already has its width of
  // 260 when it first appears and the zero-width warning is not due.
  hybrid->UpdateWindow(popover, open);
  popover_view->LoadUrl(hybrid_url + "#1");
  popover->Show();
  EXPECT_TRUE(popover->popover()->is_shown());
  // DARK_GRAY is the style that ends in a clear background; WHITE would give white here.
  EXPECT_EQ(popover_view->background_color(), platform::kClearColor);

  // A web dialog sheet over the window.
  FromJs announce;
  announce.set_op(FromJs::OPEN_WEB_DIALOG);
  announce.set_request_id(1);
  announce.mutable_open_web_dialog()->set_width(420);
  announce.mutable_open_web_dialog()->set_height(260);
  // The dialog is announced as encoded bytes through the bridge, the way a page's message arrives.
  // The loop is not run before the next check, so the announcement has to be handled within this
  // call.
  view->js_bridge()->HandleMessageBinary(bridge_testing::Encode(announce));
  WebDialogManager* dialogs = page_windows->web_dialog_manager();
  ASSERT_TRUE(dialogs->HasPendingWebDialog());
  // The pending announcement has to exist before this call, which is why it is asserted just
  // above.
  platform::WebView* dialog_view = dialogs->CreateWebDialogWithConfiguration(configuration);
  ASSERT_NE(dialog_view, nullptr);
  dialog_view->LoadData("<!doctype html><h3>web dialog</h3>", "text/html", "about:blank");
  platform::Window* sheet = window.attached_sheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->is_visible());
  // A condition that is always false makes RunUntil spend its whole time limit, which gives both
  // pages a chance to paint before the screenshot.
  loop->RunUntil([] { return false; }, 2);

  // Pictures are taken only when the variable is set. An empty result from SaveScreenshot counts
  // as a failure.
  if (getenv("DRUX_SCREENSHOT_DIR") != nullptr) {
    EXPECT_FALSE(platform::testing::SaveScreenshot("page_windows_popover_and_dialog").empty());
  }

  // The preview panel shows a file in a web view with scripts off.
  const std::string previewed = resources.path() + "/preview copy.html";
  // If scripts ran, the heading would change from "preview" to "ran". No assertion reads it; the
  // difference shows in the screenshot.
  std::ofstream(previewed) << "<!doctype html><h1 id=t>preview</h1>"
                              "<script>document.getElementById('t').textContent='ran'</script>";
  PreviewOf item(previewed);
  platform::PreviewPanel* panel = platform::PreviewPanel::Shared();
  panel->set_data_source(&item);
  panel->MakeKeyAndOrderFront();
  ASSERT_TRUE(panel->is_visible());
  bool shown = false;
  // The panel's window is found among the application's windows by its title, which is the text
  // PreviewItemTitle() returns.
  for (const platform::Window* window : app.windows()) {
    shown = shown || (window->title() == "preview copy.html" && window->is_visible());
  }
  EXPECT_TRUE(shown);
  loop->RunUntil([] { return false; }, 2);
  if (getenv("DRUX_SCREENSHOT_DIR") != nullptr) {
    EXPECT_FALSE(platform::testing::SaveScreenshot("page_windows_preview").empty());
  }
  // The shared panel outlives this test while `item` is a local, so the panel is hidden and its
  // pointer to `item` cleared before the scope ends.
  panel->OrderOut();
  panel->set_data_source(nullptr);
  dialogs->open_dialogs().front()->CancelOperation();
  EXPECT_EQ(window.attached_sheet(), nullptr);
  view->WindowWillClose();
  // Gives work queued by the closing a turn of the loop while the view still exists.
  loop->RunUntil([] { return false; }, 1);
  // `window` is declared after `view` and would be destroyed first at the end of the scope. The
  // explicit reset makes the view go while its window is still there.
  view.reset();
}

// Stands in for the application's delegate and keeps the "drux" URLs in order of arrival, so the
// test can check both their number and their text. Downloads and debug reloads are ignored.
class RecordingShell : public ContentViewsDelegate {
 public:
  void HandleDruxUrl(const std::string& url) override { drux_urls.push_back(url); }
  void DownloadExternalFile(const std::string& /*url*/) override {}
  void DebugReloadContentView(ContentView* /*view*/, const std::string& /*object_id*/) override {}
  std::vector<std::string> drux_urls;
};

// A hybrid window takes the content view's rule: the program's script that
// clicks the page's links opens nothing (it runs as no gesture); the user's
// click on a link, a link to a new window, an element whose handler moves
// the page and a "drux" link each leave once.
TEST(PageWindowsXvfbTest, InAHybridWindowOnlyWhatTheUserStartsLeaves) {
  const std::string opened = platform::testing::InstallStandInBrowser();
  if (opened.empty()) GTEST_SKIP() << "not in the virtual display's private home";
  syncer::testing::ScopedTempDir resources;
  WriteResource(resources.path(), "desktop.html", "<!doctype html><body><h1>main</h1></body>");
  // With no body margin and four rows 30 high, the rows start at y 0, 30, 60 and 90. Their
  // middles, 15, 45, 75 and 105, are the click positions used below, so a change to a height or to
  // the order must be made in both places.
  WriteResource(
      resources.path(), "hybrid-window.html",
      "<!doctype html><body style='margin:0;background:#fff'>"
      "<a href='https://news.test/h-clicked' style='display:block;height:30px'>link</a>"
      "<a href='https://news.test/h-blank' target='_blank' style='display:block;height:30px'>"
      "blank</a>"
      "<div id='s' onclick=\"location.href = 'https://news.test/h-scripted'\""
      " style='height:30px'>scripted</div>"
      "<a href='drux://abcAAthrd01?source=hybrid' style='display:block;height:30px'>drux</a>"
      "</body>");
  platform::FakeCrashReporter crash_reporter;
  platform::LinuxPlatform::Options options;
  options.resource_path = resources.path();
  platform::LinuxPlatform linux_platform(options);
  platform::GtkDesktop desktop(&crash_reporter);
  if (!desktop.Init()) GTEST_SKIP() << "the GTK desktop did not start (no display?)";
  platform::Application app(&desktop);
  platform::GtkWebContext context(platform::GtkWebContext::Options{DRUX_TEST_WEB_EXTENSION_DIR});
  platform::GlibMainLoop* loop = linux_platform.glib_main_loop();
  // Declared before `views` so that it is destroyed after it; the services hold only a pointer to
  // the shell.
  RecordingShell shell;
  ContentViews::Services services;
  services.delegate = &shell;
  ContentViews views(services);
  PageWindows::Install(&views);
  views.warmer()->WarmUpContentWebViewCache();
  auto view = std::make_unique<ContentView>(&views, 1, "abcAEuser01");
  platform::Window window(platform::MakeRect(100, 100, 720, 480),
                          platform::kTitledWindowMask | platform::kResizableWindowMask);
  view->SetWindow(&window);
  window.MakeKeyAndOrderFront();
  loop->RunUntil([&] { return view->web_view()->view()->size().height > 0; }, 10);
  auto* page_windows = static_cast<PageWindows*>(view->managers().front().get());
  HybridWindowManager* hybrid = page_windows->hybrid_window_manager();
  FromJs::HybridWindowOpen open;
  open.set_width(260);
  open.set_height(160);
  open.mutable_anchor()->set_x(40);
  open.mutable_anchor()->set_y(40);
  open.mutable_anchor()->set_width(30);
  open.mutable_anchor()->set_height(20);
  auto* popover =
      static_cast<PopoverHybridWindow*>(hybrid->CreateWindow(HybridWindowManager::kPopoverType, 1));
  const std::string hybrid_url = ResourceUrls::HybridWindowUrl().value_or("");
  platform::WebView* popover_view = hybrid->CreateHybridWindowWithConfiguration(
      view->web_view()->view()->configuration(), hybrid_url + "#1");
  ASSERT_NE(popover_view, nullptr);
  hybrid->UpdateWindow(popover, open);
  popover_view->LoadUrl(hybrid_url + "#1");
  popover->Show();
  // Waits until the page's own element can be found, since a script or a click sent earlier would
  // meet an empty document. The expression is turned into a string, so the comparison is with the
  // text "true".
  ASSERT_TRUE(loop->RunUntil(
      [&] {
        return popover_view->EvaluateScriptAndWait("String(!!document.getElementById('s'))", 5)
                   .value == "true";
      },
      15));
  loop->RunUntil([] { return false; }, 1);  // painted

  // Capturing starts after the page has loaded, so warnings from the set-up do not enter the
  // count.
  syncer::testing::ScopedLogCapture log;
  // Recounts the whole captured log at each call, so the result is a running total and not the
  // number since the last click.
  auto blocked = [&] {
    int count = 0;
    for (const std::string& line : log.Texts(syncer::LogLevel::WARN)) {
      count += line.find("A hybrid window blocked a navigation its user did not start") !=
               std::string::npos;
    }
    return count;
  };
  // One at a time: a later click would replace the page's pending move.
  // Without a gesture WebKit opens no window for the blank link, so that
  // one is never asked about.
  int expected_blocked = 0;
  const struct {
    const char* script;
    // True where the click leads to a navigation that the hybrid window is asked about and blocks
    // with a warning.
    bool asked;
  } scripts[] = {
      {"document.querySelectorAll('a')[0].click(); 'success'", true},
      {"document.querySelectorAll('a')[1].click(); 'success'", false},
      {"document.getElementById('s').click(); 'success'", true},
      {"document.querySelectorAll('a')[2].click(); 'success'", true},
  };
  for (const auto& c : scripts) {
    SCOPED_TRACE(c.script);
    popover_view->EvaluateScript(c.script, nullptr);
    // The running total goes 1, 1, 2, 3 over the four scripts. The blank link has no event to wait
    // for, so it just gets a fixed stretch of the loop.
    if (c.asked) {
      ++expected_blocked;
      EXPECT_TRUE(loop->RunUntil([&] { return blocked() >= expected_blocked; }, 10));
    } else {
      loop->RunUntil([] { return false; }, 1);
    }
  }
  loop->RunUntil([] { return false; }, 1.5);
  // The waits above accept "at least", so this exact check, made after some extra loop time, is
  // what catches a navigation that was blocked twice.
  EXPECT_EQ(blocked(), 3);
  EXPECT_EQ(platform::testing::ReadAll(opened), "");
  EXPECT_TRUE(shell.drux_urls.empty());

  // Each row fills exactly one of `opened` and `drux`: web links go to the browser file, the
  // "drux" link goes to the shell.
  const struct {
    double y;
    const char* opened;
    const char* drux;
  } clicks[] = {
      {15, "https://news.test/h-clicked\n", nullptr},
      {45, "https://news.test/h-blank\n", nullptr},
      {75, "https://news.test/h-scripted\n", nullptr},
      {105, nullptr, "drux://abcAAthrd01?source=hybrid"},
  };
  std::string expected;
  for (const auto& c : clicks) {
    SCOPED_TRACE(c.y);
    // The count before the click, so that the checks below measure what this click alone added.
    const size_t drux = shell.drux_urls.size();
    platform::testing::ClickInWebView(popover_view, 20, c.y);
    if (c.opened != nullptr) {
      // The browser file only grows, so the expected text grows with it: after the second click it
      // is the h-clicked line followed by the h-blank line.
      expected += c.opened;
      EXPECT_TRUE(loop->RunUntil(
          [&] { return platform::testing::ReadAll(opened) == expected; }, 15));
    } else {
      EXPECT_TRUE(loop->RunUntil([&] { return shell.drux_urls.size() > drux; }, 15));
    }
    // Runs on after the first arrival so that a second delivery of the same click would show up in
    // the exact comparisons that follow.
    loop->RunUntil([] { return false; }, 1);
    EXPECT_EQ(platform::testing::ReadAll(opened), expected);
    ASSERT_EQ(shell.drux_urls.size(), drux + (c.drux != nullptr ? 1 : 0));
    if (c.drux != nullptr) EXPECT_EQ(shell.drux_urls.back(), c.drux);
  }
  popover->Close();
  view->WindowWillClose();
  loop->RunUntil([] { return false; }, 1);
  view.reset();
}

}  // namespace

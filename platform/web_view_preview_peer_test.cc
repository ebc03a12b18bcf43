/*
 * Drives the preview peer on the fake desktop and web context, with a panel whose one item is the
 * test's own. A test sets the item's path, calls Show and reads from the fake view what was loaded
 * and how it was configured. It then plays the page's part by simulating navigations and
 * downloads, and checks the policy that comes back and the lines logged. The peer remembers the
 * load it expects from one call to the next, so the order of the steps within a test matters.
 */
#include "platform/web_view_preview_peer.h"

#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "platform/application.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_web_context.h"
#include "platform/fake/fake_web_view.h"
#include "syncer/core/base/testing/log_capture.h"

namespace platform {
namespace {
namespace DRUX_UNITY_ID {

// Data source and item in one, so a test changes what the panel shows by setting path. It starts
// empty, which stands for an item with no file yet.
class OneItem : public PreviewPanelDataSource, public PreviewItem {
 public:
  int NumberOfPreviewItems(PreviewPanel*) override { return 1; }
  PreviewItem* PreviewItemAt(PreviewPanel*, int) override { return this; }
  std::optional<std::string> PreviewItemPath() const override { return path; }
  std::string PreviewItemTitle() const override { return "notes.pdf"; }
  std::optional<std::string> path;
};

// The panel with one item, whose peer shows it.
class WebViewPreviewPeerTest : public ::testing::Test {
 protected:
  WebViewPreviewPeerTest() { panel_.set_data_source(&item_); }

  FakePlatform platform_;
  FakeDesktop desktop_;
  Application application_{&desktop_};
  FakeWebContext context_;
  PreviewPanel panel_;
  OneItem item_;
  // Declared last, so it is built on a finished panel and destroyed before the panel it points to.
  WebViewPreviewPeer peer_{&panel_};
};

TEST_F(WebViewPreviewPeerTest, ShowsTheFileWithScriptsOffAndReadAccessToItAlone) {
  // Not there yet: the window shows, with no page.
  peer_.Show();
  EXPECT_TRUE(peer_.window()->is_visible());
  EXPECT_EQ(peer_.window()->title(), "notes.pdf");
  EXPECT_EQ(peer_.web_view(), nullptr);

  item_.path = "/tmp/Downloads/H1/a b#?.pdf";
  peer_.Show();
  ASSERT_NE(peer_.web_view(), nullptr);
  auto* view = static_cast<FakeWebView*>(peer_.web_view());
  ASSERT_EQ(view->loads().size(), 1u);
  EXPECT_EQ(view->loads()[0].kind, FakeWebView::Load::Kind::kFileUrl);
  // The space, # and ? become %20, %23 and %3F, while slashes and the dot stay. Left bare, # and ?
  // would end the path and start a fragment or a query.
  EXPECT_EQ(view->loads()[0].url, "file:///tmp/Downloads/H1/a%20b%23%3F.pdf");
  EXPECT_EQ(view->loads()[0].read_access_url, view->loads()[0].url);
  EXPECT_EQ(view->configuration().preferences.at(WebViewPreviewPeer::kJavaScriptEnabledKey),
            false);
  EXPECT_EQ(view->configuration().content_security_policy,
            WebViewPreviewPeer::kContentSecurityPolicy);
  // The same file again is not reloaded.
  peer_.Show();
  EXPECT_EQ(view->loads().size(), 1u);

  peer_.Hide();
  EXPECT_FALSE(peer_.window()->is_visible());
}

TEST_F(WebViewPreviewPeerTest, ClosingTheWindowClosesThePanel) {
  // The panel itself has to be visible first, or the last check would hold without anything having
  // closed it.
  panel_.MakeKeyAndOrderFront();
  peer_.Show();
  ASSERT_TRUE(panel_.is_visible());
  EXPECT_FALSE(peer_.WindowShouldClose(peer_.window()));
  EXPECT_FALSE(panel_.is_visible());
}

// A previewed document stays what it is: the load Show starts goes ahead,
// once; every other navigation and every download is refused with a line.
TEST_F(WebViewPreviewPeerTest, OnlyTheShownFileLoadsAndNothingIsSaved) {
  item_.path = "/tmp/Downloads/H1/notes.html";
  peer_.Show();
  auto* view = static_cast<FakeWebView*>(peer_.web_view());
  ASSERT_NE(view, nullptr);
  const std::string shown = view->loads().back().url;

  const auto navigate = [&](const std::string& url, bool new_window) {
    NavigationAction action;
    action.request.url = url;
    action.new_window = new_window;
    return view->SimulateNavigationAction(action);
  };
  syncer::testing::ScopedLogCapture log;
  // The cases share one view and depend on their order. The refused new window must leave the
  // expected load in place for the second case, which uses it up; the third has the same URL and
  // is refused for that reason alone.
  const struct Case {
    const char* name;
    std::string url;
    bool new_window;
    NavigationPolicy policy;
  } cases[] = {
      {"a new window on the file first", shown, true, NavigationPolicy::kCancel},
      {"the load Show started", shown, false, NavigationPolicy::kAllow},
      {"the same file again", shown, false, NavigationPolicy::kCancel},
      {"a refresh onto an answer", "https://files.test/report.pdf?s=secret", false,
       NavigationPolicy::kCancel},
      {"another local file", "file:///etc/passwd", false, NavigationPolicy::kCancel},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(navigate(c.url, c.new_window), c.policy) << c.name;
  }
  EXPECT_TRUE(log.Contains(syncer::LogLevel::WARN,
                           "Preview panel: refused a navigation to https://files.test"));

  // The next item's file loads; the last one's page may not come back.
  item_.path = "/tmp/Downloads/H2/plan.html";
  peer_.Show();
  const std::string next = view->loads().back().url;
  // Refusing the old page does not use up the expected load, so the new file is still allowed on
  // the next line.
  EXPECT_EQ(navigate(shown, false), NavigationPolicy::kCancel);
  EXPECT_EQ(navigate(next, false), NavigationPolicy::kAllow);

  view->SimulateDownload("https://files.test/report.pdf?s=secret");
  // The download is told of on a later turn, so the loop has to run before the log is checked.
  platform_.RunUntilIdle();
  EXPECT_TRUE(log.Contains(syncer::LogLevel::WARN,
                           "Preview panel: refused a download from https://files.test"));
  EXPECT_FALSE(log.ContainsAnywhere("secret"));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace platform

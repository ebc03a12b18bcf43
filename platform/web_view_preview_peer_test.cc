#include "platform/web_view_preview_peer.h"

#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "platform/application.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_web_context.h"
#include "platform/fake/fake_web_view.h"

namespace platform {
namespace {

class OneItem : public PreviewPanelDataSource, public PreviewItem {
 public:
  int NumberOfPreviewItems(PreviewPanel*) override { return 1; }
  PreviewItem* PreviewItemAt(PreviewPanel*, int) override { return this; }
  std::optional<std::string> PreviewItemPath() const override { return path; }
  std::string PreviewItemTitle() const override { return "notes.pdf"; }
  std::optional<std::string> path;
};

TEST(WebViewPreviewPeerTest, ShowsTheFileWithScriptsOffAndReadAccessToItAlone) {
  FakePlatform platform;
  FakeDesktop desktop;
  Application application(&desktop);
  FakeWebContext context;
  PreviewPanel panel;
  OneItem item;
  panel.set_data_source(&item);
  WebViewPreviewPeer peer(&panel);

  // Not there yet: the window shows, with no page.
  peer.Show();
  EXPECT_TRUE(peer.window()->is_visible());
  EXPECT_EQ(peer.window()->title(), "notes.pdf");
  EXPECT_EQ(peer.web_view(), nullptr);

  item.path = "/tmp/Downloads/H1/a b#?.pdf";
  peer.Show();
  ASSERT_NE(peer.web_view(), nullptr);
  auto* view = static_cast<FakeWebView*>(peer.web_view());
  ASSERT_EQ(view->loads().size(), 1u);
  EXPECT_EQ(view->loads()[0].kind, FakeWebView::Load::Kind::kFileUrl);
  EXPECT_EQ(view->loads()[0].url, "file:///tmp/Downloads/H1/a%20b%23%3F.pdf");
  EXPECT_EQ(view->loads()[0].read_access_url, view->loads()[0].url);
  EXPECT_EQ(view->configuration().preferences.at(WebViewPreviewPeer::kJavaScriptEnabledKey),
            false);
  // The same file again is not reloaded.
  peer.Show();
  EXPECT_EQ(view->loads().size(), 1u);

  peer.Hide();
  EXPECT_FALSE(peer.window()->is_visible());
}

TEST(WebViewPreviewPeerTest, ClosingTheWindowClosesThePanel) {
  FakePlatform platform;
  FakeDesktop desktop;
  Application application(&desktop);
  FakeWebContext context;
  PreviewPanel panel;
  OneItem item;
  panel.set_data_source(&item);
  WebViewPreviewPeer peer(&panel);
  panel.MakeKeyAndOrderFront();
  peer.Show();
  ASSERT_TRUE(panel.is_visible());
  EXPECT_FALSE(peer.WindowShouldClose(peer.window()));
  EXPECT_FALSE(panel.is_visible());
}

}  // namespace
}  // namespace platform

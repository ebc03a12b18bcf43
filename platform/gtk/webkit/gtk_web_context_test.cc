// Downloads and previews on WebKitGTK, on a virtual display, against a
// loopback HTTP server and a Downloads folder that already holds the file a
// page tries to save: the engine neither writes nor removes a file, each
// download reaches its view's rule or is refused with a log line, and the
// preview panel neither navigates nor loads from the network.

#include "platform/gtk/webkit/gtk_web_context.h"

#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/application.h"
#include "platform/fake/fake_services.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/linux_platform.h"
#include "platform/preview_panel.h"
#include "platform/web_view_preview_peer.h"
#include "syncer/app/api/testing/fake_http_server.h"
#include "syncer/core/base/testing/log_capture.h"

namespace platform {
namespace {

using syncer::LogLevel;
using syncer::testing::FakeHttpServer;
using syncer::testing::ScopedLogCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kOriginal[] = "the user's own report";

// Allows every navigation and response, as web dialogs and the sign-in
// window's provider pages do; `rule` says whether it has a download rule
// of its own or keeps the default.
class OpenDelegate : public WebViewDelegate {
 public:
  explicit OpenDelegate(bool rule) : rule_(rule) {}
  void HandleDownload(WebView* view, const DownloadRequest& download) override {
    if (!rule_) return WebViewDelegate::HandleDownload(view, download);
    downloads.push_back(download.url);
  }

  std::vector<std::string> downloads;

 private:
  const bool rule_;
};

class OneItem : public PreviewPanelDataSource, public PreviewItem {
 public:
  explicit OneItem(std::string path) : path_(std::move(path)) {}
  int NumberOfPreviewItems(PreviewPanel*) override { return 1; }
  PreviewItem* PreviewItemAt(PreviewPanel*, int) override { return this; }
  std::optional<std::string> PreviewItemPath() const override { return path_; }
  std::string PreviewItemTitle() const override { return "notes.html"; }

 private:
  const std::string path_;
};

class GtkWebContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("gtk_web_context_test_" + std::to_string(getpid()));
    std::filesystem::remove_all(root_);
    downloads_ = root_ / "Downloads";
    std::filesystem::create_directories(downloads_);
    std::ofstream(downloads_ / "report.pdf") << kOriginal;
    // Where WebKit would save: the user's Downloads folder.
    const char* config = g_get_user_config_dir();
    std::filesystem::create_directories(config);
    std::ofstream(std::filesystem::path(config) / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"" << downloads_.string() << "\"\n";
    g_reload_user_special_dirs_cache();
    ASSERT_EQ(std::string(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)), downloads_.string());

    ASSERT_TRUE(server_.Start());
    base_ = server_.base_url();
    server_.SetScript([](const FakeHttpServer::Request& request) {
      FakeHttpServer::Reply reply;
      if (request.target == "/report.pdf") {
        reply.headers = {{"Content-Type", "application/pdf"},
                         {"Content-Disposition", "attachment; filename=\"report.pdf\""}};
        reply.body = "%PDF-1.4 the server's report";
      } else if (request.target == "/link.html") {
        reply.headers = {{"Content-Type", "text/html"}};
        reply.body =
            "<!doctype html><a id=a download href='/report.pdf'>report</a>"
            "<script>document.getElementById('a').click()</script>";
      } else if (request.target == "/refresh.html") {
        reply.headers = {{"Content-Type", "text/html"}};
        reply.body = "<!doctype html><meta http-equiv=refresh content='0;url=/report.pdf'>";
      } else {
        reply.status = 404;
      }
      return reply;
    });

    platform_ = std::make_unique<LinuxPlatform>();
    desktop_ = std::make_unique<GtkDesktop>(&crash_reporter_);
    if (!desktop_->Init()) GTEST_SKIP() << "the GTK desktop did not start (no display?)";
    app_ = std::make_unique<Application>(desktop_.get());
    context_ = std::make_unique<GtkWebContext>(
        GtkWebContext::Options{DRUX_TEST_WEB_EXTENSION_DIR});
  }
  void TearDown() override {
    context_.reset();
    app_.reset();
    desktop_.reset();
    platform_.reset();
    server_.Stop();
    std::filesystem::remove_all(root_);
  }

  bool RunUntil(const std::function<bool()>& done, double seconds = 30) {
    return platform_->glib_main_loop()->RunUntil(done, seconds);
  }
  // Time for whatever the engine would still write.
  void Settle() { RunUntil([] { return false; }, 1.5); }

  // The Downloads folder: name -> content.
  std::map<std::string, std::string> DownloadsFolder() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(downloads_)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      files[entry.path().filename().string()] = text.str();
    }
    return files;
  }

  std::filesystem::path root_;
  std::filesystem::path downloads_;
  FakeHttpServer server_;
  std::string base_;
  FakeCrashReporter crash_reporter_;
  std::unique_ptr<LinuxPlatform> platform_;
  std::unique_ptr<GtkDesktop> desktop_;
  std::unique_ptr<Application> app_;
  std::unique_ptr<GtkWebContext> context_;
};

// Pages try a download link and a refresh onto an attachment answer, over
// a file of that name: in a view with a download rule, one that keeps the
// default rule, and one without a delegate (where the engine's own response
// policy turns the answer into a download).
TEST_F(GtkWebContextTest, APagesDownloadsGoToItsRuleAndTheEngineSavesNothing) {
  enum class Delegate { kOwnRule, kDefaultRule, kNone };
  const struct Case {
    const char* name;
    Delegate delegate;
    const char* page;
    const char* refusal;  // null: the rule hears of it
  } cases[] = {
      {"a download link, a rule of its own", Delegate::kOwnRule, "/link.html", nullptr},
      {"a download link, the default rule", Delegate::kDefaultRule, "/link.html",
       "Refused a download in a web view that takes none, from "},
      {"a refresh onto an attachment, no delegate", Delegate::kNone, "/refresh.html",
       "Refused a download of no web view that takes one, from "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenDelegate delegate(c.delegate == Delegate::kOwnRule);
    std::unique_ptr<WebView> view = context_->NewWebView(WebViewConfiguration());
    if (c.delegate != Delegate::kNone) view->set_delegate(&delegate);
    ScopedLogCapture log;

    view->LoadUrl(base_ + c.page);
    ASSERT_TRUE(RunUntil([&] {
      return !delegate.downloads.empty() || !log.Texts(LogLevel::WARN).empty();
    }));
    Settle();

    if (c.refusal == nullptr) {
      EXPECT_THAT(delegate.downloads, ElementsAre(base_ + "/report.pdf"));
    } else {
      EXPECT_THAT(delegate.downloads, IsEmpty());
      EXPECT_THAT(log.Texts(LogLevel::WARN), ElementsAre(c.refusal + base_));
    }
    EXPECT_EQ(DownloadsFolder(), (std::map<std::string, std::string>{{"report.pdf", kOriginal}}));
    view->set_delegate(nullptr);
  }
}

// An HTML attachment in the preview panel refreshes onto an attachment
// answer and names a picture on the network.
TEST_F(GtkWebContextTest, ThePreviewPanelNeitherNavigatesNorLoadsNorSaves) {
  const std::filesystem::path file = root_ / "preview" / "notes.html";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "<!doctype html><meta http-equiv=refresh content='0;url=" << base_
                      << "/report.pdf'><img src='" << base_ << "/picture.png'><p>notes</p>";
  ScopedLogCapture log;
  PreviewPanel panel;
  OneItem item(file.string());
  panel.set_data_source(&item);
  WebViewPreviewPeer peer(&panel);
  peer.Show();
  ASSERT_NE(peer.web_view(), nullptr);
  const std::string refused = "Preview panel: refused a navigation to " + base_;
  ASSERT_TRUE(RunUntil([&] { return log.Contains(LogLevel::WARN, refused); }));
  Settle();

  EXPECT_THAT(log.Texts(LogLevel::WARN), ElementsAre(refused));
  EXPECT_EQ(peer.web_view()->url(), WebViewPreviewPeer::FileUrlForPath(file.string()));
  EXPECT_THAT(server_.requests(), IsEmpty());
  EXPECT_EQ(DownloadsFolder(), (std::map<std::string, std::string>{{"report.pdf", kOriginal}}));
}

}  // namespace
}  // namespace platform

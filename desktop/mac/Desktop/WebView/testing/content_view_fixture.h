// The world of the content views' tests: the accounts' fixture (the fake
// sync service, real queue threads, the fake main loop and clock), a fake
// web context and desktop, the install's stand-in main page, a running
// account container whose windows are a ContentViews' registry, and helpers
// that open windows, play their pages and read back what the pages were
// sent.
//
// Thread contract: built, used and torn down on the test's thread.

#ifndef DESKTOP_MAC_DESKTOP_WEBVIEW_TESTING_CONTENT_VIEW_FIXTURE_H_
#define DESKTOP_MAC_DESKTOP_WEBVIEW_TESTING_CONTENT_VIEW_FIXTURE_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge.pb.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/testing/account_fixture.h"
#include "desktop/mac/Desktop/WebView/content_view.h"
#include "desktop/mac/Desktop/WebView/content_views.h"
#include "platform/application.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_web_context.h"
#include "platform/fake/fake_web_view.h"
#include "syncer.pb.h"

namespace content_view_testing {

// Records what the content views asked of the application delegate.
class RecordingContentViewsDelegate : public ContentViewsDelegate {
 public:
  void HandleDruxUrl(const std::string& url) override { drux_urls.push_back(url); }
  void DownloadExternalFile(const std::string& url) override { downloads.push_back(url); }
  void DebugReloadContentView(ContentView* view, const std::string& object_id) override {
    reloads.push_back(object_id);
    if (reload_options) view->LoadWithInitOptions(*reload_options);
  }
  void UploadWebViewCpuProfile(ContentView* /*view*/) override { ++cpu_profiles; }

  std::vector<std::string> drux_urls;
  std::vector<std::string> downloads;
  std::vector<std::string> reloads;
  std::optional<syncer::InitOptions> reload_options;
  int cpu_profiles = 0;
};

// What one script the page ran carried.
struct PageCall {
  std::string script;
  // Set for ToJs messages.
  std::optional<proto::bridge::ToJs> message;
  // Set for the start: the options "app.desktop.main" was given.
  std::optional<syncer::InitOptions> init_options;
};

class ContentViewFixture : public account_testing::AccountFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A container running `user_ids` (the first the default), whose engine
  // owners report to the content views' registry.
  void SignIn(const std::vector<std::string>& user_ids);
  // A window's content view for `user_id`, the next window index.
  ContentView* OpenWindow(const std::string& user_id);
  void CloseWindow(ContentView* view);

  static platform::FakeWebView* FakeView(const ContentView* view);
  // The page posts its ready report from its main frame on the main page.
  void ReportReady(ContentView* view);
  // Start options for `view`'s account and window.
  syncer::InitOptions OptionsFor(const ContentView* view) const;
  // Options loaded and page ready.
  void Start(ContentView* view);
  // The page posts `message` (a FromJs) from its main frame.
  void PostFromPage(ContentView* view, const google::protobuf::MessageLite& message);

  // The scripts the page ran since the last call for this view, decoded.
  std::vector<PageCall> TakeCalls(ContentView* view);
  // The ops of the ToJs messages among them.
  std::vector<int> TakeOps(ContentView* view);

  // Whether `user_id`'s engine uploaded a metric that reads `line` ("name
  // arg=value ..."), asking it to upload until it did.
  bool Uploaded(const std::string& user_id, const std::string& line);
  // Turns the account's rollout flag `name` on in its store.
  void SetRolloutFlag(const std::string& user_id, const std::string& name);

  static constexpr char kPage[] = "Web/tools/desktop.html";

  platform::FakeWebContext context_;
  platform::FakeDesktop desktop_;
  platform::Application application_{&desktop_};
  RecordingContentViewsDelegate shell_;
  std::unique_ptr<ContentViews> content_views_;
  std::unique_ptr<Application> container_;
  std::vector<std::unique_ptr<ContentView>> windows_open_;
  std::string main_url_;
  int64_t next_window_index_ = 1;
  std::map<const ContentView*, size_t> seen_scripts_;
};

}  // namespace content_view_testing

#endif  // DESKTOP_MAC_DESKTOP_WEBVIEW_TESTING_CONTENT_VIEW_FIXTURE_H_

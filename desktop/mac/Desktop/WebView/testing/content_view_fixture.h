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
#include "cocoa/Core/testing/js_native_bridge_testing.h"
#include "desktop/mac/Desktop/WebView/content_view.h"
#include "desktop/mac/Desktop/WebView/content_view_services.h"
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

  std::vector<std::string> drux_urls;
  std::vector<std::string> downloads;
  std::vector<std::string> reloads;
  std::optional<syncer::InitOptions> reload_options;
};

// Records the account operations the pages asked for.
class RecordingAccountActions : public ContentViewAccountActions {
 public:
  void Logout() override { calls.push_back("logout"); }
  void LogoutForUser(const std::string& user_id) override {
    calls.push_back("logout " + user_id);
  }
  void OpenDefaultWindowForUserId(const std::string& user_id) override {
    calls.push_back("default window " + user_id);
  }
  void SetMultiAccountId(const std::string& id) override { calls.push_back("multi " + id); }
  void ShowLoginForEmail(const std::optional<std::string>& email,
                         const std::optional<std::string>& company_id) override {
    calls.push_back("login " + email.value_or("-") + " " + company_id.value_or("-"));
  }

  std::vector<std::string> calls;
};

// Keeps the file operations' callbacks for the test to finish (or drop).
class RecordingFileActions : public ContentViewFileActions {
 public:
  void PrintDocument(const std::string& user_id, const DocumentConversion& document,
                     platform::Window* /*window*/, Done done) override {
    printed.push_back(user_id + " " + document.document_id);
    pending.push_back(std::move(done));
  }
  void ExportToFile(const std::string& user_id, const DocumentConversion& document,
                    platform::Window* /*window*/, Done done) override {
    exported.push_back(user_id + " " + document.document_id + " " +
                       std::to_string(document.file_type));
    pending.push_back(std::move(done));
  }
  void ImportFileToFolder(const std::optional<std::string>& folder_id,
                          const std::string& user_id, ImportDone done) override {
    imported.push_back(user_id + " " + folder_id.value_or("-"));
    pending_imports.push_back(std::move(done));
  }

  std::vector<std::string> printed;
  std::vector<std::string> exported;
  std::vector<std::string> imported;
  std::vector<Done> pending;
  std::vector<ImportDone> pending_imports;
};

class RecordingDownloads : public ContentViewDownloads {
 public:
  void DownloadBlob(const std::string& hash, const std::string& thread_id,
                    const std::optional<std::string>& secret_path,
                    const std::optional<std::string>& name, const std::string& user_id) override {
    blobs.push_back(hash + " " + thread_id + " " + secret_path.value_or("-") + " " +
                    name.value_or("-") + " " + user_id);
  }

  std::vector<std::string> blobs;
};

// A profiler whose samples the test delivers.
class FakeCpuProfiler : public CpuProfiler {
 public:
  bool Available() const override { return available; }
  void ProfileCpu(double seconds, Done done) override {
    runs.push_back({0, seconds});
    pending.push_back(std::move(done));
  }
  void ProfileCpuForProcess(int pid, double seconds, Done done) override {
    runs.push_back({pid, seconds});
    pending.push_back(std::move(done));
  }

  struct Run {
    int pid = 0;  // 0: this process
    double seconds = 0;
    bool operator==(const Run&) const = default;
  };
  bool available = true;
  std::vector<Run> runs;
  std::vector<Done> pending;
};

// What one script the page ran carried.
struct PageCall {
  std::string script;
  // Set for answers to the page's requests.
  std::optional<bridge_testing::Answer> answer;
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
  RecordingAccountActions account_actions_;
  RecordingFileActions file_actions_;
  RecordingDownloads downloads_;
  FakeCpuProfiler profiler_;
  std::unique_ptr<ContentViews> content_views_;
  std::unique_ptr<Application> container_;
  std::vector<std::unique_ptr<ContentView>> windows_open_;
  std::string main_url_;
  int64_t next_window_index_ = 1;
  std::map<const ContentView*, size_t> seen_scripts_;
};

}  // namespace content_view_testing

#endif  // DESKTOP_MAC_DESKTOP_WEBVIEW_TESTING_CONTENT_VIEW_FIXTURE_H_

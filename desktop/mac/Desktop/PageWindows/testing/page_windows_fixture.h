// The world of the page windows' tests: the content views' fixture with the
// page windows installed, one signed-in account, and helpers that open a
// started main window in a window on the fake desktop, post the page's
// requests and read back the answers it got.
//
// Thread contract: built, used and torn down on the test's thread.

#ifndef DESKTOP_MAC_DESKTOP_PAGEWINDOWS_TESTING_PAGE_WINDOWS_FIXTURE_H_
#define DESKTOP_MAC_DESKTOP_PAGEWINDOWS_TESTING_PAGE_WINDOWS_FIXTURE_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge.pb.h"
#include "cocoa/Core/testing/js_native_bridge_testing.h"
#include "desktop/mac/Desktop/PageWindows/page_windows.h"
#include "desktop/mac/Desktop/WebView/content_web_view_routing.h"
#include "desktop/mac/Desktop/WebView/testing/content_view_fixture.h"
#include "platform/window.h"

namespace page_windows_testing {

// The window's controller as the panel meets it through the responder
// chain: it passes the panel's control to the window's lightbox.
class ForwardingController : public platform::Responder,
                             public platform::PreviewPanelController {
 public:
  explicit ForwardingController(ContentView* view) : view_(view) {}
  bool AcceptsPreviewPanelControl(platform::PreviewPanel* panel) override {
    return Controller() != nullptr && Controller()->AcceptsPreviewPanelControl(panel);
  }
  void BeginPreviewPanelControl(platform::PreviewPanel* panel) override {
    Controller()->BeginPreviewPanelControl(panel);
  }
  void EndPreviewPanelControl(platform::PreviewPanel* panel) override {
    if (platform::PreviewPanelController* controller = Controller()) {
      controller->EndPreviewPanelControl(panel);
    }
  }

 private:
  platform::PreviewPanelController* Controller() {
    for (const auto& manager : view_->managers()) {
      if (auto* controller = manager->preview_panel_controller()) return controller;
    }
    return nullptr;
  }
  ContentView* const view_;
};

class PageWindowsFixture : public content_view_testing::ContentViewFixture {
 protected:
  struct MainWindow {
    ContentView* view = nullptr;
    std::unique_ptr<platform::Window> window;
    std::unique_ptr<ForwardingController> controller;
  };

  void SetUp() override {
    ContentViewFixture::SetUp();
    ContentWebViewRouting::SwitchOn();
    platform_.AddResource("Web/tools/hybrid-window.html", "<!doctype html><title>hybrid</title>");
    PageWindows::Install(content_views_.get());
    SignIn({kUserA});
  }

  void TearDown() override {
    for (auto& [view, main] : mains_) {
      if (main.window) main.window->SetWindowController(nullptr);
    }
    windows_open_.clear();
    mains_.clear();
    ContentViewFixture::TearDown();
  }

  // A started main window of `user_id` at (100, 200), 800 × 600, key and
  // in front.
  ContentView* OpenMainWindow(const std::string& user_id = kUserA) {
    ContentView* view = OpenWindow(user_id);
    MainWindow& main = mains_[view];
    main.view = view;
    main.window = std::make_unique<platform::Window>(platform::MakeRect(100, 200, 800, 600),
                                                     platform::kTitledWindowMask);
    main.controller = std::make_unique<ForwardingController>(view);
    main.window->SetWindowController(main.controller.get());
    view->SetWindow(main.window.get());
    main.window->MakeKeyAndOrderFront();
    Start(view);
    TakeCalls(view);
    return view;
  }

  platform::Window* WindowOf(ContentView* view) { return mains_[view].window.get(); }

  // The page of `view` opens a window on `url`; the view made for it, or
  // null.
  platform::FakeWebView* OpenPageWindow(ContentView* view, const std::string& url) {
    platform::NavigationAction action;
    action.request.url = url;
    action.new_window = true;
    return static_cast<platform::FakeWebView*>(FakeView(view)->SimulateNewWindow(action));
  }

  static PageWindows* PageWindowsOf(ContentView* view) {
    return static_cast<PageWindows*>(view->managers().front().get());
  }

  // Posts `message` with a fresh request id; returns the id.
  int Request(ContentView* view, proto::bridge::FromJs message) {
    message.set_request_id(++last_request_id_);
    PostFromPage(view, message);
    return last_request_id_;
  }

  // The answers the page got since the last call for this view.
  std::vector<bridge_testing::Answer> TakeAnswers(ContentView* view) {
    std::vector<bridge_testing::Answer> answers;
    for (const content_view_testing::PageCall& call : TakeCalls(view)) {
      if (std::optional<bridge_testing::Answer> answer = bridge_testing::ParseAnswer(Inner(call.script))) {
        answers.push_back(*answer);
      } else if (call.message) {
        to_js_.push_back(*call.message);
      }
    }
    return answers;
  }

  // The ToJs messages the page got, collected by TakeAnswers.
  std::vector<proto::bridge::ToJs> TakeToJs(ContentView* view) {
    TakeAnswers(view);
    return std::move(to_js_);
  }

  std::map<ContentView*, MainWindow> mains_;
  std::vector<proto::bridge::ToJs> to_js_;
  int last_request_id_ = 0;

 private:
  // The script inside the closure call the view wraps every script in.
  static std::string Inner(const std::string& script) {
    const size_t open = script.find(ContentView::kClosureOpen);
    const std::string close = ContentView::kClosureClose;
    if (open == std::string::npos || !script.ends_with(close)) return script;
    const size_t begin = open + std::string(ContentView::kClosureOpen).size();
    return script.substr(begin, script.size() - close.size() - begin);
  }
};

}  // namespace page_windows_testing

#endif  // DESKTOP_MAC_DESKTOP_PAGEWINDOWS_TESTING_PAGE_WINDOWS_FIXTURE_H_

// Every window closing at once with real web views, on a virtual display:
// two started windows of one account, the first showing a sheet its page
// opened, closed by signing out of every account. The sanitizer build sees
// any window used after it was freed. Run by CTest under Xvfb; skips itself
// without a display.

#include <functional>
#include <memory>
#include <vector>

#include "bridge.pb.h"
#include "cocoa/Core/js_native_bridge.h"
#include "cocoa/Core/testing/js_native_bridge_testing.h"
#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Browser/browser_controller.h"
#include "desktop/mac/Desktop/PageWindows/page_windows.h"
#include "desktop/mac/Desktop/WebView/content_view.h"
#include "desktop/mac/Desktop/WebView/content_views.h"
#include "gtest/gtest.h"
#include "platform/application.h"
#include "platform/fake/fake_secret_store.h"
#include "platform/fake/fake_services.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/webkit/gtk_web_context.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/linux_platform.h"
#include "platform/window.h"
#include "syncer.pb.h"

namespace {

using proto::bridge::FromJs;

constexpr char kUser[] = "abcAEuser01";

// Signing out deletes the stored secrets; the session's keyring would ask
// for its password on the virtual display, and nobody answers.
class PlatformWithFakeSecrets : public platform::LinuxPlatform {
 public:
  using platform::LinuxPlatform::LinuxPlatform;
  platform::SecretStore* secret_store() override { return &secrets_; }

 private:
  platform::FakeSecretStore secrets_;
};

class ApplicationDelegateXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::LinuxPlatform::Options options;
    options.resource_path = DRUX_CORE_RESOURCES_DIR;
    linux_platform_ = std::make_unique<PlatformWithFakeSecrets>(options);
    desktop_ = std::make_unique<platform::GtkDesktop>(&crash_reporter_);
    if (!desktop_->Init()) GTEST_SKIP() << "the GTK desktop did not start (no display?)";
    app_ = std::make_unique<platform::Application>(desktop_.get());
    context_ = std::make_unique<platform::GtkWebContext>(
        platform::GtkWebContext::Options{DRUX_TEST_WEB_EXTENSION_DIR});
    views_ = std::make_unique<ContentViews>(ContentViews::Services{});
    views_->warmer()->WarmUpContentWebViewCache();
    PageWindows::Install(views_.get());
    services_.content_views = views_.get();
    delegate_ = std::make_unique<ApplicationDelegate>(services_);
    services_.opener = delegate_.get();
    app_->SetDelegate(delegate_.get());
  }
  void TearDown() override {
    if (app_) app_->SetDelegate(nullptr);
    BrowserController::ReleaseAll();
    if (linux_platform_) Settle(0.5);
    delegate_.reset();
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

  static void PostFromPage(ContentView* view, const FromJs& message) {
    view->js_bridge()->HandleMessageBinary(bridge_testing::Encode(message));
  }

  platform::FakeCrashReporter crash_reporter_;
  std::unique_ptr<platform::LinuxPlatform> linux_platform_;
  std::unique_ptr<platform::GtkDesktop> desktop_;
  std::unique_ptr<platform::Application> app_;
  std::unique_ptr<platform::GtkWebContext> context_;
  std::unique_ptr<ContentViews> views_;
  std::unique_ptr<ApplicationDelegate> delegate_;
  BrowserController::Services services_;
};

// Closing a started window tells its page; were it to wait for the answer,
// the main loop would run the release of the window closed before it, with
// that window's sheet, which the closing then reaches.
TEST_F(ApplicationDelegateXvfbTest, SigningOutOfAllClosesStartedWindowsAndTheirSheets) {
  std::vector<BrowserController*> controllers;
  for (int i = 0; i < 2; ++i) {
    BrowserController* controller = BrowserController::Create(services_, kUser);
    // On screen once its page has rendered, as a new window comes.
    controller->ShowWindowOnAppRender();
    syncer::InitOptions init;
    init.set_user_id(kUser);
    controller->content_view()->LoadWithInitOptions(init);
    controllers.push_back(controller);
  }
  ASSERT_TRUE(RunUntil([&] {
    for (BrowserController* controller : controllers) {
      if (!controller->content_view()->js_initialized() || !controller->window()->is_visible()) {
        return false;
      }
    }
    return true;
  }));

  ContentView* a = controllers[0]->content_view();
  FromJs open;
  open.set_op(FromJs::HYBRID_WINDOW_OPEN);
  open.set_request_id(1);
  open.mutable_hybrid_window_open()->set_window_id(7);
  open.mutable_hybrid_window_open()->set_type(FromJs::HybridWindowOpen::MODAL_DIALOG);
  open.mutable_hybrid_window_open()->set_width(300);
  open.mutable_hybrid_window_open()->set_height(200);
  PostFromPage(a, open);
  FromJs show;
  show.set_op(FromJs::HYBRID_WINDOW_SHOW);
  show.mutable_hybrid_window_show()->set_window_id(7);
  PostFromPage(a, show);
  ASSERT_NE(controllers[0]->window()->attached_sheet(), nullptr);
  Settle(0.5);

  delegate_->LogoutAndClearCookies(/*clear_cookies=*/true, /*clear_database=*/true);
  Settle(1);
  EXPECT_EQ(BrowserController::WindowCount(), 0u);
  for (platform::Window* window : app_->windows()) {
    EXPECT_FALSE(window->is_visible()) << window->title();
  }
}

}  // namespace

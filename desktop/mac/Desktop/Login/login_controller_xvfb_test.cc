// The sign-in window on a virtual display: its cover turns a spinner while
// something loads, and keeps still under the "Service Error" sheet; the page
// under it is left undrawn until its web process has answered; a browser
// sign-in against a loopback service that speaks as the service does
// completes. A screenshot is written. Run by CTest under Xvfb; skips itself
// without a display.

#include <gtk/gtk.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cocoa/Core/deployment.h"
#include "cocoa/Core/host.h"
#include "cocoa/Core/url_coding.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Login/loading_view.h"
#include "desktop/mac/Desktop/Login/login_controller.h"
#include "desktop/mac/Desktop/WebView/content_web_view_routing.h"
#include "gtest/gtest.h"
#include "platform/application.h"
#include "platform/fake/fake_services.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/webkit/gtk_web_context.h"
#include "platform/gtk/webkit/testing/draw_watch.h"
#include "platform/gtk/webkit/testing/loopback_pages.h"
#include "platform/gtk/webkit/testing/screenshot.h"
#include "platform/gtk/webkit/testing/stand_in_browser.h"
#include "platform/incoming.h"
#include "syncer.pb.h"
#include "syncer/core/base/testing/log_capture.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/linux_platform.h"
#include "platform/window.h"

namespace {

bool HasSpinner(platform::Window* window) {
  const std::optional<std::string> tree = window->ViewHierarchyDescription();
  return tree && tree->find("GtkSpinner") != std::string::npos;
}

class LoginControllerXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::LinuxPlatform::Options options;
    options.resource_path = DRUX_LOGIN_RESOURCES_DIR;
    linux_platform_ = std::make_unique<platform::LinuxPlatform>(options);
    desktop_ = std::make_unique<platform::GtkDesktop>(&crash_reporter_);
    if (!desktop_->Init()) GTEST_SKIP() << "the GTK desktop did not start (no display?)";
    app_ = std::make_unique<platform::Application>(desktop_.get());
    context_ = std::make_unique<platform::GtkWebContext>(
        platform::GtkWebContext::Options{DRUX_TEST_WEB_EXTENSION_DIR});
    ContentWebViewRouting::SwitchOn();
    controller_ = std::make_unique<LoginController>(platform::Rect{{0, 0}, {900, 620}}, nullptr,
                                                    LoginController::Options());
  }
  void TearDown() override {
    controller_.reset();
    context_.reset();
    app_.reset();
    desktop_.reset();
    linux_platform_.reset();
  }

  bool RunUntil(const std::function<bool()>& done, double seconds) {
    return linux_platform_->glib_main_loop()->RunUntil(done, seconds);
  }

  // The window on screen, as the application shows it.
  void Show() {
    controller_->window()->MakeKeyAndOrderFront();
    GtkWidget* toplevel = platform::GtkDesktop::ToplevelOf(controller_->window());
    ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(toplevel); }, 10));
  }

  platform::FakeCrashReporter crash_reporter_;
  std::unique_ptr<platform::LinuxPlatform> linux_platform_;
  std::unique_ptr<platform::GtkDesktop> desktop_;
  std::unique_ptr<platform::Application> app_;
  std::unique_ptr<platform::GtkWebContext> context_;
  std::unique_ptr<LoginController> controller_;
};

TEST_F(LoginControllerXvfbTest, TheErrorSheetCoversThePageWithoutASpinner) {
  Show();
  platform::Window* window = controller_->window();
  // Covered from the start, the spinner turning.
  EXPECT_TRUE(HasSpinner(window));

  controller_->ShowError(std::nullopt);
  RunUntil([] { return false; }, 0.5);
  ASSERT_TRUE(window->overlay().has_value());
  EXPECT_FALSE(HasSpinner(window));
  if (getenv("DRUX_SCREENSHOT_DIR") != nullptr) {
    EXPECT_FALSE(platform::testing::SaveScreenshot("login_error_sheet").empty());
  }
}

// The window comes on screen and its page starts loading, as for a new
// user: the turning spinner redraws the page beneath it every frame, and
// none of those draws may wait on a web process that is still starting.
TEST_F(LoginControllerXvfbTest, ThePageIsNotDrawnBeforeItsWebProcessAnswers) {
  platform::testing::DrawWatch watch(controller_->web_view());
  Show();
  controller_->ShowLoginScreen();
  ASSERT_TRUE(RunUntil([&] { return watch.webkit_draws_answered() > 0; }, 30))
      << "answered: " << watch.answered();
  if (watch.frames_unanswered() == 0) {
    GTEST_SKIP() << "the web process answered before the window drew a frame";
  }
  EXPECT_EQ(watch.webkit_draws_unanswered(), 0)
      << "of " << watch.frames_unanswered() << " frames";
}

class RecordingDelegate : public LoginControllerDelegate {
 public:
  void LoginControllerReceivedAccount(const Account& account,
                                      const std::optional<std::string>& /*multi_account_id*/,
                                      const std::optional<Host>& /*host*/) override {
    user_ids.push_back(account.user_id());
  }
  void LoginControllerClosing() override {}
  std::vector<std::string> user_ids;
};

// The service as it is: its sign-in page navigates to its own
// URL with "drux-open-in-browser" and a waiting page; the browser comes
// back with "drux-login:" naming the service's "/-/login/google" page and
// nothing else, and that page ends at the completion URL. A return while no
// sign-in waits, or one that does not fit, loads nothing.
TEST(BrowserSignInXvfbTest, CompletesWithTheServiceAsItIs) {
  const std::string opened = platform::testing::InstallStandInBrowser();
  if (opened.empty()) GTEST_SKIP() << "not in the virtual display's private home";
  platform::FakeCrashReporter crash_reporter;
  platform::LinuxPlatform::Options options;
  options.resource_path = DRUX_LOGIN_RESOURCES_DIR;
  platform::LinuxPlatform linux_platform(options);
  platform::GtkDesktop desktop(&crash_reporter);
  if (!desktop.Init()) GTEST_SKIP() << "the GTK desktop did not start (no display?)";
  platform::Application app(&desktop);
  platform::GtkWebContext context(platform::GtkWebContext::Options{DRUX_TEST_WEB_EXTENSION_DIR});
  platform::GlibMainLoop* loop = linux_platform.glib_main_loop();
  ContentWebViewRouting::SwitchOn();
  app.FinishLaunching();

  platform::testing::LoopbackPages service;
  ASSERT_TRUE(service.Start());
  const std::string web = service.Url("");
  const std::string start = web + "/-/google/start#drux-open-in-browser&waiting_url=" + web +
                            "/wait";
  service.pages["/account/desktop-login"] =
      "<!doctype html><button>Sign in with Google</button><script>"
      "window.signInWithGoogle = () => { location.href = '" + start + "'; };</script>";
  service.pages["/wait"] = "<!doctype html><p>Continue in your browser</p>";
  service.pages["/-/login/google"] =
      "<!doctype html><script>location.href = '/account/desktop-login/complete"
      "?user_id=UAAAAAAAAAA&oauth_token=T&desktop_folder_id=F"
      "&websocket_url=ws%3A%2F%2F127.0.0.1%2Fl&notify_websocket_url=ws%3A%2F%2F127.0.0.1%2Fn';"
      "</script>";
  // The service's host is the loopback server (plain http on loopback is a
  // development build's).
  Deployment deployment = Deployment::Current();
  deployment.development_build = true;
  syncer::Host message;
  message.set_api_base_url(web);
  message.set_web_base_url(web);
  message.set_cdn_base_url(web);
  message.set_mobile_document_import_base_url(web);
  message.add_all_web_base_urls(web);
  Application container(Host::WithHost(message, deployment), MultiAccount("", {}),
                        std::nullopt, false, Syncer::Services{});
  ASSERT_EQ(container.host().web_base_url(), web);
  Application::set_instance(&container);

  RecordingDelegate delegate;
  syncer::testing::ScopedLogCapture log;
  {
    LoginController controller(platform::Rect{{0, 0}, {900, 620}}, &delegate, {});
    controller.window()->MakeKeyAndOrderFront();
    controller.ShowLoginScreen();
    platform::WebView* view = controller.web_view();
    ASSERT_TRUE(loop->RunUntil(
        [&] {
          return view->EvaluateScriptAndWait("String(!!window.signInWithGoogle)", 5).value ==
                 "true";
        },
        15));
    auto served = [&](const std::string& path) {
      for (const std::string& p : service.served) {
        if (p == path) return true;
      }
      return false;
    };
    const std::string google = web + "/-/login/google?code=4%2F0Ab&scope=email&authuser=0";
    const std::string back =
        "drux-login://google?redirect_uri=" + URLCoding::URLEncode(google);
    auto bring_back = [&](const std::string& url) {
      app.HandleIncoming({platform::IncomingKind::kOpenUrls, {url}});
      loop->RunUntil([] { return false; }, 1);
    };

    // A return no sign-in waits for loads nothing.
    bring_back(back);
    EXPECT_FALSE(served("/-/login/google"));
    EXPECT_FALSE(controller.browser_login_pending());

    // The service's page asks for a browser sign-in: the browser gets the
    // URL as the page gave it, the window shows the waiting page.
    view->EvaluateScript("signInWithGoogle()", nullptr);
    ASSERT_TRUE(loop->RunUntil(
        [&] { return platform::testing::ReadAll(opened) == start + "\n"; }, 15));
    ASSERT_TRUE(loop->RunUntil([&] { return served("/wait"); }, 15));
    EXPECT_TRUE(controller.browser_login_pending());

    // Returns that do not fit are dropped and the wait goes on.
    bring_back("drux-login://google?redirect_uri=" +
               URLCoding::URLEncode("https://evil.example/-/login/google?code=x"));
    bring_back("drux-login://google?redirect_uri=" + URLCoding::URLEncode(web + "/account/x"));
    bring_back("drux-login:x");
    EXPECT_FALSE(served("/-/login/google"));
    EXPECT_TRUE(controller.browser_login_pending());
    EXPECT_TRUE(delegate.user_ids.empty());

    // The service's return: its page finishes the sign-in.
    bring_back(back);
    ASSERT_TRUE(loop->RunUntil([&] { return !delegate.user_ids.empty(); }, 15))
        << ::testing::PrintToString(log.Texts(syncer::LogLevel::WARN)) << " served "
        << ::testing::PrintToString(service.served);
    EXPECT_TRUE(served("/-/login/google"));
    EXPECT_FALSE(controller.browser_login_pending());
    EXPECT_EQ(delegate.user_ids, std::vector<std::string>{"UAAAAAAAAAA"});
    // Its replay finds no wait.
    const size_t asked = service.served.size();
    bring_back(back);
    EXPECT_EQ(service.served.size(), asked);
    controller.set_delegate(nullptr);
  }
  Application::set_instance(nullptr);
}

}  // namespace

// The sign-in window on a virtual display: its cover turns a spinner while
// something loads, and keeps still under the "Service Error" sheet; the page
// under it is left undrawn until its web process has answered. A screenshot
// is written. Run by CTest under Xvfb; skips itself without a display.

#include <gtk/gtk.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/mac/Desktop/Login/loading_view.h"
#include "desktop/mac/Desktop/Login/login_controller.h"
#include "desktop/mac/Desktop/WebView/content_web_view_routing.h"
#include "gtest/gtest.h"
#include "platform/application.h"
#include "platform/fake/fake_services.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/webkit/gtk_web_context.h"
#include "platform/gtk/webkit/testing/draw_watch.h"
#include "platform/gtk/webkit/testing/screenshot.h"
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

}  // namespace

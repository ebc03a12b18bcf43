// The sign-in window on a virtual display: its cover turns a spinner while
// something loads, and keeps still under the "Service Error" sheet. A
// screenshot is written. Run by CTest under Xvfb; skips itself without a
// display.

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
#include "platform/gtk/webkit/testing/screenshot.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/linux_platform.h"
#include "platform/window.h"

namespace {

bool HasSpinner(platform::Window* window) {
  const std::optional<std::string> tree = window->ViewHierarchyDescription();
  return tree && tree->find("GtkSpinner") != std::string::npos;
}

TEST(LoginControllerXvfbTest, TheErrorSheetCoversThePageWithoutASpinner) {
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

  LoginController controller(platform::Rect{{0, 0}, {900, 620}}, nullptr, {});
  platform::Window* window = controller.window();
  window->MakeKeyAndOrderFront();
  GtkWidget* toplevel = platform::GtkDesktop::ToplevelOf(window);
  ASSERT_TRUE(loop->RunUntil([&] { return gtk_widget_get_mapped(toplevel); }, 10));
  // Covered from the start, the spinner turning.
  EXPECT_TRUE(HasSpinner(window));

  controller.ShowError(std::nullopt);
  loop->RunUntil([] { return false; }, 0.5);
  ASSERT_TRUE(window->overlay().has_value());
  EXPECT_FALSE(HasSpinner(window));
  if (getenv("DRUX_SCREENSHOT_DIR") != nullptr) {
    EXPECT_FALSE(platform::testing::SaveScreenshot("login_error_sheet").empty());
  }
}

}  // namespace

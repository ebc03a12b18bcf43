// The sign-in window's parts: its web view's configuration and context
// menu, the loading view's layout, and the certificate chooser's reading
// of the identity folder.

#include "desktop/mac/Desktop/Login/login_web_view.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "desktop/mac/Desktop/Login/client_certificate_chooser.h"
#include "desktop/mac/Desktop/Login/loading_view.h"
#include "gtest/gtest.h"
#include "platform/application.h"
#include "platform/defaults.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_web_context.h"
#include "platform/window.h"
#include "syncer/core/base/testing/log_capture.h"

namespace {
namespace DRUX_UNITY_ID {

using syncer::LogLevel;

constexpr char kPair[] =
    "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"
    "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n";

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

TEST(LoginWebViewTest, ConfigurationKeepsNothingAndNamesTheBrowser) {
  platform::FakePlatform platform;
  const struct {
    int major;
    int minor;
    int version;
  } versions[] = {{11, 0, 14}, {10, 15, 13}, {10, 13, 11}, {14, 0, 17}};
  for (const auto& v : versions) {
    EXPECT_EQ(LoginWebView::BrowserVersion(v.major, v.minor), v.version) << v.major;
  }

  platform::WebViewConfiguration configuration = LoginWebView::Configuration();
  EXPECT_TRUE(configuration.ephemeral);
  EXPECT_EQ(configuration.preferences["plugInsEnabled"], true);
  EXPECT_EQ(configuration.preferences["peerConnectionEnabled"], false);
  EXPECT_EQ(configuration.preferences.count("developerExtrasEnabled"), 0u);
  EXPECT_EQ(configuration.application_name_for_user_agent.rfind("Version/17.0 Safari/000.0 ", 0),
            0u);

  platform.defaults()->SetBool("enable-debug-ui", true);
  EXPECT_EQ(LoginWebView::Configuration().preferences["developerExtrasEnabled"], true);

  // The view itself is made on that configuration.
  platform::FakeWebContext context;
  LoginWebView view;
  EXPECT_TRUE(view.view()->configuration().ephemeral);
  EXPECT_NE(view.view()->cookie_store(), context.shared_cookie_store());
}

TEST(LoginWebViewTest, ContextMenuLosesItemsThatLeaveTheWindow) {
  const auto tags = [](std::vector<int> in) {
    std::vector<platform::ContextMenuItem> items;
    for (int tag : in) items.push_back({tag, "", 0});
    LoginWebView::FilterContextMenu(&items);
    std::vector<int> out;
    for (const auto& item : items) out.push_back(item.tag);
    return out;
  };
  // Over a link, an image, a frame; over plain text.
  EXPECT_EQ(tags({1, 2, 3, 23}), (std::vector<int>{3}));
  EXPECT_EQ(tags({4, 5, 6, 8}), (std::vector<int>{8}));
  EXPECT_EQ(tags({7, 9, 10, 12}), (std::vector<int>{9, 10, 12}));
  EXPECT_EQ(tags({8, platform::kContextMenuTagOther}),
            (std::vector<int>{8, platform::kContextMenuTagOther}));
}

TEST(LoadingViewTest, LogoAboveTheCentreAndSpinnerBelowIt) {
  LoadingView view({{0, 0}, {900, 620}}, {96, 40});
  EXPECT_EQ(view.logo_frame().origin.x, 402);
  EXPECT_EQ(view.logo_frame().origin.y, 290 + LoadingView::kLogoRaise);
  EXPECT_EQ(view.spinner_frame().origin.x, 434);
  EXPECT_EQ(view.spinner_frame().origin.y,
            view.logo_frame().origin.y - LoadingView::kSpinnerSize - LoadingView::kSpinnerGap);

  view.SetFrame({{0, 0}, {851, 521}});  // odd sizes round
  EXPECT_EQ(view.logo_frame().origin.x, 378);
  EXPECT_EQ(view.logo_frame().origin.y, 241 + LoadingView::kLogoRaise);
  EXPECT_EQ(view.spinner_frame().origin.y, view.logo_frame().origin.y - 52);

  EXPECT_TRUE(view.spinner_animating());
  view.SetHidden(true);
  EXPECT_TRUE(view.hidden());
  EXPECT_FALSE(view.spinner_animating());
  view.SetHidden(false);
  EXPECT_TRUE(view.spinner_animating());
  EXPECT_EQ(LoadingView::BackgroundColor().blue, 247.0 / 255);
}

TEST(LoadingViewTest, LogoSizeComesFromTheImage) {
  syncer::testing::ScopedLogCapture log;
  const platform::Size logo = LoadingView::PngSize(DRUX_LOGIN_RESOURCES_DIR "/Logo.png");
  EXPECT_EQ(logo.width, 96);
  EXPECT_EQ(logo.height, 96);

  platform::FakePlatform platform;
  const std::string truncated = platform.folders().caches + "/short.png";
  std::ofstream(truncated) << "\x89PNG\r\n";
  EXPECT_EQ(LoadingView::PngSize(truncated).width, 0);
  EXPECT_EQ(LoadingView::PngSize(platform.folders().caches + "/missing.png").height, 0);
  EXPECT_EQ(log.Texts(LogLevel::WARN).size(), 2u);
}

class ClientCertificateChooserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = ClientCertificateChooser::IdentityFolder();
    std::filesystem::create_directories(folder_);
  }

  platform::FakePlatform platform_;
  platform::FakeDesktop desktop_;
  platform::Application app_{&desktop_};
  platform::Window window_{{{0, 0}, {900, 620}}, platform::kTitledWindowMask};
  syncer::testing::ScopedLogCapture log_;
  std::string folder_;
};

TEST_F(ClientCertificateChooserTest, OnlyPrivatePairsAreOffered) {
  WriteFile(folder_ + "/work.pem", kPair, 0600);
  WriteFile(folder_ + "/shared.pem", kPair, 0644);
  WriteFile(folder_ + "/group.pem", kPair, 0640);
  WriteFile(folder_ + "/certificate-only.pem",
            "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n", 0600);
  WriteFile(folder_ + "/notes.txt", kPair, 0600);
  std::filesystem::create_symlink(folder_ + "/work.pem", folder_ + "/link.pem");

  std::vector<platform::Identity> identities;
  EXPECT_EQ(ClientCertificateChooser::ReadIdentities(folder_, &identities), 0);
  ASSERT_EQ(identities.size(), 1u);
  EXPECT_EQ(identities[0].label, "work");
  EXPECT_EQ(identities[0].reference, folder_ + "/work.pem");
  EXPECT_TRUE(log_.Contains(LogLevel::WARN, "shared.pem skipped: others may read it"));
  EXPECT_TRUE(log_.Contains(LogLevel::WARN, "group.pem skipped: others may read it"));
  EXPECT_TRUE(log_.Contains(LogLevel::WARN, "certificate-only.pem skipped"));
  EXPECT_TRUE(log_.Contains(LogLevel::WARN, "link.pem skipped"));
  EXPECT_FALSE(log_.ContainsAnywhere("MIIE"));

  std::optional<std::optional<platform::Identity>> answer;
  ClientCertificateChooser chooser({"sso.example", 443},
                                   [&](std::optional<platform::Identity> chosen) {
                                     answer = chosen;
                                   });
  desktop_.ScriptIdentityChoice(0);
  chooser.RunSheetForWindow(&window_);
  ASSERT_EQ(desktop_.identity_requests().size(), 1u);
  EXPECT_NE(desktop_.identity_requests()[0].message.find(
                "The site sso.example requires a client certificate."),
            std::string::npos);
  platform_.RunUntilIdle();
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ((*answer)->reference, folder_ + "/work.pem");
}

TEST_F(ClientCertificateChooserTest, EveryOtherEndAnswersNoneOnce) {
  int answers = 0;
  std::optional<platform::Identity> last{platform::Identity{"x", "y"}};
  const auto completion = [&](std::optional<platform::Identity> chosen) {
    ++answers;
    last = chosen;
  };

  // No identity at all: no sheet, two WARN lines.
  ClientCertificateChooser({"", 0}, completion).RunSheetForWindow(&window_);
  EXPECT_EQ(answers, 1);
  EXPECT_FALSE(last);
  EXPECT_TRUE(desktop_.identity_requests().empty());
  EXPECT_TRUE(log_.Contains(LogLevel::WARN, "Could not get identities, error was "));
  EXPECT_TRUE(log_.Contains(LogLevel::WARN, "(error string: "));

  WriteFile(folder_ + "/work.pem", kPair, 0600);
  // Cancelled.
  desktop_.ScriptIdentityChoice(std::nullopt);
  ClientCertificateChooser cancelled({"", 0}, completion);
  cancelled.RunSheetForWindow(&window_);
  EXPECT_EQ(desktop_.identity_requests().back().message.rfind(
                "A site requires a client certificate.", 0),
            0u);
  platform_.RunUntilIdle();
  EXPECT_EQ(answers, 2);

  // The window closes while the sheet is up, then the chooser goes.
  {
    ClientCertificateChooser closing({"sso.example", 443}, completion);
    closing.RunSheetForWindow(&window_);
    closing.WindowWillClose(&window_);
    EXPECT_EQ(answers, 3);
  }
  // Going away unanswered answers too.
  { ClientCertificateChooser({"sso.example", 443}, completion).RunSheetForWindow(&window_); }
  platform_.RunUntilIdle();
  EXPECT_EQ(answers, 4);
  EXPECT_FALSE(last);
}

}  // namespace DRUX_UNITY_ID
}  // namespace

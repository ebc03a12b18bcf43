#include "desktop/mac/Desktop/Application/program_services.h"

#include <memory>
#include <optional>
#include <string>

#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Browser/testing/browser_fixture.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/multi_account.h"
#include "desktop/mac/Desktop/Files/download_manager.h"
#include "desktop/mac/Desktop/WebView/content_view_services.h"
#include "desktop/mac/Desktop/WebView/content_views.h"
#include "gtest/gtest.h"
#include "platform/url.h"
#include "platform/user_notifications.h"

namespace {

class ProgramServicesTest : public browser_testing::BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    program_ = std::make_unique<ProgramServices>();
    application_.SetDelegate(program_->delegate());
  }
  void TearDown() override {
    BrowserController::ReleaseAll();
    application_.SetDelegate(nullptr);
    program_.reset();
    BrowserFixture::TearDown();
  }

  const ContentViews::Services& views() const { return program_->content_views()->services(); }

  std::unique_ptr<ProgramServices> program_;
};

TEST_F(ProgramServicesTest, EveryContentViewServiceAndThePageWindowsAreSet) {
  const ContentViews::Services& services = views();
  EXPECT_NE(services.delegate, nullptr);
  EXPECT_NE(services.account_actions, nullptr);
  EXPECT_NE(services.file_actions, nullptr);
  EXPECT_NE(services.downloads, nullptr);
  EXPECT_NE(services.profiler, nullptr);
  EXPECT_TRUE(static_cast<bool>(program_->content_views()->manager_installer()));
  // This desktop has no sampling tool: the menus disable the profile items.
  EXPECT_FALSE(services.profiler->Available());
}

// Printing and exporting need the user's engine owner; without one the page
// hears failure at once rather than waiting forever.
TEST_F(ProgramServicesTest, FileActionsFailWithoutAnEngineOwner) {
  struct Case {
    const char* name;
    bool export_file;
    bool container;
    const char* user_id;
  };
  const Case kCases[] = {
      {"print, user not signed in", false, true, "ghiAEuser03"},
      {"export, user not signed in", true, true, "ghiAEuser03"},
      {"print, no container", false, false, kUserA},
      {"export, no container", true, false, kUserA},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Application::set_instance(c.container ? container_.get() : nullptr);
    DocumentConversion document;
    document.document_id = "docAEdoc0001";
    int calls = 0;
    bool success = true;
    auto done = [&](bool ok) {
      ++calls;
      success = ok;
    };
    if (c.export_file) {
      views().file_actions->ExportToFile(c.user_id, document, nullptr, done);
    } else {
      views().file_actions->PrintDocument(c.user_id, document, nullptr, done);
    }
    platform_.RunUntilIdle();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(success);
  }
  Application::set_instance(container_.get());
}

// The page names the running set once; the id is kept by the container and
// saved, and a later, different id does not replace it.
TEST_F(ProgramServicesTest, MultiAccountIdNamesTheRunningSetOnce) {
  views().account_actions->SetMultiAccountId("setAE000001");
  views().account_actions->SetMultiAccountId("setAE000002");
  EXPECT_EQ(Application::instance()->multi_account().multi_account_id(), "setAE000001");
  const std::optional<MultiAccount> stored = MultiAccount::LoadFromDisk();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->multi_account_id(), "setAE000001");

  // With nothing running there is nothing to name.
  Application::set_instance(nullptr);
  views().account_actions->SetMultiAccountId("setAE000003");
  Application::set_instance(container_.get());
  EXPECT_EQ(MultiAccount::LoadFromDisk()->multi_account_id(), "setAE000001");
}

// Requests whose target is missing are dropped, never half done.
TEST_F(ProgramServicesTest, RequestsWithoutTheirTargetAreDropped) {
  ASSERT_EQ(DownloadManager::instance(), nullptr);
  views().downloads->DownloadBlob("hash", "thrAEthread1", std::nullopt, std::nullopt, kUserA);
  views().delegate->DownloadExternalFile("https://example.test/file.bin");

  // No sign-in window is open: the returning browser sign-in opens none.
  const std::optional<platform::Url> login = platform::Url::Parse("drux-login://done?x=1");
  ASSERT_TRUE(login.has_value());
  program_->delegate()->ApplicationOpenUrls({login->spec()});
  platform_.RunUntilIdle();
  EXPECT_EQ(program_->delegate()->login_controller(), nullptr);
  EXPECT_EQ(BrowserController::InstanceForUserId(kUserA), nullptr);
}

// The download manager's notices go through the delegate's notifications
// manager to the application's center.
TEST_F(ProgramServicesTest, DownloadNoticesReachTheNotificationCenter) {
  platform::UserNotification notice;
  notice.title = "Attachment Downloaded";
  program_->download_notifier()->ShowDownloadNotification(notice, "thrAEthread1",
                                                           DownloadManager::kNotificationSeconds);
  platform_.RunUntilIdle();
  const auto& delivered = application_.notification_center()->delivered();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].title, "Attachment Downloaded");
}

}  // namespace

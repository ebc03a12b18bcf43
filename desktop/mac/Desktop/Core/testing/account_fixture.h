// The world of the accounts' tests: the account test platform (real queue
// threads, fake main loop and clock), the fake sync service on loopback, a
// host pointing at it, recording stand-ins for the application delegate,
// the windows and Spotlight, and helpers that make accounts and their
// engine owners. The test's thread is the engine's main thread, so a
// server call made on it fails a check.
//
// Thread contract: built, used and torn down on the test's thread.

#ifndef DESKTOP_MAC_DESKTOP_CORE_TESTING_ACCOUNT_FIXTURE_H_
#define DESKTOP_MAC_DESKTOP_CORE_TESTING_ACCOUNT_FIXTURE_H_

#include <memory>
#include <string>

#include "cocoa/Core/account.h"
#include "cocoa/Core/deployment.h"
#include "cocoa/Core/host.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/Core/testing/account_test_platform.h"
#include "desktop/mac/Desktop/Core/testing/recording_accounts_delegate.h"
#include "desktop/mac/Desktop/Core/testing/recording_spotlight.h"
#include "desktop/mac/Desktop/Core/window_registry.h"
#include "gtest/gtest.h"
#include "syncer.pb.h"
#include "syncer/app/api/testing/fake_sync_service.h"
#include "syncer/core/base/main_thread.h"
#include "syncer/core/store/database.h"

namespace account_testing {

class AccountFixture : public ::testing::Test {
 protected:
  static constexpr char kUserA[] = "abcAEuser01";
  static constexpr char kUserB[] = "defAEuser02";
  static constexpr char kToken[] = "session-token-1";

  void SetUp() override {
    syncer::RegisterMainThread();
    ASSERT_TRUE(service_.Start());
  }

  void TearDown() override {
    // Releases finish (engines go, stores close) before the service stops.
    platform_.Settle();
    service_.Stop();
  }

  // The fake service's host; development rules let it be http on loopback.
  Host TestHost(bool spotlight = true) const {
    Deployment deployment = Deployment::Current();
    deployment.development_build = true;
    syncer::Host message;
    message.set_api_base_url(service_.base_url());
    message.set_web_base_url("https://drux.example");
    message.add_all_web_base_urls("https://drux.example");
    message.set_cdn_base_url(service_.cdn_base_url());
    message.set_mobile_document_import_base_url("https://drux.example");
    message.set_enable_mac_spotlight(spotlight);
    Host host = Host::WithHost(message, deployment);
    EXPECT_EQ(host.api_base_url(), service_.base_url()) << "host refused";
    return host;
  }

  // The build's deployment under development rules: the test socket
  // servers are on loopback.
  static Deployment Development() {
    Deployment deployment = Deployment::Current();
    deployment.development_build = true;
    return deployment;
  }

  static Account MakeAccount(const std::string& user_id,
                             std::string listen_url = "",
                             std::string notify_url = "") {
    return Account(user_id, kToken, "desktopFold", std::move(listen_url),
                   std::move(notify_url), "presence-" + user_id, Development());
  }

  Syncer::Services services() { return {&accounts_, &windows_, &spotlight_}; }

  std::shared_ptr<Syncer> MakeSyncer(const Account& account,
                                     bool wipe = false, bool active = true,
                                     bool spotlight = true) {
    return Syncer::Create(account, TestHost(spotlight), wipe, active,
                          services());
  }

  // The account's store folder (leveldb).
  std::string StorePath(const std::string& user_id) {
    return syncer::Database::DatabasePath(user_id, platform_.folders().application_support,
                                          service_.base_url(),
                                          syncer::Database::kSchemaVersion);
  }

  bool RunUntil(const std::function<bool()>& done) {
    return platform_.RunUntil(done);
  }

  AccountTestPlatform platform_;
  syncer::testing::FakeSyncService service_;
  WindowRegistry windows_;
  RecordingAccountsDelegate accounts_;
  RecordingSpotlight spotlight_;
};

}  // namespace account_testing

#endif  // DESKTOP_MAC_DESKTOP_CORE_TESTING_ACCOUNT_FIXTURE_H_

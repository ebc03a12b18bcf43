/*
 * Runs LiveShellState against a real account container and browser windows from the fixture.
 * Account B, which is not the default, is used wherever a lookup could wrongly fall back to the
 * default account. The last test also asks for an id that is not signed in.
 */
#include "desktop/mac/Desktop/Watchers/live_shell_state.h"

#include <optional>
#include <string>

#include "cocoa/Core/host.h"
#include "desktop/mac/Desktop/Browser/testing/browser_fixture.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "gtest/gtest.h"
#include "rollouts.pb.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"
#include "syncer.pb.h"

namespace {
namespace DRUX_UNITY_ID {

// Two signed-in accounts against the fake sync service; A is the default.
class LiveShellStateTest : public browser_testing::BrowserFixture {
 protected:
  LiveShellState shell_;
};

TEST_F(LiveShellStateTest, ProgramMetricsGoToTheDefaultAccount) {
  EXPECT_TRUE(shell_.RecordProgramMetric("mac_memory_use", {{"bytes", "7"}}));
  // Recording alone is not enough for the check below; the upload has to be requested first.
  shell_.UploadProgramMetrics();
  EXPECT_TRUE(Uploaded(kUserA, "mac_memory_use bytes=7"));
}

TEST_F(LiveShellStateTest, TheMainWindowsAccount) {
  EXPECT_EQ(shell_.BrowserWindowCount(), 0u);
  EXPECT_EQ(shell_.MainBrowserWindowUserId(), std::nullopt);
  // The window belongs to B, so an answer of B can only come from the window and not from the
  // default account.
  BrowserController* controller = OpenShown(kUserB);
  ASSERT_TRUE(controller->window()->is_main());
  EXPECT_EQ(shell_.BrowserWindowCount(), 1u);
  EXPECT_EQ(shell_.MainBrowserWindowUserId(), std::optional<std::string>(kUserB));
}

TEST_F(LiveShellStateTest, FlagsUsersAndHostsOfSignedInAccountsOnly) {
  SetRolloutFlag(kUserB, "web_wednesday");
  proto::rollouts::RolloutState flags;
  ASSERT_TRUE(shell_.GetRolloutState(kUserB, &flags));
  EXPECT_TRUE(flags.web_wednesday());
  Host host;
  EXPECT_TRUE(shell_.HostForUser(kUserB, &host));

  // Stores a user record in A's own database first, so that LoadUser has a known home URL to read
  // back.
  syncer::User user;
  user.set_id(kUserA);
  user.set_account_home_url("https://drux.example/home");
  syncer::Changes changes(syncer::Changes::Source::CLIENT);
  ASSERT_TRUE(container_->SyncerForUserId(kUserA)->database()->WriteLocalChanges({&user},
                                                                                  &changes));
  syncer::User loaded;
  ASSERT_TRUE(shell_.LoadUser(kUserA, &loaded));
  EXPECT_EQ(loaded.account_home_url(), "https://drux.example/home");

  // No account has this id, so all three lookups must return false.
  const std::string stranger = "zzzAEuser09";
  EXPECT_FALSE(shell_.GetRolloutState(stranger, &flags));
  EXPECT_FALSE(shell_.HostForUser(stranger, &host));
  EXPECT_FALSE(shell_.LoadUser(stranger, &loaded));
}

}  // namespace DRUX_UNITY_ID
}  // namespace

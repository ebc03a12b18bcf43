/*
 * Runs the delegate's account update from end to end on fake desktop services and checks what it
 * leaves behind: reporter values, subtitles, the Debug menu, the log sink and update checks. A
 * test writes users into kUserA's store, builds a set of accounts, and passes it to Update. Update
 * waits for the queue and then runs the main loop, so expectations can follow it directly. The
 * count of log sinks belongs to the process, not to the delegate, and so outlives a single test.
 */
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Browser/testing/browser_fixture.h"
#include "desktop/mac/Desktop/Core/multi_account.h"
#include "gtest/gtest.h"
#include "platform/fake/fake_services.h"
#include "platform/main_loop.h"
#include "platform/operation_queue.h"
#include "platform/menu.h"
#include "syncer.pb.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"

namespace {
namespace DRUX_UNITY_ID {

// What StoreUsers writes for one user. The defaults describe somebody who is no employee and has
// neither company nor addresses, so a test spells out only what it is about.
struct UserSpec {
  std::string id;
  std::string name;
  bool employee = false;
  // Unset leaves the company data out altogether. An empty name would still create it, and
  // has_company_data() would then be true.
  std::optional<std::string> company = {};
  std::vector<std::string> emails = {};
};

// Adds a delegate, built on the base fixture's services, and the helpers that drive it.
class AccountDerivedStateTest : public browser_testing::BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    delegate_ = std::make_unique<ApplicationDelegate>(services_);
    application_.SetDelegate(delegate_.get());
    AppUpdater::ResetInformationUiForTesting();
  }

  void TearDown() override {
    // The application was given a plain pointer to the delegate, so it is cleared before the
    // delegate is destroyed. The base fixture goes last because the delegate was built from its
    // services.
    application_.SetDelegate(nullptr);
    delegate_.reset();
    BrowserFixture::TearDown();
  }

  // Users are read from the default account's store (kUserA's) only.
  void StoreUsers(const std::vector<UserSpec>& specs) {
    // Sized up front because `objects` collects pointers into this vector; growing it later would
    // move the users and leave those pointers dangling.
    std::vector<syncer::User> users(specs.size());
    std::vector<const syncer::Object*> objects;
    for (size_t i = 0; i < specs.size(); ++i) {
      users[i].set_id(specs[i].id);
      users[i].set_name(specs[i].name);
      users[i].set_employee(specs[i].employee);
      if (specs[i].company) users[i].mutable_company_data()->set_name(*specs[i].company);
      for (const std::string& address : specs[i].emails) {
        users[i].add_emails()->set_address(address);
      }
      objects.push_back(&users[i]);
    }
    syncer::Changes changes(syncer::Changes::Source::CLIENT);
    ASSERT_TRUE(container_->SyncerForUserId(kUserA)->database()->WriteLocalChanges(objects,
                                                                                   &changes));
  }

  // With an empty `id` and a single account, the tests expect the reporter's identifier to be that
  // account's user id.
  MultiAccount Accounts(const std::vector<std::string>& user_ids, const std::string& id = "") {
    MultiAccount::Accounts accounts;
    for (const std::string& user_id : user_ids) accounts.emplace(user_id, MakeAccount(user_id));
    return MultiAccount(id, std::move(accounts));
  }

  // The updater is made by the fake desktop, which is why the cast at the end holds. A check is
  // already requested here, so tests note the number of checks afterwards and compare against
  // that.
  platform::FakeSoftwareUpdater* StartUpdater() {
    AppUpdater::Services services;
    services.loop = platform_.main_loop();
    services.clock = platform_.clock();
    services.defaults = platform_.defaults();
    services.bundle_identifier = "org.drux.Production";
    services.production_bundle_identifier = "org.drux.Production";
    services.current_version = "1.0";
    services.new_updater = [] { return platform::Desktop::Current()->NewSoftwareUpdater(); };
    services.idle_seconds = [] { return 0.0; };
    delegate_->StartAppUpdater(std::move(services));
    delegate_->app_updater()->CheckForUpdates(false);
    return static_cast<platform::FakeSoftwareUpdater*>(delegate_->app_updater()->updater());
  }

  // Runs the update and waits until its answer reached the main loop.
  void Update(const MultiAccount& accounts) {
    delegate_->UpdateAccountDerivedState(accounts);
    // Without a container the update returns before it queues anything, so there is nothing to
    // wait for, and the lookup below would have no container to go through.
    if (!Application::instance()) return;
    // The read runs on a concurrent queue: wait for all of it, then for
    // what it posted.
    container_->SyncerForUserId(kUserA)->operation_queue()->WaitUntilAllOperationsAreFinished();
    platform_.RunUntilIdle();
  }

  bool HasDebugMenu() const {
    return application_.main_menu()->ItemWithTitle("Debug") != nullptr;
  }

  platform::FakeCrashReporter* reporter() { return desktop_.fake_crash_reporter(); }

  std::unique_ptr<ApplicationDelegate> delegate_;
};

// The reporter's values name every user read, the first one twice; a user
// without addresses has no e-mail value.
TEST_F(AccountDerivedStateTest, CrashReporterValues) {
  // The first user has two addresses, of which only the first may appear in the values; the second
  // user has none.
  StoreUsers({{kUserA, "Ada", false, std::nullopt, {"ada@example.com", "a2@example.com"}},
              {kUserB, "Bo", false, std::nullopt, {}}});
  Update(Accounts({kUserA, kUserB}, "multi-1"));
  EXPECT_EQ(reporter()->user_id(), "multi-1");
  const std::map<std::string, std::string> expected = {
      {"user_name", "Ada"},         {"user_email", "ada@example.com"},
      {"user_0_id", kUserA},        {"user_0_name", "Ada"},
      {"user_0_email", "ada@example.com"}, {"user_1_id", kUserB},
      {"user_1_name", "Bo"},
  };
  // Comparing the whole map also shows what is absent: there is no "user_1_email".
  EXPECT_EQ(reporter()->values(), expected);
  EXPECT_FALSE(delegate_->multi_account_has_employee());
}

TEST_F(AccountDerivedStateTest, SubtitlesOnlyWhenSeveralAccountsAreSignedIn) {
  StoreUsers({{kUserA, "Ada", false, "Acme"}, {kUserB, "Bo", false, "Bolt"}});
  // Both users are stored but only one account is signed in, so the company name is there to read
  // and still gives no subtitle.
  Update(Accounts({kUserA}));
  EXPECT_EQ(container_->SyncerForUserId(kUserA)->subtitle(), "");
  // Both names are read from kUserA's store, yet each has to land on the syncer of its own user.
  Update(Accounts({kUserA, kUserB}));
  EXPECT_EQ(container_->SyncerForUserId(kUserA)->subtitle(), "Acme");
  EXPECT_EQ(container_->SyncerForUserId(kUserB)->subtitle(), "Bolt");
  // Kept when the other account goes.
  Update(Accounts({kUserA}));
  // With one account the read yields no subtitles at all, so nothing overwrites the earlier text.
  EXPECT_EQ(container_->SyncerForUserId(kUserA)->subtitle(), "Acme");
}

TEST_F(AccountDerivedStateTest, EmployeeGetsTheDebugMenuAndOneLogSink) {
  platform::FakeSoftwareUpdater* framework = StartUpdater();
  const int checks = framework->background_checks();
  StoreUsers({{kUserA, "Ada", true}});
  // Run twice, so that anything added on each update instead of once would show as a second menu
  // or sink.
  Update(Accounts({kUserA}));
  Update(Accounts({kUserA}));
  EXPECT_TRUE(delegate_->multi_account_has_employee());
  EXPECT_TRUE(HasDebugMenu());
  size_t debug_menus = 0;
  for (size_t i = 0; i < application_.main_menu()->size(); ++i) {
    // The comparison adds 1 for a match and 0 otherwise.
    debug_menus += application_.main_menu()->item(i)->title() == "Debug";
  }
  EXPECT_EQ(debug_menus, 1u);
  EXPECT_EQ(ApplicationDelegate::EmployeeLogChannelsAdded(), 1);
  // Each of the two updates read a user and so asked for one check.
  EXPECT_EQ(framework->background_checks(), checks + 2);
  syncer::InitOptions options;
  // The flag also has to reach the options that FillInitOptions writes for a syncer.
  ASSERT_TRUE(delegate_->FillInitOptions(&options, 1, kUserA));
  EXPECT_TRUE(options.user_is_employee());

  // The flag follows the last computation; the menu stays.
  StoreUsers({{kUserA, "Ada", false}});
  // The user is now stored as no employee, so this read turns the flag off, while nothing in the
  // update removes the menu.
  Update(Accounts({kUserA}));
  EXPECT_FALSE(delegate_->multi_account_has_employee());
  EXPECT_TRUE(HasDebugMenu());
}

// No user read: only the identifier changes.
TEST_F(AccountDerivedStateTest, NoUserLeavesTheRestAsItWas) {
  platform::FakeSoftwareUpdater* framework = StartUpdater();
  const int checks = framework->background_checks();
  // Nobody has been stored, so the read finds no user. The flag is set to true first because false
  // is also what a read without employees would give, and would not show that it was left alone.
  delegate_->set_multi_account_has_employee(true);
  Update(Accounts({kUserA}));
  EXPECT_EQ(reporter()->user_id(), kUserA);
  EXPECT_TRUE(reporter()->values().empty());
  EXPECT_TRUE(delegate_->multi_account_has_employee());
  EXPECT_EQ(framework->background_checks(), checks);

  // Without a container nothing is read either.
  Application::set_instance(nullptr);
  // The identifier is set before the container is looked up, so it changes to kUserB although
  // nothing is read.
  Update(Accounts({kUserB}));
  // Put back before the checks, so that the rest of the test and the teardown find the container
  // in place.
  Application::set_instance(container_.get());
  EXPECT_EQ(reporter()->user_id(), kUserB);
  EXPECT_TRUE(reporter()->values().empty());
}

}  // namespace DRUX_UNITY_ID
}  // namespace

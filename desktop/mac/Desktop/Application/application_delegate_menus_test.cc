/*
 * Checks the delegate's menu bar, its validation rules and the actions it performs, against the
 * platform objects of a browser fixture. Each test gets a new delegate, whose construction is
 * enough to build the menus. Company rules are tested by writing users and companies to the
 * container's database and then validating the real Import item. Actions are run by name through
 * PerformAction, and their effects are read from the desktop, the windows or a counting importer.
 */
#include <memory>
#include <string>

#include "cocoa/Core/deployment.h"
#include "config/deployment_config.h"
#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Application/file_importer.h"
#include "desktop/mac/Desktop/Browser/testing/browser_fixture.h"
#include "gtest/gtest.h"
#include "platform/menu.h"
#include "platform/window.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"

namespace {
namespace DRUX_UNITY_ID {

// Stands in for the real importer and counts the calls, so a test can tell that the action arrived
// and how often.
class CountingImporter : public FileImporter {
 public:
  void ImportFile() override { ++imports; }
  int imports = 0;
};

// A toolbar button or other item that is not a menu item.
class PlainItem : public platform::UserInterfaceItem {
 public:
  explicit PlainItem(std::string action) : action_(std::move(action)) {}
  const std::string& action() const override { return action_; }
  int64_t tag() const override { return 0; }

 private:
  std::string action_;
};

class ApplicationDelegateMenusTest : public browser_testing::BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    // The base fixture is set up first because the delegate is built from its services, and the
    // menus are built during construction.
    delegate_ = std::make_unique<ApplicationDelegate>(services_);
    application_.SetDelegate(delegate_.get());
  }

  void TearDown() override {
    // The application lets go of the delegate before the fixture is taken down; the delegate
    // itself is destroyed later, with the test object.
    application_.SetDelegate(nullptr);
    BrowserFixture::TearDown();
  }

  // `user_id`'s user, of a company whose import rule is `allow` (none: the
  // company is not in the store; no company id when `company_id` is empty).
  void StoreUser(const std::string& user_id, const std::string& company_id,
                 std::optional<bool> allow) {
    // The user must already have a syncer with a database in the container, as both are used
    // without a test.
    syncer::Database* database = container_->SyncerForUserId(user_id)->database();
    syncer::User user;
    user.set_id(user_id);
    if (!company_id.empty()) user.set_company_id(company_id);
    syncer::Company company;
    company.set_id(company_id);
    // The list holds pointers to the locals above, which stay alive until the write below is done.
    std::vector<const syncer::Object*> objects = {&user};
    if (allow) {
      company.set_allow_file_import(*allow);
      objects.push_back(&company);
    }
    syncer::Changes changes(syncer::Changes::Source::CLIENT);
    // A failed assertion in a helper ends the helper and marks the test as failed, but the calling
    // test carries on.
    ASSERT_TRUE(database->WriteLocalChanges(objects, &changes));
  }

  platform::MenuItem* ImportItem() const {
    // The File menu is found by its place, second in the bar, and the item by its action, so items
    // may move within the menu but the menu may not.
    platform::Menu* file = application_.main_menu()->item(1)->submenu();
    return file->ItemWithAction("importFile");
  }

  std::unique_ptr<ApplicationDelegate> delegate_;
};

TEST_F(ApplicationDelegateMenusTest, ConstructionBuildsTheMenuBar) {
  ASSERT_NE(application_.main_menu(), nullptr);
  EXPECT_EQ(application_.main_menu()->size(), 7u);
  EXPECT_EQ(application_.main_menu()->item(0)->submenu()->item(0)->action(), "about");
}

// Import follows the active user's company; other items stay enabled.
TEST_F(ApplicationDelegateMenusTest, ImportValidationFollowsTheCompany) {
  const std::string company = syncer::ID::RandomId(proto::id::COMPANY, "");
  struct Case {
    const char* name;
    std::string company_id;
    std::optional<bool> allow;
    bool start_hidden;
    bool enabled;
    bool hidden;
  };
  const Case cases[] = {
      {"forbidden", company, false, false, false, true},
      {"allowed again", company, true, true, true, false},
      {"company not stored", company, std::nullopt, true, true, false},
      // The hidden flag is left as it was.
      {"no company", "", std::nullopt, true, true, true},
  };
  for (const Case& c : cases) {
    // The case name is added to failure messages, since all rows share the same expectations.
    SCOPED_TRACE(c.name);
    StoreUser(kUserA, c.company_id, c.allow);
    platform::MenuItem* item = ImportItem();
    // The first two rows start with the opposite of the expected flag, so they fail if validation
    // does not write it. The last row starts hidden and must end hidden yet enabled, which shows
    // that the flag was not touched.
    item->set_hidden(c.start_hidden);
    EXPECT_EQ(delegate_->ValidateMenuItem(item), c.enabled);
    EXPECT_EQ(item->hidden(), c.hidden);
  }
  platform::MenuItem close_all("Close All", "closeAllWindows", "w");
  // The active user's company does not matter here: validation returns true as soon as the action
  // is not the import one.
  EXPECT_TRUE(delegate_->ValidateMenuItem(&close_all));
}

TEST_F(ApplicationDelegateMenusTest, ImportIsDisabledWhenTheActiveUserHasNoStore) {
  OpenShown(kUserB);
  // The account leaves the container while its window stays open, so the delegate can still name a
  // user who has no syncer.
  container_->LogoutForUser(kUserB, AccountsDelegate::Database::kKeep);
  // This guards the setup: with no active user, validation would return true and the check below
  // would test a different branch.
  ASSERT_EQ(delegate_->ActiveUserId(), std::optional<std::string>(kUserB));
  EXPECT_FALSE(delegate_->ValidateMenuItem(ImportItem()));
}

// Before any container runs, menu items are enabled but toolbar items that
// need an account are not.
TEST_F(ApplicationDelegateMenusTest, ValidationWithoutAContainer) {
  Application::set_instance(nullptr);
  for (const std::string action : {"newWindowForTab:", "newWindowWithActiveFolder",
                                   "importFile", "about"}) {
    SCOPED_TRACE(action);
    platform::MenuItem menu_item("Item", action, "");
    // Even importFile is enabled here, because without an active user the menu rule returns before
    // it looks for a syncer.
    EXPECT_TRUE(delegate_->ValidateMenuItem(&menu_item));
    PlainItem button(action);
    // Of the four actions, about is the one that is not a window command, so it alone stays
    // enabled without a container.
    EXPECT_EQ(delegate_->ValidateUserInterfaceItem(&button), action == "about");
  }
  // With the container back, the same import action must become enabled, which shows that the
  // answer depends on the container.
  Application::set_instance(container_.get());
  PlainItem button("importFile");
  EXPECT_TRUE(delegate_->ValidateUserInterfaceItem(&button));
}

TEST_F(ApplicationDelegateMenusTest, AboutShowsTheCurrentYear) {
  // 2031-07-01 12:00 UTC: the same year in every time zone.
  platform_.clock()->SetMicros(1940760000LL * 1000000);
  delegate_->PerformAction("about", nullptr);
  ASSERT_EQ(desktop_.about_panels().size(), 1u);
  const std::string notice = desktop_.about_panels()[0].copyright;
  EXPECT_NE(notice.find("2031"), std::string::npos) << notice;
  // The year could appear while a placeholder remained in the text, so its absence is checked
  // separately.
  EXPECT_EQ(notice.find("%(year)s"), std::string::npos) << notice;
}

TEST_F(ApplicationDelegateMenusTest, HelpOpensTheHelpSite) {
  delegate_->PerformAction("openHelp", nullptr);
  // Comparing the whole list also proves that one address was opened and no more.
  EXPECT_EQ(desktop_.services()->opened_urls(),
            std::vector<std::string>{Deployment::Current().help_url});
}

TEST_F(ApplicationDelegateMenusTest, CloseAllClosesEveryWindowAndImportGoesToTheImporter) {
  OpenShown(kUserA);
  OpenShown(kUserB);
  delegate_->PerformAction("closeAllWindows", nullptr);
  // A closed window may still be listed, so the check is that whatever remains in the list is not
  // visible.
  for (platform::Window* window : application_.windows()) EXPECT_FALSE(window->is_visible());

  // No importer is set yet, so this call must do no harm. The count of 1 at the end shows that the
  // request was not kept for later.
  delegate_->PerformAction("importFile", nullptr);
  CountingImporter importer;
  delegate_->set_file_importer(&importer);
  delegate_->PerformAction("importFile", nullptr);
  EXPECT_EQ(importer.imports, 1);
  // The importer is a local and the delegate outlives it, so the pointer is cleared before the
  // test ends.
  delegate_->set_file_importer(nullptr);
}

}  // namespace DRUX_UNITY_ID
}  // namespace

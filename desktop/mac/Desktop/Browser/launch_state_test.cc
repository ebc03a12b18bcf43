/*
 * Checks that the window layout stored in the defaults under kLaunchStateKey comes back as pending
 * launch items. Round trips open windows through the fixture, save, and let RestoreLaunchState
 * turn the stored string into items, which Consume hands over once; an item's handler then puts a
 * window back in its saved place. Other tests write the archive by hand or fill the pending list
 * directly. That list is reached through static calls and outlives a test, so it is replaced
 * around each one.
 */
#include "desktop/mac/Desktop/Browser/launch_state.h"

#include <optional>
#include <string>
#include <vector>

#include "desktop/mac/Desktop/Browser/browser_controller.h"
#include "desktop/mac/Desktop/Browser/browser_controller_restore_state.h"
#include "desktop/mac/Desktop/Browser/testing/browser_fixture.h"
#include "gtest/gtest.h"
#include "id.pb.h"
#include "platform/defaults.h"
#include "syncer/core/base/id.h"

namespace {
namespace DRUX_UNITY_ID {

using platform::Rect;

// Random ids, so the tests compare against these constants and not against literals. kC is of
// another kind than kA and kB, which lets the round trips cover both kinds.
const std::string kA = syncer::ID::RandomId(proto::id::THREAD, "");
const std::string kB = syncer::ID::RandomId(proto::id::THREAD, "");
const std::string kC = syncer::ID::RandomId(proto::id::FOLDER, "");

class LaunchStateTest : public browser_testing::BrowserFixture {
 protected:
  // Once a list is consumed, Consume returns null until a new one is created, so each test starts
  // with a fresh list.
  void SetUp() override {
    BrowserFixture::SetUp();
    LaunchState::CreateNewLaunchState();
  }

  // Replaces the list before the fixture goes down, so items a test left pending do not reach the
  // next one.
  void TearDown() override {
    LaunchState::CreateNewLaunchState();
    BrowserFixture::TearDown();
  }

  // Reads the stored layout without consuming it. An archive that cannot be read fails the test
  // with the reader's error and gives an empty list, so callers check the size before they index.
  std::vector<BrowserControllerRestoreState> Saved() {
    std::string error;
    const auto saved = BrowserControllerRestoreState::Unarchive(
        platform_.defaults()->GetString(BrowserController::kLaunchStateKey).value_or(""),
        &error);
    // EXPECT and not ASSERT: gtest's fatal assertions return without a value, which a function
    // with a result does not allow.
    EXPECT_TRUE(saved) << error;
    return saved.value_or(std::vector<BrowserControllerRestoreState>{});
  }

  // Saves, ends the run, and restores from the defaults file.
  LaunchState::Items SaveAndRestoreInNextRun() {
    // Saving has to come before ReleaseAll, while the controllers to be recorded still exist.
    BrowserController::SaveLaunchState();
    BrowserController::ReleaseAll();
    platform_.RunUntilIdle();
    platform_.ReloadDefaults();
    BrowserController::RestoreLaunchState();
    std::unique_ptr<LaunchState> pending = LaunchState::Consume();
    // The items are copied out because `pending` is destroyed on return.
    return pending ? pending->items() : LaunchState::Items{};
  }
};

TEST_F(LaunchStateTest, OneWindowRoundTrip) {
  BrowserController* window = OpenShown(kUserA, kA);
  // The record keeps the content rectangle, so the wanted one is converted to a frame here and
  // content rectangles are compared at the end.
  window->window()->SetFrame(window->window()->FrameRectForContentRect({{100, 200}, {900, 700}}),
                             true);
  const LaunchState::Items items = SaveAndRestoreInNextRun();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->object_id(), kA);
  // A window without tabs is described by its object id alone; the list is filled for a group.
  EXPECT_TRUE(items[0]->tab_object_ids.empty());
  EXPECT_EQ(items[0]->user_id, kUserA);
  EXPECT_FALSE(items[0]->focus_window);
  EXPECT_EQ(items[0]->source, std::nullopt);
  EXPECT_EQ(items[0]->secret_path, std::nullopt);
  // The restored window takes the saved place.
  BrowserController* reopened = OpenShown(kUserA, kA);
  // An item does not open its window: the caller makes one and passes it to the handler, which
  // applies the saved rectangle and state.
  items[0]->handler(reopened->window());
  EXPECT_EQ(reopened->window()->content_rect(), (Rect{{100, 200}, {900, 700}}));
  EXPECT_FALSE(reopened->window()->is_miniaturized());
  // Restored once.
  EXPECT_EQ(platform_.defaults()->GetString(BrowserController::kLaunchStateKey), std::nullopt);
}

TEST_F(LaunchStateTest, TabGroupRoundTrip) {
  BrowserController* a = OpenShown(kUserA, kA);
  a->AddTabWithObjectId(kB);
  // The second window of the group is B's. Adding from there puts C after B, for the order A, B,
  // C.
  BrowserController::ForWindow(a->window()->tabbed_windows()[1])->AddTabWithObjectId(kC);
  a->AddTabWithObjectId(std::nullopt);  // no object: left out
  // B selected.
  BrowserController* b = BrowserController::InstanceForObjectId(kB, kUserA);
  b->window()->MakeKeyAndOrderFront();
  const std::vector<BrowserControllerRestoreState> saved = [&] {
    BrowserController::SaveLaunchState();
    return Saved();
  }();
  // The four windows of the group make one record, with three ids because the tab without an
  // object adds none.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].tab_object_ids, (std::vector<std::string>{kA, kB, kC}));
  // The record's own object is the selected tab's, B, and not that of the first tab.
  EXPECT_EQ(saved[0].object_id, kB);

  const LaunchState::Items items = SaveAndRestoreInNextRun();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->tab_object_ids, (std::vector<std::string>{kA, kB, kC}));
}

TEST_F(LaunchStateTest, TwoAccountsRoundTripFrontFirst) {
  OpenShown(kUserA, kA);
  BrowserController* b = OpenShown(kUserB, kC);
  // The windows are opened as A, C, B. With C miniaturized the expected order B, A, C differs from
  // both the opening order and its reverse, so neither can pass by accident.
  b->window()->Miniaturize();
  BrowserController* front = OpenShown(kUserB, kB);
  (void)front;
  const LaunchState::Items items = SaveAndRestoreInNextRun();
  std::vector<std::string> users;
  std::vector<std::optional<std::string>> objects;
  for (const auto& item : items) {
    users.push_back(item->user_id.value_or(""));
    objects.push_back(item->object_id());
  }
  // On-screen windows front to back, then the miniaturized one.
  EXPECT_EQ(users, (std::vector<std::string>{kUserB, kUserA, kUserB}));
  EXPECT_EQ(objects, (std::vector<std::optional<std::string>>{kB, kA, kC}));
  BrowserController* reopened = BrowserController::Create(services_, kUserB);
  items[2]->handler(reopened->window());
  EXPECT_TRUE(reopened->window()->is_miniaturized());
}

TEST_F(LaunchStateTest, MiniaturizedRecordIsMiniaturizedAgain) {
  BrowserControllerRestoreState state;
  state.user_id = kUserA;
  state.object_id = kA;
  state.window_content_rect = {{10, 20}, {800, 600}};
  state.window_is_miniaturized = true;
  // Stores a hand-made record in place of a saved window, so the restoring half is tested by
  // itself.
  platform_.defaults()->SetString(BrowserController::kLaunchStateKey,
                                  BrowserControllerRestoreState::Archive({state}));
  BrowserController::RestoreLaunchState();
  std::unique_ptr<LaunchState> pending = LaunchState::Consume();
  ASSERT_EQ(pending->items().size(), 1u);
  BrowserController* window = BrowserController::Create(services_, kUserA);
  pending->items()[0]->handler(window->window());
  EXPECT_TRUE(window->window()->is_miniaturized());
  EXPECT_EQ(window->window()->content_rect(), state.window_content_rect);
}

TEST_F(LaunchStateTest, ClosingWindowIsNotRecorded) {
  OpenShown(kUserA, kA);
  BrowserController* closing = OpenShown(kUserA, kB);
  closing->window()->PerformClose();
  // Nothing here calls SaveLaunchState, so the layout read back is one the controllers stored
  // themselves as the windows opened and closed.
  const std::vector<BrowserControllerRestoreState> saved = Saved();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].object_id, kA);
}

TEST_F(LaunchStateTest, UnreadableArchivesRestoreNothing) {
  // Valid by itself, so the two cases about the version can fail on the version alone. Wrapped in
  // version 1 at the end, the same record gives one item.
  const std::string good_record =
      R"({"tab-object-ids":[],"user-id":"abcAEuser01","window-content-rect":[0,0,10,10],)"
      R"("window-is-miniaturized":false})";
  const struct {
    const char* name;
    std::string archive;
  } cases[] = {
      {"not JSON", "bplist00\x01\x02"},
      {"a list", "[1, 2]"},
      {"unknown version", R"({"version":2,"windows":[)" + good_record + "]}"},
      {"no version", R"({"windows":[)" + good_record + "]}"},
      {"no window list", R"({"version":1})"},
      {"record without user",
       R"({"version":1,"windows":[{"tab-object-ids":[],"window-content-rect":[0,0,1,1],)"
       R"("window-is-miniaturized":false}]})"},
      {"short rectangle",
       R"({"version":1,"windows":[{"tab-object-ids":[],"user-id":"u","window-content-rect":[0,0],)"
       R"("window-is-miniaturized":false}]})"},
      {"tab id not a string",
       R"({"version":1,"windows":[{"tab-object-ids":[7],"user-id":"u",)"
       R"("window-content-rect":[0,0,1,1],"window-is-miniaturized":false}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous round consumed its list. Without a new one Consume would return null and the
    // dereference below would crash.
    LaunchState::CreateNewLaunchState();
    platform_.defaults()->SetString(BrowserController::kLaunchStateKey, c.archive);
    BrowserController::RestoreLaunchState();
    EXPECT_TRUE(LaunchState::Consume()->items().empty());
  }
  // A well-formed one of this version restores.
  LaunchState::CreateNewLaunchState();
  platform_.defaults()->SetString(BrowserController::kLaunchStateKey,
                                  R"({"version":1,"windows":[)" + good_record + "]}");
  BrowserController::RestoreLaunchState();
  EXPECT_EQ(LaunchState::Consume()->items().size(), 1u);
}

TEST_F(LaunchStateTest, PendingListIsConsumedOnce) {
  auto first = std::make_shared<LaunchStateItem>();
  auto second = std::make_shared<LaunchStateItem>();
  second->user_id = kUserB;
  LaunchState::AddPendingItem(first);
  LaunchState::AddPendingItem(second);
  // The first item names no user, so the default has to come from the second.
  EXPECT_EQ(LaunchState::DefaultUserId(), kUserB);
  EXPECT_FALSE(LaunchState::Consumed());

  std::unique_ptr<LaunchState> taken = LaunchState::Consume();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->items().size(), 2u);
  EXPECT_TRUE(LaunchState::Consumed());
  // Null means the list was already taken; a new list without items is returned as an empty one
  // instead, as checked below.
  EXPECT_EQ(LaunchState::Consume(), nullptr);
  LaunchState::AddPendingItem(std::make_shared<LaunchStateItem>());
  EXPECT_EQ(LaunchState::DefaultUserId(), std::nullopt);

  LaunchState::CreateNewLaunchState();
  EXPECT_FALSE(LaunchState::Consumed());
  EXPECT_TRUE(LaunchState::Consume()->items().empty());

  // A second restore without a save in between adds nothing.
  LaunchState::CreateNewLaunchState();
  OpenShown(kUserA, kA);
  BrowserController::SaveLaunchState();
  BrowserController::RestoreLaunchState();
  // The first restore removed the stored value, so this one has nothing to read and the count
  // stays at one.
  BrowserController::RestoreLaunchState();
  EXPECT_EQ(LaunchState::Consume()->items().size(), 1u);
}

TEST_F(LaunchStateTest, ImportItemHasNoObject) {
  ImportLaunchStateItem item("/tmp/report.docx");
  // An import item stands for a file: the id set here must not show in object_id, and the path
  // stays as given.
  item.set_object_id(kA);
  EXPECT_EQ(item.object_id(), std::nullopt);
  EXPECT_EQ(item.file_path(), "/tmp/report.docx");
}

}  // namespace DRUX_UNITY_ID
}  // namespace

/*
 * Drives the engine delegate's four reports and checks what the recording application delegate and
 * recording windows of the fixture heard. Most tests build a Delegate by hand over a live Syncer,
 * call one report on the test's thread, and run the main loop before looking, since effects are
 * posted rather than made in the call. Two go through the engine instead: an expired token
 * answered by the fake server, and a merge of server data. Recordings pile up in `accounts_` and
 * in each window, so a table-driven test clears them or compares against earlier counts between
 * rows.
 */
#include "desktop/mac/Desktop/Core/delegate.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api.pb.h"
#include "desktop/mac/Desktop/Core/account_notifications.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/multi_account.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/Core/testing/account_fixture.h"
#include "desktop/mac/Desktop/Core/testing/recording_window.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "syncer.pb.h"
#include "syncer/app/engine/application.h"
#include "syncer/core/store/changes.h"

namespace account_testing {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using Code = proto::api::SignOutReason;
using syncer::testing::FakeSyncService;

// Stands for the same thread in the server response, the notification's message and the
// unsaved-change summary.
constexpr char kThread[] = "abcAAthrd01";

class DelegateTest : public AccountFixture {
 protected:
  MultiAccount AccountsOf(const std::vector<std::string>& user_ids) {
    MultiAccount::Accounts accounts;
    for (const std::string& id : user_ids) {
      accounts.emplace(id, MakeAccount(id));
    }
    return MultiAccount("multi", std::move(accounts));
  }

  // The least a server answer needs here: one thread that is its own root, at sequence 1. The
  // merge test looks for `id` among the changed ids its window receives.
  static proto::api::SyncerResponse ThreadResponse(const std::string& id) {
    proto::api::SyncerResponse response;
    syncer::Thread* thread = response.mutable_payloads()->add_threads();
    thread->set_id(id);
    thread->set_sequence(1);
    thread->set_part_checksum(1);
    thread->set_root_id(id);
    thread->set_title("Plans");
    return response;
  }
};

// Each row gives a reason code, how many accounts are signed in, and the exact calls expected. The
// code decides keep or wipe and whether the launch state is saved first; the count decides between
// SignOutEveryone and LogoutForUser.
TEST_F(DelegateTest, SignOutActsOnTheReportingAccountOnly) {
  struct Case {
    Code::Code code;
    size_t accounts;
    std::vector<std::string> calls;
    // The user id the engine names; its own account's by default.
    const char* reported = kUserA;
  } cases[] = {
      {Code::EXPIRED_TOKEN, 1,
       {"SaveLaunchState", "RestoreLaunchStateFor abcAEuser01",
        "SignOutEveryone keep"}},
      {Code::INVALID_TOKEN, 1, {"SignOutEveryone wipe"}},
      {Code::POLICY_VIOLATION, 1, {"SignOutEveryone keep"}},
      {Code::EXPIRED_TOKEN, 2,
       {"SaveLaunchState", "RestoreLaunchStateFor abcAEuser01",
        "LogoutForUser abcAEuser01 keep"}},
      // Not every account's store: only the reporting one is wiped.
      {Code::INVALID_TOKEN, 2, {"LogoutForUser abcAEuser01 wipe"}},
      {Code::POLICY_VIOLATION, 2, {"LogoutForUser abcAEuser01 keep"}},
      // An engine signs out only its own account, whatever id it names.
      {Code::INVALID_TOKEN, 2, {"LogoutForUser abcAEuser01 wipe"}, kUserB},
  };
  // A row runs only in the pass whose count equals its `accounts`: three rows with one account,
  // then four with two, each pass with a container of its own.
  for (const size_t signed_in : {1u, 2u}) {
    // The last container's owners have closed their stores.
    platform_.Settle();
    Application container(
        TestHost(), AccountsOf(signed_in == 1 ? std::vector<std::string>{kUserA}
                                              : std::vector<std::string>{
                                                    kUserA, kUserB}),
        kUserA, false, services());
    Application::set_instance(&container);
    ASSERT_EQ(container.syncers().size(), signed_in);
    // Needed besides the clear() in the loop: a badge update still queued would run during the
    // first row's RunUntilIdle, after the clear, and spoil the exact comparison of its calls.
    platform_.RunUntilIdle();  // the container's dock badge
    // The delegate holds its owner weakly, so it is the container that keeps the Syncer alive
    // while the rows run.
    Delegate delegate(container.SharedSyncerForUserId(kUserA), kUserA,
                      &accounts_);
    for (const Case& c : cases) {
      if (c.accounts != signed_in) continue;
      SCOPED_TRACE(Code::Code_Name(c.code) + " with " +
                   std::to_string(signed_in) + ", naming " + c.reported);
      accounts_.calls.clear();
      delegate.ClientShouldSignOut(c.code, c.reported);
      EXPECT_THAT(accounts_.calls, IsEmpty());  // on the main loop
      platform_.RunUntilIdle();
      // Compares the whole list, so an extra call or another order fails too: for an expired token
      // the launch state must be saved and restored before the sign-out.
      EXPECT_EQ(accounts_.calls, c.calls);
    }
    // The container is a local of this pass; the global pointer to it is cleared before it is
    // destroyed.
    Application::set_instance(nullptr);
  }
}

// No Delegate is built here: the 401 has to travel from the fake server through the engine to the
// Syncer's own delegate, and end as the one-account EXPIRED_TOKEN row above does.
TEST_F(DelegateTest, AnExpiredTokenAtTheServerSignsTheAccountOut) {
  std::shared_ptr<Syncer> syncer = MakeSyncer(MakeAccount(kUserA));
  ASSERT_NE(syncer, nullptr);
  // Set up before UpdateInbox, so that the request it starts meets the failure.
  service_.FailNext(FakeSyncService::Endpoint::kZeroPartial, 1, 401,
                    FakeSyncService::kTokenExpiredBody);
  syncer->UpdateInbox(nullptr);
  ASSERT_TRUE(RunUntil(
      [&] { return accounts_.Count("SignOutEveryone keep") == 1; }));
  EXPECT_EQ(accounts_.Count("SaveLaunchState"), 1);
}

TEST_F(DelegateTest, ChangesReachTheirAccountsWindowsAndTheShell) {
  std::shared_ptr<Syncer> a = MakeSyncer(MakeAccount(kUserA));
  std::shared_ptr<Syncer> b = MakeSyncer(MakeAccount(kUserB));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  RecordingWindow a_window(&windows_, kUserA);
  // Belongs to the right account, but its page is not initialized, so the merge must not reach it.
  RecordingWindow a_loading(&windows_, kUserA, "", /*page_initialized=*/false);
  RecordingWindow b_window(&windows_, kUserB);

  // A merge of server data, through the engine.
  ASSERT_TRUE(a->application()->UpdateFromNetwork(ThreadResponse(kThread),
                                                  syncer::Source::LISTEN));
  ASSERT_TRUE(RunUntil([&] { return !a_window.changes().empty(); }));
  EXPECT_THAT(a_window.ChangedIds(), Contains(kThread));
  EXPECT_THAT(a_loading.changes(), IsEmpty());
  EXPECT_THAT(b_window.changes(), IsEmpty());
  // Nothing has cleared the calls since the test began, so this also shows that making both
  // accounts recorded none and that the merge led to a single round of shell updates.
  EXPECT_THAT(accounts_.calls, ElementsAre("ClearSeenNotifications abcAEuser01",
                                           "UpdateDockBadge"));

  // Change sets made here: what the page would get decides.
  Delegate delegate(a, kUserA, &accounts_);
  // `posted` expects the set in the account's own window and a dock badge update, `linked` a word
  // to the other account's window, `alert` the write error dialog. A write error is posted and
  // alerts but is not linked; an unread count change is posted and linked without an alert.
  struct Case {
    const char* name;
    std::function<void(syncer::Changes*)> fill;
    bool posted;
    bool linked;
    bool alert;
  } cases[] = {
      {"empty", [](syncer::Changes*) {}, false, false, false},
      {"unread count changed",
       [](syncer::Changes* c) { c->set_unread_count_changed(); }, true, true,
       false},
      {"write error", [](syncer::Changes* c) { c->set_write_error(); }, true,
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    accounts_.calls.clear();
    // The window still holds the merge's change set and those of earlier rows, so rows are
    // measured by difference, while the cleared `accounts_` counts start from zero.
    const size_t before = a_window.changes().size();
    const size_t linked_before = b_window.linked().size();
    syncer::Changes changes(syncer::Changes::Source::SYNC,
                            platform_.wall_clock());
    c.fill(&changes);
    delegate.ApplyChanges(changes);
    platform_.RunUntilIdle();
    EXPECT_EQ(a_window.changes().size(), before + (c.posted ? 1 : 0));
    EXPECT_EQ(b_window.linked().size(), linked_before + (c.linked ? 1 : 0));
    EXPECT_THAT(a_window.linked(), IsEmpty());
    EXPECT_EQ(accounts_.Count("DatabaseWriteErrorConfirm"), c.alert ? 1 : 0);
    EXPECT_EQ(accounts_.Count("UpdateDockBadge"), c.posted ? 1 : 0);
  }
  // Lets go of the owners while the windows and the delegate still exist; left to scope exit,
  // locals die in reverse order and the owners would go last.
  a.reset();
  b.reset();
}

// Five notifications cover the picture cases: a stored picture shared by two, none, one the server
// lacks, and a malformed hash. All five must be shown; a picture that cannot be had costs only the
// image.
TEST_F(DelegateTest, NotificationsWaitTogetherForTheirPicture) {
  std::shared_ptr<Syncer> syncer = MakeSyncer(MakeAccount(kUserA));
  ASSERT_NE(syncer, nullptr);
  service_.PutCdnFile("pic1", "PNG bytes");
  google::protobuf::RepeatedPtrField<syncer::Notification> notifications;
  // An empty `picture` leaves the hash field unset. The returned pointer lets the caller add a
  // message to that one entry.
  auto add = [&](const char* object, const char* picture) {
    syncer::Notification* n = notifications.Add();
    n->set_object_id(object);
    n->set_recipient_id(kUserA);
    n->set_title(std::string("title ") + object);
    n->set_timeout_ms(1500);
    if (*picture != '\0') n->set_picture_hash(picture);
    return n;
  };
  add("abcAAobj001", "pic1");
  add("abcAAobj002", "");
  syncer::Notification* with_message = add("abcAAobj003", "pic1");
  with_message->mutable_message()->set_message_id("abcADmesg01");
  with_message->mutable_message()->set_thread_id(kThread);
  with_message->mutable_message()->set_sequence(7);
  add("abcAAobj004", "missing");
  add("abcAAobj005", "bad hash/..");
  std::string invalid_utf8 = "\xff\xfe";
  // Index 4 is abcAAobj005. The byte 0xff occurs nowhere in valid UTF-8, so this body must come
  // out empty without the notification being lost.
  notifications.Mutable(4)->set_body(invalid_utf8);

  Delegate delegate(syncer, kUserA, &accounts_);
  delegate.ShowNotifications(notifications);
  // Fetching the picture may take several turns of the loop, hence the wait for a count. A dropped
  // notification would leave it short of five and fail here.
  ASSERT_TRUE(RunUntil([&] { return accounts_.shown.size() == 5; }));

  std::vector<std::string> order;
  for (const auto& shown : accounts_.shown) order.push_back(shown.object_id);
  // Without a picture at once; the two waiting for "pic1" together, in the
  // order they came.
  EXPECT_EQ(order[0], "abcAAobj002");
  const auto first = std::find(order.begin(), order.end(), "abcAAobj001");
  ASSERT_NE(first, order.end());
  EXPECT_EQ(*(first + 1), "abcAAobj003");
  for (const auto& shown : accounts_.shown) {
    SCOPED_TRACE(shown.object_id);
    const platform::UserInfo& info = shown.notification.user_info;
    // The 1500 ms set above, in seconds: 1500 / 1000 = 1.5. The user info below keeps the
    // milliseconds.
    EXPECT_DOUBLE_EQ(shown.expiration_seconds, 1.5);
    EXPECT_EQ(platform::UserInfoString(info, "notification_id")->size(), 36u);
    EXPECT_EQ(*platform::UserInfoString(info, "recipient_id"), kUserA);
    EXPECT_EQ(platform::UserInfoInteger(info, "timeout_ms"), 1500);
    const bool has_message = shown.object_id == "abcAAobj003";
    // Counts keys rather than reading values: without a message the keys must be absent, not empty
    // or zero. No entry sets an annotation id, so that key is missing even from abcAAobj003.
    EXPECT_EQ(info.count("message_id"), has_message ? 1u : 0u);
    EXPECT_EQ(info.count("thread_id"), has_message ? 1u : 0u);
    EXPECT_EQ(info.count("sequence"), has_message ? 1u : 0u);
    EXPECT_EQ(info.count("annotation_id"), 0u);
    // abcAAobj004 and abcAAobj005 name pictures too, but must arrive with no path at all instead
    // of one to a file that is not there.
    const bool pictured =
        shown.object_id == "abcAAobj001" || shown.object_id == "abcAAobj003";
    EXPECT_EQ(shown.image_path.has_value(), pictured);
    if (pictured) EXPECT_TRUE(std::filesystem::exists(*shown.image_path));
  }
  for (const auto& shown : accounts_.shown) {
    // Text that is not UTF-8 reads as empty.
    if (shown.object_id == "abcAAobj005") {
      EXPECT_EQ(shown.notification.informative_text, "");
    }
  }
}

TEST_F(DelegateTest, UnsavedChangesAreKeptAndReachTheAccountsWindows) {
  std::shared_ptr<Syncer> syncer = MakeSyncer(MakeAccount(kUserA));
  ASSERT_NE(syncer, nullptr);
  RecordingWindow a_window(&windows_, kUserA);
  RecordingWindow b_window(&windows_, kUserB);
  syncer::UnsavedChanges summary;
  summary.add_unsaved_changes()->set_thread_id(kThread);
  summary.set_most_recent_response_status_code(500);

  Delegate delegate(syncer, kUserA, &accounts_);
  delegate.UpdateUnsavedChanges(summary);
  // Cleared before the loop runs: had the posted task only referred to `summary`, the window would
  // receive an empty one.
  summary.Clear();  // the delegate kept its own copy
  platform_.RunUntilIdle();
  ASSERT_EQ(a_window.unsaved().size(), 1u);
  EXPECT_EQ(a_window.unsaved()[0].unsaved_changes(0).thread_id(), kThread);
  // The owner holds the latest summary as well, apart from what its windows were sent.
  EXPECT_EQ(syncer->last_unsaved_changes().most_recent_response_status_code(),
            500);
  EXPECT_THAT(b_window.unsaved(), IsEmpty());
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace account_testing

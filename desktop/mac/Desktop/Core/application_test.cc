/*
 * Tests the account container on a fake platform with a fake sync service and real store files.
 * The plain tests cover the operations that need no container. The fixture tests make a container
 * over a few accounts, change the program's activation, its windows and the fake clock, then read
 * the result from the container's flags, from which engine loops run and from which sockets are
 * up. Engine work goes through the main loop, so loop states are awaited with RunUntil, and store
 * files are looked at only after Settle.
 */
#include "desktop/mac/Desktop/Core/application.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "desktop/mac/Desktop/Core/multi_account.h"
#include "desktop/mac/Desktop/Core/persistent_settings.h"
#include "desktop/mac/Desktop/Core/testing/account_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/application.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_platform.h"
#include "platform/window.h"
#include "syncer.pb.h"
#include "syncer/app/engine/application.h"
#include "syncer/app/runtime/backlog_loop.h"
#include "syncer/app/runtime/checksum_loop.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/store/local_indexes.h"

namespace {
namespace DRUX_UNITY_ID {

namespace fs = std::filesystem;
using account_testing::AccountFixture;
using ::testing::ElementsAre;
using syncer::testing::FakeSyncService;
using syncer::testing::ScopedLogCapture;

// The id and the index are joined by a slash, with nothing padded or rejected: an empty id still
// gives "/0". The last case is the largest int64_t, so the index must not pass through a narrower
// integer on its way to text.
TEST(ApplicationTest, PresenceSessionIdOfAWindow) {
  struct Case {
    const char* id;
    int64_t window;
    const char* expected;
  } cases[] = {
      {"abc", 3, "abc/3"},
      {"4f9e7f32-2a4b", 12, "4f9e7f32-2a4b/12"},
      {"", 0, "/0"},
      {"x", 9223372036854775807LL, "x/9223372036854775807"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Application::PresenceSessionId(c.id, c.window), c.expected);
  }
}

TEST(ApplicationTest, HostInstanceWithAndWithoutAContainer) {
  platform::FakePlatform platform;
  SecretSettingsStore secrets;
  const std::string production = Host().host().SerializeAsString();
  ASSERT_EQ(Application::instance(), nullptr);
  EXPECT_EQ(Application::HostInstance().host().SerializeAsString(), production);

  // Without a container the store is read on every call.
  const Host cluster = Host::WithBaseUrl("https://corp.drux.example");
  ASSERT_TRUE(cluster.SaveToDisk(&secrets));
  EXPECT_EQ(Application::HostInstance().api_base_url(),
            "https://api.corp.drux.example");
  ASSERT_TRUE(Host::ClearDiskCache(&secrets));
  // The same call has now answered production, the cluster and production again, which a value
  // cached at the first call could not do.
  EXPECT_EQ(Application::HostInstance().host().SerializeAsString(), production);

  // With one, its host, whatever is stored.
  ASSERT_TRUE(cluster.SaveToDisk(&secrets));
  Application running(Host::WithBaseUrl("https://other.drux.example"),
                      MultiAccount("", {}), std::nullopt, false, {});
  Application::set_instance(&running);
  EXPECT_EQ(Application::instance(), &running);
  EXPECT_EQ(Application::HostInstance().api_base_url(),
            "https://api.other.drux.example");
  // The pointer is not owned, so it is cleared while `running` still exists. With none registered,
  // the stored host counts again for the next container.
  Application::set_instance(nullptr);
  // A container made without a host takes the stored one.
  Application stored(MultiAccount("", {}), std::nullopt, false, {});
  EXPECT_EQ(stored.host().api_base_url(), "https://api.corp.drux.example");
}

TEST(ApplicationTest, DirectoryIsTheApplicationSupportFolder) {
  platform::FakePlatform platform;
  EXPECT_EQ(Application::Directory(), platform.folders().application_support);
  // The suffix is cut from the end of the path. A path shorter than the suffix would wrap the
  // unsigned start position, and substr would throw std::out_of_range instead of failing the
  // expectation.
  const std::string suffix = "/" + platform.bundle().info().name;
  EXPECT_EQ(Application::Directory().substr(Application::Directory().size() -
                                            suffix.size()),
            suffix);
}

// --- The container running accounts -------------------------------------------

class ContainerTest : public AccountFixture {
 protected:
  // The containers are locals of the tests and are gone by now. Clearing the unowned pointer lets
  // the next test start without a running container, which the host test asserts at its beginning.
  void TearDown() override {
    Application::set_instance(nullptr);
    AccountFixture::TearDown();
  }

  // The user id is part of each socket URL, so SocketUp can tell the accounts apart. LISTEN is
  // expected only for an active account in the foreground, NOTIFY in background mode too.
  static std::string ListenUrl(const std::string& user_id) {
    return "wss://push.drux.example/listen/" + user_id;
  }
  static std::string NotifyUrl(const std::string& user_id) {
    return "wss://push.drux.example/notify/" + user_id;
  }

  // The accounts, each with its socket URLs.
  MultiAccount AccountsOf(const std::vector<std::string>& user_ids) {
    MultiAccount::Accounts accounts;
    for (const std::string& id : user_ids) {
      accounts.emplace(id, MakeAccount(id, ListenUrl(id), NotifyUrl(id)));
    }
    return MultiAccount("multi", std::move(accounts));
  }

  // The container gets false for wipe_database, so a store left at the same path by an earlier
  // case is opened again. Cases that need new stores have to remove the files themselves. Without
  // a default user id, the first account of the set becomes the default.
  std::unique_ptr<Application> MakeContainer(
      const std::vector<std::string>& user_ids,
      std::optional<std::string> default_user_id = std::nullopt) {
    auto container = std::make_unique<Application>(
        TestHost(), AccountsOf(user_ids), std::move(default_user_id), false,
        services());
    Application::set_instance(container.get());
    platform_.RunUntilIdle();  // its dock badge
    return container;
  }

  // A titled window of the program, on screen.
  std::unique_ptr<platform::Window> ShowWindow() {
    auto window = std::make_unique<platform::Window>(
        platform::MakeRect(0, 0, 800, 600), platform::kTitledWindowMask);
    window->MakeKeyAndOrderFront();
    return window;
  }

  // The checksum loop is the sign of full updating: it runs for an active account in the
  // foreground and stops in background mode.
  static bool FullyUpdating(Syncer* syncer) {
    return syncer->application()->checksum_loop_for_testing()->RunningForTesting();
  }
  // Both conditions count. The backlog poll must run while the checksum loop does not, so an
  // account that is stopped altogether is not taken for one in background mode.
  static bool BackgroundUpdating(Syncer* syncer) {
    return !FullyUpdating(syncer) &&
           syncer->application()->backlog_loop_for_testing()->RunningForTesting();
  }

  // Whether the socket of `url` is there (connecting or open).
  bool SocketUp(const std::string& url) {
    return platform_.web_sockets()->Find(url) != nullptr;
  }

  // The two kinds of inbox call are added together, so a test only compares the sum with an
  // earlier reading and need not know which of them the engine chose.
  int InboxCalls() const {
    return service_.CallCount(FakeSyncService::Endpoint::kZeroPartial) +
           service_.CallCount(FakeSyncService::Endpoint::kPartial);
  }

  // Declared before app_, which is built with its address. Members are destroyed in reverse order,
  // so the desktop also outlives the application object.
  platform::FakeDesktop desktop_;
  platform::Application app_{&desktop_};
};

// A given default counts only when the set holds that account: "zzzAEuser99" is not in it, so the
// first account, kUserA, is taken. With an empty set even a given id leaves no default and no
// owner.
TEST_F(ContainerTest, OneOwnerPerAccountAndOnlyTheDefaultActive) {
  struct Case {
    const char* name;
    std::vector<std::string> accounts;
    std::optional<std::string> given;
    std::optional<std::string> default_user;
  } cases[] = {
      {"given default", {kUserA, kUserB}, kUserB, kUserB},
      {"default not signed in", {kUserA, kUserB}, "zzzAEuser99", kUserA},
      {"no default", {kUserA, kUserB}, std::nullopt, kUserA},
      {"no accounts", {}, kUserA, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Application> container = MakeContainer(c.accounts, c.given);
    EXPECT_EQ(container->default_user_id(), c.default_user);
    EXPECT_EQ(container->syncers().size(), c.accounts.size());
    for (const auto& [user_id, syncer] : container->syncers()) {
      // Compares a string with an optional, which is false when the optional is empty. With
      // accounts present, exactly one owner matches and is active.
      EXPECT_EQ(syncer->active(), user_id == c.default_user) << user_id;
    }
    EXPECT_EQ(container->DefaultSyncer() != nullptr, c.default_user.has_value());
    EXPECT_FALSE(container->HasDatabaseLoadErrors());
    EXPECT_FALSE(container->updating());
    // Creation only asks for the badge.
    EXPECT_EQ(accounts_.Count("UpdateDockBadge"), 1);
    // The recorded calls are shared by all cases. Without this the second case would count two
    // badge requests instead of one.
    accounts_.calls.clear();
    container.reset();
    // Runs what the release left pending before the next case opens the stores of the same
    // accounts.
    platform_.Settle();
  }
  // Directory() only names the folder, so its existence here shows that running containers leave
  // it in place for their stores.
  EXPECT_TRUE(fs::is_directory(Application::Directory()));
}

// The timer stays off only when both conditions hold, the program active and a window visible.
// Each of the other rows breaks one of them, and a minimised window counts as not visible.
TEST_F(ContainerTest, ForegroundStateDecidesTheBackgroundTimer) {
  struct Case {
    const char* name;
    bool active;
    enum Windows { kNone, kVisible, kMinimised } windows;
    bool timer;
  } cases[] = {
      {"active with a visible window", true, Case::kVisible, false},
      {"inactive with a visible window", false, Case::kVisible, true},
      {"active, every window minimised", true, Case::kMinimised, true},
      {"active without windows", true, Case::kNone, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Application> container = MakeContainer({kUserA});
    container->StartUpdatingAndUpdateInbox(false);
    std::unique_ptr<platform::Window> window;
    if (c.windows != Case::kNone) window = ShowWindow();
    app_.PeerDidChangeActive(c.active);
    if (c.windows == Case::kMinimised) window->Miniaturize();
    // Called directly, because the activation change before it is not followed by a window change
    // in every case.
    container->UpdateForegroundState();
    EXPECT_EQ(container->background_timer_pending(), c.timer);
    // Advancing by exactly the delay is enough for a pending timer to fire. Where none is pending,
    // the same wait must leave the container in the foreground, so one expected value serves both
    // checks.
    platform_.AdvanceBy(Application::kBackgroundDelaySeconds);
    EXPECT_EQ(container->background(), c.timer);
    // The container goes first, so that closing the window cannot change the state of a container
    // still observing it.
    container.reset();
    window.reset();
    platform_.Settle();
  }
}

TEST_F(ContainerTest, TheTimerRunsOnceAndFocusBackCancelsIt) {
  std::unique_ptr<Application> container = MakeContainer({kUserA});
  container->StartUpdatingAndUpdateInbox(false);
  std::unique_ptr<platform::Window> window = ShowWindow();
  app_.PeerDidChangeActive(true);
  container->UpdateForegroundState();
  EXPECT_FALSE(container->background_timer_pending());

  // Focus lost: the window's main status goes, and the timer starts once.
  ScopedLogCapture log;
  app_.PeerDidChangeActive(false);
  container->UpdateForegroundState();
  EXPECT_TRUE(container->background_timer_pending());
  platform_.AdvanceBy(200);
  container->UpdateForegroundState();  // not restarted
  // Focus back within the time: cancelled, still in the foreground.
  app_.PeerDidChangeActive(true);
  // The window is taken out and brought back only to cause a window change. UpdateForegroundState
  // is not called here, so the cancellation has to come from the container's own observer.
  window->OrderOut();
  window->MakeKeyAndOrderFront();  // a window notification decides
  EXPECT_FALSE(container->background_timer_pending());
  // 200 s of the first timer had passed. Had it survived, it would fire 100 s into this wait and
  // background() would be true.
  platform_.AdvanceBy(Application::kBackgroundDelaySeconds);
  EXPECT_FALSE(container->background());
  EXPECT_TRUE(log.Contains(syncer::LogLevel::INFO,
                           "Application: starting background timer."));
  EXPECT_TRUE(log.Contains(syncer::LogLevel::INFO,
                           "Application: clearing background timer."));

  // Lost again: the first timer's 300 s, not the second call's.
  app_.PeerDidChangeActive(false);
  container->UpdateForegroundState();
  platform_.AdvanceBy(100);
  container->UpdateForegroundState();
  // The two waits add up to 100 + 200 = 300 s since focus was lost. Had the second call restarted
  // the timer, 100 s would still be left and background() would be false.
  platform_.AdvanceBy(Application::kBackgroundDelaySeconds - 100);
  EXPECT_TRUE(container->background());
  container.reset();
  window.reset();
}

TEST_F(ContainerTest, BackgroundModeAndBack) {
  std::unique_ptr<Application> container = MakeContainer({kUserA, kUserB});
  // Plain pointers to owners that the container holds. They stay valid through StopUpdating and
  // must not be used after the container is reset.
  Syncer* a = container->SyncerForUserId(kUserA);
  Syncer* b = container->SyncerForUserId(kUserB);
  container->StartUpdatingAndUpdateInbox(true);
  // No default was given, so kUserA is the active account and kUserB runs in the background from
  // the start, before any background mode of the container.
  ASSERT_TRUE(RunUntil([&] { return FullyUpdating(a) && BackgroundUpdating(b); }));
  EXPECT_TRUE(SocketUp(ListenUrl(kUserA)));
  EXPECT_FALSE(SocketUp(ListenUrl(kUserB)));
  EXPECT_TRUE(SocketUp(NotifyUrl(kUserA)));
  EXPECT_TRUE(SocketUp(NotifyUrl(kUserB)));

  // 300 s without focus: every account saves and polls only, LISTEN closed.
  container->UpdateForegroundState();
  // No window has been shown, so the call above started the timer, and this wait lets it fire.
  platform_.AdvanceBy(Application::kBackgroundDelaySeconds);
  ASSERT_TRUE(container->background());
  ASSERT_TRUE(RunUntil([&] { return BackgroundUpdating(a) && BackgroundUpdating(b); }));
  EXPECT_FALSE(SocketUp(ListenUrl(kUserA)));
  EXPECT_TRUE(SocketUp(NotifyUrl(kUserA)));
  EXPECT_TRUE(SocketUp(NotifyUrl(kUserB)));

  // Entering the background again, or after stopping, only logs.
  ScopedLogCapture log;
  container->EnterBackground();
  EXPECT_TRUE(log.Contains(syncer::LogLevel::INFO,
                           "Application: entering background."));

  // A window to the front: the active account resumes with an inbox update.
  const int inbox_calls = InboxCalls();
  std::unique_ptr<platform::Window> window = ShowWindow();
  app_.PeerDidChangeActive(true);
  window->OrderOut();
  window->MakeKeyAndOrderFront();
  EXPECT_FALSE(container->background());
  // The inbox update at the start has already added to the count, so only growth beyond the
  // reading taken before the window appeared proves a new update.
  ASSERT_TRUE(RunUntil([&] { return FullyUpdating(a) && InboxCalls() > inbox_calls; }));
  // Coming back to the foreground does not activate every account: kUserB has no window of its own
  // and stays on the backlog poll without LISTEN.
  EXPECT_TRUE(BackgroundUpdating(b));
  EXPECT_TRUE(SocketUp(ListenUrl(kUserA)));
  EXPECT_FALSE(SocketUp(ListenUrl(kUserB)));

  container->StopUpdating();
  EXPECT_FALSE(container->updating());
  container->EnterBackground();
  EXPECT_FALSE(container->background());
  // A missing checksum loop alone would also fit background mode, so the backlog loops must have
  // stopped too. For kUserB the checksum loop was not running before, and only its backlog loop is
  // checked.
  ASSERT_TRUE(RunUntil([&] {
    return !FullyUpdating(a) &&
           !a->application()->backlog_loop_for_testing()->RunningForTesting() &&
           !b->application()->backlog_loop_for_testing()->RunningForTesting();
  }));
  container.reset();
  window.reset();
}

// Signing out the default passes the role to the remaining account, and signing out the other
// account leaves the default as it is. The database argument decides only whether the store file
// stays; the account leaves the container and the saved set either way.
TEST_F(ContainerTest, SigningOutOneAccount) {
  struct Case {
    const char* name;
    std::string user;
    AccountsDelegate::Database database;
    bool store_left;
    std::optional<std::string> default_after;
  } cases[] = {
      {"the default, wiped", kUserA, AccountsDelegate::Database::kWipe, false,
       kUserB},
      {"the default, kept", kUserA, AccountsDelegate::Database::kKeep, true,
       kUserB},
      {"another account", kUserB, AccountsDelegate::Database::kWipe, false,
       kUserA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Application> container =
        MakeContainer({kUserA, kUserB}, kUserA);
    container->StartUpdatingAndUpdateInbox(false);
    container->LogoutForUser(c.user, c.database);
    EXPECT_EQ(container->SyncerForUserId(c.user), nullptr);
    EXPECT_FALSE(container->multi_account().AccountForUserId(c.user));
    EXPECT_EQ(container->default_user_id(), c.default_after);
    // Still saved for the next start.
    std::optional<MultiAccount> stored = MultiAccount::LoadFromDisk();
    ASSERT_TRUE(stored.has_value());
    EXPECT_FALSE(stored->AccountForUserId(c.user));
    // The store is wiped when the signed-out owner is released, which may come after LogoutForUser
    // returns, so pending work runs before the file is looked for.
    platform_.Settle();
    EXPECT_EQ(fs::exists(StorePath(c.user)), c.store_left);
    container.reset();
    platform_.Settle();
    // The remaining account's store is still there, as is the signed-out one's after kKeep. Both
    // go, so the next case starts with new stores; remove_all does nothing for a path that is
    // already gone.
    fs::remove_all(StorePath(kUserA));
    fs::remove_all(StorePath(kUserB));
  }
  // An account without an owner still leaves the set; the last one gone
  // leaves no default.
  std::unique_ptr<Application> container = MakeContainer({kUserA}, kUserA);
  // kUserB is not among this container's accounts, so the call must cope with having no owner to
  // stop.
  container->LogoutForUser(kUserB);
  container->LogoutForUser(kUserA);
  EXPECT_EQ(container->default_user_id(), std::nullopt);
  EXPECT_TRUE(container->multi_account().accounts()->empty());
}

// The pass with false comes first and leaves both stores, which the second pass opens again and
// then wipes.
TEST_F(ContainerTest, ReleasingTheContainerWipesEveryStoreWhenAsked) {
  for (const bool wipe : {false, true}) {
    SCOPED_TRACE(wipe ? "wipe" : "keep");
    std::unique_ptr<Application> container = MakeContainer({kUserA, kUserB});
    container->StartUpdatingAndUpdateInbox(false);
    container->StopUpdating();
    container->StopQueues();
    // The flag is set after construction and after everything has stopped, which shows that it is
    // read when the container is released.
    container->set_wipe_database_on_close(wipe);
    container.reset();
    platform_.Settle();
    EXPECT_EQ(fs::exists(StorePath(kUserA)), !wipe);
    EXPECT_EQ(fs::exists(StorePath(kUserB)), !wipe);
  }
}

TEST_F(ContainerTest, LoadErrorsAccountsAndTheUnreadCount) {
  // A store that cannot be opened: no owner, a load error.
  std::ofstream(StorePath(kUserB)) << "not a database";
  std::unique_ptr<Application> container = MakeContainer({kUserA, kUserB});
  // kUserB stays in the set although it has no owner, and that difference is what counts as a load
  // error. The other account works on regardless.
  EXPECT_TRUE(container->HasDatabaseLoadErrors());
  EXPECT_EQ(container->SyncerForUserId(kUserB), nullptr);

  // A signed-in account joins active and becomes the default.
  const std::string kUserC = "ghiAEuser03";
  container->AddAccount(MakeAccount(kUserC));
  ASSERT_NE(container->SyncerForUserId(kUserC), nullptr);
  EXPECT_TRUE(container->SyncerForUserId(kUserC)->active());
  EXPECT_EQ(container->default_user_id(), kUserC);
  // Only accounts of the set can be the default.
  container->UpdateDefaultUserId(kUserC);
  EXPECT_EQ(container->default_user_id(), kUserC);
  // The call before named the user who was the default already and had to change nothing. This one
  // moves the default to another account of the set.
  container->UpdateDefaultUserId(kUserA);
  EXPECT_EQ(container->default_user_id(), kUserA);

  // Unread chats summed over the accounts.
  EXPECT_EQ(container->TotalUnreadCount(), 0u);
  // Makes an unread group chat in the inbox with two unread messages. Callers pass different ids,
  // so each chat is an entry of its own.
  auto unread_chat = [](const std::string& id) {
    syncer::Thread thread;
    thread.set_id(id);
    thread.set_thread_class(proto::threads::ThreadEnum::GROUP_CHAT);
    thread.set_inbox_position(1);
    thread.set_unread_count(2);
    return thread;
  };
  // The chats are written straight into each owner's local indexes, so the total depends on no
  // server answer.
  container->SyncerForUserId(kUserA)->database()->local_indexes()
      ->UpdateUnreadMessageThreads(unread_chat("abcAAthrd01"), {});
  container->SyncerForUserId(kUserC)->database()->local_indexes()
      ->UpdateUnreadMessageThreads(unread_chat("abcAAthrd02"), {});
  container->SyncerForUserId(kUserC)->database()->local_indexes()
      ->UpdateUnreadMessageThreads(unread_chat("abcAAthrd03"), {});
  // Threads are counted, not messages: one for kUserA and two for kUserC make 3, although the
  // chats hold 6 unread messages. kUserB has no owner and adds nothing.
  EXPECT_EQ(container->TotalUnreadCount(), 3u);
}

}  // namespace DRUX_UNITY_ID
}  // namespace

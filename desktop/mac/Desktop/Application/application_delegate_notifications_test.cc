/*
 * Runs an ApplicationDelegate on the browser fixture's fake platform and checks what becomes of an
 * account notification. Show builds a notification for kUserA and hands it to the delegate; the
 * result is then read from the notification center's delivered list, or Activate plays the user's
 * click or reply and the result is read from the windows and the page's ops. SetUp stores two
 * threads and a message for kUserA, and the cases tell the threads apart by their thread class.
 * The delivered list is shared state within a test, so its counts depend on what was shown or
 * removed before. The last test covers the dock badge instead, which is computed from both
 * accounts' stores.
 */
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Browser/testing/browser_fixture.h"
#include "desktop/mac/Desktop/Core/account_notifications.h"
#include "desktop/mac/Desktop/Notifications/object_notifications_manager.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "id.pb.h"
#include "platform/user_notifications.h"
#include "platform/window.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/local_indexes.h"
#include "threads_common.pb.h"

namespace {
namespace DRUX_UNITY_ID {

using proto::bridge::ToJs;
using ::testing::Contains;

std::string NewId(proto::id::Type type) { return syncer::ID::RandomId(type, ""); }

class ApplicationDelegateNotificationsTest : public browser_testing::BrowserFixture {
 protected:
  // Only the first thread gets a class, GROUP_CHAT, which is what sets a chat apart from a
  // document in these tests. The base SetUp has to run first, because the delegate is made from
  // the fixture's services_ and the store is reached through its container_.
  void SetUp() override {
    BrowserFixture::SetUp();
    delegate_ = std::make_unique<ApplicationDelegate>(services_);
    application_.SetDelegate(delegate_.get());
    syncer::Thread chat;
    chat.set_id(chat_);
    chat.set_thread_class(proto::threads::ThreadEnum::GROUP_CHAT);
    syncer::Thread document;
    document.set_id(document_thread_);
    syncer::Message message;
    message.set_id(message_);
    message.set_thread_id(document_thread_);
    syncer::Changes changes(syncer::Changes::Source::CLIENT);
    ASSERT_TRUE(container_->SyncerForUserId(kUserA)->database()->WriteLocalChanges(
        {&chat, &document, &message}, &changes));
  }

  // The application lets go of its raw pointer first, so it holds none to a destroyed delegate.
  // The delegate itself stays alive through the base teardown and is destroyed last.
  void TearDown() override {
    application_.SetDelegate(nullptr);
    BrowserFixture::TearDown();
    delegate_.reset();
  }

  // The notification carries message_ whichever thread is passed, even for chat_, although the
  // stored message belongs to document_thread_. Without an image path the delegate is given
  // nullopt.
  void Show(const std::string& object_id, const std::string& thread_id,
            const std::optional<std::string>& image_path = std::nullopt) {
    syncer::Notification notification;
    notification.set_recipient_id(kUserA);
    notification.set_object_id(object_id);
    notification.mutable_message()->set_message_id(message_);
    notification.mutable_message()->set_thread_id(thread_id);
    delegate_->ShowNotification(AccountNotifications::UserNotificationFor(notification),
                                object_id, 0, image_path);
  }

  platform::NotificationCenter* center() { return application_.notification_center(); }

  // Needs exactly one delivered notification, so that index 0 can only be the one just shown. A
  // failed ASSERT here leaves this helper but not the calling test, which runs on.
  void Activate(platform::NotificationActivationType type, const std::string& response = "") {
    ASSERT_EQ(center()->delivered().size(), 1u);
    center()->PeerDidActivate(center()->delivered()[0].identifier, type, response);
  }

  std::unique_ptr<ApplicationDelegate> delegate_;
  const std::string chat_ = NewId(proto::id::THREAD);
  const std::string document_thread_ = NewId(proto::id::THREAD);
  const std::string message_ = NewId(proto::id::MESSAGE);
};

// A click on a chat opens it as a chat mole; on a document, a window at
// the message; both tagged as coming from a notification.
TEST_F(ApplicationDelegateNotificationsTest, ClickOpensMoleOrWindow) {
  struct Case {
    const char* name;
    std::string object_id;
    std::string thread_id;
    bool mole;
    // Where the page should start: the chat case expects the thread itself, the document case the
    // message inside the thread.
    std::string initial_object_id;
  };
  const Case cases[] = {
      {"group chat", chat_, chat_, true, chat_},
      {"document", document_thread_, document_thread_, false, message_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Windows left from the previous case are released and the loop is drained, so the count of 1
    // below can only be the window this click opened.
    BrowserController::ReleaseAll();
    platform_.RunUntilIdle();
    Show(c.object_id, c.thread_id);
    Activate(platform::NotificationActivationType::kContentsClicked);
    ASSERT_EQ(BrowserController::WindowCount(), 1u);
    BrowserController* opened = BrowserController::ForWindow(application_.windows().back());
    ASSERT_NE(opened, nullptr);
    // The window exists before its start options are filled in; the user id serves as the sign
    // that they have arrived, and reading them earlier would compare unset fields.
    ASSERT_TRUE(
        RunUntil([&] { return opened->content_view()->init_options().has_user_id(); }));
    const syncer::InitOptions& options = opened->content_view()->init_options();
    EXPECT_EQ(options.open_mole_on_load(), c.mole);
    EXPECT_EQ(options.initial_object_id(), c.initial_object_id);
    EXPECT_EQ(options.open_thread_source(), "desktop-notification");
    // Activate accepts only a single delivered notification, so the list is emptied for the next
    // case.
    center()->RemoveAllDelivered();
  }
}

// Suppression needs both an active application and a main window on the same object. Nothing is
// removed along the way, so the delivered count adds up: 0 for the shown thread, 1 after the chat,
// and 2 when the first thread is notified again with the application inactive.
TEST_F(ApplicationDelegateNotificationsTest, SuppressedWhileTheMainWindowShowsTheObject) {
  BrowserController* shown = OpenShown(kUserA, document_thread_);
  shown->window()->MakeKeyAndOrderFront();
  ASSERT_EQ(application_.main_window(), shown->window());
  application_.PeerDidChangeActive(true);
  Show(document_thread_, document_thread_);
  EXPECT_TRUE(center()->delivered().empty());
  // Another object of the account is shown.
  Show(chat_, chat_);
  EXPECT_EQ(center()->delivered().size(), 1u);
  application_.PeerDidChangeActive(false);
  Show(document_thread_, document_thread_);
  EXPECT_EQ(center()->delivered().size(), 2u);
}

// A chat open in a chat mole of the main window is not notified either.
TEST_F(ApplicationDelegateNotificationsTest, SuppressedWhileAMoleOfTheMainWindowHasTheChat) {
  BrowserController* shown = OpenShown(kUserA, document_thread_);
  shown->window()->MakeKeyAndOrderFront();
  application_.PeerDidChangeActive(true);
  // The same chat is first delivered without a mole, which proves that the empty list at the end
  // is due to the mole and not to the window or the active state.
  Show(chat_, chat_);
  EXPECT_EQ(center()->delivered().size(), 1u);
  center()->RemoveAllDelivered();
  shown->content_view()->SetMoleObjectIds({chat_});
  Show(chat_, chat_);
  EXPECT_TRUE(center()->delivered().empty());
}

TEST_F(ApplicationDelegateNotificationsTest, ReplyReachesTheAccountsWindows) {
  ContentView* view = OpenWindow(kUserA);
  Start(view);
  // Takes the ops left from starting the page, so that the UPDATE_FROM_HANDLER awaited below is
  // one that came after the reply.
  TakeOps(view);
  Show(document_thread_, document_thread_);
  Activate(platform::NotificationActivationType::kReplied, "thanks");
  EXPECT_TRUE(RunUntil([&] {
    for (int op : TakeOps(view)) {
      if (op == ToJs::UPDATE_FROM_HANDLER) return true;
    }
    return false;
  }));
  // A reply is handled without opening a browser window; the view from OpenWindow is not part of
  // this count.
  EXPECT_EQ(BrowserController::WindowCount(), 0u);
}

TEST_F(ApplicationDelegateNotificationsTest, PictureFromTheFileCache) {
  const std::string path = platform_.folders().caches + "/picture.png";
  std::filesystem::create_directories(platform_.folders().caches);
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the delegate reads it.
  std::ofstream(path, std::ios::binary) << "png-bytes";
  struct Case {
    const char* name;
    std::optional<std::string> path;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"read", path, "png-bytes"},
      {"unreadable: shown without it", path + ".missing", std::nullopt},
      {"none", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Show(chat_, chat_, c.path);
    // Nothing is removed between the rounds, so a count of 1 each time also shows that a new
    // notification for chat_ takes the place of the earlier one instead of adding to it.
    ASSERT_EQ(center()->delivered().size(), 1u);
    const std::optional<platform::Image>& image = center()->delivered()[0].content_image;
    EXPECT_EQ(image ? std::optional<std::string>(image->bytes) : std::nullopt, c.bytes);
  }
}

TEST_F(ApplicationDelegateNotificationsTest, DockBadgeCountsEveryAccount) {
  const struct {
    int unseen_a;
    int unseen_b;
    std::optional<std::string> label;
  } cases[] = {{7, 5, "12"}, {0, 0, std::nullopt}};
  // The rounds share the stores, so their order matters. The first leaves 7 and 5 unseen signals,
  // which add up to "12"; the second has to bring that back to no label at all, not "0", by
  // passing a seen time of 1 << 60, far above the stamps 1000 + i.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unseen_a);
    for (const auto& [user, unseen] : {std::pair{kUserA, c.unseen_a}, {kUserB, c.unseen_b}}) {
      syncer::Payload signals;
      for (int i = 0; i < unseen; ++i) {
        syncer::Signal* signal = signals.add_signals();
        signal->set_id(NewId(proto::id::SIGNAL));
        signal->set_unseen_usec(1000 + i);
      }
      // Seen now when none is unseen.
      container_->SyncerForUserId(user)->database()->local_indexes()->SaveUnseenSignals(
          signals, unseen == 0 ? int64_t{1} << 60 : 0);
    }
    delegate_->UpdateDockBadge();
    EXPECT_EQ(application_.badge_label(), c.label);
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace

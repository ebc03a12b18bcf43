/*
 * Exercises ObjectNotificationsManager with two accounts on a fake desktop. A Note describes an
 * engine notification; Make turns it into a platform notification, Show hands it to the manager,
 * and Activate plays the user's click or reply. Results are read back from the notification
 * center, the accounts' metrics, the calls recorded by the delegate and the change sets broadcast
 * to the fake windows. The table tests run many cases against one fixture, so what a case leaves
 * behind has to be cleared or drained before the next case checks it.
 */
#include "desktop/mac/Desktop/Notifications/object_notifications_manager.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api.pb.h"
#include "desktop/mac/Desktop/Core/account_notifications.h"
#include "desktop/mac/Desktop/Core/testing/account_fixture.h"
#include "desktop/mac/Desktop/Notifications/dock_badge.h"
#include "desktop/mac/Desktop/Notifications/download_notices.h"
#include "desktop/mac/Desktop/Notifications/notification_windows.h"
#include "desktop/mac/Desktop/Notifications/object_notifications_manager_delegate.h"
#include "gmock/gmock.h"
#include "google/protobuf/unknown_field_set.h"
#include "gtest/gtest.h"
#include "http_common.pb.h"
#include "id.pb.h"
#include "metrics.pb.h"
#include "platform/application.h"
#include "platform/fake/fake_desktop.h"
#include "platform/window.h"
#include "syncer.pb.h"
#include "syncer/app/engine/application.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/id.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"
#include "threads_common.pb.h"

namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Keys = AccountNotifications;

// Ids are random, so expectations are built from the ids a test holds and not from literals.
std::string NewId(proto::id::Type type) { return syncer::ID::RandomId(type, ""); }

// Answers the manager's window lookups from maps that a test fills in, and keeps the change sets
// it is handed so that a test can inspect what a reply broadcast.
class FakeWindows : public NotificationWindows {
 public:
  const platform::Window* WindowShowingObject(const std::string& object_id,
                                              const std::string& user_id) override {
    return Find(showing, object_id, user_id);
  }
  const platform::Window* WindowWithMoleObject(const std::string& object_id,
                                               const std::string& user_id) override {
    return Find(moles, object_id, user_id);
  }
  void UpdateFromHandler(const syncer::ChangesData& changes, const std::string& user_id) override {
    broadcasts.emplace_back(user_id, changes);
  }

  using Lookup = std::map<std::pair<std::string, std::string>, const platform::Window*>;
  // Keyed by object id, then user id, so the same object under another account is a different
  // entry. The windows are borrowed from the fixture.
  Lookup showing;
  Lookup moles;
  std::vector<std::pair<std::string, syncer::ChangesData>> broadcasts;

 private:
  static const platform::Window* Find(const Lookup& lookup, const std::string& object_id,
                                      const std::string& user_id) {
    // A pair that was never filed gives null, which stands for an object that is not on screen for
    // that user.
    const auto it = lookup.find({object_id, user_id});
    return it == lookup.end() ? nullptr : it->second;
  }
};

// Claims a notification as a download when either download key is present in user_info; the value
// under the key is not looked at. Only claimed ones are recorded in `handled`.
class FakeDownloads : public DownloadNotices {
 public:
  bool HandleNotificationActivation(const platform::UserNotification& notification) override {
    const bool mine = notification.user_info.count(kDownloadPath) != 0 ||
                      notification.user_info.count(kDownloadInitiated) != 0;
    if (mine) handled.push_back(notification.identifier);
    return mine;
  }
  std::vector<std::string> handled;
};

// Stands in for the application delegate. Erasing a user from `syncers` makes the lookup return
// null, which is how a test signs an account out.
class RecordingDelegate : public ObjectNotificationsManagerDelegate {
 public:
  std::shared_ptr<Syncer> ObjectNotificationsManagerSyncerForUserId(
      ObjectNotificationsManager* /*manager*/, const std::string& user_id) override {
    const auto it = syncers.find(user_id);
    return it == syncers.end() ? nullptr : it->second;
  }
  void ObjectNotificationsManagerOpenObject(ObjectNotificationsManager* /*manager*/,
                                            const std::string& object_id,
                                            const std::optional<std::string>& message_id,
                                            const std::string& user_id,
                                            bool in_chat_mole) override {
    // Flattens a call into one string, so that a single comparison covers all its arguments: a
    // chat mole without a message reads "mole <object> - <user>". The dash replaces an absent
    // message id only; an id that is present is written as it is.
    opened.push_back((in_chat_mole ? "mole " : "window ") + object_id + " " +
                     message_id.value_or("-") + " " + user_id);
  }
  std::map<std::string, std::shared_ptr<Syncer>> syncers;
  std::vector<std::string> opened;
};

// What one engine notification carries.
struct Note {
  // Everything after the object is optional, so a case spells out only what it is about. An empty
  // message or thread id means that the field is left unset; the sequence is a real optional, so 0
  // remains a value that can be sent.
  Note(std::string user, std::string object, int32_t timeout_ms = 0, std::string message_id = "",
       std::string thread_id = "", std::optional<int64_t> sequence = std::nullopt)
      : user(std::move(user)),
        object(std::move(object)),
        timeout_ms(timeout_ms),
        message_id(std::move(message_id)),
        thread_id(std::move(thread_id)),
        sequence(sequence) {}

  std::string user;
  std::string object;
  int32_t timeout_ms;
  std::string message_id;
  std::string thread_id;
  std::optional<int64_t> sequence;
};

// Shared set-up: account A, account B in the background, and two windows of which main_window_ is
// the main one. The cases about suppression depend on that difference between the windows.
class ObjectNotificationsManagerTest : public account_testing::AccountFixture {
 protected:
  void SetUp() override {
    AccountFixture::SetUp();
    syncer_a_ = MakeSyncer(MakeAccount(kUserA));
    // B has no window: it updates in the background.
    syncer_b_ = MakeSyncer(MakeAccount(kUserB), false, false);
    // A failed account stops the set-up here, before a null syncer gets into the delegate's map.
    ASSERT_TRUE(syncer_a_ && syncer_b_);
    delegate_.syncers = {{kUserA, syncer_a_}, {kUserB, syncer_b_}};
    manager_ = std::make_unique<ObjectNotificationsManager>(application_.notification_center(),
                                                            &windows_);
    manager_->set_delegate(&delegate_);
    manager_->set_download_notices(&downloads_);
    // The order matters for the suppression cases: main_window_ becomes key and main, while
    // other_window_ is only brought to the front and must not take over. The assertion below pins
    // this down.
    main_window_.MakeKeyAndOrderFront();
    other_window_.OrderFront();
    ASSERT_EQ(application_.main_window(), &main_window_);
  }

  void TearDown() override {
    // Pending work runs first, while the manager and both accounts still exist. The manager goes
    // next, and the delegate's map is emptied before the resets because it shares ownership of the
    // syncers; otherwise they would live on into the base class's TearDown.
    platform_.Settle();
    manager_.reset();
    delegate_.syncers.clear();
    syncer_a_.reset();
    syncer_b_.reset();
    AccountFixture::TearDown();
  }

  // Goes through AccountNotifications::UserNotificationFor, so the user_info keys the manager
  // reads are the ones that conversion writes and not ones made up by the test.
  platform::UserNotification Make(const Note& note) {
    syncer::Notification notification;
    notification.set_title("title");
    notification.set_body("body");
    notification.set_recipient_id(note.user);
    notification.set_object_id(note.object);
    notification.set_timeout_ms(note.timeout_ms);
    // mutable_message() creates the submessage as a side effect. Each field is therefore guarded,
    // and a Note with neither ids nor sequence yields a notification that has no message at all.
    if (!note.message_id.empty()) notification.mutable_message()->set_message_id(note.message_id);
    if (!note.thread_id.empty()) notification.mutable_message()->set_thread_id(note.thread_id);
    if (note.sequence) notification.mutable_message()->set_sequence(*note.sequence);
    return AccountNotifications::UserNotificationFor(notification);
  }

  // The manager takes seconds where the engine gives milliseconds: 5000 becomes 5.0. Dividing by
  // 1000.0 and not 1000 keeps fractions of a second.
  void Show(const Note& note) {
    manager_->ShowNotification(Make(note), note.object, note.timeout_ms / 1000.0, std::nullopt);
  }

  // Built by hand, since a download does not come from an engine notification. It has no
  // recipient, so Delivered() prints it as "- a.pdf", and its notification id is "download-a.pdf".
  static platform::UserNotification DownloadNotice(const std::string& name) {
    platform::UserNotification notice;
    notice.title = "Attachment Downloaded";
    notice.user_info[Keys::kNotificationId] = "download-" + name;
    notice.user_info[Keys::kObjectId] = name;
    notice.user_info[DownloadNotices::kDownloadPath] = "/home/u/Downloads/" + name;
    return notice;
  }

  // "user object" of each delivered notification, oldest first; " reply"
  // when it has a reply button.
  std::vector<std::string> Delivered() const {
    std::vector<std::string> out;
    for (const platform::UserNotification& n : application_.notification_center()->delivered()) {
      // A missing recipient is allowed and prints as "-". The object id is dereferenced without a
      // check, so every notification a test shows has to carry kObjectId.
      const std::string* user = platform::UserInfoString(n.user_info, Keys::kRecipientId);
      std::string line = (user ? *user : "-") + " " +
                         *platform::UserInfoString(n.user_info, Keys::kObjectId);
      if (n.has_reply_button) line += " reply";
      out.push_back(line);
    }
    return out;
  }

  // The shell's metrics ("mac_...") the account recorded since the last
  // call, as "name arg=value ...".
  std::vector<std::string> TakeMetrics(Syncer* syncer) {
    proto::api::RecordMetricsRequest request;
    syncer->application()->metrics()->Claim(&request);
    std::vector<std::string> out;
    for (const proto::metrics::Metric& metric : request.metrics()) {
      // rfind with position 0 can match only at the very start, which makes this a prefix test.
      // Metrics the engine records for itself are dropped, so they cannot disturb the
      // expectations.
      if (metric.name().rfind("mac_", 0) != 0) continue;
      std::string line = metric.name();
      for (const auto& argument : metric.arguments()) {
        line += " " + argument.name() + "=" + argument.value();
      }
      out.push_back(line);
    }
    return out;
  }

  // Activates the delivered notification of `object_id`.
  void Activate(const std::string& object_id, platform::NotificationActivationType type,
                const std::string& response = "") {
    // Picks the oldest match. It returns right after the activation, because activating can remove
    // the notification from the delivered list and the loop should not go on after that.
    for (const platform::UserNotification& n : application_.notification_center()->delivered()) {
      if (*platform::UserInfoString(n.user_info, Keys::kObjectId) == object_id) {
        application_.notification_center()->PeerDidActivate(n.identifier, type, response);
        return;
      }
    }
    // Records a failure without stopping the test. A test that activates an object thereby also
    // checks that its notification is still delivered.
    ADD_FAILURE() << "no notification of " << object_id;
  }

  // ASSERT_TRUE needs a void function and leaves only this helper: after a failed write the
  // calling test is marked failed but carries on.
  void Store(Syncer* syncer, const std::vector<const syncer::Object*>& objects) {
    syncer::Changes changes(syncer::Changes::Source::CLIENT);
    ASSERT_TRUE(syncer->database()->WriteLocalChanges(objects, &changes));
  }

  // Declared before application_, which takes its address on construction, and therefore destroyed
  // after it.
  platform::FakeDesktop desktop_;
  platform::Application application_{&desktop_};
  platform::Window main_window_{{{0, 0}, {800, 600}}, platform::kTitledWindowMask};
  platform::Window other_window_{{{0, 0}, {800, 600}}, platform::kTitledWindowMask};
  FakeWindows windows_;
  FakeDownloads downloads_;
  RecordingDelegate delegate_;
  std::shared_ptr<Syncer> syncer_a_;
  std::shared_ptr<Syncer> syncer_b_;
  // Holds plain pointers to windows_, delegate_ and downloads_, so it is declared after them and
  // goes before them.
  std::unique_ptr<ObjectNotificationsManager> manager_;
  const std::string thread_ = NewId(proto::id::THREAD);
  const std::string other_thread_ = NewId(proto::id::THREAD);
  const std::string message_ = NewId(proto::id::MESSAGE);
};

// A notification is held back only when three things hold together: the application is active, the
// object is shown for the same user, and the window showing it is the main one, directly or
// through a chat mole. The cases break these conditions one at a time.
TEST_F(ObjectNotificationsManagerTest, ShowingReplacesSuppressesAndOffersReplies) {
  enum class Where { kNowhere, kMainWindow, kMainWindowMole, kOtherWindow };
  struct Case {
    const char* name;
    bool active;
    Where where;  // of thread_ for user A
    std::vector<Note> notes;
    std::vector<std::string> delivered;
    std::vector<std::string> metrics_a;
    std::vector<std::string> metrics_b;
  };
  const std::string a = kUserA;
  const std::string b = kUserB;
  // Metrics belong to the account that receives the notification. In the first case B's
  // notification replaces A's, so one is delivered, yet each account has recorded a show of its
  // own. A suppressed notification records mac_suppress_notification in place of the show.
  const Case cases[] = {
      {"a newer notification of an object replaces the older, across accounts", false,
       Where::kNowhere, {{a, thread_}, {b, thread_}}, {b + " " + thread_},
       {"mac_show_notification"}, {"mac_show_notification"}},
      {"notifications of other objects stay", false, Where::kNowhere,
       {{a, thread_}, {a, other_thread_}}, {a + " " + thread_, a + " " + other_thread_},
       {"mac_show_notification", "mac_show_notification"}, {}},
      {"object in the main window while active", true, Where::kMainWindow, {{a, thread_}}, {},
       {"mac_suppress_notification via_mole=false"}, {}},
      {"object in a chat mole of the main window while active", true, Where::kMainWindowMole,
       {{a, thread_}}, {}, {"mac_suppress_notification via_mole=true"}, {}},
      {"suppressed one leaves the older notification", true, Where::kMainWindow,
       {{b, thread_}, {a, thread_}}, {b + " " + thread_},
       {"mac_suppress_notification via_mole=false"}, {"mac_show_notification"}},
      {"in the background nothing is suppressed", false, Where::kMainWindow, {{a, thread_}},
       {a + " " + thread_}, {"mac_show_notification"}, {}},
      {"shown in a window that is not the main one", true, Where::kOtherWindow, {{a, thread_}},
       {a + " " + thread_}, {"mac_show_notification"}, {}},
      {"another account's window of the object suppresses nothing", true, Where::kMainWindow,
       {{b, thread_}}, {b + " " + thread_}, {}, {"mac_show_notification"}},
      {"a message notification has a reply button", false, Where::kNowhere,
       {{a, thread_, 0, message_, thread_}}, {a + " " + thread_ + " reply"},
       {"mac_show_notification"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager_->ClearAllNotifications();
    // Draining both accounts drops whatever earlier cases or the set-up recorded, so the checks
    // below see this case alone.
    TakeMetrics(syncer_a_.get());
    TakeMetrics(syncer_b_.get());
    application_.PeerDidChangeActive(c.active);
    windows_.showing.clear();
    windows_.moles.clear();
    if (c.where == Where::kMainWindow) windows_.showing[{thread_, a}] = &main_window_;
    if (c.where == Where::kOtherWindow) windows_.showing[{thread_, a}] = &other_window_;
    // The object is also filed as showing in the other window, which alone would not suppress.
    // Only the mole lookup leads to the main window, hence via_mole=true in the expected metric.
    if (c.where == Where::kMainWindowMole) {
      windows_.showing[{thread_, a}] = &other_window_;
      windows_.moles[{thread_, a}] = &main_window_;
    }
    for (const Note& note : c.notes) Show(note);
    EXPECT_THAT(Delivered(), ElementsAreArray(c.delivered));
    EXPECT_THAT(TakeMetrics(syncer_a_.get()), ElementsAreArray(c.metrics_a));
    EXPECT_THAT(TakeMetrics(syncer_b_.get()), ElementsAreArray(c.metrics_b));
    // Whatever is delivered is on screen, active or not.
    EXPECT_EQ(desktop_.notifications()->shown().size(), c.delivered.size());
  }
}

TEST_F(ObjectNotificationsManagerTest, ShowingKeepsThePicture) {
  manager_->ShowNotification(Make({kUserA, thread_}), thread_, 0, platform::Image{"png-bytes"});
  // Asserted and not merely expected, because the lines below index the list and look into the
  // image.
  ASSERT_EQ(application_.notification_center()->delivered().size(), 1u);
  ASSERT_TRUE(application_.notification_center()->delivered()[0].content_image);
  EXPECT_EQ(application_.notification_center()->delivered()[0].content_image->bytes, "png-bytes");
}

// Expiry is counted in seconds on the fake main loop, so a day passes at once: 86400 s for the
// notification that never expires, and 9.9 s against 10 s for the two sides of the deadline.
TEST_F(ObjectNotificationsManagerTest, Expiry) {
  struct Case {
    const char* name;
    double expiration;
    bool has_id;
    double advance;
    bool stays;
  };
  const Case cases[] = {
      {"0 never expires", 0, true, 86400, true},
      {"10 s: still there just before", 10, true, 9.9, true},
      {"10 s: gone after", 10, true, 10, false},
      {"without a notification id it cannot expire", 10, false, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager_->ClearAllNotifications();
    platform::UserNotification notice = DownloadNotice("report.pdf");
    // Expiry finds its notification through this key. With the key gone, the 10 s limit has no
    // effect even after 100 s.
    if (!c.has_id) notice.user_info.erase(Keys::kNotificationId);
    manager_->ShowNotification(notice, "report.pdf", c.expiration, std::nullopt);
    platform_.fake_main_loop()->AdvanceBy(c.advance);
    EXPECT_EQ(Delivered().size(), c.stays ? 1u : 0u);
  }
  // An expiry that comes after the notification was replaced leaves the
  // newer one alone.
  manager_->ClearAllNotifications();
  // The first is due after 5 s and is replaced at once by one with no time-out. At 6 s the old
  // deadline has passed; an expiry that went by object id would have taken the newer one away.
  Note first{kUserA, thread_, 5000};
  Show(first);
  Show({kUserA, thread_});
  platform_.fake_main_loop()->AdvanceBy(6);
  EXPECT_THAT(Delivered(), ElementsAre(std::string(kUserA) + " " + thread_));
}

// A notification is cleared when its sequence is at most the seen sequence of its thread, the
// change set belongs to its recipient, and it has no time-out of its own. The notes leave the
// thread id empty, so the match here is between the member's thread and the notified object.
TEST_F(ObjectNotificationsManagerTest, ClearingSeenNotifications) {
  // 2147483648, one more than a signed 32-bit integer holds. Shifted left once and raised by 7 it
  // is 4294967303, whose low 32 bits are just 7; a comparison cut to 32 bits would take it for the
  // seen sequence 7 and wrongly clear it.
  constexpr int64_t k2p31 = int64_t{1} << 31;
  struct Case {
    const char* name;
    Note note;
    std::vector<std::pair<std::string, int64_t>> seen;  // thread, seen sequence
    std::string for_user;
    bool stays;
  };
  const std::string a = kUserA;
  const Case cases[] = {
      {"seen up to its sequence", {a, thread_, 0, "", "", 7}, {{thread_, 7}}, a, false},
      {"a later message stays", {a, thread_, 0, "", "", 8}, {{thread_, 7}}, a, true},
      {"sequences above 2^31", {a, thread_, 0, "", "", k2p31 + 7}, {{thread_, k2p31 + 7}}, a,
       false},
      {"a seen sequence above 2^31 covers a small one", {a, thread_, 0, "", "", 8},
       {{thread_, k2p31 + 7}}, a, false},
      {"a sequence that only matches in 32 bits stays", {a, thread_, 0, "", "", (k2p31 << 1) + 7},
       {{thread_, 7}}, a, true},
      {"a notification with a time-out stays", {a, thread_, 4000, "", "", 7}, {{thread_, 9}}, a,
       true},
      {"another user's change set", {a, thread_, 0, "", "", 7}, {{thread_, 9}}, kUserB, true},
      {"another thread seen", {a, thread_, 0, "", "", 7}, {{other_thread_, 9}}, a, true},
      {"no sequence", {a, thread_}, {{thread_, 9}}, a, true},
      {"the last member of a thread counts", {a, thread_, 0, "", "", 7},
       {{thread_, 9}, {thread_, 6}}, a, true},
      {"no thread members", {a, thread_, 0, "", "", 7}, {}, a, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager_->ClearAllNotifications();
    Show(c.note);
    syncer::ChangesData changes;
    // Members are added in the order listed, which matters when a thread appears twice: with 9 and
    // then 6, the 6 counts, and a notification at sequence 7 stays.
    for (const auto& [thread_id, sequence] : c.seen) {
      syncer::ThreadMember* member = changes.mutable_data()->add_thread_members();
      member->set_thread_id(thread_id);
      member->set_seen_message_sequence(sequence);
    }
    manager_->ClearSeenNotifications(changes, c.for_user);
    EXPECT_EQ(Delivered().size(), c.stays ? 1u : 0u);
  }
}

// Clears by recipient, by notification id and by object id in turn. Each step removes one of the
// three and checks that the others are left, so a key that matched too widely would show up at
// once.
TEST_F(ObjectNotificationsManagerTest, ClearingByKey) {
  Show({kUserA, thread_});
  Show({kUserB, other_thread_});
  manager_->ShowNotification(DownloadNotice("a.pdf"), "a.pdf", 0, std::nullopt);
  manager_->ClearNotificationsForUserId(kUserA);
  EXPECT_THAT(Delivered(), ElementsAre(std::string(kUserB) + " " + other_thread_, "- a.pdf"));
  manager_->ClearNotificationWithId("download-a.pdf");
  EXPECT_THAT(Delivered(), ElementsAre(std::string(kUserB) + " " + other_thread_));
  manager_->ClearNotificationsForObjectId(other_thread_);
  EXPECT_THAT(Delivered(), IsEmpty());
}

TEST_F(ObjectNotificationsManagerTest, DockBadge) {
  // Zero takes the badge off instead of showing "0". The last count is 2 to the power of 40, which
  // would be lost if it passed through a 32-bit integer.
  const std::pair<uint64_t, std::optional<std::string>> cases[] = {
      {12, "12"}, {0, std::nullopt}, {uint64_t{1} << 40, "1099511627776"}};
  for (const auto& [count, label] : cases) {
    DockBadge::Update(&application_, count);
    EXPECT_EQ(application_.badge_label(), label);
    // Guards back() below, which is undefined on an empty list.
    ASSERT_FALSE(desktop_.badge_labels().empty());
    EXPECT_EQ(desktop_.badge_labels().back(), label);
  }
}

// The thread's stored class decides the kind of window: a group chat opens as a mole, while a
// document thread, an unknown thread or no thread opens a window. What is opened is the notified
// object, which need not be the thread itself.
TEST_F(ObjectNotificationsManagerTest, ClickingOpensMoleOrWindow) {
  syncer::Thread group;
  group.set_id(thread_);
  group.set_thread_class(proto::threads::ThreadEnum::GROUP_CHAT);
  syncer::Thread document;
  document.set_id(other_thread_);
  document.set_thread_class(proto::threads::ThreadEnum::DOCUMENT);
  // A stored message whose record would read as a group chat.
  syncer::Message chat_like;
  chat_like.set_id(message_);
  // Protobuf writes unknown fields out again when it serializes, so the stored bytes carry this
  // value. The case passes the message's id as a thread id and expects a window, which shows that
  // the type of the id is checked before the record is read as a thread.
  chat_like.GetReflection()->MutableUnknownFields(&chat_like)->AddVarint(35, 2);
  Store(syncer_a_.get(), {&group, &document, &chat_like});
  const std::string a = kUserA;
  // Left out of the Store call on purpose: the lookup of its class finds nothing and the click
  // falls back to a window.
  const std::string unknown_thread = NewId(proto::id::THREAD);
  const std::string document_id = NewId(proto::id::DOCUMENT);
  using Type = platform::NotificationActivationType;
  struct Case {
    const char* name;
    Note note;
    Type type;
    std::string response;
    std::string opened;
  };
  const Case cases[] = {
      {"group chat: a chat mole", {a, thread_, 0, message_, thread_}, Type::kContentsClicked, "",
       "mole " + thread_ + " " + message_ + " " + a},
      {"document thread: a window", {a, document_id, 0, message_, other_thread_},
       Type::kContentsClicked, "", "window " + document_id + " " + message_ + " " + a},
      {"thread not stored: a window", {a, unknown_thread, 0, "", unknown_thread},
       Type::kActionButtonClicked, "", "window " + unknown_thread + " - " + a},
      {"no thread: a window", {a, document_id}, Type::kContentsClicked, "",
       "window " + document_id + " - " + a},
      {"a thread id that names a message is not read as a thread",
       {a, document_id, 0, "", message_}, Type::kContentsClicked, "",
       "window " + document_id + " - " + a},
      {"an empty reply opens", {a, thread_, 0, message_, thread_}, Type::kReplied, "",
       "mole " + thread_ + " " + message_ + " " + a},
      {"a reply to a message id that is not a server's opens",
       {a, document_id, 0, "temp:abc", other_thread_}, Type::kReplied, "hi",
       "window " + document_id + " temp:abc " + a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager_->ClearAllNotifications();
    delegate_.opened.clear();
    TakeMetrics(syncer_a_.get());
    Show(c.note);
    // Drops the mac_show_notification that Show has just recorded, leaving the open metric as the
    // only one to match.
    TakeMetrics(syncer_a_.get());
    Activate(c.note.object, c.type, c.response);
    // Replies can end here too: one with no text, or one to a message id such as "temp:abc", opens
    // the object and sends nothing.
    EXPECT_THAT(delegate_.opened, ElementsAre(c.opened));
    EXPECT_THAT(TakeMetrics(syncer_a_.get()),
                ElementsAre("mac_open_object_notification object_id=" + c.note.object +
                            " user_id=" + a));
  }
}

TEST_F(ObjectNotificationsManagerTest, DownloadNoticesGoToTheDownloadManager) {
  // The path in the notice's user_info makes FakeDownloads claim the click, so the delegate is not
  // asked to open "a.pdf" as if it were an object. No time is advanced, so the notice disappears
  // because of the click and not by expiring.
  manager_->ShowNotification(DownloadNotice("a.pdf"), "a.pdf", DownloadNotices::kExpirationSeconds,
                             std::nullopt);
  Activate("a.pdf", platform::NotificationActivationType::kContentsClicked);
  EXPECT_THAT(downloads_.handled, ::testing::SizeIs(1));
  EXPECT_THAT(delegate_.opened, IsEmpty());
  EXPECT_THAT(Delivered(), IsEmpty());
  // A notice the download manager does not know opens nothing either.
  platform::UserNotification stray = DownloadNotice("b.pdf");
  // Without the path FakeDownloads declines the notice. It still has an object id but no recipient
  // to open it for; the click removes it all the same.
  stray.user_info.erase(DownloadNotices::kDownloadPath);
  manager_->ShowNotification(stray, "b.pdf", 0, std::nullopt);
  Activate("b.pdf", platform::NotificationActivationType::kContentsClicked);
  EXPECT_THAT(delegate_.opened, IsEmpty());
  EXPECT_THAT(Delivered(), IsEmpty());
}

// A notification outlives its account's sign-out: a reply is dropped, a
// click still asks for the object (the delegate decides what opens).
TEST_F(ObjectNotificationsManagerTest, AccountSignedOutSinceShown) {
  Show({kUserB, thread_, 0, message_, thread_});
  // Only the delegate forgets the account. syncer_b_ itself lives on, so the manager has to go by
  // the delegate's answer.
  delegate_.syncers.erase(kUserB);
  Activate(thread_, platform::NotificationActivationType::kReplied, "late");
  // Lets queued work finish first; otherwise the checks below would pass simply because a reply
  // had not been sent yet.
  platform_.Settle();
  EXPECT_THAT(delegate_.opened, IsEmpty());
  EXPECT_THAT(windows_.broadcasts, IsEmpty());
  // Also shows that the dropped reply left the notification in place, since Activate fails when it
  // finds none.
  Activate(thread_, platform::NotificationActivationType::kContentsClicked);
  EXPECT_THAT(delegate_.opened,
              ElementsAre("window " + thread_ + " " + message_ + " " + std::string(kUserB)));
}

// Adds a helper for replies, which finish on the account's operation queue and not within the
// activation call.
class NotificationReplyTest : public ObjectNotificationsManagerTest {
 protected:
  // Replies with `text` to the notification of `note` and waits until the
  // account recorded how it went.
  std::vector<std::string> Reply(Syncer* syncer, const Note& note, const std::string& text) {
    Show(note);
    // Removes the show metric; otherwise the wait below would take it for the outcome of the
    // reply.
    TakeMetrics(syncer);
    Activate(note.object, platform::NotificationActivationType::kReplied, text);
    std::vector<std::string> metrics;
    // The reply's block is done (its answer posted) once the queue is idle.
    EXPECT_TRUE(RunUntil([&] {
      // TakeMetrics empties the account's store on every poll, so the lines are gathered here. The
      // wait ends only when something was recorded and the queue is idle as well; the metric alone
      // can come before the work is over.
      for (std::string& line : TakeMetrics(syncer)) metrics.push_back(std::move(line));
      return !metrics.empty() && syncer->operation_queue()->OperationCount() == 0;
    }));
    // Runs what the finished operation posted to the main loop, so that the broadcast is there for
    // the caller to check.
    platform_.RunUntilIdle();
    return metrics;
  }
};

// The reply needs a thread to go into. It comes from the notification when that names one, and
// otherwise from the stored message's thread_id, which is why the second case leaves the thread id
// empty and still expects thread_.
TEST_F(NotificationReplyTest, SendsIntoTheNotifiedThread) {
  syncer::Thread thread;
  thread.set_id(thread_);
  syncer::Message message;
  message.set_id(message_);
  message.set_thread_id(thread_);
  message.mutable_annotation()->set_id("annotation-1");
  Store(syncer_a_.get(), {&thread, &message});
  struct Case {
    const char* name;
    Note note;
  };
  const Case cases[] = {
      {"thread named by the notification", {kUserA, thread_, 0, message_, thread_}},
      {"thread read from the stored message", {kUserA, thread_, 0, message_, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windows_.broadcasts.clear();
    delegate_.opened.clear();
    EXPECT_THAT(Reply(syncer_a_.get(), c.note, "on my way"),
                ElementsAre("mac_notification_reply_success"));
    EXPECT_THAT(delegate_.opened, IsEmpty());
    // Exactly one broadcast, asserted because the next lines index it.
    ASSERT_EQ(windows_.broadcasts.size(), 1u);
    EXPECT_EQ(windows_.broadcasts[0].first, kUserA);
    const syncer::Payload& data = windows_.broadcasts[0].second.data();
    const syncer::Message* sent = nullptr;
    // Looks the sent message up by its text, so other messages in the payload do no harm. The
    // pointer leads into windows_.broadcasts and holds until the next case clears it.
    for (const syncer::Message& m : data.messages()) {
      if (m.text() == "on my way") sent = &m;
    }
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->thread_id(), thread_);
    EXPECT_EQ(sent->via(), proto::http::Device::MAC);
  }
}

// No case names a thread, so the reply depends on loading the message. When that fails the outcome
// is a load-failure metric and nothing else: no broadcast, and no window opened in its place.
TEST_F(NotificationReplyTest, MissingMessageSendsNothing) {
  const std::string missing = NewId(proto::id::MESSAGE);
  // An account without a window asks the server first, which does not know
  // the message either.
  // A stored thread under an id that the notification calls a message is
  // not read as one.
  syncer::Thread thread;
  thread.set_id(other_thread_);
  // Stored for account A only, the account that the third case replies from.
  Store(syncer_a_.get(), {&thread});
  struct Case {
    const char* name;
    Syncer* syncer;
    std::string message_id;
  };
  const Case cases[] = {{"account with a window", syncer_a_.get(), missing},
                        {"account in the background", syncer_b_.get(), missing},
                        {"a thread's id", syncer_a_.get(), other_thread_}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windows_.broadcasts.clear();
    // The note is addressed to the syncer's own user, so the reply and its metric land in the
    // account that is being watched.
    EXPECT_THAT(Reply(c.syncer, {c.syncer->user_id(), thread_, 0, c.message_id, ""}, "hello"),
                ElementsAre("mac_notification_reply_load_failure"));
    EXPECT_THAT(windows_.broadcasts, IsEmpty());
    EXPECT_THAT(delegate_.opened, IsEmpty());
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace

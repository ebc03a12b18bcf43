/*
 * Drives the push channel through its owner, a Syncer, over fake web sockets and a clock the tests
 * move by hand. A test makes an account's owner, enters the foreground so that sockets appear,
 * accepts them as the server would, then sends frames or advances time and looks at the windows,
 * the log, the store or the bytes sent. Merging and notifications run off the main thread, so the
 * tests wait with RunUntil for a visible result before they check that nothing else happened.
 * Owners are stopped before a test or a case ends, since sockets left behind would show up in the
 * next check.
 */
#include "desktop/mac/Desktop/Core/push_channel.h"

#include <memory>
#include <string>
#include <vector>

#include "api.pb.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/Core/testing/account_fixture.h"
#include "desktop/mac/Desktop/Core/testing/recording_window.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "http_common.pb.h"
#include "platform/fake/fake_web_socket.h"
#include "platform/user_info.h"
#include "syncer.pb.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/presence.h"

namespace account_testing {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;
using platform::FakeWebSocket;
using syncer::testing::ScopedLogCapture;

// The paths matter: the channel reads a socket's kind from them, and just the second contains
// "notify".
const std::string kListenUrl = "wss://push.drux.example/listen/abcAEuser01";
const std::string kNotifyUrl = "wss://push.drux.example/notify/abcAEuser01";

std::string Frame(const proto::api::SyncerResponse& response) {
  return response.SerializeAsString();
}

// Starts at sequence 1, so a test can raise it to make a newer version of the same thread.
proto::api::SyncerResponse ThreadResponse(const std::string& id,
                                          const std::string& title) {
  proto::api::SyncerResponse response;
  syncer::Thread* thread = response.mutable_payloads()->add_threads();
  thread->set_id(id);
  thread->set_sequence(1);
  thread->set_part_checksum(1);
  thread->set_root_id(id);
  thread->set_title(title);
  return response;
}

// Thread ids of one shard, numbered.
std::string ThreadId(int n) {
  // Eleven characters and the terminator: 7 gives "abcAAthr007". Numbers above 999 would be cut
  // short by snprintf and collide.
  char id[12];
  std::snprintf(id, sizeof(id), "abcAAthr%03d", n);
  return id;
}

// Adds the account's socket URLs and a handle on the fake sockets to the shared account fixture.
class PushChannelTest : public AccountFixture {
 protected:
  // The owner has made its channel but opened nothing yet; sockets appear when a test enters the
  // foreground or starts background mode.
  std::shared_ptr<Syncer> MakeOwner(bool active = true,
                                    const std::string& listen = kListenUrl,
                                    const std::string& notify = kNotifyUrl) {
    std::shared_ptr<Syncer> syncer =
        MakeSyncer(MakeAccount(kUserA, listen, notify), false, active);
    EXPECT_NE(syncer, nullptr);
    return syncer;
  }

  // Null when there is no socket with that URL now, which the tests use to check that one was let
  // go.
  FakeWebSocket* Socket(const std::string& url) {
    return platform_.web_sockets()->Find(url);
  }
  // The server accepts the socket of `url`.
  FakeWebSocket* Accept(const std::string& url) {
    FakeWebSocket* socket = Socket(url);
    EXPECT_NE(socket, nullptr) << url;
    // The EXPECT above records the failure without leaving the helper, so null is returned and the
    // caller has to check it.
    if (socket == nullptr) return nullptr;
    socket->ServerAccept();
    // Lets the open event reach the channel, which starts the heartbeat when the socket is a
    // NOTIFY one.
    platform_.RunUntilIdle();
    EXPECT_TRUE(socket->IsOpen());
    return socket;
  }
  // The URLs of the sockets there are.
  std::vector<std::string> SocketUrls() {
    std::vector<std::string> urls;
    for (FakeWebSocket* socket : platform_.web_sockets()->sockets()) {
      urls.push_back(socket->url());
    }
    return urls;
  }
  // Counts the connection attempts so far, including those whose socket is gone. Tests compare it
  // before and after to see whether a reconnection happened.
  size_t Requests() { return platform_.web_sockets()->requests().size(); }
};

// Each case drives a new owner through some steps and compares the exact list of sockets left, in
// order: NOTIFY comes before LISTEN where both exist.
TEST_F(PushChannelTest, SocketsFollowForegroundBackgroundAndActivity) {
  struct Case {
    const char* name;
    // Whether the owner starts out active. An inactive one in the foreground has NOTIFY but no
    // LISTEN.
    bool active;
    std::function<void(Syncer*)> steps;
    std::vector<std::string> sockets;
  } cases[] = {
      {"built", true, [](Syncer*) {}, {}},
      {"foreground, active", true,
       [](Syncer* s) { s->EnterForeground(false); }, {kNotifyUrl, kListenUrl}},
      {"foreground, inactive", false,
       [](Syncer* s) { s->EnterForeground(false); }, {kNotifyUrl}},
      {"background", true,
       [](Syncer* s) {
         // LISTEN is opened here first, so the case shows that it is taken down and not merely
         // left unopened.
         s->EnterForeground(false);
         s->EnterBackground();
       },
       {kNotifyUrl}},
      {"background mode start", true,
       [](Syncer* s) { s->StartUpdatingInBackgroundMode(); }, {kNotifyUrl}},
      {"window opens", false,
       [](Syncer* s) {
         s->EnterForeground(false);
         // Becoming active adds LISTEN next to the NOTIFY socket that is already there.
         s->WillBecomeActive();
       },
       {kNotifyUrl, kListenUrl}},
      {"last window closes", true,
       [](Syncer* s) {
         s->EnterForeground(false);
         s->WillBecomeInactive();
       },
       {kNotifyUrl}},
      {"stopped", true,
       [](Syncer* s) {
         s->EnterForeground(false);
         s->StopUpdating();
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<Syncer> syncer = MakeOwner(c.active);
    c.steps(syncer.get());
    // Entering the foreground twice makes no second socket.
    EXPECT_EQ(SocketUrls(), c.sockets);
    // SocketUrls lists the sockets of the whole platform, so this owner's must be gone before the
    // next case counts its own.
    syncer->StopUpdating();
    syncer.reset();
    platform_.Settle();
  }
  // An account without socket URLs opens none.
  std::shared_ptr<Syncer> syncer = MakeOwner(true, "", "");
  // Connect returns early on an empty URL, before it makes a queue or a socket.
  syncer->EnterForeground(false);
  EXPECT_THAT(SocketUrls(), IsEmpty());
}

// Uses frames whose outcome depends on their order, then mixes in frames that cannot be applied
// and checks that the stream carries on.
TEST_F(PushChannelTest, FramesReachTheEngineInOrderOneSocketAtATime) {
  std::shared_ptr<Syncer> syncer = MakeOwner();
  RecordingWindow window(&windows_, kUserA);
  syncer->EnterForeground(false);
  FakeWebSocket* listen = Accept(kListenUrl);
  ASSERT_NE(listen, nullptr);
  // Each socket's frames go through one serial queue.
  EXPECT_EQ(platform_.QueueKindOf("Web Socket 0 Queue"),
            platform::QueueKind::kSerial);
  EXPECT_EQ(platform_.QueueKindOf("Web Socket 1 Queue"),
            platform::QueueKind::kSerial);

  // Pairs of frames whose merge order matters: a thread, then its newer
  // version. In order, the windows hear of both and the store keeps the
  // newer; the other way round the older is refused and the windows never
  // see the first title.
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) {
    proto::api::SyncerResponse older = ThreadResponse(ThreadId(i), "first");
    proto::api::SyncerResponse newer = ThreadResponse(ThreadId(i), "second");
    // The higher sequence makes this the newer version of the thread with the same id.
    newer.mutable_payloads()->mutable_threads(0)->set_sequence(2);
    // Both frames are sent without a pause, so the second is handed over while the first may still
    // be waiting or being merged.
    listen->ServerSendBinary(Frame(older));
    listen->ServerSendBinary(Frame(newer));
    expected.push_back(ThreadId(i) + " first");
    expected.push_back(ThreadId(i) + " second");
  }
  // Flattens the window's change sets into "id title" strings in the order they came, so that one
  // comparison covers both order and content.
  auto titles = [&] {
    std::vector<std::string> seen;
    for (const syncer::ChangesData& data : window.changes()) {
      for (const syncer::Thread& thread : data.data().threads()) {
        seen.push_back(thread.id() + " " + thread.title());
      }
    }
    return seen;
  };
  // Also stops at the last expected title. If frames were merged out of order some titles would be
  // missing, and the wait ends anyway, leaving the comparison below to show which.
  ASSERT_TRUE(RunUntil([&] {
    return titles().size() >= expected.size() ||
           (!titles().empty() && titles().back() == expected.back());
  }));
  EXPECT_EQ(titles(), expected);
  syncer::Thread stored;
  // The window shows what was announced; this reads what was kept, which must be the newer
  // version.
  ASSERT_TRUE(syncer->database()->LoadObject(ThreadId(0), &stored, false));
  EXPECT_EQ(stored.title(), "second");

  // A text frame and bytes that are no sync response change nothing.
  ScopedLogCapture log;
  listen->ServerSendText("{\"hello\": 1}");
  listen->ServerSendBinary("\xff\xff not a response");
  // A good frame after the two bad ones serves as a marker: frames are applied in order, so once
  // it arrives the bytes before it have been dealt with.
  listen->ServerSendBinary(Frame(ThreadResponse(ThreadId(20), "t")));
  ASSERT_TRUE(RunUntil([&] {
    return window.ChangedIds().back() == ThreadId(20);
  }));
  EXPECT_TRUE(log.Contains(syncer::LogLevel::ERROR,
                           "Expected a binary payload from the web socket"));
  EXPECT_TRUE(log.Contains(syncer::LogLevel::ERROR, "is not a sync response"));
  // Exactly one more title, from the marker.
  EXPECT_EQ(titles().size(), expected.size() + 1);
  EXPECT_TRUE(listen->IsOpen());
  syncer->StopUpdating();
}

// The same kind of frame, a thread with a notification for its own account, is sent down different
// sockets, and just the socket's URL decides whether the notification is shown.
TEST_F(PushChannelTest, NotificationsComeFromNotifyFramesOnly) {
  struct Case {
    const char* name;
    std::string listen_url;
    // Picks the slot the frame goes through; the URL in that slot decides its kind.
    bool through_listen;
    bool shown;
  } cases[] = {
      {"NOTIFY", kListenUrl, false, true},
      {"LISTEN", kListenUrl, true, false},
      // The kind is read from the URL, whatever socket it is.
      {"LISTEN socket on a notify path", "wss://push.drux.example/notify-2/x", true,
       true},
  };
  int frame = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++frame;  // a thread the store does not have yet
    // The list of shown notifications belongs to the fixture and would otherwise carry over from
    // the case before.
    accounts_.shown.clear();
    std::shared_ptr<Syncer> syncer = MakeOwner(true, c.listen_url);
    RecordingWindow window(&windows_, kUserA);
    syncer->EnterForeground(false);
    FakeWebSocket* socket = Accept(c.through_listen ? c.listen_url : kNotifyUrl);
    ASSERT_NE(socket, nullptr);
    // The new thread gives the window a change to report, which is the sign that the frame has
    // been merged, even in the case where no notification may follow.
    proto::api::SyncerResponse response = ThreadResponse(ThreadId(frame), "t");
    syncer::Notification* notification =
        response.mutable_payloads()->add_notifications();
    notification->set_object_id(ThreadId(frame));
    notification->set_recipient_id(kUserA);
    notification->set_title("New message");
    socket->ServerSendBinary(Frame(response));
    ASSERT_TRUE(RunUntil([&] { return !window.changes().empty(); }));
    // The engine hands notifications over after the changes, from its own
    // thread: wait for the one expected.
    if (c.shown) ASSERT_TRUE(RunUntil([&] { return !accounts_.shown.empty(); }));
    platform_.RunUntilIdle();
    EXPECT_EQ(accounts_.shown.size(), c.shown ? 1u : 0u);
    syncer->StopUpdating();
    syncer.reset();
    platform_.Settle();
  }
}

// A notification opens and answers as its recipient: one that names any
// other account than the one whose stream brought it is dropped.
TEST_F(PushChannelTest, NotificationsShowOnlyForTheAccountThatReceivedThem) {
  // Both accounts are signed in, so a notification for the second one names an account that exists
  // here and must still be refused on the first one's stream.
  std::shared_ptr<Syncer> a = MakeOwner();
  std::shared_ptr<Syncer> b = MakeSyncer(MakeAccount(kUserB, "wss://push.drux.example/listen/b",
                                                     "wss://push.drux.example/notify/b"));
  ASSERT_NE(b, nullptr);
  RecordingWindow window(&windows_, kUserA);
  a->EnterForeground(false);
  FakeWebSocket* notify = Accept(kNotifyUrl);
  ASSERT_NE(notify, nullptr);
  const struct {
    const char* name;
    std::string recipient;
    bool shown;
    // The text names a recipient that has the form of an account id; otherwise it gives the length
    // alone. "<b>x</b>" is reported as 8 characters and its content stays out of the log.
    const char* warning;  // nullptr: none
  } cases[] = {
      {"the receiver", kUserA, true, nullptr},
      {"another signed-in account", kUserB, false,
       "A notification for account defAEuser02 came to account abcAEuser01; dropped"},
      {"nobody", "", false,
       "A notification for a recipient of 0 characters came to account abcAEuser01; dropped"},
      {"not an id", "<b>x</b>", false,
       "A notification for a recipient of 8 characters came to account abcAEuser01; dropped"},
  };
  int frame = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture log;
    accounts_.shown.clear();
    // The window and the stream are shared by the cases, so the wait below looks for growth and
    // not for a first change.
    const size_t changes = window.changes().size();
    proto::api::SyncerResponse response = ThreadResponse(ThreadId(++frame), "t");
    syncer::Notification* notification = response.mutable_payloads()->add_notifications();
    notification->set_object_id(ThreadId(frame));
    notification->set_recipient_id(c.recipient);
    notification->mutable_message()->set_message_id("abcADmesg01");
    notify->ServerSendBinary(Frame(response));
    ASSERT_TRUE(RunUntil([&] { return window.changes().size() > changes; }));
    // Notifications follow the changes from the engine's thread.
    ASSERT_TRUE(RunUntil([&] {
      // A refused notification leaves nothing to wait for except its warning, so the log line is
      // the signal in those cases.
      return c.shown ? !accounts_.shown.empty()
                     : log.Contains(syncer::LogLevel::WARN, c.warning);
    }));
    platform_.RunUntilIdle();
    // An ASSERT, because the first element is read just below.
    ASSERT_EQ(accounts_.shown.size(), c.shown ? 1u : 0u);
    if (c.shown) {
      EXPECT_EQ(*platform::UserInfoString(accounts_.shown[0].notification.user_info,
                                          "recipient_id"),
                kUserA);
    }
    // In the case without a warning this searches for the word "dropped" instead and expects not
    // to find it.
    EXPECT_EQ(log.Contains(syncer::LogLevel::WARN, c.warning ? c.warning : "dropped"),
              c.warning != nullptr);
  }
  a->StopUpdating();
}

// Covers both ways a socket can end by itself, then the two situations in which no new socket may
// follow: a stopped owner and background mode.
TEST_F(PushChannelTest, ReconnectsAfterFiveSecondsUnlessLetGo) {
  std::shared_ptr<Syncer> syncer = MakeOwner();
  syncer->EnterForeground(false);
  PushChannel* channel = syncer->push_channel();
  ASSERT_NE(Accept(kNotifyUrl), nullptr);

  struct Case {
    const char* name;
    std::function<void(FakeWebSocket*)> end;
    const char* log;
  } cases[] = {
      {"failure", [](FakeWebSocket* s) { s->ServerFail("reset"); },
       "Could not connect to wss://push.drux.example/notify/abcAEuser01; "
       "reconnecting in 5s"},
      {"server close", [](FakeWebSocket* s) { s->ServerClose(1001, "bye"); },
       "Server closed connection to wss://push.drux.example/notify/abcAEuser01; "
       "reconnecting in 5s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture log;
    // Taken before the socket ends, so the checks after the delay see just the attempts it caused.
    const size_t requests = Requests();
    c.end(Socket(kNotifyUrl));
    platform_.RunUntilIdle();
    EXPECT_TRUE(log.Contains(syncer::LogLevel::ERROR, c.log));
    EXPECT_EQ(Socket(kNotifyUrl), nullptr);
    EXPECT_TRUE(channel->ReconnectPending(PushChannel::kNotify));
    // Stops at 4.9 s, where nothing may have happened yet; the 0.1 s added below reaches 5 s and
    // must bring exactly one request.
    platform_.AdvanceBy(PushChannel::kReconnectSeconds - 0.1);
    EXPECT_EQ(Requests(), requests);
    platform_.AdvanceBy(0.1);
    EXPECT_EQ(Requests(), requests + 1);
    // Leaves an open socket for the next case to end.
    ASSERT_NE(Accept(kNotifyUrl), nullptr);
  }

  // Let go on purpose while a reconnection waits: none follows.
  Socket(kNotifyUrl)->ServerFail("reset");
  platform_.RunUntilIdle();
  ASSERT_TRUE(channel->ReconnectPending(PushChannel::kNotify));
  const size_t requests = Requests();
  syncer->StopUpdating();
  EXPECT_FALSE(channel->ReconnectPending(PushChannel::kNotify));
  // Twelve times the delay, so a timer that had survived would have fired.
  platform_.AdvanceBy(60);
  EXPECT_EQ(Requests(), requests);

  // A LISTEN reconnection that comes due in background mode stays down.
  syncer->EnterForeground(false);
  ASSERT_NE(Accept(kListenUrl), nullptr);
  // The channel reads background mode from the current Application instance, so the test needs a
  // container of its own and installs it below.
  Application container(TestHost(), MultiAccount("", {}), std::nullopt, false,
                        services());
  Application::set_instance(&container);
  container.StartUpdatingInBackgroundMode();
  Socket(kListenUrl)->ServerFail("reset");
  platform_.RunUntilIdle();
  // The mode does not prevent the wait; it is checked when the timer fires and calls Connect.
  ASSERT_TRUE(channel->ReconnectPending(PushChannel::kListen));
  platform_.AdvanceBy(PushChannel::kReconnectSeconds);
  EXPECT_EQ(Socket(kListenUrl), nullptr);
  // Connect drops the timer before it looks at the mode, so LISTEN does not try again by itself.
  EXPECT_FALSE(channel->ReconnectPending(PushChannel::kListen));
  // The container is a local of this test, and the global pointer must not outlive it.
  Application::set_instance(nullptr);
  syncer->StopUpdating();
}

// Counts the empty frames on each socket while the clock moves in whole heartbeat periods.
TEST_F(PushChannelTest, HeartbeatOnlyWhileNotifyIsOpen) {
  std::shared_ptr<Syncer> syncer = MakeOwner();
  syncer->EnterForeground(false);
  PushChannel* channel = syncer->push_channel();
  FakeWebSocket* notify = Socket(kNotifyUrl);
  ASSERT_NE(notify, nullptr);
  channel->NotifyHeartbeat();  // connecting: nothing
  EXPECT_THAT(notify->sent(), IsEmpty());
  // The period runs from this open and not from the moment the socket was made.
  Accept(kNotifyUrl);
  platform_.AdvanceBy(PushChannel::kHeartbeatSeconds);
  EXPECT_THAT(notify->sent(), ElementsAre(""));
  platform_.AdvanceBy(PushChannel::kHeartbeatSeconds);
  EXPECT_THAT(notify->sent(), ElementsAre("", ""));
  // LISTEN has no heartbeat.
  FakeWebSocket* listen = Accept(kListenUrl);
  // NOTIFY's timer fires again in this period too; what matters is that LISTEN sends nothing.
  platform_.AdvanceBy(PushChannel::kHeartbeatSeconds);
  EXPECT_THAT(listen->sent(), IsEmpty());
  syncer->StopUpdating();
}

// Follows the 0.3 s debounce over two windows, then the removal of both, then a change made while
// LISTEN is down.
TEST_F(PushChannelTest, SubscriptionsAreOneSortedUnionAfterTheBurst) {
  std::shared_ptr<Syncer> syncer = MakeOwner();
  syncer->EnterForeground(false);
  FakeWebSocket* listen = Accept(kListenUrl);
  ASSERT_NE(listen, nullptr);
  syncer->RecordRootIdsSubscription({"abcAAroot02", "abcAAroot01"}, 1);
  // Shorter than the debounce, so the calls that follow push the first one's message further back.
  platform_.AdvanceBy(0.2);
  syncer->RecordRootIdsSubscription({"abcAAroot03", "abcAAroot01"}, 2);
  syncer->RecordRootIdsSubscription({"abcAAroot03", "abcAAroot01"}, 2);
  // Now 0.4 s after the first call but 0.2 s after the last. A delay counted from the first call
  // would already have sent.
  platform_.AdvanceBy(0.2);
  EXPECT_THAT(listen->sent(), IsEmpty());
  // 0.4 s after the last call, so the single message for all three is out.
  platform_.AdvanceBy(0.2);
  ASSERT_EQ(listen->sent().size(), 1u);
  syncer::Session subscription;
  ASSERT_TRUE(subscription.ParseFromString(listen->sent()[0]));
  // Root 01 was recorded by both windows and appears once; the order is that of the ids and not of
  // the calls.
  EXPECT_THAT(subscription.subscribed_root_ids(),
              ElementsAre("abcAAroot01", "abcAAroot02", "abcAAroot03"));
  // A subscription carries no user id, which sets it apart from a presence message.
  EXPECT_FALSE(subscription.has_user_id());

  // The last window gone: an empty message, all the same.
  syncer->RemoveRootIdsSubscriptionForWindowIndex(1);
  syncer->RemoveRootIdsSubscriptionForWindowIndex(2);
  syncer->RemoveRootIdsSubscriptionForWindowIndex(99);  // no entry
  platform_.AdvanceBy(1);
  ASSERT_EQ(listen->sent().size(), 2u);
  // A session with no fields set serialises to zero bytes, so the empty string is the complete
  // message.
  EXPECT_EQ(listen->sent()[1], "");

  // With LISTEN down nothing is sent, and nothing later.
  syncer->EnterBackground();
  // The debounce runs out while LISTEN is closed, so the message is dropped and not saved for the
  // next connection.
  syncer->RecordRootIdsSubscription({"abcAAroot04"}, 3);
  platform_.AdvanceBy(1);
  syncer->EnterForeground(false);
  FakeWebSocket* again = Accept(kListenUrl);
  platform_.AdvanceBy(1);
  EXPECT_THAT(again->sent(), IsEmpty());
  syncer->StopUpdating();
}

TEST_F(PushChannelTest, PresenceAndTransientSectionsGoOutOnListen) {
  std::shared_ptr<Syncer> syncer = MakeOwner();
  syncer::Session window_session;
  // The user id, the device and the time are wrong on purpose: the channel must replace them,
  // while the thread id and the active flag must come through unchanged.
  window_session.set_user_id("someone else");
  window_session.set_device(proto::http::Device::WEB);
  window_session.set_now(1);
  window_session.set_thread_id(ThreadId(1));
  window_session.set_active(true);
  syncer->SendPresence(window_session, 3);  // nothing open: dropped
  syncer->EnterForeground(false);
  FakeWebSocket* listen = Accept(kListenUrl);
  ASSERT_NE(listen, nullptr);
  ASSERT_THAT(listen->sent(), IsEmpty());

  // Two rounds with the clock moved in between, so the time has to be read afresh for each
  // message.
  for (int i = 0; i < 2; ++i) {
    platform_.clock()->AdvanceMillis(1234);
    syncer->SendPresence(window_session, 3);
    ASSERT_EQ(listen->sent().size(), static_cast<size_t>(i + 1));
    syncer::Session sent;
    ASSERT_TRUE(sent.ParseFromString(listen->sent().back()));
    EXPECT_EQ(sent.user_id(), kUserA);
    // The account's presence session followed by the window index passed to SendPresence, here 3.
    EXPECT_EQ(sent.session_id(), "presence-abcAEuser01/3");
    EXPECT_EQ(sent.device(), proto::http::Device::MAC);
    EXPECT_EQ(sent.now(), platform_.clock()->NowMillis());
    EXPECT_EQ(sent.thread_id(), ThreadId(1));
    EXPECT_TRUE(sent.active());
  }

  syncer::TransientSections sections;
  sections.set_document_id("abcABdocu01");
  syncer->SendTransientSections(sections, ThreadId(1));
  syncer::Session sent;
  ASSERT_TRUE(sent.ParseFromString(listen->sent().back()));
  syncer::Session expected;
  *expected.mutable_transient_sections() = sections;
  // Comparing the bytes shows that the message holds the sections and nothing more: no user id, no
  // time and no trace of the thread passed along.
  EXPECT_EQ(sent.SerializeAsString(), expected.SerializeAsString());
  syncer->StopUpdating();
}

// One frame carries both sections and a session, and three windows listen: two of the receiving
// account and one of another. Afterwards LISTEN goes down and the session must be reported as
// over.
TEST_F(PushChannelTest, PushedPresenceAndSectionsReachTheWindows) {
  std::shared_ptr<Syncer> syncer = MakeOwner();
  RecordingWindow sender(&windows_, kUserA, "presence-abcAEuser01/1");
  RecordingWindow other(&windows_, kUserA, "presence-abcAEuser01/2");
  RecordingWindow elsewhere(&windows_, kUserB, "presence-defAEuser02/1");
  syncer->EnterForeground(false);
  FakeWebSocket* listen = Accept(kListenUrl);
  ASSERT_NE(listen, nullptr);

  proto::api::SyncerResponse response;
  syncer::TransientSections* sections =
      response.mutable_payloads()->mutable_transient_sections();
  // The sections name the window that made them; by this id that window is left out when they are
  // handed round.
  sections->set_session_id("presence-abcAEuser01/1");
  sections->set_document_id("abcABdocu01");
  syncer::Session* session = response.mutable_payloads()->add_sessions();
  session->set_user_id(kUserB);
  session->set_session_id("theirs/1");
  session->set_now(platform_.clock()->NowMillis());
  session->set_active(true);
  listen->ServerSendBinary(Frame(response));
  ASSERT_TRUE(RunUntil([&] { return !other.sections().empty(); }));
  // Lets anything still under way arrive, so that the empty lists checked below are not just
  // early.
  platform_.Settle();
  // Sections to every window of the account but the one that sent them.
  EXPECT_THAT(sender.sections(), IsEmpty());
  EXPECT_EQ(other.sections()[0].document_id(), "abcABdocu01");
  EXPECT_THAT(elsewhere.sections(), IsEmpty());
  // Presence to every window of the account, as a change set.
  auto has_session = [](const RecordingWindow& window) {
    // Presence reaches a window as an ordinary change set, so the session is looked for among all
    // of them.
    for (const syncer::ChangesData& data : window.changes()) {
      if (data.data().sessions_size() == 1 &&
          data.data().sessions(0).session_id() == "theirs/1") {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(has_session(sender));
  EXPECT_TRUE(has_session(other));
  EXPECT_FALSE(has_session(elsewhere));

  // LISTEN down: the sessions it brought are over, once.
  const size_t before = other.changes().size();
  // Takes LISTEN down, which clears the presence sessions in the store and announces the ids that
  // went.
  syncer->EnterBackground();
  platform_.Settle();
  ASSERT_EQ(other.changes().size(), before + 1);
  EXPECT_THAT(other.changes().back().presence_ids(), Not(IsEmpty()));
  syncer::Changes cleared(syncer::Changes::Source::CLIENT,
                          platform_.wall_clock());
  // Clearing again by hand turns up no ids, which shows that the store was emptied and not just
  // the windows told.
  syncer->database()->presence()->ClearSessions(&cleared);
  syncer::ChangesData none;
  cleared.SerializeForJs(&none);
  EXPECT_THAT(none.presence_ids(), IsEmpty());
  syncer->EnterForeground(false);
  // This second connection brings no sessions, so when it goes down there is nothing to announce
  // and the count stays where it was.
  Accept(kListenUrl);
  syncer->EnterBackground();
  platform_.Settle();
  EXPECT_EQ(other.changes().size(), before + 1);
  syncer->StopUpdating();
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace account_testing

/*
 * Checks the in-memory presence store by pushing made-up sessions and user presences into it and
 * then asking who views, types or is online. Time comes from two fake clocks, a wall clock that
 * dates sessions and a monotonic one that spaces purges, so each age limit can be tested to the
 * second. What a call reports is read back as the presence ids of a Changes object. ClearSessions
 * doubles as a probe: it reports every session still stored, which the viewing queries alone
 * cannot show.
 */
#include "syncer/core/store/presence.h"

#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "http_common.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/testing/fake_clock.h"
#include "syncer/core/store/changes.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using google::protobuf::RepeatedPtrField;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Each id is 11 characters long, the length folder union parsing cuts by. The users differ from
// the threads, so a reported list shows which of the two an entry is.
constexpr char kMe[] = "abcAEme0000";
constexpr char kOther[] = "abcAEother0";
constexpr char kThread[] = "abcAAthread";
constexpr char kThread2[] = "abcAAthrea2";

class PresenceTest : public ::testing::Test {
 protected:
  PresenceTest() : presence_(kMe, &clock_, &monotonic_) {}

  // Time passes: both clocks move.
  void AdvanceSeconds(int64_t seconds) {
    // Tests that move clock_ alone age the sessions without bringing the next purge closer.
    clock_.AdvanceSeconds(seconds);
    monotonic_.AdvanceSeconds(seconds);
  }

  // A session last heard `age` seconds ago (no `now` when age < 0).
  Session MakeSession(const std::string& user, const std::string& id,
                      const std::string& thread, int age, bool active = true,
                      bool active2 = false) {
    Session session;
    session.set_user_id(user);
    session.set_session_id(id);
    if (!thread.empty()) session.set_thread_id(thread);
    // Session times are in milliseconds, ages in seconds. With a negative age the field stays
    // unset, and such a session is kept whatever the time but never counts as live.
    if (age >= 0) session.set_now(clock_.NowMillis() - age * 1000);
    session.set_active(active);
    session.set_active2(active2);
    return session;
  }

  // Merges the sessions; returns the presence ids reported.
  std::vector<std::string> Update(const std::vector<Session>& sessions,
                                  const std::vector<UserPresence>& presences = {}) {
    RepeatedPtrField<Session> session_list(sessions.begin(), sessions.end());
    RepeatedPtrField<UserPresence> presence_list(presences.begin(),
                                                 presences.end());
    // A fresh Changes for each call, so the returned ids belong to this merge and its purge alone,
    // not to earlier ones.
    Changes changes(Changes::Source::SYNC, &clock_);
    presence_.Update(session_list, presence_list, &changes);
    return PresenceIds(changes);
  }

  // The users of the stored sessions, as ClearSessions reports them.
  std::vector<std::string> ClearAndReport() {
    // This empties the store of sessions, so a test calls it last or expects nothing afterwards.
    Changes changes(Changes::Source::SYNC, &clock_);
    presence_.ClearSessions(&changes);
    return PresenceIds(changes);
  }

  // The ids come in the order they were first reported, each once: a user named by both a new and
  // a replaced session appears a single time.
  static std::vector<std::string> PresenceIds(const Changes& changes) {
    ChangesData data;
    changes.SerializeForJs(&data);
    return {data.presence_ids().begin(), data.presence_ids().end()};
  }

  // The clocks must stay declared before presence_, which holds plain pointers to them: members
  // are built in this order and destroyed in reverse.
  testing::FakeClock clock_;
  // Starts at 0 to show that the first purge depends on there being no earlier one, not on the
  // clock's reading.
  testing::FakeClock monotonic_{0};
  Presence presence_;
};

TEST_F(PresenceTest, SessionsAreKeptUpToSixtySeconds) {
  // A session that is already too old is still reported when it arrives, though it is not kept.
  EXPECT_THAT(Update({MakeSession("u61", "s", "", 61)}), ElementsAre("u61"));
  // 60 s is the last age kept, and a session without a date does not expire. The absence of u61
  // from the list below shows it was dropped.
  Update({MakeSession("u60", "s", "", 60), MakeSession("unow", "s", "", -1)});
  EXPECT_THAT(ClearAndReport(), ElementsAre("u60", "unow"));
}

TEST_F(PresenceTest, PurgeRunsAtMostEveryFiveSeconds) {
  // The session is 58 s old at the first purge and survives it. At 61 s it is over age, but only 3
  // s have passed since that purge; at 5 s the next one is due and takes it.
  Update({MakeSession(kOther, "s1", kThread, 58)});  // purges: first update
  AdvanceSeconds(3);                          // session now 61 s old
  EXPECT_THAT(Update({}), IsEmpty());                // purge not due yet
  AdvanceSeconds(2);
  EXPECT_THAT(Update({}), ElementsAre(kOther, kThread));  // purged, reported
  EXPECT_THAT(ClearAndReport(), IsEmpty());
}

// The purge is spaced on the monotonic clock: setting the wall clock back
// does not hold it off, and setting it forward does not bring it on.
TEST_F(PresenceTest, PurgeIsSpacedOnTheMonotonicClock) {
  Update({MakeSession(kOther, "s1", kThread, 58)});  // purges: first update
  clock_.AdvanceSeconds(3600);                       // wall clock set ahead
  monotonic_.AdvanceSeconds(1);
  EXPECT_THAT(Update({}), IsEmpty());  // purge not due
  // The wall clock ends 600 s before its start. The session was dated 58 s before that start, so
  // it now lies 542 s ahead, far over the 20 s allowed.
  clock_.AdvanceSeconds(-3600 - 600);  // set back, 10 min behind
  monotonic_.AdvanceSeconds(4);
  // Due: the session now lies 9 min ahead, beyond belief, and goes.
  EXPECT_THAT(Update({}), ElementsAre(kOther, kThread));
  EXPECT_THAT(ClearAndReport(), IsEmpty());
}

// A session dated ahead of the local clock is live and kept only while its
// date is at most 20 s ahead: otherwise it would stay live for as long as
// its date lies ahead.
TEST_F(PresenceTest, SessionsDatedAheadOfTheLocalClock) {
  struct Case {
    int ahead;  // seconds
    bool live;
  };
  for (const Case c : {Case{5, true}, Case{20, true}, Case{21, false},
                       Case{3600, false}}) {
    SCOPED_TRACE(c.ahead);
    // A new store for each case, so its first update always purges and no viewer is left from the
    // case before.
    Presence presence(kMe, &clock_, &monotonic_);
    RepeatedPtrField<Session> sessions;
    *sessions.Add() = MakeSession(kOther, "s1", kThread, 0);
    // Replaces the date MakeSession gave; 20 s ahead is the last value accepted and 21 s the first
    // refused.
    sessions[0].set_now(clock_.NowMillis() + c.ahead * 1000);
    sessions[0].set_messaging(std::string(kThread) + "-1");
    presence.Update(sessions, {}, nullptr);
    EXPECT_EQ(presence.HasOtherViewers(kThread), c.live);
    EXPECT_EQ(presence.UserIsOnline(kOther), c.live);
    std::map<std::string, int64_t> messaging;
    presence.GetMessagingUsers(kThread, &messaging);
    EXPECT_EQ(messaging.size(), c.live ? 1u : 0u);
    Changes cleared(Changes::Source::SYNC, &clock_);
    presence.ClearSessions(&cleared);
    EXPECT_EQ(PresenceIds(cleared).empty(), !c.live);  // stored only if live
  }
}

TEST_F(PresenceTest, OwnSecondWindowCountsAsAnotherViewer) {
  Update({MakeSession(kMe, "w1", kThread, 1)});
  EXPECT_FALSE(presence_.HasOtherViewers(kThread));
  // Only active2 is set on this window, which is enough to count as live for viewing. One own
  // session is the asker itself; the second makes it two.
  Update({MakeSession(kMe, "w2", kThread, 1, false, true)});
  EXPECT_TRUE(presence_.HasOtherViewers(kThread));
  EXPECT_FALSE(presence_.HasOtherViewers(kThread2));
}

TEST_F(PresenceTest, ViewersStopCountingWhenTheirSessionAges) {
  Update({MakeSession(kOther, "s1", kThread, 5)});
  EXPECT_TRUE(presence_.HasOtherViewers(kThread));
  std::set<std::string> viewing;
  presence_.GetUsersViewing(kThread, &viewing);
  EXPECT_THAT(viewing, ElementsAre(kOther));

  // Viewing ends at 20 s but storage at 60 s, so between the two a session is stored yet counts
  // for nobody.
  AdvanceSeconds(20);  // 25 s old: no longer live, not yet purged
  EXPECT_FALSE(presence_.HasOtherViewers(kThread));
  viewing.clear();
  presence_.GetUsersViewing(kThread, &viewing);
  EXPECT_THAT(viewing, IsEmpty());
  // 20 s have passed since the first purge, so this one is due. The final report still names the
  // thread because the session itself outlives its viewer entry.
  Update({});  // purges the viewer; the session itself is still kept
  EXPECT_FALSE(presence_.HasOtherViewers(kThread));
  EXPECT_THAT(ClearAndReport(), ElementsAre(kOther, kThread));
}

TEST_F(PresenceTest, NewerSessionReplacesTheViewerEntryOlderDoesNot) {
  // The viewer map has one entry per object and user, so both windows compete for it. After 10 s
  // the newer session is 15 s old and live, the older 25 s and not: the answer is true only if the
  // newer one holds the entry, in either order of arrival.
  for (bool newer_first : {false, true}) {
    SCOPED_TRACE(newer_first);
    Presence presence(kMe, &clock_);
    Session older = MakeSession(kOther, "w1", kThread, 15);
    Session newer = MakeSession(kOther, "w2", kThread, 5);
    RepeatedPtrField<UserPresence> none;
    RepeatedPtrField<Session> first, second;
    *first.Add() = newer_first ? newer : older;
    *second.Add() = newer_first ? older : newer;
    presence.Update(first, none, nullptr);
    presence.Update(second, none, nullptr);
    clock_.AdvanceSeconds(10);  // the older session is 25 s old now
    EXPECT_TRUE(presence.HasOtherViewers(kThread));
    // Puts the clock back so the second pass starts from the same time.
    clock_.AdvanceSeconds(-10);
  }
}

TEST_F(PresenceTest, AReplacedSessionLeavesWhatItNoLongerViews) {
  Update({MakeSession(kOther, "s1", kThread, 1)});
  // Both the new session and the one it replaced are reported.
  EXPECT_THAT(Update({MakeSession(kOther, "s1", kThread2, 0)}),
              ElementsAre(kOther, kThread2, kThread));
  // No time passes between the two updates, so no purge is due: the old view has to end through
  // the replacement itself.
  EXPECT_FALSE(presence_.HasOtherViewers(kThread));
  EXPECT_TRUE(presence_.HasOtherViewers(kThread2));
}

TEST_F(PresenceTest, FolderUnionIdsAreViewed) {
  Session session = MakeSession(kOther, "s1", "", 1);
  // Ids start at offsets 0 and 12; the piece at 24 has five characters, too few for an id, and is
  // ignored.
  session.set_folder_union("abcAOfold01,abcAOfold02,abcAO");
  EXPECT_THAT(Update({session}),
              ElementsAre(kOther, "abcAOfold01", "abcAOfold02"));
  EXPECT_TRUE(presence_.HasOtherViewers("abcAOfold01"));
  EXPECT_TRUE(presence_.HasOtherViewers("abcAOfold02"));
  EXPECT_FALSE(presence_.HasOtherViewers("abcAO"));
  EXPECT_THAT(SessionViewingObjectIds(session),
              ElementsAre("abcAOfold01", "abcAOfold02"));
}

TEST(PresenceParseTest, MessagingTexts) {
  struct Case {
    std::string text;
    std::map<std::string, int64_t> parsed;
  };
  // A trailing comma or an empty text yields an entry with an empty id and time 0. "A-1-2" splits
  // at the first hyphen and reads 1 from "1-2"; a number too large for 64 bits stops at the
  // maximum.
  const Case cases[] = {
      {"A-1,B-2", {{"A", 1}, {"B", 2}}},
      {"A", {{"A", 0}}},
      {"A-1,", {{"A", 1}, {"", 0}}},
      {"", {{"", 0}}},
      {"A-5,A-7", {{"A", 7}}},
      {"A-1-2", {{"A", 1}}},
      {"A-x9", {{"A", 0}}},
      {"A-99999999999999999999", {{"A", LLONG_MAX}}},
  };
  for (const Case& c : cases) {
    std::map<std::string, int64_t> parsed;
    Presence::ParseMessagingPresence(c.text, &parsed);
    EXPECT_EQ(parsed, c.parsed) << c.text;
  }
}

TEST_F(PresenceTest, MessagingUsersOfAnObject) {
  Session typing = MakeSession("u1", "s", kThread, 1);
  typing.set_messaging(std::string(kThread) + "-100," + kThread2 + "-5");
  // Live for viewing through active2, but messaging asks for active, so this user is left out.
  Session passive = MakeSession("u2", "s", kThread, 1, false, true);
  passive.set_messaging(std::string(kThread) + "-200");
  Session prefix_only = MakeSession("u3", "s", kThread, 1);
  // The id is everything before the hyphen, here the thread id plus an x, so it must match whole
  // and not as a prefix.
  prefix_only.set_messaging(std::string(kThread) + "x-300");
  Session stale = MakeSession("u4", "s", kThread, 30);
  stale.set_messaging(std::string(kThread) + "-400");
  Update({typing, passive, prefix_only, stale});

  std::map<std::string, int64_t> users;
  presence_.GetMessagingUsers(kThread, &users);
  EXPECT_THAT(users, ElementsAre(Pair("u1", 100)));
  users.clear();
  presence_.GetMessagingUsers(kThread2, &users);
  EXPECT_THAT(users, ElementsAre(Pair("u1", 5)));
}

TEST_F(PresenceTest, OnlineBySessionOrReachability) {
  // The signed-in user is online even with nothing stored.
  EXPECT_TRUE(presence_.UserIsOnline(kMe));
  EXPECT_FALSE(presence_.UserIsOnline(kOther));
  Update({MakeSession(kOther, "s", "", 19)});
  EXPECT_TRUE(presence_.UserIsOnline(kOther));
  // The session goes from 19 to 20 s old, and the limit is exclusive.
  clock_.AdvanceSeconds(1);
  EXPECT_FALSE(presence_.UserIsOnline(kOther));

  struct Case {
    int reachable_age;
    bool online;
  };
  // Without a session, a user last reachable under 300 s ago is online. The second record replaces
  // the first for the same user.
  for (const Case c : {Case{299, true}, Case{300, false}}) {
    UserPresence reachable;
    reachable.set_user_id("u9");
    reachable.set_last_reachable(clock_.NowMillis() - c.reachable_age * 1000);
    Update({}, {reachable});
    EXPECT_EQ(presence_.UserIsOnline("u9"), c.online) << c.reachable_age;
  }
}

TEST_F(PresenceTest, UserInfoFromSessionsAndPresence) {
  Session phone = MakeSession(kOther, "s1", "", 1, true, true);
  phone.set_device(proto::http::Device_Type_IPHONE);
  phone.set_mode(Session::DOCUMENT_MODE);
  phone.set_document_id("doc-edit");
  phone.set_editing(true);
  Session mac = MakeSession(kOther, "s2", "", 1, true, true);
  mac.set_device(proto::http::Device_Type_MAC);
  mac.set_mode(Session::THREAD_MODE);
  mac.set_document_id("doc-view");
  Session desktop = MakeSession(kOther, "s3", "", 1, true, true);
  desktop.set_device(proto::http::Device_Type_WEB);
  // No mode is set here, so the document goes in neither list although the session is fully
  // active.
  desktop.set_document_id("doc-desktop");  // DESKTOP_MODE: not listed
  // Active without active2: its document is not listed either.
  Session half_active = MakeSession(kOther, "s4", "", 1, true, false);
  half_active.set_mode(Session::DOCUMENT_MODE);
  half_active.set_document_id("doc-half");
  Update({phone, mac, desktop, half_active});

  Presence::Info info;
  presence_.GetUserInfo(kOther, &info);
  EXPECT_TRUE(info.online);
  // The Mac is neither first nor last by session id, so the device is not simply taken from either
  // end of the sessions.
  EXPECT_EQ(info.device, proto::http::Device_Type_MAC);
  EXPECT_THAT(info.editing_doc_ids, ElementsAre("doc-edit"));
  EXPECT_THAT(info.active_doc_ids, ElementsAre("doc-view"));
  EXPECT_EQ(info.last_online, 0);

  UserPresence away;
  away.set_user_id("u9");
  // Active 1000 s ago and reachable 400 s ago: too long for online, and the later of the two
  // becomes last_online, turned from milliseconds into seconds.
  away.set_last_active(clock_.NowMillis() - 1000000);
  away.set_last_reachable(clock_.NowMillis() - 400000);
  Update({}, {away});
  Presence::Info away_info;
  presence_.GetUserInfo("u9", &away_info);
  EXPECT_FALSE(away_info.online);
  EXPECT_EQ(away_info.device, proto::http::Device_Type_UNKNOWN);
  EXPECT_EQ(away_info.last_online, (clock_.NowMillis() - 400000) / 1000);

  Presence::Info nobody;
  presence_.GetUserInfo("nobody", &nobody);
  EXPECT_FALSE(nobody.online);
  EXPECT_EQ(nobody.last_online, 0);
}

TEST_F(PresenceTest, PresenceUpdatesReportTheReplacedRecord) {
  UserPresence first;
  first.set_user_id("u1");
  EXPECT_THAT(Update({}, {first}), ElementsAre("u1"));
  UserPresence second;
  second.set_user_id("u1");
  second.set_last_reachable(clock_.NowMillis());
  // The old and new records carry the same user id, so it is listed once.
  EXPECT_THAT(Update({}, {second}), ElementsAre("u1"));
  EXPECT_TRUE(presence_.UserIsOnline("u1"));
}

TEST_F(PresenceTest, ClearSessionsKeepsUserPresences) {
  UserPresence reachable;
  reachable.set_user_id(kOther);
  reachable.set_last_reachable(clock_.NowMillis());
  // The second session has neither date nor thread, so it adds only its user to the report.
  Update({MakeSession(kOther, "s1", kThread, 1), MakeSession("u2", "s", "", -1)},
         {reachable});
  EXPECT_THAT(ClearAndReport(), UnorderedElementsAre(kOther, "u2", kThread));
  EXPECT_FALSE(presence_.HasOtherViewers(kThread));
  // Still online through the reachability record alone, as no session is left.
  EXPECT_TRUE(presence_.UserIsOnline(kOther));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

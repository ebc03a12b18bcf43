/*
 * Runs the three read-state handlers against a seeded store and checks both ends of a local write:
 * the ids that reach the change set, in order, and the stored objects with their dirty field
 * numbers. A test seeds its objects, sends a request through Call, then reads changes_ for what
 * was written and uses Load for what was kept. Objects that must stay as they were sit beside the
 * changed ones, so a handler that reaches too far shows up. Where a test checks changes_ after
 * more than one call, it resets it before the later call, so that the payload belongs to that call
 * alone.
 */
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/testing/handlers_fixture.h"
#include "syncer/app/runtime/testing/metric_events.h"
#include "users_common.pb.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

namespace ph = proto::handlers;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ReadStateHandlersTest : public testing::HandlersFixture {
 protected:
  // Starts an empty change set on the fixture's clock. Without it a second call's payload could
  // not be told from what an earlier call left.
  void ResetChanges() { changes_ = Changes(Changes::Source::CLIENT, &clock_); }

  // An unread inbox thread: 3 unread, snippet sequence 20, seen up to 18.
  static Thread Unread(const std::string& id) {
    // This thread passes each check of the mark-all pass in both modes, so a case needs to alter
    // just one thing to show which check stops it.
    Thread thread = MakeThread(id, "t");
    thread.set_unread_count(3);
    thread.set_seen_message_sequence(18);
    // The inbox filter demands a position. The other things it looks at are left unset, and unset
    // lets the thread through.
    thread.set_inbox_position(5);
    Thread::InboxRecord* record = thread.mutable_inbox_record();
    // 20 is past the seen 18, so the thread has something new. Marking it moves the seen sequence
    // up to 20.
    record->mutable_snippet_message()->set_sequence(20);
    // Set so that the test can see the pass clear it.
    record->set_deprecated_read_state(Thread::UNREAD);
    return thread;
  }

  bool MarkAll(bool inbox_only) {
    ph::MarkAllThreadsRead::Request request;
    request.set_inbox_only(inbox_only);
    return Call(ph::MARK_ALL_THREADS_READ, request, nullptr);
  }

  // The two times differ and neither is zero, so a check can tell a cleared time from one left
  // alone.
  static Signal MakeSignal(const std::string& id) {
    Signal signal;
    signal.set_id(id);
    signal.set_sequence(1);
    signal.set_unseen_usec(111);
    signal.set_unread_usec(222);
    signal.set_read(false);
    return signal;
  }
};

// Each case reshapes the same unread thread and says whether it is marked in either mode. The
// first cases fail for reasons that hold in both; the later ones touch only what the inbox filter
// looks at, so they are still marked everywhere.
TEST_F(ReadStateHandlersTest, MarkAllThreadsRead) {
  struct Case {
    const char* name;
    void (*shape)(Thread*);
    bool marked_inbox_only;
    bool marked_everywhere;
  } cases[] = {
      {.name = "unread",
       .shape = [](Thread*) {},
       .marked_inbox_only = true,
       .marked_everywhere = true},
      {.name = "seen the snippet",
       .shape = [](Thread* t) { t->set_seen_message_sequence(20); },
       .marked_inbox_only = false,
       .marked_everywhere = false},
      {.name = "seen past the snippet",
       .shape = [](Thread* t) { t->set_seen_message_sequence(21); },
       .marked_inbox_only = false,
       .marked_everywhere = false},
      {.name = "no unread count",
       .shape = [](Thread* t) { t->clear_unread_count(); },
       .marked_inbox_only = false,
       .marked_everywhere = false},
      {.name = "negative unread count",
       .shape = [](Thread* t) { t->set_unread_count(-1); },
       .marked_inbox_only = false,
       .marked_everywhere = false},
      {.name = "no snippet",
       .shape =
           [](Thread* t) {
             // The inbox record itself stays, so this reaches the check for the snippet rather
             // than the one on the unread count.
             t->mutable_inbox_record()->clear_snippet_message();
           },
       .marked_inbox_only = false,
       .marked_everywhere = false},
      {.name = "no inbox record",
       .shape = [](Thread* t) { t->clear_inbox_record(); },
       .marked_inbox_only = false,
       .marked_everywhere = false},
      {.name = "only the sent sequence is new",
       .shape =
           [](Thread* t) {
             auto* snippet =
                 t->mutable_inbox_record()->mutable_snippet_message();
             // 18 equals what the user has seen, which is not past it. The sent sequence of 30
             // would be, so a pass that used it would mark this thread.
             snippet->set_sequence(18);
             snippet->set_sent_sequence(30);
           },
       .marked_inbox_only = false,
       .marked_everywhere = false},
      {.name = "not in the inbox",
       .shape = [](Thread* t) { t->clear_inbox_position(); },
       .marked_inbox_only = false,
       .marked_everywhere = true},
      {.name = "deleted",
       .shape = [](Thread* t) { t->set_deleted(true); },
       .marked_inbox_only = false,
       .marked_everywhere = true},
      {.name = "guest",
       .shape = [](Thread* t) { t->set_is_guest(true); },
       .marked_inbox_only = false,
       .marked_everywhere = true},
      {.name = "hidden",
       .shape =
           [](Thread* t) {
             t->set_notification_level(proto::users::NotificationLevel::HIDDEN);
           },
       .marked_inbox_only = false,
       .marked_everywhere = true},
      {.name = "notified",
       .shape =
           [](Thread* t) {
             t->set_notification_level(proto::users::NotificationLevel::NOTIFY);
           },
       .marked_inbox_only = true,
       .marked_everywhere = true},
      {.name = "settings hide it",
       .shape =
           [](Thread* t) {
             t->mutable_notification_settings()->set_show_in_inbox(false);
           },
       .marked_inbox_only = false,
       .marked_everywhere = true},
      {.name = "settings show it",
       .shape = [](Thread* t) { t->mutable_notification_settings(); },
       .marked_inbox_only = true,
       .marked_everywhere = true},
  };
  // Everywhere first: what it leaves, inbox_only leaves too.
  for (bool inbox_only : {false, true}) {
    SCOPED_TRACE(inbox_only);
    // Distinct ids per round: a marked thread is dirty and stays as marked.
    std::vector<std::string> expected;
    std::vector<Thread> threads;
    // Counting goes up before use, so the first round takes ids from 101 and the second from 1.
    // They stay apart as long as the table has at most 100 cases.
    int n = inbox_only ? 0 : 100;
    for (const Case& c : cases) {
      Thread thread = Unread(ServerId('A', ++n));
      c.shape(&thread);
      // Keeps the thread as it was seeded, to compare with the stored one after the call.
      threads.push_back(thread);
      if (inbox_only ? c.marked_inbox_only : c.marked_everywhere) {
        expected.push_back(thread.id());
      }
    }
    for (const Thread& thread : threads) Seed({&thread});

    ResetChanges();
    ASSERT_TRUE(MarkAll(inbox_only));
    std::vector<std::string> written;
    for (const Thread& thread : changes_.payload().threads()) {
      written.push_back(thread.id());
    }
    // Compares order as well as content: the scan has to hand threads over in the order the cases
    // numbered them.
    EXPECT_EQ(written, expected);

    for (size_t i = 0; i < threads.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      Thread stored;
      ASSERT_TRUE(Load(threads[i].id(), &stored));
      const bool marked = inbox_only ? cases[i].marked_inbox_only
                                     : cases[i].marked_everywhere;
      if (!marked) {
        // An unmarked thread keeps even an odd count, such as -1, and has no dirty field that
        // would send it to the server.
        EXPECT_EQ(stored.unread_count(), threads[i].unread_count());
        EXPECT_THAT(stored.dirty(), IsEmpty());
        continue;
      }
      // The count is cleared, not set to zero, so the field is absent.
      EXPECT_FALSE(stored.has_unread_count());
      EXPECT_EQ(stored.seen_message_sequence(), 20);
      EXPECT_TRUE(stored.from_mark_all_as_read());
      EXPECT_FALSE(stored.inbox_record().has_deprecated_read_state());
      // Dirty numbers stand in the order the pass marks them: seen sequence, unread count,
      // mark-all flag. Clearing the deprecated read state adds none.
      EXPECT_THAT(stored.dirty(), ElementsAre(16, 13, 29));
    }
  }
}

// The metric counts requests, not marked threads, so it is recorded also when the pass keeps
// nothing.
TEST_F(ReadStateHandlersTest, MarkAllThreadsReadRecordsItsMetricWithoutChange) {
  Thread read = Unread(ServerId('A', 1));
  // Seen 20 equals snippet 20, so the thread is skipped although its unread count is still 3.
  read.set_seen_message_sequence(20);
  Seed({&read});
  testing::MetricEvents events(handlers()->metrics());
  for (int round = 1; round <= 2; ++round) {
    ResetChanges();
    ASSERT_TRUE(MarkAll(false));
    // With an empty batch the handler returns before the write, so the payload holds nothing at
    // all.
    EXPECT_EQ(changes_.payload().ByteSizeLong(), 0u);
    ASSERT_EQ(events.Named("mark_all_threads_read").size(), size_t(round));
    EXPECT_THAT(events.Named("mark_all_threads_read")[0].arguments(),
                IsEmpty());
  }
  Thread stored;
  ASSERT_TRUE(Load(read.id(), &stored));
  EXPECT_THAT(stored.dirty(), IsEmpty());
}

// Names four ids of which two are stored signals. The others are skipped without failing the
// request, and the signals on both sides of them are still changed.
TEST_F(ReadStateHandlersTest, MarkSignalsAsSeen) {
  Signal first = MakeSignal(ServerId('e', 1));
  Signal second = MakeSignal(ServerId('e', 2));
  Signal untouched = MakeSignal(ServerId('e', 3));
  Thread thread = MakeThread(ServerId('A', 1), "t");
  Seed({&first, &second, &untouched, &thread});

  ph::MarkSignalsAsSeen::Request request;
  request.add_signal_ids(first.id());
  request.add_signal_ids(ServerId('e', 9));  // not stored
  request.add_signal_ids(thread.id());       // not a signal
  request.add_signal_ids(second.id());
  ASSERT_TRUE(Call(ph::MARK_SIGNALS_AS_SEEN, request, nullptr));
  std::vector<std::string> written;
  for (const Signal& signal : changes_.payload().signals()) {
    written.push_back(signal.id());
  }
  // Written in the order the request named them.
  EXPECT_THAT(written, ElementsAre(first.id(), second.id()));
  for (const std::string& id : {first.id(), second.id()}) {
    Signal stored;
    ASSERT_TRUE(Load(id, &stored));
    EXPECT_EQ(stored.unseen_usec(), 0);
    EXPECT_EQ(stored.unread_usec(), 0);
    EXPECT_TRUE(stored.read());
    // The order of the handler's marks: unseen time, unread time, read flag.
    EXPECT_THAT(stored.dirty(), ElementsAre(11, 23, 22));
  }
  Signal stored;
  ASSERT_TRUE(Load(untouched.id(), &stored));
  EXPECT_EQ(stored.unseen_usec(), 111);
  Thread stored_thread;
  ASSERT_TRUE(Load(thread.id(), &stored_thread));
  // A thread named in a signal request is read as a signal, fails to load as one and is never
  // written.
  EXPECT_THAT(stored_thread.dirty(), IsEmpty());

  // Nothing readable: an empty write, which succeeds.
  ResetChanges();
  request.Clear();
  request.add_signal_ids(ServerId('e', 9));
  EXPECT_TRUE(Call(ph::MARK_SIGNALS_AS_SEEN, request, nullptr));
  EXPECT_EQ(changes_.payload().signals_size(), 0);
}

TEST_F(ReadStateHandlersTest, SetSignalsRead) {
  struct Case {
    bool read;
    // The expected time is taken before the handler runs, so this relies on the fixture's clock
    // standing still between the two.
    int64_t unread_usec;
  } cases[] = {{false, clock_.NowMicros()}, {true, 0}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    Signal signal = MakeSignal(ServerId('e', ++n));
    // Seeds the opposite flag, so that a handler that changed nothing would fail.
    signal.set_read(!c.read);
    Seed({&signal});
    ph::SetSignalsRead::Request request;
    request.add_signal_ids(signal.id());
    request.set_read(c.read);
    ASSERT_TRUE(Call(ph::SET_SIGNALS_READ, request, nullptr));
    Signal stored;
    ASSERT_TRUE(Load(signal.id(), &stored));
    EXPECT_EQ(stored.read(), c.read);
    EXPECT_EQ(stored.unread_usec(), c.unread_usec);
    // Marking read or unread leaves the unseen time alone, unlike marking as seen, which zeroes
    // it.
    EXPECT_EQ(stored.unseen_usec(), 111);
    // Here the read flag is marked before the unread time, the reverse of marking as seen, and the
    // stored order shows it.
    EXPECT_THAT(stored.dirty(), ElementsAre(22, 23));
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

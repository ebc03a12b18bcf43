/*
 * Drives ThreadMarkAsRead and ThreadMarkAsUnread through the fixture and checks the stored thread,
 * its member and messages, and the change set. The seeded thread picks the path: one without a
 * member id or with the ALL permit goes through its newest messages, one built by InboxThread
 * through its inbox record. MarkRead and MarkUnread replace changes_ before each call, so what a
 * test reads from it belongs to the latest call alone. Some message records are dropped while
 * their list entries stay, to show how far each handler reads.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "syncer/app/handlers/testing/handlers_fixture.h"
#include "syncer/core/store/storage.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

namespace ph = proto::handlers;
using testing::Dirty;

class ThreadReadStateHandlersTest : public testing::HandlersFixture {
 protected:
  void Reset() { changes_ = Changes(Changes::Source::CLIENT, &clock_); }

  // Zero leaves the field unset, and the handler then works out the target itself; any other value
  // is taken as the target without loading messages.
  bool MarkRead(const std::string& thread_id, int64_t sequence = 0) {
    Reset();
    ph::ThreadMarkAsRead::Request request;
    request.set_thread_id(thread_id);
    if (sequence != 0) request.set_seen_message_sequence(sequence);
    return Call(ph::THREAD_MARK_AS_READ, request, nullptr);
  }

  bool MarkUnread(const std::string& thread_id) {
    Reset();
    ph::ThreadMarkAsUnread::Request request;
    request.set_thread_id(thread_id);
    return Call(ph::THREAD_MARK_AS_UNREAD, request, nullptr);
  }

  // A thread in inbox mode: the user's membership is known and the
  // activity is not readable.
  static Thread InboxThread(const std::string& id, const std::string& member) {
    // Both settings matter: InMessageMode returns true for an empty member id, and for ALL or
    // READ_ACTIVITY_LOG among the permits.
    Thread thread = MakeThread(id, "t");
    thread.set_member_id(member);
    thread.add_reachable_permits(proto::access::READ_DOCUMENT);
    return thread;
  }

  // `count` listed messages numbered 1..count (sequence = number).
  void SeedMessages(const std::string& thread_id, int first, int count) {
    // first shifts the ids but not the sequences: first 10 and count 3 give D 11 to D 13 with
    // sequences 1 to 3. Seeding in rising order puts the newest message at the end of the list,
    // where LoadCandidates starts.
    for (int i = 1; i <= count; ++i) {
      Message message = MakeMessage(ServerId('D', first + i), thread_id, "m");
      message.set_sequence(i);
      message.set_created_usec(i);
      Seed({&message});
    }
  }

  // Drops a message's record, leaving its list entry.
  void DropRecord(const std::string& message_id) {
    // Deletes the key directly, so the list still names the message and ReadTyped fails on it.
    db::WriteBatch batch;
    batch.Delete(ObjectKey(proto::id::MESSAGE, message_id));
    ASSERT_TRUE(database_->db()->Write(db::WriteOptions(), &batch).ok());
  }

  Thread LoadThread(const std::string& id) {
    Thread thread;
    EXPECT_TRUE(Load(id, &thread));
    return thread;
  }
};

TEST_F(ThreadReadStateHandlersTest, MarkReadFromTheInboxRecord) {
  const std::string kThread = ServerId('A', 1);
  Thread thread = InboxThread(kThread, ServerId('F', 1));
  thread.set_seen_message_sequence(10);
  thread.set_unread_count(2);
  thread.set_from_mark_as_unread(true);
  Message* snippet = thread.mutable_inbox_record()->mutable_snippet_message();
  snippet->set_sequence(40);
  snippet->set_sent_sequence(42);
  thread.mutable_inbox_record()->set_deprecated_read_state(Thread::UNREAD);
  Seed({&thread});

  // With no sequence given, the target is the snippet's sent sequence 42, which takes precedence
  // over its sequence 40, and 42 is above the 10 seen so far.
  ASSERT_TRUE(MarkRead(kThread));
  const Thread stored = LoadThread(kThread);
  EXPECT_EQ(stored.seen_message_sequence(), 42);
  EXPECT_FALSE(stored.has_unread_count());
  EXPECT_FALSE(stored.has_from_mark_as_unread());
  EXPECT_FALSE(stored.inbox_record().has_deprecated_read_state());
  EXPECT_EQ(Dirty(stored.dirty()), (std::vector<int>{16, 13, 17}));

  // Not above what was seen: nothing to write.
  ASSERT_TRUE(MarkRead(kThread, 42));
  EXPECT_EQ(changes_.payload().ByteSizeLong(), 0u);
  ASSERT_TRUE(MarkRead(kThread, 50));
  EXPECT_EQ(LoadThread(kThread).seen_message_sequence(), 50);
}

TEST_F(ThreadReadStateHandlersTest, MarkReadInMessageModeStampsTheNewest) {
  const std::string kThread = ServerId('A', 1);
  Thread thread = MakeThread(kThread, "t");  // no member id: message mode
  thread.set_seen_message_sequence(45);
  Seed({&thread});
  // D 1 to D 50 carry sequences 1 to 50, so the thirty messages read are 50 down to 21 and D 20 is
  // the first one beyond them.
  SeedMessages(kThread, 0, 50);
  // The 31st newest is gone: only 30 are read, so it is never missed.
  DropRecord(ServerId('D', 20));
  ASSERT_TRUE(MarkRead(kThread));
  EXPECT_EQ(LoadThread(kThread).seen_message_sequence(), 50);
  std::vector<int64_t> stamped;
  for (const Message& message : changes_.payload().messages()) {
    stamped.push_back(message.sequence());
    EXPECT_EQ(message.read_usec(), clock_.NowMicros());
    // The read stamp is stored without a dirty mark, unlike the thread's own fields, which SetSeen
    // marks for upload.
    EXPECT_TRUE(message.dirty().empty());
  }
  // Only sequences above the 45 already seen are stamped, in the order the candidates were read.
  EXPECT_EQ(stamped, (std::vector<int64_t>{50, 49, 48, 47, 46}));

  // The newest reply counts, and its sent sequence beats the sequence.
  Message anchor;
  ASSERT_TRUE(Load(ServerId('D', 1), &anchor));
  Message reply = MakeMessage(ServerId('D', 99), kThread, "r");
  reply.mutable_annotation()->set_id(anchor.id());
  reply.mutable_annotation()->set_is_last_for_annotation(true);
  reply.set_sequence(51);
  reply.set_sent_sequence(55);
  reply.set_created_usec(100);
  Seed({&reply});
  // Seen stands at 50 by now; the reply's larger value, 55 out of 51 and 55, moves it on.
  ASSERT_TRUE(MarkRead(kThread));
  EXPECT_EQ(LoadThread(kThread).seen_message_sequence(), 55);
}

TEST_F(ThreadReadStateHandlersTest, AMissingNewestMessageFailsOnlyInMessageMode) {
  const std::string kMessages = ServerId('A', 1), kInbox = ServerId('A', 2);
  Thread message_mode = MakeThread(kMessages, "t");
  Thread inbox_mode = InboxThread(kInbox, ServerId('F', 1));
  inbox_mode.mutable_inbox_record()->set_max_inbox_visible_message_sequence(3);
  inbox_mode.mutable_inbox_record()->mutable_snippet_message()->set_sequence(3);
  Seed({&message_mode, &inbox_mode});
  SeedMessages(kMessages, 0, 3);
  SeedMessages(kInbox, 10, 3);
  DropRecord(ServerId('D', 3));
  DropRecord(ServerId('D', 13));
  EXPECT_FALSE(MarkRead(kMessages));
  EXPECT_FALSE(MarkUnread(kMessages));
  // MarkUnread reset the change set, so this speaks for that call: it gave up before writing
  // anything.
  EXPECT_EQ(changes_.payload().ByteSizeLong(), 0u);
  EXPECT_TRUE(MarkRead(kInbox));
  // The member record is not stored, which does not fail the call; the thread alone goes from 3
  // back to 2.
  EXPECT_TRUE(MarkUnread(kInbox));
}

TEST_F(ThreadReadStateHandlersTest, MarkUnreadFromTheVisibleMessage) {
  const std::string kMember = ServerId('F', 1);
  struct Case {
    const char* name;
    bool inbox_record;
    int64_t visible;
    int64_t seen;
    int64_t seen_after;
    bool thread_written;
    // Expected even where the thread is left alone: in the second row the member is set to 11, one
    // below the visible 12, while the thread stays at 5 because 11 is not at or below it.
    int64_t member_seen;
  } cases[] = {
      {.name = "seen beyond",
       .inbox_record = true,
       .visible = 12,
       .seen = 15,
       .seen_after = 11,
       .thread_written = true,
       .member_seen = 11},
      {.name = "already unread from there",
       .inbox_record = true,
       .visible = 12,
       .seen = 5,
       .seen_after = 5,
       .thread_written = false,
       .member_seen = 11},
      {.name = "no inbox record",
       .inbox_record = false,
       .visible = 0,
       .seen = -1,
       .seen_after = -1,
       .thread_written = true,
       .member_seen = -1},
      // Below the smallest sequence there is nothing: it stays the smallest.
      {.name = "the smallest visible sequence",
       .inbox_record = true,
       .visible = std::numeric_limits<int64_t>::min(),
       .seen = 3,
       .seen_after = std::numeric_limits<int64_t>::min(),
       .thread_written = true,
       .member_seen = std::numeric_limits<int64_t>::min()},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string thread_id = ServerId('A', ++n);
    const std::string member_id = ServerId('F', n);
    Thread thread = InboxThread(thread_id, member_id);
    // Without an inbox record the visible sequence reads as 0, so the new value is -1. It equals
    // the -1 already seen, and equality is enough for the thread to be written.
    if (c.inbox_record) {
      thread.mutable_inbox_record()->set_max_inbox_visible_message_sequence(
          c.visible);
    }
    thread.set_seen_message_sequence(c.seen);
    ThreadMember member;
    member.set_id(member_id);
    member.set_sequence(1);
    member.set_thread_id(thread_id);
    member.set_user_id(kUserId);
    Seed({&thread, &member});
    ASSERT_TRUE(MarkUnread(thread_id));
    const Thread stored = LoadThread(thread_id);
    EXPECT_EQ(stored.seen_message_sequence(), c.seen_after);
    EXPECT_EQ(changes_.payload().threads_size(), c.thread_written ? 1 : 0);
    if (c.thread_written) {
      EXPECT_EQ(stored.unread_count(), 1);
      EXPECT_TRUE(stored.from_mark_as_unread());
      EXPECT_EQ(Dirty(stored.dirty()), (std::vector<int>{16, 13, 17}));
    }
    ThreadMember stored_member;
    ASSERT_TRUE(Load(member_id, &stored_member));
    EXPECT_EQ(stored_member.seen_message_sequence(), c.member_seen);
    EXPECT_TRUE(stored_member.dirty().empty());
  }
}

TEST_F(ThreadReadStateHandlersTest, MarkUnreadInMessageModeClearsTheNewestStamps) {
  const std::string kThread = ServerId('A', 1);
  Thread thread = MakeThread(kThread, "t");
  // ALL puts the thread in message mode although its member id is set.
  thread.add_reachable_permits(proto::access::ALL);
  thread.set_member_id(ServerId('F', 1));
  thread.mutable_inbox_record()->set_max_inbox_visible_message_sequence(30);
  Seed({&thread});
  SeedMessages(kThread, 0, 31);
  ASSERT_TRUE(MarkRead(kThread));
  // Of 31 messages the read handler takes the newest thirty, 31 down to 2, and stamps them all
  // because nothing was seen before.
  ASSERT_EQ(changes_.payload().messages_size(), 30);

  ASSERT_TRUE(MarkUnread(kThread));
  std::vector<int64_t> cleared;
  for (const Message& message : changes_.payload().messages()) {
    cleared.push_back(message.sequence());
    EXPECT_FALSE(message.has_read_usec());
  }
  // Messages below the visible sequence 30 keep their stamps, so message 29 is untouched while the
  // thread's seen sequence drops to 29.
  EXPECT_EQ(cleared, (std::vector<int64_t>{31, 30}));
  Message older;
  ASSERT_TRUE(Load(ServerId('D', 29), &older));
  EXPECT_TRUE(older.has_read_usec());
  EXPECT_EQ(LoadThread(kThread).seen_message_sequence(), 29);

  // The unread handler reads 31 messages, the read handler 30: only the
  // first reaches a missing oldest one.
  DropRecord(ServerId('D', 1));
  EXPECT_FALSE(MarkUnread(kThread));
  EXPECT_TRUE(MarkRead(kThread));
}

TEST_F(ThreadReadStateHandlersTest, GuestsAndUnknownThreadsAreRefused) {
  Thread guest = MakeThread(ServerId('A', 1), "g");
  guest.set_is_guest(true);
  Seed({&guest});
  for (const std::string& id : {guest.id(), ServerId('A', 2), ServerId('B', 1)}) {
    SCOPED_TRACE(id);
    // With 5 given no messages are loaded, so the refusal comes from ReadThread.
    EXPECT_FALSE(MarkRead(id, 5));
    EXPECT_FALSE(MarkUnread(id));
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

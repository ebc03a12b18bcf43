/*
 * Drives the message handlers through the fixture's call path and then reads back what the store,
 * the change set and the recorded metrics hold. Most tests seed server records, issue one or more
 * requests through the fixture's helpers, and compare stored fields together with the exact list
 * of dirty field numbers. The clock belongs to the fixture and moves only when a test moves it, so
 * created times and the twenty-second presence limits are checked to the microsecond. The last
 * test runs on a store made to fail, to show that a send is written whole or not at all.
 */
#include <memory>
#include <string>
#include <vector>

#include "feedback.pb.h"
#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/testing/handlers_fixture.h"
#include "syncer/app/runtime/testing/metric_events.h"
#include "syncer/core/base/id.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/index.h"
#include "syncer/core/store/preferences.h"
#include "syncer/core/store/presence.h"
#include "syncer/core/store/storage.h"
#include "syncer/db/db.h"
#include "syncer/db/testing/fault_injection_env.h"
#include "threads_common.pb.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

namespace ph = proto::handlers;
using proto::threads::MessageEnum;
using testing::Dirty;

// Repeats the handler's lead on purpose instead of sharing it, so a change there shows up as a
// failing test.
constexpr int64_t kLeadUsec = 30LL * 24 * 3600 * 1000000;
constexpr char kOtherUser[] = "abcAEother1";

// Adds request helpers and record builders to the shared fixture. The helpers return plain
// strings, counts or messages, so the tests can compare them directly.
class MessagesHandlersTest : public testing::HandlersFixture {
 protected:
  // Sends `request`; the new message's id, or "" when the call failed.
  std::string Send(const ph::SendMessage::Request& request) {
    ph::SendMessage::Response response;
    // A refused call gives an empty id even though the handler may already have filled in the
    // response's id by then.
    if (!Call(ph::SEND_MESSAGE, request, &response)) return "";
    return response.message_id();
  }

  std::string SendText(const std::string& thread_id,
                       const std::string& annotation_id = "") {
    ph::SendMessage::Request request;
    request.mutable_message()->set_thread_id(thread_id);
    request.mutable_message()->set_text("hello");
    // Left unset for an empty id, so the message goes out as a plain one and not as a comment.
    if (!annotation_id.empty()) request.set_annotation_id(annotation_id);
    return Send(request);
  }

  std::string Presence(const std::string& thread_id, bool messaging,
                       bool background) {
    ph::GetMessagingPresence::Request request;
    request.set_thread_id(thread_id);
    request.set_messaging(messaging);
    request.set_background(background);
    ph::GetMessagingPresence::Response response;
    // The handler answers true on every path, so a failed call here is an error in itself and not
    // a result to compare.
    EXPECT_TRUE(Call(ph::GET_MESSAGING_PRESENCE, request, &response));
    return response.result();
  }

  // A server comment on `anchor` in `thread_id`, created at `created_usec`.
  static Message Comment(const std::string& id, const std::string& thread_id,
                         const std::string& anchor, int64_t created_usec,
                         bool last, const std::string& creator) {
    // Built without dirty marks, so whatever marks a test later finds were put there by the
    // handlers.
    Message message = MakeMessage(id, thread_id, "c");
    message.set_created_usec(created_usec);
    message.set_author_id(creator);
    message.mutable_annotation()->set_id(anchor);
    message.mutable_annotation()->set_is_last_for_annotation(last);
    message.mutable_annotation()->set_creator_user_id(creator);
    return message;
  }

  // A thread carrying document `document_id`, whose counts are `counts`.
  void SeedDocumentThread(
      const std::string& thread_id, const std::string& document_id,
      const std::vector<std::pair<std::string, int>>& counts) {
    Thread thread = MakeThread(thread_id, "doc");
    // The link runs both ways, thread to document and document to thread. A send finds the
    // document's counts through the thread it was sent into.
    thread.set_document_id(document_id);
    Document document = MakeDocument(document_id, thread_id);
    // The counts are written as given and not derived from comments, so a test must seed matching
    // comments itself if it needs the two to agree.
    for (const auto& [anchor, count] : counts) {
      auto* metadata =
          document.mutable_annotation_metadatas()->add_metadatas();
      metadata->set_annotation_id(anchor);
      metadata->set_message_count(count);
    }
    Seed({&thread, &document});
  }

  int Count(const std::string& document_id, const std::string& anchor) {
    Document document;
    EXPECT_TRUE(Load(document_id, &document));
    for (const auto& metadata : document.annotation_metadatas().metadatas()) {
      if (metadata.annotation_id() == anchor) return metadata.message_count();
    }
    // Tells a missing entry from one whose count has dropped to 0, which the deletion test relies
    // on.
    return -1;
  }

  Message LoadMessage(const std::string& id) {
    Message message;
    // On a missing record the test is marked failed but goes on with an empty message, so later
    // comparisons may fail too.
    EXPECT_TRUE(Load(id, &message)) << id;
    return message;
  }
};

TEST_F(MessagesHandlersTest, PlainMessageIsStampedAheadAndMovesTheInbox) {
  struct Case {
    int64_t inbox_position;
    // Field numbers expected on the thread: 201 for sending_messages, marked in both cases, and 17
    // for the inbox record, marked only when the thread already had a position.
    std::vector<int> thread_dirty;
  } cases[] = {{0, {201}}, {5, {201, 17}}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inbox_position);
    // A fresh thread for each case, so the first case's send cannot affect the second.
    const std::string kThread = ServerId('A', ++n);
    Thread thread = MakeThread(kThread, "chat");
    thread.set_inbox_position(c.inbox_position);
    // Unread count and read marks are seeded with non-default values, so their absence after the
    // send proves they were cleared.
    thread.set_unread_count(3);
    thread.mutable_inbox_record()->add_read_user_ids(kOtherUser);
    thread.mutable_inbox_record()->set_read_by_all(true);
    thread.mutable_inbox_record()->set_deprecated_read_state(Thread::SEEN);
    Seed({&thread});
    testing::MetricEvents events(handlers()->metrics());
    // Separates the time of sending from the time of seeding.
    clock_.AdvanceSeconds(1);

    const std::string id = SendText(kThread);
    ASSERT_EQ(id.size(), 37u);
    EXPECT_EQ(ID::Type(db::Slice(id)), proto::id::MESSAGE);
    const Message sent = LoadMessage(id);
    EXPECT_EQ(sent.type(), MessageEnum::MESSAGE);
    EXPECT_TRUE(sent.has_type());
    EXPECT_EQ(sent.author_id(), kUserId);
    EXPECT_EQ(sent.root_id(), kThread);
    // The clock has not moved since the send, so reading it again gives the very time the handler
    // used.
    EXPECT_EQ(sent.created_usec(), clock_.NowMicros() + kLeadUsec);
    // Only the id field is marked, although type, root, author and time were stamped as well.
    EXPECT_EQ(Dirty(sent.dirty()), std::vector<int>{1});
    EXPECT_FALSE(sent.has_annotation());

    Thread stored;
    ASSERT_TRUE(Load(kThread, &stored));
    EXPECT_TRUE(stored.sending_messages());
    EXPECT_EQ(Dirty(stored.dirty()), c.thread_dirty);
    // Position 0 must survive; position 5 must become the message's created time, lead included.
    EXPECT_EQ(stored.inbox_position(),
              c.inbox_position == 0 ? 0 : sent.created_usec());
    EXPECT_EQ(stored.inbox_record().snippet_message().id(), id);
    EXPECT_FALSE(stored.has_unread_count());
    EXPECT_FALSE(stored.inbox_record().has_read_by_all());
    EXPECT_FALSE(stored.inbox_record().has_deprecated_read_state());
    EXPECT_EQ(stored.inbox_record().read_user_ids_size(), 0);

    EXPECT_EQ(events.Arguments("client_send_message", "thread_id"),
              std::vector<std::string>{kThread});
    // The argument is recorded even without an anchor, as an empty string.
    EXPECT_EQ(events.Arguments("client_send_message", "annotation_id"),
              std::vector<std::string>{""});
  }
}

// A sent message carrying a read mark (one the store never made) goes into
// the thread's inbox snippet too; the mark reaches neither record, the
// change set nor the upload.
TEST_F(MessagesHandlersTest, AMarkInASentMessageStaysOut) {
  // The bytes looked for in stored values, the change set and the upload; none may contain them.
  const std::string kMarkTag("\xFA\xFF\xFF\xFF\x0F", 5);
  const std::string kThread = ServerId('A', 1);
  Thread thread = MakeThread(kThread, "chat");
  Seed({&thread});
  ph::SendMessage::Request request;
  request.mutable_message()->set_thread_id(kThread);
  request.mutable_message()->set_text("hello");
  // Puts the mark in by hand as an unknown field, with the highest field number protobuf permits.
  // The handler copies the request's message, so without filtering the field would travel along,
  // once in the message and once in the thread's snippet.
  request.mutable_message()->mutable_unknown_fields()->AddLengthDelimited(
      (1 << 29) - 1, std::string(16, 'x'));
  const std::string id = Send(request);
  ASSERT_FALSE(id.empty());
  Thread stored;
  ASSERT_TRUE(Load(kThread, &stored));
  // Confirms that the snippet really was taken from this message, so the searches below have
  // something to catch.
  ASSERT_EQ(stored.inbox_record().snippet_message().id(), id);

  std::unique_ptr<db::Iterator> it(
      database_->db()->NewIterator(db::ReadOptions()));
  // Walks the raw database and not typed reads, so the mark would also be found in a record this
  // test does not know by name.
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    EXPECT_EQ(it->value().ToString().find(kMarkTag), std::string::npos)
        << it->key().ToString();
  }
  EXPECT_EQ(changes_.payload().SerializeAsString().find(kMarkTag),
            std::string::npos);
  Payload upload;
  std::string client_id;
  int64_t client_sequence = 0;
  // A separate change set, so claiming the upload leaves the one checked above as it was.
  Changes claim(Changes::Source::SYNC, &clock_);
  ASSERT_TRUE(database_->storage()->ClaimDirtyObjects(
      &upload, &client_id, &client_sequence, &claim,
      proto::rollouts::RolloutState()));
  // Shows that the upload does carry the thread with its snippet; an empty upload would pass the
  // next check without proving anything.
  EXPECT_EQ(upload.threads_size(), 1);
  EXPECT_EQ(upload.SerializeAsString().find(kMarkTag), std::string::npos);
}

TEST_F(MessagesHandlersTest, RefusedOrWithoutItsThread) {
  testing::MetricEvents events(handlers()->metrics());
  // Has a text but no thread id, which the handler turns away before stamping, recording or
  // writing.
  ph::SendMessage::Request no_thread;
  no_thread.mutable_message()->set_text("lost");
  EXPECT_EQ(Send(no_thread), "");
  // The refusal leaves neither a message for the client nor a metric.
  EXPECT_EQ(changes_.payload().messages_size(), 0);
  EXPECT_TRUE(events.Named("client_send_message").empty());

  // A thread not stored: the message goes out all the same.
  const std::string id = SendText(ServerId('A', 9));
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(changes_.payload().messages_size(), 1);
  // No thread record is made up for the missing one; only the message is in the change set.
  EXPECT_EQ(changes_.payload().threads_size(), 0);
}

// Each case is a list of files given by whether they have a thumbnail, with the inline flag
// expected on each after the send.
TEST_F(MessagesHandlersTest, OnlyALoneFileWithAThumbnailShowsInline) {
  const std::string kThread = ServerId('A', 1);
  struct Case {
    const char* name;
    std::vector<bool> thumbnails;
    std::vector<bool> inline_after;
  } cases[] = {
      {.name = "one with thumbnail",
       .thumbnails = {true},
       .inline_after = {true}},
      {.name = "one without", .thumbnails = {false}, .inline_after = {false}},
      {.name = "two with thumbnails",
       .thumbnails = {true, true},
       .inline_after = {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ph::SendMessage::Request request;
    request.mutable_message()->set_thread_id(kThread);
    for (bool thumbnail : c.thumbnails) {
      Message::File* file = request.mutable_message()->add_files();
      file->set_name("f");
      // Setting a field inside the thumbnail makes has_thumbnail() true, which is the only thing
      // the handler looks at.
      if (thumbnail) file->mutable_thumbnail()->set_hash("h");
    }
    // The thread is not seeded; the message is stored anyway, so the files can be read back from
    // it.
    const Message sent = LoadMessage(Send(request));
    ASSERT_EQ(sent.files_size(), static_cast<int>(c.inline_after.size()));
    for (int i = 0; i < sent.files_size(); ++i) {
      EXPECT_EQ(sent.files(i).display_inline(), c.inline_after[i]);
    }
  }
}

TEST_F(MessagesHandlersTest, CommentsKeepTheLastMarkAndTheDocumentCount) {
  // Id letters keep the kinds of record apart here: A for the thread, B the document, C its
  // sections and D messages.
  const std::string kThread = ServerId('A', 1), kDocument = ServerId('B', 1);
  const std::string kSection = ServerId('C', 1), kOldSection = ServerId('C', 2);
  // Only the old section starts with a count, matching the one comment seeded for it. The new
  // section has no entry, so the first send has to create one.
  SeedDocumentThread(kThread, kDocument, {{kOldSection, 1}});
  Message old = Comment(ServerId('D', 1), kThread, kOldSection, 10, true,
                        kOtherUser);
  Seed({&old});

  // The first comment on a section starts its group and its count.
  const std::string first = SendText(kThread, kSection);
  Message sent = LoadMessage(first);
  EXPECT_EQ(sent.annotation().id(), kSection);
  EXPECT_TRUE(sent.annotation().is_last_for_annotation());
  EXPECT_EQ(sent.annotation().creator_user_id(), kUserId);
  // The group was empty before the send, so the count is 0 + 1. A result of -1 would mean that no
  // entry was added.
  EXPECT_EQ(Count(kDocument, kSection), 1);
  Document document;
  ASSERT_TRUE(Load(kDocument, &document));
  // 16 is the field holding the annotation counts, the only one marked on the document.
  EXPECT_EQ(Dirty(document.dirty()), std::vector<int>{16});

  // The second comment on another user's group copies its annotation and
  // takes the mark from it.
  sent = LoadMessage(SendText(kThread, kOldSection));
  // The creator stays the user who began the group, although this comment has another author.
  EXPECT_EQ(sent.annotation().creator_user_id(), kOtherUser);
  EXPECT_TRUE(sent.annotation().is_last_for_annotation());
  const Message previous = LoadMessage(old.id());
  EXPECT_FALSE(previous.annotation().is_last_for_annotation());
  // 22 is the annotation field. The older comment is marked because losing the mark must reach the
  // server, whereas its other fields are untouched.
  EXPECT_EQ(Dirty(previous.dirty()), std::vector<int>{22});
  EXPECT_EQ(Count(kDocument, kOldSection), 2);
}

// Anchored on a message and not a section, so the handler treats the send as a reply.
TEST_F(MessagesHandlersTest, FirstReplyMarksTheAnchorWithoutDirtying) {
  const std::string kThread = ServerId('A', 1);
  Message anchor = MakeMessage(ServerId('D', 1), kThread, "question");
  Seed({&anchor});
  ph::SendMessage::Request request;
  request.mutable_message()->set_thread_id(kThread);
  request.set_annotation_id(anchor.id());
  // Sent along to show that the flag survives the building of the annotation, in a group that this
  // reply starts.
  request.set_is_feedback_sticker_response(true);
  const Message reply = LoadMessage(Send(request));
  EXPECT_EQ(reply.annotation().id(), anchor.id());
  // Replies take no part in the last mark or the creator, which belong to comments only.
  EXPECT_FALSE(reply.annotation().is_last_for_annotation());
  EXPECT_FALSE(reply.annotation().has_creator_user_id());
  EXPECT_TRUE(reply.annotation().is_feedback_sticker_response());
  const Message stored = LoadMessage(anchor.id());
  EXPECT_TRUE(stored.has_replies());
  // The anchor's has_replies changes in the local store alone; a dirty mark here would upload it.
  EXPECT_TRUE(stored.dirty().empty());
}

TEST_F(MessagesHandlersTest, PresenceOfASendLastsTwentySeconds) {
  const std::string kThread = ServerId('A', 1), kViewed = ServerId('A', 2);
  Message known = MakeMessage(ServerId('D', 1), kThread, "known");
  // An odd, small time that cannot be mistaken for a clock reading, so the result shows which
  // message it came from.
  known.set_created_usec(777);
  Seed({&known});
  ASSERT_FALSE(SendText(kThread).empty());  // listed, but temporary
  // Later times are set from this point and not advanced step by step, so each case stands at an
  // exact distance from the send.
  const int64_t sent_at = clock_.NowMicros();
  struct Case {
    int64_t after_usec;
    std::string result;
  } cases[] = {
      {0, kThread + "-777"},
      {20000000, kThread + "-777"},
      {20000001, ""},
      {0, ""},  // dropped for good at the first late call
  };
  // The order matters: the third case erases the entry, and the fourth sets the clock back to the
  // moment of sending to show that it is gone and not just hidden.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after_usec);
    clock_.SetMicros(sent_at + c.after_usec);
    // A plain report on another thread adds nothing to the answer itself, so whatever comes back
    // stems from the send.
    EXPECT_EQ(Presence(kViewed, false, false), c.result);
  }
}

TEST_F(MessagesHandlersTest, PresenceOfTheViewedThreadInTheBackground) {
  const std::string kThread = ServerId('A', 1), kOther = ServerId('A', 2);
  // The thread has no messages, so its final message time is 0. This foreground report also makes
  // it the viewed thread.
  EXPECT_EQ(Presence(kThread, true, false), kThread + "-0");
  const int64_t viewed_at = clock_.NowMicros();
  struct Case {
    std::string thread;
    int64_t after_usec;
    std::string result;
  } cases[] = {
      {kThread, 10000000, kThread + "-0"},
      {kOther, 10000000, ""},
      {kThread, 19999999, kThread + "-0"},
      {kThread, 20000000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after_usec);
    clock_.SetMicros(viewed_at + c.after_usec);
    EXPECT_EQ(Presence(c.thread, false, true), c.result);
  }
  // Messaging in the background neither moves nor refreshes the view.
  clock_.SetMicros(viewed_at + 1000000);
  // The other thread is answered because it is messaging right now, yet the next call still finds
  // the first thread as the viewed one.
  EXPECT_EQ(Presence(kOther, true, true), kOther + "-0");
  EXPECT_EQ(Presence(kThread, false, true), kThread + "-0");
  // A plain report forgets the messaging time.
  EXPECT_EQ(Presence(kThread, false, false), "");
  // The thread is still the viewed one, but the report before set its time to 0, so the background
  // call has nothing to go on.
  EXPECT_EQ(Presence(kThread, false, true), "");
}

TEST_F(MessagesHandlersTest, DeletingCommentsKeepsTheCountOfListedMessages) {
  const std::string kThread = ServerId('A', 1), kDocument = ServerId('B', 1);
  const std::string kLone = ServerId('C', 1), kBusy = ServerId('C', 2);
  // The seeded counts agree with the comments below: one for the lone section, three for the busy
  // one.
  SeedDocumentThread(kThread, kDocument, {{kLone, 1}, {kBusy, 3}});
  Message lone = Comment(ServerId('D', 1), kThread, kLone, 10, true, kUserId);
  // Each comment has its own creator, so the annotation found on the heir shows whose was handed
  // down. Times 10, 20 and 30 settle which is the newest.
  Message c1 = Comment(ServerId('D', 2), kThread, kBusy, 10, false, "u1");
  Message c2 = Comment(ServerId('D', 3), kThread, kBusy, 20, false, "u2");
  Message c3 = Comment(ServerId('D', 4), kThread, kBusy, 30, true, "u3");
  Seed({&lone, &c1, &c2, &c3});

  // The group's only comment: its entry stays, at 0.
  ph::DeleteMessage::Request request;
  request.set_message_id(lone.id());
  ASSERT_TRUE(Call(ph::DELETE_MESSAGE, request, nullptr));
  // The message can still be loaded: it is flagged, not removed. Field 3 is the deleted flag.
  EXPECT_TRUE(LoadMessage(lone.id()).deleted());
  EXPECT_EQ(Dirty(LoadMessage(lone.id()).dirty()), std::vector<int>{3});
  EXPECT_EQ(Count(kDocument, kLone), 0);
  Document document;
  ASSERT_TRUE(Load(kDocument, &document));
  EXPECT_EQ(Dirty(document.dirty()), std::vector<int>{16});

  // The newest of three: the mark and the annotation move to the next.
  request.set_message_id(c3.id());
  ASSERT_TRUE(Call(ph::DELETE_MESSAGE, request, nullptr));
  const Message heir = LoadMessage(c2.id());
  EXPECT_TRUE(heir.annotation().is_last_for_annotation());
  // The heir was made by "u2", so finding "u3" shows that the whole annotation moved and not just
  // the mark.
  EXPECT_EQ(heir.annotation().creator_user_id(), "u3");
  EXPECT_EQ(Dirty(heir.dirty()), std::vector<int>{22});
  // The oldest comment is neither the deleted one nor its heir, so it must stay unmarked.
  EXPECT_TRUE(LoadMessage(c1.id()).dirty().empty());
  // Three comments were listed and one was deleted, which leaves 2.
  EXPECT_EQ(Count(kDocument, kBusy), 2);
}

TEST_F(MessagesHandlersTest, DeletingTheLastReplyClearsTheAnchor) {
  const std::string kThread = ServerId('A', 1);
  Message anchor = MakeMessage(ServerId('D', 1), kThread, "q");
  // Seeded as already replied to, the state that a first reply leaves behind.
  anchor.set_has_replies(true);
  Message r1 = MakeMessage(ServerId('D', 2), kThread, "a1");
  r1.mutable_annotation()->set_id(anchor.id());
  r1.set_created_usec(10);
  Message r2 = MakeMessage(ServerId('D', 3), kThread, "a2");
  r2.mutable_annotation()->set_id(anchor.id());
  r2.set_created_usec(20);
  Seed({&anchor, &r1, &r2});
  ph::DeleteMessage::Request request;
  request.set_message_id(r2.id());
  ASSERT_TRUE(Call(ph::DELETE_MESSAGE, request, nullptr));
  // One reply is left in the group, so the flag has to stay.
  EXPECT_TRUE(LoadMessage(anchor.id()).has_replies());
  request.set_message_id(r1.id());
  ASSERT_TRUE(Call(ph::DELETE_MESSAGE, request, nullptr));
  EXPECT_FALSE(LoadMessage(anchor.id()).has_replies());
  // Clearing the flag follows the same rule as setting it: the stored record changes but gets no
  // dirty mark.
  EXPECT_TRUE(LoadMessage(anchor.id()).dirty().empty());
}

TEST_F(MessagesHandlersTest, EditReplacesTextAndMentionsMarkingOnlyTheBundle) {
  const std::string kThread = ServerId('A', 1);
  Thread thread = MakeThread(kThread, "t");
  Message message = MakeMessage(ServerId('D', 1), kThread, "before");
  // Creates the mentions as present but empty. The request does the same, so the check below is
  // about presence and not content.
  message.mutable_mentions();
  Seed({&thread, &message});
  ph::UpdateMessage::Request request;
  request.set_message_id(message.id());
  request.mutable_message()->mutable_mentions();
  // Set only to be ignored: an edit must not carry other fields of the request into the stored
  // message.
  request.mutable_message()->set_author_id("ignored");
  ASSERT_TRUE(Call(ph::UPDATE_MESSAGE, request, nullptr));
  const Message edited = LoadMessage(message.id());
  // The request has no text, and that empties the stored "before" rather than keeping it.
  EXPECT_EQ(edited.text(), "");
  EXPECT_TRUE(edited.has_mentions());
  EXPECT_EQ(edited.author_id(), "");
  // 48 is the edit bundle's field. Text and mentions have changed, but neither gets a mark of its
  // own.
  EXPECT_EQ(Dirty(edited.dirty()), std::vector<int>{48});
}

TEST_F(MessagesHandlersTest, UnknownMessagesAreRefused) {
  // No record with this id is seeded, so each handler fails on its first read.
  const std::string kMissing = ServerId('D', 99);
  ph::ToggleMessageLike::Request like;
  like.set_message_id(kMissing);
  EXPECT_FALSE(Call(ph::TOGGLE_MESSAGE_LIKE, like, nullptr));
  ph::DeleteMessage::Request remove;
  remove.set_message_id(kMissing);
  EXPECT_FALSE(Call(ph::DELETE_MESSAGE, remove, nullptr));
  ph::UpdateMessage::Request update;
  update.set_message_id(kMissing);
  EXPECT_FALSE(Call(ph::UPDATE_MESSAGE, update, nullptr));
  // A thread id is no message id.
  Thread thread = MakeThread(ServerId('A', 1), "t");
  Seed({&thread});
  // The record exists this time, but the id is of another type, so the read as a message fails.
  remove.set_message_id(thread.id());
  EXPECT_FALSE(Call(ph::DELETE_MESSAGE, remove, nullptr));
  // Covers the refusals above together: none of them may leave a trace in the change set.
  EXPECT_EQ(changes_.payload().messages_size(), 0);
  EXPECT_EQ(changes_.payload().threads_size(), 0);
}

TEST_F(MessagesHandlersTest, LikesCycleAndRecordOnlyWhenLiked) {
  const std::string kThread = ServerId('A', 1);
  Message message = MakeMessage(ServerId('D', 1), kThread, "nice");
  // Liked by someone other than its author, so the metric's author argument cannot be confused
  // with the user who likes.
  message.set_author_id(kOtherUser);
  message.set_type(MessageEnum::EDIT_DOCUMENT);
  Seed({&message});
  testing::MetricEvents events(handlers()->metrics());
  struct Step {
    // Absent and false must be kept apart: absent flips an existing state, while 0 sets it to
    // unliked.
    int like;            // -1: absent
    const char* emoji;   // null: absent
    bool result;
    int states;
    bool thumbsup_liked;
    // Whether the name is stored, not what it reads as. It is set when the state is made, cleared
    // by an unnamed toggle and set again by a named one.
    bool thumbsup_has_emoji;
    // A running total. It grows in steps 1, 3, 5 and 6, which end in a like, and stands still in
    // steps 2 and 4.
    size_t metrics;
  } steps[] = {
      {.like = -1,
       .emoji = nullptr,
       .result = true,
       .states = 1,
       .thumbsup_liked = true,
       .thumbsup_has_emoji = true,
       .metrics = 1},
      {.like = -1,
       .emoji = nullptr,
       .result = true,
       .states = 1,
       .thumbsup_liked = false,
       .thumbsup_has_emoji = false,
       .metrics = 1},
      {.like = -1,
       .emoji = nullptr,
       .result = true,
       .states = 1,
       .thumbsup_liked = true,
       .thumbsup_has_emoji = false,
       .metrics = 2},
      {.like = 0,
       .emoji = nullptr,
       .result = true,
       .states = 1,
       .thumbsup_liked = false,
       .thumbsup_has_emoji = false,
       .metrics = 2},
      // A new state ignores `like`.
      {.like = 0,
       .emoji = "heart",
       .result = true,
       .states = 2,
       .thumbsup_liked = false,
       .thumbsup_has_emoji = false,
       .metrics = 3},
      {.like = 1,
       .emoji = "thumbsup",
       .result = true,
       .states = 2,
       .thumbsup_liked = true,
       .thumbsup_has_emoji = true,
       .metrics = 4},
  };
  // The steps build on one another: each starts from the states that the previous one stored.
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(++n);
    clock_.AdvanceSeconds(1);
    ph::ToggleMessageLike::Request request;
    request.set_message_id(message.id());
    if (s.like >= 0) request.set_like(s.like == 1);
    if (s.emoji) request.set_emoji_name(s.emoji);
    EXPECT_EQ(Call(ph::TOGGLE_MESSAGE_LIKE, request, nullptr), s.result);
    const Message stored = LoadMessage(message.id());
    // Still 1 after the unnamed toggles: a state with its name cleared is found again as a
    // thumbsup. Only the heart adds a second.
    ASSERT_EQ(stored.like_bundle().likes_size(), s.states);
    // The thumbsup was added first and new states are appended, so it keeps index 0.
    const proto::feedback::LikeState& thumbsup = stored.like_bundle().likes(0);
    EXPECT_EQ(thumbsup.user_id(), kUserId);
    EXPECT_EQ(thumbsup.liked(), s.thumbsup_liked);
    EXPECT_EQ(thumbsup.has_emoji_name(), s.thumbsup_has_emoji);
    EXPECT_EQ(Dirty(stored.dirty()), std::vector<int>{21});
    EXPECT_EQ(events.Named("client_like_message").size(), s.metrics);
  }
  const Message stored = LoadMessage(message.id());
  EXPECT_EQ(stored.like_bundle().likes(1).emoji_name(), "heart");
  EXPECT_TRUE(stored.like_bundle().likes(1).liked());
  // The type name is recorded in lower case.
  EXPECT_EQ(events.Arguments("client_like_message", "message_type")[0],
            "edit_document");
  EXPECT_EQ(events.Arguments("client_like_message", "author_id")[0],
            kOtherUser);
  EXPECT_EQ(events.Arguments("client_like_message", "thread_id")[0], kThread);
}

TEST_F(MessagesHandlersTest, LikeableTypesFollowTheRollout) {
  struct Case {
    MessageEnum::Type type;
    // Whether a like goes through before and after the rollout is enabled. The table has types for
    // each of the three outcomes: allowed in both, only when on, and in neither.
    bool flag_off;
    bool flag_on;
  } cases[] = {
      {.type = MessageEnum::MESSAGE, .flag_off = true, .flag_on = true},
      {.type = MessageEnum::EDIT_DOCUMENT, .flag_off = true, .flag_on = true},
      {.type = MessageEnum::CREATE_DOCUMENT,
       .flag_off = false,
       .flag_on = true},
      {.type = MessageEnum::ADD_PEOPLE, .flag_off = false, .flag_on = true},
      {.type = MessageEnum::CHANGE_LINK_SHARING,
       .flag_off = false,
       .flag_on = true},
      {.type = MessageEnum::REMOVE_PEOPLE, .flag_off = false, .flag_on = false},
  };
  auto like = [&](const std::string& id) {
    ph::ToggleMessageLike::Request request;
    request.set_message_id(id);
    return Call(ph::TOGGLE_MESSAGE_LIKE, request, nullptr);
  };
  testing::MetricEvents events(handlers()->metrics());
  int n = 0;
  // Off has to come first, since the rollout is enabled within the loop and stays on from then.
  for (bool flag : {false, true}) {
    if (flag) {
      ASSERT_TRUE(database_->preferences()->EnableRollout(
          "allow_likes_for_new_message_types"));
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(MessageEnum::Type_Name(c.type) + (flag ? " on" : " off"));
      // The counter runs on through both passes, so no message is used twice and each starts
      // without likes.
      Message message = MakeMessage(ServerId('D', ++n), ServerId('A', 1), "m");
      message.set_type(c.type);
      Seed({&message});
      const bool allowed = flag ? c.flag_on : c.flag_off;
      EXPECT_EQ(like(message.id()), allowed);
      // A refused like must not leave an empty state behind in the stored message.
      EXPECT_EQ(LoadMessage(message.id()).like_bundle().likes_size(),
                allowed ? 1 : 0);
    }
  }
  const std::vector<std::string> types =
      events.Arguments("client_like_message", "message_type");
  EXPECT_EQ(types.front(), "message");
  // The last case, REMOVE_PEOPLE, is refused even with the rollout on and records nothing, so the
  // last metric comes from the case before it.
  EXPECT_EQ(types.back(), "change_link_sharing");
}

TEST_F(MessagesHandlersTest, MessagingUsersInIdOrder) {
  const std::string kThread = ServerId('A', 1);
  google::protobuf::RepeatedPtrField<Session> sessions;
  // Given in reverse order, so the sorted answer cannot be an accident of insertion.
  for (const char* user : {"abcAEzz", "abcAEaa"}) {
    Session* session = sessions.Add();
    session->set_user_id(user);
    session->set_session_id(std::string("s-") + user);
    // Sessions keep time in milliseconds, hence the division of the clock's microseconds.
    session->set_now(clock_.NowMicros() / 1000);
    session->set_active(true);
    session->set_thread_id(kThread);
    // The same "thread-time" form that GetMessagingPresence returns. The time is the character
    // code of the sixth letter, 122 for 'z' and 97 for 'a', so each user gets a distinct one.
    session->set_messaging(kThread + "-" + std::to_string(user[5]));
  }
  database_->presence()->Update(
      sessions, google::protobuf::RepeatedPtrField<UserPresence>(), nullptr);
  ph::GetMessagingUsers::Request request;
  request.set_thread_id(kThread);
  ph::GetMessagingUsers::Response response;
  ASSERT_TRUE(Call(ph::GET_MESSAGING_USERS, request, &response));
  ASSERT_EQ(response.messaging_users_size(), 2);
  EXPECT_EQ(response.messaging_users(0).user_id(), "abcAEaa");
  EXPECT_EQ(response.messaging_users(0).message_time(), 'a');
  EXPECT_EQ(response.messaging_users(1).user_id(), "abcAEzz");
  request.set_thread_id(ServerId('A', 2));
  ASSERT_TRUE(Call(ph::GET_MESSAGING_USERS, request, &response));
  // The response is reused, so a 0 here also means that nothing of the earlier answer is left in
  // it.
  EXPECT_EQ(response.messaging_users_size(), 0);
}

// The store refuses the batch: the call fails, nothing of it is stored, and
// the metric recorded before the write stays recorded.
using FailingStoreTest = testing::FailingStore<MessagesHandlersTest>;

TEST_F(FailingStoreTest, SendMessageFailsAndStoresNothing) {
  const std::string kThread = ServerId('A', 1);
  Thread thread = MakeThread(kThread, "chat");
  Seed({&thread});
  testing::MetricEvents events(handlers()->metrics());
  // Switched on only after seeding, which itself has to write to the store, and off again before
  // the reads below.
  faulty_->SetFault(testing::FaultInjectionEnv::Fault::kIOError);
  EXPECT_EQ(SendText(kThread), "");
  faulty_->SetFault(testing::FaultInjectionEnv::Fault::kNone);
  // The metric is recorded before the write is tried, so one is expected although the send failed.
  EXPECT_EQ(events.Named("client_send_message").size(), 1u);
  std::vector<std::string> listed;
  // The thread's message listing must not have gained the id either, not only the record itself.
  ASSERT_TRUE(database_->index()->Load("Message/" + kThread, &listed));
  EXPECT_TRUE(listed.empty());
  Thread stored;
  ASSERT_TRUE(Load(kThread, &stored));
  // The thread's change was in the same batch as the message, so it was turned away with it.
  EXPECT_FALSE(stored.sending_messages());
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

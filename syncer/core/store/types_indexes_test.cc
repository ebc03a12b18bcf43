// The sorted-list hooks of the object types: each type's list rules as tables
// of objects and the "index/" entries they put; remove = true deleting all of
// them; the in-place marks; and the rules that span writes (the unread lists
// of a thread and its own member record, reply chains, moved sections); and
// the store's form of the hooks against the plain form over random writes.

#include <google/protobuf/text_format.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/order.h"
#include "syncer/core/base/random.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/index.h"
#include "syncer/core/store/testing/random_objects.h"
#include "syncer/core/store/testing/test_store.h"
#include "syncer/core/store/type.h"
#include "syncer/db/db.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// Checks which sorted-list keys an object yields when the hooks of its type run, and which keys go
// away again. The fixture offers two routes. ExpectEntries runs UpdateIndexes into a batch that is
// inspected but not committed, so its cases can't influence one another. Write sends objects
// through the storage of store_, and IndexKeys reads back what a series of writes left there, so
// on that route the order of calls matters. The random test at the end stands outside the fixture:
// it has a store for each seed, computes every write in two index modes from the same state and
// commits one of them.
constexpr char kUser[] = "abcAEuser01";  // TestStore's signed-in user
constexpr char kOther[] = "abcAEother1";
// The fifth character differs by object type (A thread, B document, C section, D message), and
// case counts: C is a section, c a company. New test ids must keep to this, because some rules
// depend on it. In MessageLists a reply to kParent and a comment on kSection differ only in the
// annotation id, yet they land in different lists.
constexpr char kThread[] = "abcAA000001";
constexpr char kDocument[] = "abcAB000001";
constexpr char kMessage[] = "abcAD000001";
constexpr char kParent[] = "abcAD000009";  // a replied-to message
constexpr char kSection[] = "abcAC000001";
constexpr char kFolder[] = "abcAO000001";
constexpr char kWorkgroup[] = "abcAR000001";
constexpr char kCompany[] = "abcAc000001";

// Keys of expected entries.
std::string Desc(const std::string& name, const std::string& id,
                 int64_t value) {
  // The flag true asks for the descending form of the number, so a plain ascending scan of the
  // keys meets the largest value first: 100 comes before 7.
  return IndexKey(name, Index::LexicographicInteger(value, true), id);
}
std::string Asc(const std::string& name, const std::string& id, int64_t value) {
  // Same key layout as Desc, but the smaller value sorts first. Message lists use it, so that
  // created_usec 10 comes before 20.
  return IndexKey(name, Index::LexicographicInteger(value, false), id);
}
std::string Affinity(const std::string& name, const std::string& id,
                     double value) {
  // Affinities are doubles and need their own encoding; it is descending too, so 2.5 sorts ahead
  // of 0.5.
  return IndexKey(name, Index::LexicographicDouble(value, true), id);
}
std::string ById(const std::string& name, const std::string& id) {
  // Lists without a sort value use the object's id in the sort position as well, so the id is in
  // the key twice and the entries come out in id order.
  return IndexKey(name, id, id);
}

// A record view id; with a thread id, the view belongs to that thread.
std::string RecordViewId(const std::string& thread_id) {
  // The id has three parts divided by slashes, the last of them the user. A thread id adds a
  // fourth part, which is the only place where the view names its thread.
  std::string id = "ozr-v:" + std::string(15, 'o') + "/" +
                   std::string(18, 'r') + "/" + kUser;
  return thread_id.empty() ? id : id + "/" + thread_id;
}

// Builds an object of the given type from text format. A typo in the text is reported with EXPECT,
// since ASSERT can't be used in a function that returns a value; the caller then goes on with
// whatever was parsed. The caller owns the result.
std::unique_ptr<Object> Parse(proto::id::Type type, const std::string& text) {
  std::unique_ptr<Object> object = Type::Get(type)->CreateObject();
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, object.get()))
      << text;
  return object;
}

// What a batch leaves behind: the last operation on each key decides.
class Outcome : public db::WriteBatch::Handler {
 public:
  // The value is dropped, because these tests compare only keys. A later operation on the same key
  // overwrites the earlier one here, just as it would when the batch is applied.
  void Put(const db::Slice& key, const db::Slice&) override {
    last_[key.ToString()] = true;
  }
  void Delete(const db::Slice& key) override { last_[key.ToString()] = false; }

  // Returns the keys whose final operation was a put, or with false those whose final operation
  // was a delete. A key deleted first and put later in the same batch is therefore found only
  // under true.
  std::set<std::string> Keys(bool put) const {
    std::set<std::string> keys;
    for (const auto& [key, was_put] : last_) {
      if (was_put == put) keys.insert(key);
    }
    return keys;
  }

 private:
  // True when the last operation seen on the key was a put, false when it was a delete. Keys the
  // batch doesn't touch are absent.
  std::map<std::string, bool> last_;
};

// One object and the entries its write leaves.
struct Case {
  // Shown through SCOPED_TRACE when the case fails, so it should say which rule the object
  // exercises.
  const char* label;
  std::string object;  // text format
  std::vector<std::string> entries;
};

// An object and the lists it marks, as "name id".
struct MarkCase {
  // Needed in each case, unlike in Case, because one table of marks mixes many types.
  proto::id::Type type;
  std::string object;
  std::vector<std::string> marks;
};

// gtest builds a new fixture for each test, so every test starts with its own store. Cases inside
// one ExpectEntries table share that store, which is harmless because Update doesn't write to it.
class TypeIndexesTest : public ::testing::Test {
 protected:
  struct Touched {
    std::set<std::string> puts;
    std::set<std::string> deletes;
  };

  // Runs the type's hook for one object and returns the keys it touched, split by final operation.
  // The batch is thrown away afterwards, so the store keeps its state, though the hook may read
  // other objects from it. A caller that wants to see the changed lists passes its own Changes;
  // otherwise the hook gets null.
  Touched Update(const Object& object, bool remove,
                 Changes* changes = nullptr) {
    db::WriteBatch batch;
    Index index(store_.db());
    Type::Get(object)->UpdateIndexes(&batch, store_.storage(), &index, kUser,
                                     object, remove, changes);
    Outcome outcome;
    EXPECT_TRUE(batch.Iterate(&outcome).ok());
    return {outcome.Keys(true), outcome.Keys(false)};
  }

  // Each case's object puts exactly its entries; removing it deletes every
  // one of them and puts nothing.
  void ExpectEntries(proto::id::Type type, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      const std::unique_ptr<Object> object = Parse(type, c.object);
      const Touched added = Update(*object, /*remove=*/false);
      EXPECT_THAT(added.puts, UnorderedElementsAreArray(c.entries));
      // The object was not stored by the first pass, so the hook has to work out the keys to
      // delete from the object it is given. For a case with no entries the loop below has nothing
      // to check, and the test rests on the two checks of the puts.
      const Touched removed = Update(*object, /*remove=*/true);
      EXPECT_THAT(removed.puts, IsEmpty());
      for (const std::string& key : added.puts) {
        // One-way check: the removal may delete further keys that the object did not put.
        // Demanding equal sets would fail hooks that also clear entries of lists the object is not
        // in.
        EXPECT_EQ(removed.deletes.count(key), 1u) << key;
      }
    }
  }

  // Goes through the storage, so the version stored before is taken out of its lists as the new
  // one enters. The tests write the same id twice with sequence 1 and expect the second write to
  // take effect. A failed ASSERT leaves only this helper; the calling test carries on.
  void Write(proto::id::Type type, const std::string& text) {
    Changes changes(Changes::Source::SYNC);
    ASSERT_TRUE(store_.storage()->Write(*Parse(type, text), &changes)) << text;
  }

  // The closing slash ends the list name, so asking for "Thread/all" can't also return a list
  // whose name merely begins with those letters.
  std::vector<std::string> IndexKeys(const std::string& name) const {
    return store_.Keys("index/" + name + "/");
  }

  testing::TestStore store_;
};

// --- Threads ----------------------------------------------------------------

TEST_F(TypeIndexesTest, ThreadInboxLists) {
  // Without an inbox_position the inbox lists stay empty, even for a starred channel.
  // "Thread/shared" follows a rule of its own: it sorts by member_added_usec (7 here), needs no
  // inbox position and keeps a deleted thread. The affinity list also does without an inbox
  // position, but drops a deleted channel. In the last case unread_count is 0, yet 3 seen of 5
  // visible messages makes the thread unread.
  const std::string t = kThread;
  const std::string id = "id: '" + t + "' ";
  ExpectEntries(
      proto::id::THREAD,
      {
          {"a document in the inbox",
           id + "inbox_position: 100",
           {Desc("Thread/all", t, 100)}},
          {"no inbox position: only the shared and channel-affinity lists",
           id + "shared_with_me: true member_added_usec: 7 "
                "is_chat_channel: true affinity: 0.5 thread_class: CHANNEL "
                "starred: true",
           {Desc("Thread/shared", t, 7),
            Affinity("Thread/channel/affinity", t, 0.5)}},
          {"deleted", id + "inbox_position: 100 deleted: true", {}},
          {"guest", id + "inbox_position: 100 is_guest: true", {}},
          {"hidden notification level",
           id + "inbox_position: 100 notification_level: HIDDEN",
           {}},
          {"settings that keep it out of the inbox",
           id + "inbox_position: 100 "
                "notification_settings { show_in_inbox: false }",
           {}},
          {"shared and deleted stays shared",
           id + "deleted: true shared_with_me: true member_added_usec: 7",
           {Desc("Thread/shared", t, 7)}},
          {"unread two-person chat with every flag",
           id + "inbox_position: 100 thread_class: TWO_PERSON_CHAT "
                "unread_count: 2 personal: true starred: true "
                "myrtane_visible: true",
           {Desc("Thread/all", t, 100), Desc("Thread/unread", t, 100),
            Desc("Thread/messages/unread", t, 100),
            Desc("Thread/messages/all", t, 100),
            Desc("Thread/chat/all", t, 100), Desc("Thread/private", t, 100),
            Desc("Thread/starred", t, 100),
            Desc("Thread/myrtane/all", t, 100)}},
          {"read group chat",
           id + "inbox_position: 100 thread_class: GROUP_CHAT",
           {Desc("Thread/all", t, 100), Desc("Thread/messages/all", t, 100),
            Desc("Thread/chat/all", t, 100)}},
          {"unread document: in the unread list, not the chat ones",
           id + "inbox_position: 100 unread_count: 1",
           {Desc("Thread/all", t, 100), Desc("Thread/unread", t, 100)}},
          {"chat channel",
           id + "inbox_position: 100 thread_class: CHANNEL "
                "is_chat_channel: true affinity: 2.5",
           {Desc("Thread/all", t, 100), Desc("Thread/channel/all", t, 100),
            Desc("Thread/chat/all", t, 100),
            Affinity("Thread/channel/affinity", t, 2.5)}},
          {"deleted chat channel leaves the affinity list too",
           id + "deleted: true is_chat_channel: true affinity: 2.5",
           {}},
          {"the inbox record decides unread over the unread count",
           id + "inbox_position: 100 unread_count: 0 "
                "seen_message_sequence: 3 "
                "inbox_record { max_inbox_visible_message_sequence: 5 }",
           {Desc("Thread/all", t, 100), Desc("Thread/unread", t, 100)}},
      });
}

// Each time field has a different value, so an entry sorted by the wrong one shows up as a wrong
// key: inbox 100, created 50, marked 60, member added 70.
TEST_F(TypeIndexesTest, ThreadCreatedAndTemplateLists) {
  const std::string t = kThread;
  const std::string id = "id: '" + t + "' inbox_position: 100 ";
  // kUser is also the user that Update hands to the hook, so an author or creator equal to it
  // counts as the signed-in user and kOther as someone else.
  const std::string user = kUser;
  const std::string other = kOther;
  // It has no inbox_position, which keeps these cases out of "Thread/all" and leaves only the
  // template lists to compare. A user's own draft sorts by template_marked_usec, or by
  // created_usec when that is not set: 60 in one case, 50 in the next. Someone else's draft sorts
  // by member_added_usec, 70. Once an unpublisher is named, that id decides whose draft it is,
  // whatever the creator id says.
  const std::string draft = "id: '" + t +
                            "' template_mode: DRAFT created_usec: 50 "
                            "member_added_usec: 70 ";
  ExpectEntries(
      proto::id::THREAD,
      {
          {"document by another user",
           id + "author_id: '" + other + "' created_usec: 50",
           {Desc("Thread/all", t, 100)}},
          {"document by the user, by creation time",
           id + "author_id: '" + user + "' created_usec: 50",
           {Desc("Thread/all", t, 100), Desc("Thread/created", t, 50)}},
          {"chat by the user is not created",
           id + "author_id: '" + user + "' thread_class: GROUP_CHAT",
           {Desc("Thread/all", t, 100), Desc("Thread/messages/all", t, 100),
            Desc("Thread/chat/all", t, 100)}},
          {"own draft template, by its marked time",
           draft + "draft_template_creator_id: '" + user +
               "' template_marked_usec: 60",
           {Desc("Thread/templates/created", t, 60)}},
          {"own draft template without a marked time, by creation time",
           draft + "draft_template_creator_id: '" + user + "'",
           {Desc("Thread/templates/created", t, 50)}},
          {"another's draft template, by the time it was shared",
           draft + "draft_template_creator_id: '" + other + "'",
           {Desc("Thread/templates/shared", t, 70)}},
          {"the unpublisher counts as the creator",
           draft + "draft_template_creator_id: '" + user +
               "' template_unpublisher_id: '" + other + "'",
           {Desc("Thread/templates/shared", t, 70)}},
          {"another's draft template seen as a guest",
           draft + "is_guest: true",
           {}},
          {"published template",
           "id: '" + t +
               "' template_mode: PUBLISHED "
               "draft_template_creator_id: '" +
               user + "'",
           {}},
          {"deleted draft template",
           draft + "deleted: true draft_template_creator_id: '" + user + "'",
           {}},
      });
}

TEST_F(TypeIndexesTest, ThreadWorkgroupLists) {
  const std::string t = kThread;
  // The workgroup position of 30 is a fallback. With inbox_position 100 on the thread as well, the
  // workgroup entry sorts by 100, in step with "Thread/all".
  const std::string id = "id: '" + t + "' workgroup_inbox_position: 30 ";
  // For a regular viewer either self_is_member or allows_guests is enough to list the thread under
  // the workgroup, as the first and the chat-channel case show. For a guest, membership doesn't
  // help: w1 and w2 both say self_is_member, and only w2, which allows guests, gets an entry. A
  // chat channel is also entered in a list of its own per workgroup, sorted by affinity and not by
  // position.
  ExpectEntries(
      proto::id::THREAD,
      {
          {"member of the workgroup, by the workgroup position",
           id +
               "workgroup_entities { workgroup_id: 'w1' self_is_member: true }",
           {Desc("Thread/workgroup/w1", t, 30)}},
          {"the inbox position wins when present",
           id +
               "inbox_position: 100 "
               "workgroup_entities { workgroup_id: 'w1' self_is_member: true }",
           {Desc("Thread/all", t, 100), Desc("Thread/workgroup/w1", t, 100)}},
          {"neither member nor open to guests",
           id + "workgroup_entities { workgroup_id: 'w1' }",
           {}},
          {"guest: only workgroups that allow guests",
           id +
               "is_guest: true "
               "workgroup_entities { workgroup_id: 'w1' self_is_member: true } "
               "workgroup_entities { workgroup_id: 'w2' self_is_member: true "
               "allows_guests: true }",
           {Desc("Thread/workgroup/w2", t, 30)}},
          {"chat channel of the workgroup",
           id + "is_chat_channel: true affinity: 1.5 "
                "workgroup_entities { workgroup_id: 'w1' allows_guests: true }",
           {Desc("Thread/workgroup/w1", t, 30),
            Affinity("Thread/channel/workgroup/w1", t, 1.5),
            Affinity("Thread/channel/affinity", t, 1.5)}},
          {"deleted",
           id +
               "deleted: true "
               "workgroup_entities { workgroup_id: 'w1' self_is_member: true }",
           {}},
      });
}

// A chat whose unread count says unread while the user's member record has
// seen everything the inbox record shows: the thread write lists it in
// "Thread/messages/unread" by the count, the member write takes it out.
TEST_F(TypeIndexesTest, ChatReadThroughItsMemberRecord) {
  const std::string t = kThread;
  // The user_id is kUser and the id is the one the thread gives as its member_id; the two records
  // find each other through these fields and thread_id.
  const std::string member = "id: 'abcAF000001' sequence: 1 thread_id: '" + t +
                             "' user_id: '" + kUser + "' ";
  // The two signs of unread can disagree here. The count says 2, while the inbox record shows
  // messages up to 10, which is compared with what the member record has seen.
  const std::string thread =
      "id: '" + t +
      "' sequence: 1 inbox_position: 100 member_id: "
      "'abcAF000001' thread_class: TWO_PERSON_CHAT unread_count: 2 "
      "inbox_record { max_inbox_visible_message_sequence: 10 }";

  // Written before the thread, so that the thread's hook finds the member record. 4 seen of 10
  // visible is unread, and the count of 2 agrees, so both lists get the thread.
  Write(proto::id::THREAD_MEMBER, member + "seen_message_sequence: 4");
  Write(proto::id::THREAD, thread);
  EXPECT_THAT(IndexKeys("Thread/unread"),
              UnorderedElementsAreArray({Desc("Thread/unread", t, 100)}));
  EXPECT_THAT(
      IndexKeys("Thread/messages/unread"),
      UnorderedElementsAreArray({Desc("Thread/messages/unread", t, 100)}));

  // Now 10 of 10 are seen. The thread itself is not written again, so the member's hook has to
  // find it and delete its entries under the thread's inbox position, 100.
  Write(proto::id::THREAD_MEMBER, member + "seen_message_sequence: 10");
  EXPECT_THAT(IndexKeys("Thread/unread"), IsEmpty());
  EXPECT_THAT(IndexKeys("Thread/messages/unread"), IsEmpty());

  // The star makes the thread record differ while the fields that decide unread stay as they were.
  // "Thread/unread" consults the member record and stays empty; "Thread/messages/unread" goes by
  // the count of 2 and takes the thread back.
  Write(proto::id::THREAD, thread + " starred: true");
  EXPECT_THAT(IndexKeys("Thread/unread"), IsEmpty());
  EXPECT_THAT(
      IndexKeys("Thread/messages/unread"),
      UnorderedElementsAreArray({Desc("Thread/messages/unread", t, 100)}));

  // Someone else's member record of the thread leaves its lists alone.
  Write(proto::id::THREAD_MEMBER, "id: 'abcAF000002' sequence: 1 thread_id: '" +
                                      t + "' user_id: '" + kOther + "'");
  EXPECT_THAT(
      IndexKeys("Thread/messages/unread"),
      UnorderedElementsAreArray({Desc("Thread/messages/unread", t, 100)}));
  // The other user's record still joins the thread's member list. Only the effect on the thread's
  // unread lists is limited to the signed-in user.
  EXPECT_THAT(
      IndexKeys("ThreadMember/" + t),
      UnorderedElementsAreArray({ById("ThreadMember/" + t, "abcAF000001"),
                                 ById("ThreadMember/" + t, "abcAF000002")}));
}

// Ids in server data that name the wrong type are refused, not read into the
// wrong message: read as a member record, the stored thread's inbox position
// would pass for everything seen.
TEST_F(TypeIndexesTest, MisnamedMemberOrThreadCountsAsAbsent) {
  const std::string t = kThread;
  // The id is that of a thread, but the thread under test gives it as its member_id. Read as a
  // member record, 99 would count as the seen sequence, and 99 against 5 visible messages would
  // make the thread look read.
  store_.PutObject(
      *Parse(proto::id::THREAD, "id: 'abcAA000002' inbox_position: 99"));
  testing::ScopedLogCapture log;
  const std::unique_ptr<Object> thread =
      Parse(proto::id::THREAD,
            "id: '" + t +
                "' inbox_position: 100 "
                "member_id: 'abcAA000002' "
                "inbox_record { max_inbox_visible_message_sequence: 5 }");
  // With the member treated as absent, nothing counts as seen, 0 against 5, so the thread has to
  // be unread. Only this one key is checked, since the other lists have no part in the question.
  EXPECT_EQ(Update(*thread, false).puts.count(Desc("Thread/unread", t, 100)),
            1u);
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, "abcAA000002"));

  // The same mistake the other way round: thread_id holds an id of the member type. The record
  // belongs to kUser, because a member write goes on to its thread's unread lists only for the
  // signed-in user.
  const std::unique_ptr<Object> member = Parse(proto::id::THREAD_MEMBER,
                                               "id: 'abcAF000001' thread_id: "
                                               "'abcAF000009' user_id: '" +
                                                   std::string(kUser) + "'");
  // The member's own list is built from the thread_id as it stands, without loading the thread, so
  // that entry is still put. Nothing else may be.
  EXPECT_THAT(Update(*member, false).puts,
              UnorderedElementsAreArray(
                  {ById("ThreadMember/abcAF000009", "abcAF000001")}));
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, "abcAF000009"));
}

// --- Messages and sections --------------------------------------------------

TEST_F(TypeIndexesTest, MessageLists) {
  const std::string t = kThread;
  const std::string m = kMessage;
  const std::string p = kParent;
  const std::string s = kSection;
  // created_usec and sent_sequence differ on purpose: the message lists sort by 10, the reply
  // chain by 3, and mixing them up gives a wrong key.
  const std::string id = "id: '" + m + "' thread_id: '" + t +
                         "' created_usec: 10 sent_sequence: 3 ";
  // What a message is annotated to decides where it goes. A reply to a message stays out of the
  // thread's main list; if it is the last one, it puts an entry for the parent, not for itself,
  // into the reply chain. A comment on a section joins the main list only while it is the latest,
  // and a feedback-sticker answer not even then. Either kind is listed under its annotation id.
  // Types other than MESSAGE stay out of the top-level list and put no chain entry.
  ExpectEntries(
      proto::id::MESSAGE,
      {
          {"top-level message",
           id,
           {Asc("Message/" + t, m, 10), Asc("Message/top-level/" + t, m, 10)}},
          {"with references",
           id + "has_references: true",
           {Asc("Message/" + t, m, 10), Asc("Message/top-level/" + t, m, 10),
            Asc("Message/reference/" + t, m, 10)}},
          {"not of type MESSAGE",
           id + "type: ADD_PEOPLE",
           {Asc("Message/" + t, m, 10)}},
          {"deleted", id + "deleted: true has_references: true", {}},
          {"last reply: its parent enters the reply chain",
           id + "annotation { id: '" + p + "' is_last_for_annotation: true }",
           {Asc("Message/annotation/" + p, m, 10),
            Desc("Message/reply-chain/" + t, p, 3)}},
          {"earlier reply",
           id + "annotation { id: '" + p + "' }",
           {Asc("Message/annotation/" + p, m, 10)}},
          {"reply of another type adds no chain entry",
           id +
               "type: ADD_PEOPLE "
               "annotation { id: '" +
               p + "' is_last_for_annotation: true }",
           {Asc("Message/annotation/" + p, m, 10)}},
          {"latest comment on a section",
           id + "annotation { id: '" + s + "' is_last_for_annotation: true }",
           {Asc("Message/" + t, m, 10), Asc("Message/annotation/" + s, m, 10)}},
          {"earlier comment on a section",
           id + "annotation { id: '" + s + "' }",
           {Asc("Message/annotation/" + s, m, 10)}},
          {"feedback-sticker answer",
           id + "annotation { id: '" + s +
               "' is_last_for_annotation: true "
               "is_feedback_sticker_response: true }",
           {Asc("Message/annotation/" + s, m, 10)}},
          {"a message with replies keeps its own lists",
           id + "has_replies: true",
           {Asc("Message/" + t, m, 10), Asc("Message/top-level/" + t, m, 10)}},
      });

  // Deleted with replies, a message retires the chain entry under its own
  // sequence.
  const std::string chain = "Message/reply-chain/" + t;
  // This is an ordinary write of a message marked deleted, not a removal, so the delete has to
  // come from the hook's handling of the new version.
  EXPECT_EQ(
      Update(*Parse(proto::id::MESSAGE, id + "has_replies: true deleted: true"),
             /*remove=*/false)
          .deletes.count(Desc(chain, m, 3)),
      1u);
  // Without has_replies the chain key is left out of the batch even on a removal, so such a
  // message costs no extra delete.
  EXPECT_EQ(Update(*Parse(proto::id::MESSAGE, id), /*remove=*/true)
                .deletes.count(Desc(chain, m, 3)),
            0u);
}

// The chain lists each replied-to message once, under its latest reply.
TEST_F(TypeIndexesTest, ReplyChainFollowsTheLatestReply) {
  const std::string t = kThread;
  const std::string p = kParent;
  // One number serves as both created_usec and sent_sequence, so the replies are ordered alike in
  // either list. The last argument states whether this reply is the latest one.
  auto reply = [&](const std::string& id, int sequence, bool last) {
    return "id: '" + id + "' sequence: 1 thread_id: '" + t +
           "' created_usec: " + std::to_string(sequence) +
           " sent_sequence: " + std::to_string(sequence) +
           " annotation { id: '" + p +
           "' is_last_for_annotation: " + (last ? "true" : "false") + " }";
  };
  const std::string chain = "Message/reply-chain/" + t;

  // The parent message is not stored anywhere in this test. The chain entry needs only the
  // parent's id and the reply's sequence, here 5.
  Write(proto::id::MESSAGE, reply("abcAD000001", 5, true));
  EXPECT_THAT(IndexKeys(chain), UnorderedElementsAreArray({Desc(chain, p, 5)}));
  EXPECT_THAT(IndexKeys("Message/" + t), IsEmpty());

  // The first reply loses its flag before the second gains it. The sequence is part of the key, so
  // the parent under 7 would not overwrite the parent under 5; the older entry has to be deleted,
  // which happens when the stored version, still flagged as last, is unindexed.
  Write(proto::id::MESSAGE, reply("abcAD000001", 5, false));
  Write(proto::id::MESSAGE, reply("abcAD000002", 7, true));
  EXPECT_THAT(IndexKeys(chain), UnorderedElementsAreArray({Desc(chain, p, 7)}));
}

TEST_F(TypeIndexesTest, SectionLists) {
  // position_path is already a sortable string and goes into the key as it is, both in the
  // document's list and in the list of each parent. A section with two parents thus has three
  // entries, all under 'Kk'. Being deleted clears them, except for a control section of the
  // highlight type, which keeps them all.
  const std::string s = kSection;
  const std::string list = std::string("Section/") + kDocument;
  const std::string id =
      "id: '" + s + "' document_id: '" + kDocument + "' position_path: 'Kk' ";
  ExpectEntries(
      proto::id::SECTION,
      {
          {"plain", id, {IndexKey(list, "Kk", s)}},
          {"with parents",
           id + "parents { ids: 'abcAC000008' ids: 'abcAC000009' }",
           {IndexKey(list, "Kk", s),
            IndexKey("Section/child/abcAC000008", "Kk", s),
            IndexKey("Section/child/abcAC000009", "Kk", s)}},
          {"deleted", id + "deleted: true parents { ids: 'abcAC000008' }", {}},
          {"deleted highlight stays",
           id + "deleted: true section_class: CONTROL_CLASS "
                "type: CONTROL_HIGHLIGHT_TYPE parents { ids: 'abcAC000008' }",
           {IndexKey(list, "Kk", s),
            IndexKey("Section/child/abcAC000008", "Kk", s)}},
          {"other deleted control",
           id + "deleted: true section_class: CONTROL_CLASS",
           {}},
      });
}

TEST_F(TypeIndexesTest, SectionMovedToOtherParentsLeavesTheOld) {
  const std::string s = kSection;
  const std::string id = "id: '" + s + "' sequence: 1 thread_id: '" + kThread +
                         "' document_id: '" + kDocument + "' ";
  Write(proto::id::SECTION,
        id + "position_path: 'B' parents { ids: 'abcAC000008' }");
  // The new version names neither the old parent nor the old position, so the entries under
  // abcAC000008 and 'B' can be found only from the version stored before.
  Write(proto::id::SECTION,
        id + "position_path: 'C' parents { ids: 'abcAC000009' }");
  EXPECT_THAT(IndexKeys("Section/child/abcAC000008"), IsEmpty());
  EXPECT_THAT(IndexKeys("Section/child/abcAC000009"),
              UnorderedElementsAreArray(
                  {IndexKey("Section/child/abcAC000009", "C", s)}));
  // A single entry must be left here. If the one under 'B' survived, the document would show the
  // same section twice.
  EXPECT_THAT(IndexKeys(std::string("Section/") + kDocument),
              UnorderedElementsAreArray(
                  {IndexKey(std::string("Section/") + kDocument, "C", s)}));
}

// --- Members ----------------------------------------------------------------

TEST_F(TypeIndexesTest, ThreadMemberLists) {
  // The list holds members who currently have access: the disabled flag, the level REMOVED and the
  // deleted flag each take a record out on their own.
  const std::string m = "abcAF000001";
  const std::string list = std::string("ThreadMember/") + kThread;
  const std::string id = "id: '" + m + "' thread_id: '" + kThread + "' ";
  ExpectEntries(proto::id::THREAD_MEMBER,
                {
                    {"member", id + "level: EDITOR", {ById(list, m)}},
                    {"disabled", id + "disabled: true", {}},
                    {"removed", id + "level: REMOVED", {}},
                    {"deleted", id + "deleted: true", {}},
                });
  // Invitations have a list of their own and leave it at level JOINED, from when on the person is
  // represented by a member record.
  const std::string invited = "abcAW000001";
  const std::string invited_list =
      std::string("InvitedThreadMember/") + kThread;
  const std::string invited_id =
      "id: '" + invited + "' thread_id: '" + kThread + "' ";
  ExpectEntries(proto::id::INVITED_THREAD_MEMBER,
                {
                    {"pending", invited_id, {ById(invited_list, invited)}},
                    {"joined", invited_id + "level: JOINED", {}},
                    {"deleted", invited_id + "deleted: true", {}},
                });
}

TEST_F(TypeIndexesTest, FolderLists) {
  // The two folder lists have separate conditions. A desktop folder is kept out of
  // "Folder/affinity" but, if it is a root shared folder, still enters "Folder/standard/shared"
  // despite that list's name. The inaccessible flag overrules both.
  const std::string f = kFolder;
  const std::string id = "id: '" + f + "' affinity: 4 ";
  ExpectEntries(proto::id::FOLDER,
                {
                    {"standard", id, {Affinity("Folder/affinity", f, 4)}},
                    {"root shared folder",
                     id + "is_root_shared_folder: true",
                     {Affinity("Folder/affinity", f, 4),
                      Affinity("Folder/standard/shared", f, 4)}},
                    {"root shared desktop folder",
                     id + "folder_class: DESKTOP is_root_shared_folder: true",
                     {Affinity("Folder/standard/shared", f, 4)}},
                    {"inaccessible",
                     id + "inaccessible: true is_root_shared_folder: true",
                     {}},
                });

  const std::string m = "abcAP000001";
  const std::string member = "id: '" + m + "' folder_id: '" + f + "' ";
  ExpectEntries(proto::id::FOLDER_MEMBER,
                {
                    {"member", member, {ById("FolderMember/" + f, m)}},
                    {"disabled", member + "disabled: true", {}},
                    {"removed", member + "level: REMOVED", {}},
                    {"deleted", member + "deleted: true", {}},
                });

  // As with thread invitations, joining or deletion ends the entry. The key is built from the
  // invitation's own id, not from the id of a later member record.
  const std::string i = "abcAX000001";
  const std::string invited = "id: '" + i + "' folder_id: '" + f + "' ";
  ExpectEntries(proto::id::INVITED_FOLDER_MEMBER,
                {
                    {"pending", invited, {ById("InvitedFolderMember/" + f, i)}},
                    {"joined", invited + "level: JOINED", {}},
                    {"deleted", invited + "deleted: true", {}},
                });
}

TEST_F(TypeIndexesTest, FolderObjectLists) {
  // The record links an object to a folder and is looked up from either side, hence two lists: one
  // by folder in position order, one by object.
  const std::string o = "abcAQ000001";
  const std::string id = "id: '" + o + "' folder_id: '" + kFolder +
                         "' object_id: '" + kThread + "' ";
  const std::string by_object =
      ById(std::string("FolderObject/object/") + kThread, o);
  // Order::Inverse turns the position string round, so an ascending scan of the folder list yields
  // the highest position first. Without a position there is nothing to sort by and the folder
  // entry is left out, while the lookup by object still works.
  ExpectEntries(proto::id::FOLDER_OBJECT,
                {
                    {"placed, in inverse position order",
                     id + "position: 'Mc'",
                     {IndexKey(std::string("FolderObject/folder/") + kFolder,
                               Order::Inverse("Mc"), o),
                      by_object}},
                    {"without a position", id, {by_object}},
                    {"deleted", id + "position: 'Mc' deleted: true", {}},
                });
}

TEST_F(TypeIndexesTest, WorkgroupAndCompanyLists) {
  const std::string w = kWorkgroup;
  const std::string workgroup = "id: '" + w + "' affinity: 2 ";
  // MEMBER is level 0, so an unset member_level and MEMBER read as the same number. Only the
  // presence of the field separates them: unset means discoverable, set to MEMBER means joined. A
  // hook that compared just the value would list every workgroup as joined. "Workgroup/all" takes
  // both kinds and loses only deleted ones.
  ExpectEntries(
      proto::id::WORKGROUP,
      {
          {"without a member level: discoverable",
           workgroup,
           {Affinity("Workgroup/all", w, 2),
            Affinity("Workgroup/discoverable", w, 2)}},
          {"member level 0: joined",
           workgroup + "member_level: MEMBER",
           {Affinity("Workgroup/all", w, 2),
            Affinity("Workgroup/joined", w, 2)}},
          {"removed: discoverable again",
           workgroup + "member_level: REMOVED",
           {Affinity("Workgroup/all", w, 2),
            Affinity("Workgroup/discoverable", w, 2)}},
          {"deleted", workgroup + "deleted: true member_level: MEMBER", {}},
      });

  const std::string wm = "abcAS000001";
  // One membership is found both from the workgroup and from the user, so each change of state has
  // to clear two entries.
  const std::string wm_id =
      "id: '" + wm + "' workgroup_id: '" + w + "' user_id: '" + kUser + "' ";
  ExpectEntries(proto::id::WORKGROUP_MEMBER,
                {
                    {"member",
                     wm_id,
                     {ById("WorkgroupMember/" + w, wm),
                      ById(std::string("WorkgroupMember/user/") + kUser, wm)}},
                    {"disabled", wm_id + "disabled: true", {}},
                    {"removed", wm_id + "level: REMOVED", {}},
                });

  const std::string c = kCompany;
  const std::string cm = "abcAd000001";
  const std::string cm_id = "id: '" + cm + "' company_id: '" + c + "' ";
  // Unlike thread and folder members, a disabled company member is not dropped but goes to a
  // separate list. REMOVED is stronger than disabled: with both set there is no entry at all.
  ExpectEntries(
      proto::id::COMPANY_MEMBER,
      {
          {"member", cm_id, {ById("CompanyMember/" + c, cm)}},
          {"disabled",
           cm_id + "disabled: true",
           {ById("CompanyMember/disabled/" + c, cm)}},
          {"removed and disabled", cm_id + "disabled: true level: REMOVED", {}},
          {"deleted", cm_id + "deleted: true", {}},
      });

  const std::string ic = "abcAh000001";
  const std::string ic_id = "id: '" + ic + "' company_id: '" + c + "' ";
  ExpectEntries(proto::id::INVITED_COMPANY_MEMBER,
                {
                    {"pending", ic_id, {ById("InvitedCompanyMember/" + c, ic)}},
                    {"joined", ic_id + "level: JOINED", {}},
                    {"removed", ic_id + "level: REMOVED", {}},
                    {"deleted", ic_id + "deleted: true", {}},
                });
}

TEST_F(TypeIndexesTest, DisabledCompanyMemberMovesLists) {
  const std::string cm = "abcAd000001";
  const std::string id =
      "id: '" + cm + "' sequence: 1 company_id: '" + kCompany + "' ";
  Write(proto::id::COMPANY_MEMBER, id);
  // The second write differs only in the flag. The entry in the regular list has to go as the one
  // in the disabled list comes, or the member would be in both.
  Write(proto::id::COMPANY_MEMBER, id + "disabled: true");
  EXPECT_THAT(IndexKeys(std::string("CompanyMember/") + kCompany), IsEmpty());
  EXPECT_THAT(IndexKeys(std::string("CompanyMember/disabled/") + kCompany),
              UnorderedElementsAreArray({ById(
                  std::string("CompanyMember/disabled/") + kCompany, cm)}));
}

// --- Other types ------------------------------------------------------------

TEST_F(TypeIndexesTest, ContactSignalRequestAndConfigLists) {
  const std::string c = "abcAJ000001";
  // Robots and disabled contacts have an affinity too, so it is the flags and not a missing value
  // that keep them off the list.
  const std::string contact = "id: '" + c + "' affinity: 3 ";
  ExpectEntries(proto::id::CONTACT,
                {
                    {"contact", contact, {Affinity("Contact/affinity", c, 3)}},
                    {"disabled", contact + "disabled: true", {}},
                    {"robot", contact + "robot: true", {}},
                    {"deleted", contact + "deleted: true", {}},
                });

  const std::string s = "abcAe000001";
  // Signals sort by display_usec with the latest first. The entry per thread exists only when a
  // thread_id is set; the general list takes the signal either way.
  const std::string signal = "id: '" + s + "' display_usec: 5 ";
  ExpectEntries(proto::id::SIGNAL,
                {
                    {"about a thread",
                     signal + "thread_id: '" + kThread + "'",
                     {Desc("Signal/all", s, 5),
                      Desc(std::string("Signal/thread/") + kThread, s, 5)}},
                    {"about no thread", signal, {Desc("Signal/all", s, 5)}},
                    {"deleted",
                     signal + "deleted: true thread_id: '" + kThread + "'",
                     {}},
                });

  const std::string r = "abcAb000001";
  // Requests run oldest first, the opposite of signals. Setting user_response is what closes one,
  // and HIDE counts as an answer.
  const std::string request = "id: '" + r + "' created_usec: 5 ";
  ExpectEntries(proto::id::USER_REQUEST,
                {
                    {"open", request, {Asc("UserRequest/all", r, 5)}},
                    {"answered", request + "user_response: HIDE", {}},
                    {"deleted", request + "deleted: true", {}},
                });

  const std::string e = "abcAj000001";
  ExpectEntries(
      proto::id::ELEMENT_CONFIG,
      {
          {"enabled", "id: '" + e + "'", {ById("ElementConfig/all", e)}},
          {"disabled", "id: '" + e + "' disabled: true", {}},
          {"deleted", "id: '" + e + "' deleted: true", {}},
      });

  // The object has no field set but its id, so the hook has to take the thread from the fourth
  // part. An id of three parts names no thread and yields no entry, not one under an empty name.
  const std::string view = RecordViewId(kThread);
  ExpectEntries(
      proto::id::ORRIMANTLE_RECORD_VIEW,
      {
          {"view in a thread",
           "id: '" + view + "'",
           {ById(std::string("ThreadRecordView/") + kThread, view)}},
          {"deleted view in a thread", "id: '" + view + "' deleted: true", {}},
          {"view of three parts", "id: '" + RecordViewId("") + "'", {}},
      });
}

// --- In-place marks ---------------------------------------------------------

TEST_F(TypeIndexesTest, MarkIndexesReportsListsInPlace) {
  const std::string t = kThread;
  const std::string m = kMessage;
  const std::string p = kParent;
  const std::string s = kSection;
  // Marks are broader than entries, since they name lists whose rows may need to be shown anew,
  // mostly without testing whether the object is really in them. A thread without an inbox
  // position still marks "Thread/all", a robot marks the contact list, and a company member marks
  // both its lists. Some lists are left out as well: a starred thread does not mark
  // "Thread/starred", a section does not mark its parents' lists, a folder marks nothing, and
  // workgroup w2, where the user is no member, is passed over.
  const std::vector<MarkCase> cases = {
      {proto::id::THREAD, "id: '" + t + "'", {"Thread/all " + t}},
      {proto::id::THREAD,
       "id: '" + t +
           "' thread_class: TWO_PERSON_CHAT unread_count: 2 "
           "personal: true starred: true",
       {"Thread/all " + t, "Thread/unread " + t, "Thread/private " + t,
        "Thread/messages/all " + t, "Thread/messages/unread " + t,
        "Thread/chat/all " + t}},
      {proto::id::THREAD,
       "id: '" + t +
           "' thread_class: CHANNEL is_chat_channel: true "
           "shared_with_me: true myrtane_visible: true template_mode: DRAFT "
           "workgroup_entities { workgroup_id: 'w1' self_is_member: true } "
           "workgroup_entities { workgroup_id: 'w2' allows_guests: true }",
       {"Thread/all " + t, "Thread/channel/all " + t,
        "Thread/channel/affinity " + t, "Thread/shared " + t,
        "Thread/myrtane/all " + t, "Thread/chat/all " + t,
        "Thread/templates/shared " + t, "Thread/templates/created " + t,
        "Thread/workgroup/w1 " + t, "Thread/channel/workgroup/w1 " + t}},
      {proto::id::MESSAGE,
       "id: '" + m + "' thread_id: '" + t + "'",
       {"Message/" + t + " " + m, "Message/top-level/" + t + " " + m}},
      {proto::id::MESSAGE,
       "id: '" + m + "' thread_id: '" + t + "' annotation { id: '" + p +
           "' is_last_for_annotation: true }",
       {"Message/" + t + " " + m, "Message/annotation/" + p + " " + m,
        "Message/reply-chain/" + t + " " + p}},
      {proto::id::MESSAGE,
       "id: '" + m + "' thread_id: '" + t +
           "' type: ADD_PEOPLE "
           "annotation { id: '" +
           s + "' is_last_for_annotation: true }",
       {"Message/" + t + " " + m, "Message/annotation/" + s + " " + m}},
      {proto::id::SECTION,
       "id: '" + s + "' document_id: '" + kDocument +
           "' parents { ids: 'abcAC000008' }",
       {std::string("Section/") + kDocument + " " + s}},
      {proto::id::THREAD_MEMBER,
       "id: 'abcAF000001' thread_id: '" + t + "'",
       {"ThreadMember/" + t + " abcAF000001"}},
      {proto::id::INVITED_THREAD_MEMBER,
       "id: 'abcAW000001' thread_id: '" + t + "'",
       {"InvitedThreadMember/" + t + " abcAW000001"}},
      {proto::id::FOLDER, "id: 'abcAO000001' is_root_shared_folder: true", {}},
      {proto::id::FOLDER_MEMBER,
       "id: 'abcAP000001' folder_id: 'f'",
       {"FolderMember/f abcAP000001"}},
      {proto::id::INVITED_FOLDER_MEMBER,
       "id: 'abcAX000001' folder_id: 'f'",
       {"InvitedFolderMember/f abcAX000001"}},
      {proto::id::FOLDER_OBJECT,
       "id: 'abcAQ000001' folder_id: 'f' object_id: 'o'",
       {"FolderObject/folder/f abcAQ000001",
        "FolderObject/object/o abcAQ000001"}},
      {proto::id::CONTACT,
       "id: 'abcAJ000001' robot: true",
       {"Contact/affinity abcAJ000001"}},
      {proto::id::SIGNAL,
       "id: 'abcAe000001' thread_id: '" + t + "'",
       {"Signal/all abcAe000001", "Signal/thread/" + t + " abcAe000001"}},
      {proto::id::SIGNAL, "id: 'abcAe000001'", {"Signal/all abcAe000001"}},
      {proto::id::USER_REQUEST,
       "id: 'abcAb000001'",
       {"UserRequest/all abcAb000001"}},
      {proto::id::WORKGROUP,
       "id: 'abcAR000001'",
       {"Workgroup/all abcAR000001", "Workgroup/joined abcAR000001",
        "Workgroup/discoverable abcAR000001"}},
      {proto::id::WORKGROUP_MEMBER,
       "id: 'abcAS000001' workgroup_id: 'w' user_id: 'u'",
       {"WorkgroupMember/w abcAS000001", "WorkgroupMember/user/u abcAS000001"}},
      {proto::id::COMPANY_MEMBER,
       "id: 'abcAd000001' company_id: 'c'",
       {"CompanyMember/c abcAd000001", "CompanyMember/disabled/c abcAd000001"}},
      {proto::id::INVITED_COMPANY_MEMBER,
       "id: 'abcAh000001' company_id: 'c'",
       {"InvitedCompanyMember/c abcAh000001"}},
      {proto::id::ELEMENT_CONFIG,
       "id: 'abcAj000001' disabled: true",
       {"ElementConfig/all abcAj000001"}},
      {proto::id::ORRIMANTLE_RECORD_VIEW,
       "id: '" + RecordViewId(t) + "'",
       {"ThreadRecordView/" + t + " " + RecordViewId(t)}},
      {proto::id::ORRIMANTLE_RECORD_VIEW, "id: '" + RecordViewId("") + "'", {}},
  };
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(c.object);
    // A new set for each case, since marks add up and those of one case would otherwise appear in
    // the next.
    Changes changes(Changes::Source::SYNC);
    Type::Get(c.type)->MarkIndexes(*Parse(c.type, c.object), &changes);
    std::vector<std::string> marks;
    for (const auto& [name, changed] : changes.index_changed()) {
      // False means that an object in the list changed while the list's records and order did not;
      // true is kept for changes to the entries themselves.
      EXPECT_FALSE(changed) << name;
      for (const std::string& id : changes.index_ids(name)) {
        // The id belongs to the row to refresh, which need not be the object written: a last reply
        // marks the reply chain with its parent's id.
        marks.push_back(name + " " + id);
      }
    }
    EXPECT_THAT(marks, UnorderedElementsAreArray(c.marks));
  }
}

// A list the same change set already holds as changed stays changed.
TEST_F(TypeIndexesTest, MarksLeaveChangedListsChanged) {
  const std::unique_ptr<Object> thread =
      Parse(proto::id::THREAD, std::string("id: '") + kThread +
                                   "' inbox_position: 1 personal: true");
  // Both hooks share this set, and the order matters: Update first records the lists as changed,
  // then MarkIndexes names "Thread/all" and "Thread/private" again. If the mark overwrote the flag
  // with false, the new entries in those lists would go unreported.
  Changes changes(Changes::Source::SYNC);
  Update(*thread, /*remove=*/false, &changes);
  Type::Get(proto::id::THREAD)->MarkIndexes(*thread, &changes);
  EXPECT_TRUE(changes.index_changed().at("Thread/all"));
  EXPECT_TRUE(changes.index_changed().at("Thread/private"));
}

// --- The plain form -----------------------------------------------------------

namespace plain_form {

using ::syncer::testing::Draw;
using ::syncer::testing::RandomType;
using ::syncer::testing::RandomTypes;

// A record set changed by a batch.
class Apply : public db::WriteBatch::Handler {
 public:
  // The records stay with the caller and must outlive this handler, which edits them in place.
  explicit Apply(std::map<std::string, std::string>* records)
      : records_(records) {}
  // Values are kept here, unlike in Outcome, because the comparison below covers whole records and
  // not just keys.
  void Put(const db::Slice& key, const db::Slice& value) override {
    (*records_)[key.ToString()] = value.ToString();
  }
  void Delete(const db::Slice& key) override { records_->erase(key.ToString()); }

 private:
  std::map<std::string, std::string>* const records_;
};

// Everything one simulated write produces: the operations on the entries and the lists it reports.
// Each index mode fills one of its own, so the two can be compared.
struct Written {
  db::WriteBatch batch;
  Changes changes{Changes::Source::SYNC};
};

// What a write does to the lists: the stored version unindexed, then the
// new one indexed, in one batch.
void Reindex(::syncer::testing::TestStore* store, Index::AbsentEntries absent,
             const Type& type, const Object* stored, const Object& incoming,
             Written* out) {
  // The mode decides what happens to entries of lists the object is not in: kDelete issues a
  // delete for them anyway, kSkip leaves them alone.
  Index index(store->db(), absent);
  // On the first write of an id there is no earlier version, so nothing has to be taken out.
  // Otherwise the removal must come before the new version is indexed: an entry common to both is
  // deleted and then put, and the later operation wins. The other way round it would be lost.
  if (stored != nullptr) {
    type.UpdateIndexes(&out->batch, store->storage(), &index, kUser, *stored,
                       /*remove=*/true, &out->changes);
  }
  type.UpdateIndexes(&out->batch, store->storage(), &index, kUser, incoming,
                     /*remove=*/false, &out->changes);
}

// Takes the records by value and applies the batch to that copy, so the caller's state from before
// the write stays available for both modes and for the search for differences.
std::map<std::string, std::string> After(
    std::map<std::string, std::string> records, const db::WriteBatch& batch) {
  Apply apply(&records);
  EXPECT_TRUE(batch.Iterate(&apply).ok());
  return records;
}

// True if the key belongs to a list reported as changed. A list that is only marked in place
// doesn't count, because its readers would not expect other entries.
bool Named(const Changes& changes, const std::string& key) {
  for (const auto& [name, changed] : changes.index_changed()) {
    if (changed && key.starts_with("index/" + name + "/")) return true;
  }
  return false;
}

// The store's hooks leave alone the entries of lists an object is in
// neither before nor after. Against the plain form, which writes every
// rule's entry as the rule reads (Index::AbsentEntries::kDelete), random
// writes of every type over a store whose lists are what the plain form
// built must leave the same records, and name every list whose records
// changed.
TEST(TypeIndexesPlainFormTest, WritesLeaveWhatThePlainFormLeaves) {
  // Fixed seeds make a failure repeatable; the trace gives the seed and the ASSERT below the step.
  // Eight seeds of 400 steps make 3200 writes.
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    SCOPED_TRACE(seed);
    SeedRandomForTesting(seed);
    ::syncer::testing::TestStore store;
    ::syncer::testing::ScopedLogCapture logs;  // misnamed members are logged
    for (int step = 0; step < 400; ++step) {
      const RandomType& spec = RandomTypes()[Draw(RandomTypes().size())];
      const std::unique_ptr<Type> type = Type::Get(spec.type);
      // Ids are drawn from a fixed pool, so a step can hit an object stored earlier. Without such
      // repeats the removal half of Reindex would never run.
      const std::string id = ::syncer::testing::PoolId(
          spec.type_char,
          static_cast<int>(Draw(::syncer::testing::kRandomPoolSize)));
      std::unique_ptr<Object> incoming = type->CreateObject();
      ::syncer::testing::Randomize(spec, incoming.get());
      // Set after Randomize, so that the id from the pool holds whatever the random fill put
      // there.
      incoming->GetReflection()->SetString(
          incoming.get(), incoming->GetDescriptor()->FindFieldByName("id"),
          id);
      std::unique_ptr<Object> stored = type->CreateObject();
      // When nothing is stored under the id, stored holds no version to unindex, and null is
      // passed to Reindex in its place.
      const bool found = store.storage()->Read(id, stored.get(), false);

      Written plain;
      Written ours;
      // Both modes see the same store, because neither batch has been committed yet. Writing the
      // first one before computing the second would let the second start from lists that are
      // already up to date.
      Reindex(&store, Index::AbsentEntries::kDelete, *type,
              found ? stored.get() : nullptr, *incoming, &plain);
      Reindex(&store, Index::AbsentEntries::kSkip, *type,
              found ? stored.get() : nullptr, *incoming, &ours);
      const std::map<std::string, std::string> before = store.Contents();
      const std::map<std::string, std::string> expected =
          After(before, plain.batch);
      const std::map<std::string, std::string> actual =
          After(before, ours.batch);
      // Compares the full contents, so an entry that kSkip wrongly left behind shows up as readily
      // as one it failed to put.
      ASSERT_EQ(actual, expected) << "step " << step << " " << id;
      for (const auto& [key, value] : expected) {
        auto was = before.find(key);
        // Picks entries that are new or hold another value. An entry deleted and put back
        // unchanged is no difference, so its list need not be reported.
        if (was == before.end() || was->second != value) {
          EXPECT_TRUE(Named(ours.changes, key)) << key;
        }
      }
      for (const auto& [key, value] : before) {
        // The other direction: entries that were there before and are gone now. The loop above
        // can't see them, since it walks only the records that remain.
        if (expected.count(key) == 0) EXPECT_TRUE(Named(ours.changes, key)) << key;
      }

      // Committing the plain batch means each step starts from lists built by the plain rules,
      // which is the state the skipping mode relies on.
      ASSERT_TRUE(store.db()->Write(db::WriteOptions(), &plain.batch).ok());
      // Makes the incoming object the stored version, so that a later step with the same id
      // unindexes exactly what this step indexed.
      store.PutObject(*incoming);
    }
  }
}

}  // namespace plain_form

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

/*
 * Checks, against a store built for testing, what writing or tombstoning an object does beyond
 * saving it: in-memory counts, search entries, sorted lists, change-set flags, and parcel and
 * checksum keys. A test writes messages through the fixture's Write, then reads the effects back
 * through local(), the Changes it passed in, or the raw keys of store_. Where a flag or payload is
 * tested, the write or tombstone gets a Changes of its own, so nothing reported earlier can
 * satisfy the check. The temporary-id and start-up tests call one hook directly through Type::Get
 * instead of going through a write.
 */
#include <memory>
#include <string>
#include <vector>

#include "autocomplete.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "id.pb.h"
#include "section.pb.h"
#include "syncer.pb.h"
#include "syncer/core/search/autocomplete.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/testing/storage_test_peer.h"
#include "syncer/core/store/testing/test_store.h"
#include "syncer/core/store/type.h"
#include "threads_common.pb.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FaultInjectionEnv;
using testing::StorageTestPeer;
using testing::TestStore;

constexpr char kThread[] = "abcAAthrd01";
constexpr char kMember[] = "abcAFmemb01";
constexpr char kDoc[] = "abcABdoc001";

// Each call returns the same thread id and sequence, so writing a second one replaces the first
// and only the unread count differs. The search checks for "quarterly" depend on the title set
// here.
Thread GroupChat(int32_t unread_count) {
  Thread thread;
  thread.set_id(kThread);
  thread.set_sequence(1);
  thread.set_part_checksum(5);
  thread.set_inbox_position(100);
  thread.mutable_inbox_record()->set_effective_title("Quarterly planning");
  thread.set_thread_class(proto::threads::ThreadEnum::GROUP_CHAT);
  thread.set_unread_count(unread_count);
  return thread;
}

class TypeHooksStoreTest : public ::testing::Test {
 protected:
  Storage* storage() { return store_.storage(); }
  LocalIndexes* local() { return store_.local_indexes(); }

  bool Write(const Object& object, Changes* changes) {
    return storage()->Write(object, changes);
  }
  // For writes whose reported changes the test does not look at: the change set is dropped on
  // return.
  bool Write(const Object& object) {
    Changes changes(Changes::Source::SYNC, store_.clock());
    return Write(object, &changes);
  }
  // Asks only whether autocomplete holds a name for the id; no query is run, so matching and
  // ranking play no part, unlike in Finds.
  bool InSearch(const std::string& id) {
    std::string name;
    return local()->autocomplete()->GetNameForId(id, &name);
  }
  // Whether a search for `query` reports `id` (results are a lite message).
  bool Finds(const std::string& query, const std::string& id) {
    proto::autocomplete::Results results;
    local()->autocomplete()->Search(query, &results,
                                    proto::autocomplete::GROUP_CHAT, 10);
    for (const auto& result : results.results()) {
      for (const auto& entry : result.entries()) {
        if (entry.id() == id) return true;
      }
    }
    return false;
  }

  // googletest builds a new fixture for each test, so no object, count or fault setting carries
  // over from one test to the next.
  TestStore store_;
};

TEST_F(TypeHooksStoreTest, UnreadChatRaisesTheUnreadFlagOnce) {
  // Stored as read first, so that the next write is a change from 0 to 2 unread messages.
  ASSERT_TRUE(Write(GroupChat(0)));
  Changes first(Changes::Source::SYNC, store_.clock());
  ASSERT_TRUE(Write(GroupChat(2), &first));
  EXPECT_TRUE(first.unread_count_changed());
  // The count is of threads, not messages: one chat with two unread messages gives 1.
  EXPECT_EQ(local()->MessageThreadsNumUnread(), 1);
  // A new change set is needed here because `first` already has the flag raised. The chat was
  // unread before this write and stays so, hence no report.
  Changes second(Changes::Source::SYNC, store_.clock());
  ASSERT_TRUE(Write(GroupChat(2), &second));
  EXPECT_FALSE(second.unread_count_changed());
}

// Memory follows the disk: a write that fails changes no count and no search
// result; a tombstone takes the object out of both.
TEST_F(TypeHooksStoreTest, MemoryFollowsTheDatabase) {
  store_.env()->SetFault(FaultInjectionEnv::Fault::kIOError);
  Changes failed(Changes::Source::SYNC, store_.clock());
  EXPECT_FALSE(Write(GroupChat(3), &failed));
  store_.env()->SetFault(FaultInjectionEnv::Fault::kNone);
  // These checks run before Reopen, so they look at the memory of the store that saw the write
  // fail, not at one loaded afresh from disk.
  EXPECT_EQ(local()->MessageThreadsNumUnread(), 0);
  EXPECT_FALSE(failed.unread_count_changed());
  EXPECT_FALSE(InSearch(kThread));

  store_.Reopen();
  ASSERT_TRUE(Write(GroupChat(3)));
  EXPECT_EQ(local()->MessageThreadsNumUnread(), 1);
  EXPECT_TRUE(InSearch(kThread));
  EXPECT_TRUE(Finds("quarterly", kThread));

  proto::id::GroupTombstone tombstone;
  tombstone.set_root_id(kThread);
  tombstone.set_group_id_type(proto::id::THREAD);
  tombstone.set_tombstone_type(proto::id::GroupTombstone::ALL);
  // Separate from the write above, so the flag and the single thread in the payload can only come
  // from the tombstone.
  Changes changes(Changes::Source::SYNC, store_.clock());
  storage()->Tombstone(tombstone, &changes);
  EXPECT_EQ(local()->MessageThreadsNumUnread(), 0);
  EXPECT_TRUE(changes.unread_count_changed());
  // The user interface gets the thread as deleted.
  ASSERT_EQ(changes.payload().threads_size(), 1);
  EXPECT_TRUE(changes.payload().threads(0).deleted());
  EXPECT_FALSE(Finds("quarterly", kThread));
}

TEST_F(TypeHooksStoreTest, ThumbnailParcelsFollowDocuments) {
  Document document;
  document.set_id(kDoc);
  document.set_thread_id(kThread);
  document.set_root_id(kThread);
  document.set_sequence(1);
  // This time turns up again as the version "1234" at the end of the expected download key.
  document.set_updated_usec(1234);
  // Disabled: nothing requested.
  ASSERT_TRUE(Write(document));
  EXPECT_THAT(store_.Keys("parcel/"), IsEmpty());
  std::string thread_id;
  // The document's thread is known from the write alone, while parcels are still disabled.
  ASSERT_TRUE(local()->GetThreadIdForDocumentId(kDoc, &thread_id));
  EXPECT_EQ(thread_id, kThread);

  storage()->EnableThumbnailParcels();
  // The document is unchanged, but it has to be written again: the request key appears with this
  // write, and there is exactly one.
  ASSERT_TRUE(Write(document));
  EXPECT_THAT(store_.Keys("parcel/"),
              ElementsAre(ParcelDownloadKey(Parcel::THUMBNAIL, kDoc, "1234")));

  // A copy that differs only in its temporary id. The count stays at 1, so no thumbnail is
  // requested for it.
  Document temp = document;
  temp.set_id("temp:Bdoc");
  ASSERT_TRUE(Write(temp));
  EXPECT_EQ(store_.Keys("parcel/").size(), 1u);

  // The tombstone releases the parcel with its requests.
  Parcel data;
  data.set_version("1234");
  // Put straight into the database, so that a stored parcel exists beside the download request
  // when the tombstone arrives.
  store_.Put(ParcelKey(Parcel::THUMBNAIL, kDoc), data.SerializeAsString());
  proto::id::GroupTombstone tombstone;
  // The root is the thread while the type is DOCUMENT; the tombstone reaches kDoc through the root
  // id the document was stored with.
  tombstone.set_root_id(kThread);
  tombstone.set_group_id_type(proto::id::DOCUMENT);
  tombstone.set_tombstone_type(proto::id::GroupTombstone::ALL);
  Changes changes(Changes::Source::SYNC, store_.clock());
  storage()->Tombstone(tombstone, &changes);
  EXPECT_THAT(store_.Keys("parcel/"), IsEmpty());
}

TEST_F(TypeHooksStoreTest, ChecksumHooks) {
  ElementConfig config;
  config.set_id("abcAjconf01");
  config.set_sequence(1);
  // Writing a config leaves nothing under "checksum/", so the keys counted below come from the
  // folder.
  ASSERT_TRUE(Write(config));
  EXPECT_THAT(store_.Keys("checksum/"), IsEmpty());

  Folder folder;
  folder.set_id("abcAOfold01");
  folder.set_sequence(2);
  folder.set_part_checksum(3);
  // With a part checksum and this flag, one write leaves both an object key and a safe key for the
  // folder.
  folder.set_force_root_id_safe_to_open(true);
  ASSERT_TRUE(Write(folder));
  EXPECT_TRUE(store_.checksum()->RootIdSafeToOpen("abcAOfold01"));
  EXPECT_EQ(store_.Contents().count("checksum/object/abcAOfold01"), 1u);
  EXPECT_EQ(store_.Contents().count("checksum/safe/abcAOfold01"), 1u);
}

TEST_F(TypeHooksStoreTest, RecentContactsCutOffAtOneDay) {
  // Read once, so that the three cases are measured from the same moment. A day is 86400 * 1000000
  // microseconds: a message exactly that old still counts as recent, one a microsecond older does
  // not.
  const int64_t now = store_.clock()->NowMicros();
  const struct {
    const char* id;
    int64_t last_message;
    bool recent;
  } kCases[] = {
      {"abcAJcont01", now - 86400LL * 1000000, true},
      {"abcAJcont02", now - 86400LL * 1000000 - 1, false},
      {"abcAJcont03", now, true},
  };
  std::vector<std::string> expected;
  for (const auto& c : kCases) {
    Contact contact;
    contact.set_id(c.id);
    contact.set_sequence(1);
    contact.set_last_direct_message_usec(c.last_message);
    ASSERT_TRUE(Write(contact));
    if (c.recent) expected.push_back(c.id);
  }
  LocalIndexes::IdList recent;
  ASSERT_TRUE(local()->LoadIndex("Contact/recent", &recent));
  // The comparison covers order too: cont01 comes before cont03 although its message is a day
  // older.
  EXPECT_EQ(recent, expected);
}

TEST_F(TypeHooksStoreTest, SignalTimesOfUsers) {
  // The user has read and seen up to 10; the signal below is stamped 20 and so is both unseen and
  // unread.
  User self;
  self.set_id(TestStore::kUserId);
  self.set_sequence(1);
  self.set_read_signals_usec(10);
  self.set_seen_signals_usec(10);
  ASSERT_TRUE(Write(self));

  Signal signal;
  signal.set_id("abcAesig001");
  signal.set_sequence(1);
  signal.set_unseen_usec(20);
  signal.set_unread_usec(20);
  signal.set_display_usec(20);
  ASSERT_TRUE(Write(signal));
  EXPECT_EQ(local()->SignalsNumUnseen(), 1);
  EXPECT_EQ(local()->SeenSignalsUsec(), 10);  // a signal never moves it
  LocalIndexes::IdList unread;
  ASSERT_TRUE(local()->LoadIndex("Signal/unread", &unread));
  EXPECT_THAT(unread, ElementsAre("abcAesig001"));

  // Another user's record with an older read time does nothing; a newer one
  // clears the unread notifications.
  User other;
  other.set_id("abcAEuser02");
  other.set_sequence(1);
  other.set_read_signals_usec(5);
  ASSERT_TRUE(Write(other));
  ASSERT_TRUE(local()->LoadIndex("Signal/unread", &unread));
  EXPECT_THAT(unread, ElementsAre("abcAesig001"));
  // 30 lies past the signal's 20, whereas the 5 written before lay below both 20 and the user's
  // own 10.
  other.set_read_signals_usec(30);
  ASSERT_TRUE(Write(other));
  ASSERT_TRUE(local()->LoadIndex("Signal/unread", &unread));
  EXPECT_THAT(unread, IsEmpty());
}

TEST_F(TypeHooksStoreTest, SectionTempIdReachesUnsentParents) {
  const std::string temp = "temp:Csect";
  const std::string real = "abcACsect01";
  Section child;
  child.set_id("temp:Cchild");
  child.set_thread_id(kThread);
  // The temporary id stands between two others to show that it is replaced in its place and the
  // order of parents is kept.
  for (const std::string& id : {std::string("X"), temp, std::string("Y")}) {
    child.mutable_parents()->add_ids(id);
  }
  child.add_dirty(13);
  ASSERT_TRUE(store_.WriteLocal(child));
  // Copied after the dirty mark was added, so the two sections differ only in their ids: one
  // temporary, one real.
  Section saved = child;
  saved.set_id("abcACsaved1");
  ASSERT_TRUE(store_.WriteLocal(saved));

  Section renamed;
  renamed.set_id(real);
  {
    // The hook and CommitLocked are called from outside the storage, so the test takes the mutex
    // itself. The inner block releases it before the reads below.
    MutexLock lock(StorageTestPeer(storage()).mutex());
    Storage::WriteState scope(storage());
    Changes changes(Changes::Source::SYNC, store_.clock());
    db::WriteBatch batch;
    Type::Get(proto::id::SECTION)
        ->RewriteTempId(&batch, storage(), renamed, temp, real, &changes);
    ASSERT_TRUE(StorageTestPeer(storage()).CommitLocked(&batch, &changes));
  }
  Section out;
  ASSERT_TRUE(storage()->Read("temp:Cchild", &out, false));
  EXPECT_THAT(out.parents().ids(), ElementsAre("X", real, "Y"));
  ASSERT_TRUE(storage()->Read("abcACsaved1", &out, false));
  EXPECT_THAT(out.parents().ids(), ElementsAre("X", temp, "Y"));
}

TEST_F(TypeHooksStoreTest, ThreadStartUsesTheLastMemberRecord) {
  Payload primed;
  *primed.add_threads() = GroupChat(0);
  Thread* thread = primed.mutable_threads(0);
  thread->mutable_inbox_record()->set_max_inbox_visible_message_sequence(5);
  thread->set_seen_message_sequence(1);
  // Both records have the same id. By the first, 9 is past the thread's 5 and the chat would count
  // as read, so a result of 1 shows that the later record replaced it.
  for (int64_t seen : {9, 2}) {
    ThreadMember* member = primed.add_thread_members();
    member->set_id(kMember);
    member->set_thread_id(kThread);
    member->set_user_id(TestStore::kUserId);
    member->set_seen_message_sequence(seen);
  }
  Type::Get(proto::id::THREAD)
      ->InitializeLocalIndexesForType(storage(), local(), primed);
  // The second record (seen 2 < 5) decides: unread.
  EXPECT_EQ(local()->MessageThreadsNumUnread(), 1);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

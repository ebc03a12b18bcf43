/*
 * Drives the star, delete-thread, delete-folder and delete-and-archive handlers and checks what
 * they leave behind. A test seeds objects and the links that file them in folders, sends a request
 * through Call, then compares the rows loaded back from the database with the change set in
 * changes_. Where metrics matter, a MetricEvents object is created before the call it observes.
 * changes_ is shared by the calls of one test, so Reset has to run before a call whose writes are
 * to be judged alone; Star does that by itself.
 */
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "syncer/app/handlers/testing/handlers_fixture.h"
#include "syncer/app/runtime/testing/metric_events.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/order.h"
#include "threads_common.pb.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

namespace ph = proto::handlers;
using proto::access::ThreadAccess;
using proto::folders::FolderEnum;
using testing::Dirty;

// Fixture around one user whose special folders have fixed ids. The letter given to ServerId
// selects the object type: here 'O' makes folder ids, 'A' thread ids, 'B' document ids and 'Q' ids
// of folder links.
class StarDeleteHandlersTest : public testing::HandlersFixture {
 protected:
  // The base SetUp runs first because the seeding below relies on the fixture it prepares. The
  // user names all four special folders, but only the starred and sidebar folders are stored as
  // objects; trash and archive exist here as ids alone.
  void SetUp() override {
    HandlersFixture::SetUp();
    User own = MakeUser(kUserId, "Me");
    own.set_starred_folder_id(kStarred);
    own.set_trash_folder_id(kTrash);
    own.set_archive_folder_id(kArchive);
    own.set_sidebar_folder_id(kSidebar);
    Folder starred = MakeFolder(kStarred, "starred");
    Folder sidebar = MakeFolder(kSidebar, "sidebar");
    Seed({&own, &starred, &sidebar});
  }

  // Swaps in an empty change set, leaving the database as it is. What earlier calls stored
  // therefore stays visible to Load while Links() starts again from zero.
  void Reset() { changes_ = Changes(Changes::Source::CLIENT, &clock_); }

  // Sends one star or unstar request against a fresh change set and returns the handler's verdict.
  // An empty collection_id leaves the request field unset, which is how the tests address the
  // starred folder itself instead of a collection.
  bool Star(const std::string& object_id, bool star,
            const std::string& collection_id = "") {
    Reset();
    ph::Star::Request request;
    request.set_object_id(object_id);
    request.set_star(star);
    if (!collection_id.empty()) request.set_collection_id(collection_id);
    return Call(ph::STAR, request, nullptr);
  }

  // Stores a link that files object_id in folder_id, and returns a copy so the test can find it
  // again by id. The id is derived from n alone, so two links in one test need different numbers.
  FolderObject SeedLink(int n, const std::string& folder_id,
                        const std::string& object_id,
                        const std::string& position) {
    FolderObject link;
    link.set_id(ServerId('Q', n));
    link.set_sequence(1);
    link.set_folder_id(folder_id);
    link.set_object_id(object_id);
    link.set_position(position);
    // The object type is set only for folders, matching what the tests expect of links the
    // handlers write for a folder. Links to other objects keep the field's default.
    if (ID::Type(db::Slice(object_id)) == proto::id::FOLDER) {
      link.set_object_type(proto::folders::FolderObjectEnum::FOLDER);
    }
    Seed({&link});
    return link;
  }

  // Uses EXPECT_TRUE because the ASSERT macros return void and cannot be used in a function with a
  // result. A failed load is reported with the id, and the test carries on with the link as it
  // then stands.
  FolderObject LoadLink(const std::string& id) {
    FolderObject link;
    EXPECT_TRUE(Load(id, &link)) << id;
    return link;
  }

  // The links written by the last call, new ones last.
  const google::protobuf::RepeatedPtrField<FolderObject>& Links() const {
    return changes_.payload().folder_objects();
  }

  // These members are initialised when the fixture object is constructed, before SetUp runs, so
  // SetUp may use them although they are declared below it.
  const std::string kStarred = ServerId('O', 1);
  const std::string kTrash = ServerId('O', 2);
  const std::string kArchive = ServerId('O', 3);
  const std::string kSidebar = ServerId('O', 4);
};

TEST_F(StarDeleteHandlersTest, StarringAThreadPutsItFirst) {
  const std::string kThread = ServerId('A', 1);
  Thread thread = MakeThread(kThread, "t");
  Seed({&thread});
  // The starred folder already holds another thread at position "m", which gives the new link
  // something to be placed against.
  SeedLink(1, kStarred, ServerId('A', 2), "m");
  testing::MetricEvents events(handlers()->metrics());
  ASSERT_TRUE(Star(kThread, true));
  Thread stored;
  ASSERT_TRUE(Load(kThread, &stored));
  EXPECT_TRUE(stored.starred());
  // The starred flag changes on the stored thread without marking it dirty; the new link in the
  // starred folder is what records the star in the change set.
  EXPECT_TRUE(stored.dirty().empty());
  ASSERT_EQ(Links().size(), 1);
  EXPECT_EQ(Links()[0].folder_id(), kStarred);
  EXPECT_EQ(Links()[0].thread_access_level(), ThreadAccess::OWN);
  // The expected value comes from the same Order function with the seeded "m" as first bound and
  // an empty second one, so the test does not depend on the exact string it produces.
  EXPECT_EQ(Links()[0].position(), Order::Generate("m", ""));
  EXPECT_EQ(events.Arguments("star_thread", "thread_id"),
            std::vector<std::string>{kThread});

  // Starring again replaces the link by a new one on top.
  const std::string first = Links()[0].id();
  // The string first was copied above because this call resets the change set. The two links
  // expected now are the old one, marked deleted, followed by its replacement under a new id.
  ASSERT_TRUE(Star(kThread, true));
  ASSERT_EQ(Links().size(), 2);
  EXPECT_EQ(Links()[0].id(), first);
  EXPECT_TRUE(Links()[0].deleted());
  EXPECT_NE(Links()[1].id(), first);
}

TEST_F(StarDeleteHandlersTest, StarringIntoACollectionDropsTheOldLink) {
  const std::string kCollection = ServerId('O', 5), kFolder = ServerId('O', 6);
  Folder collection = MakeFolder(kCollection, "c");
  // The folder class is what makes this folder a collection; it is itself linked into the starred
  // folder below.
  collection.set_folder_class(FolderEnum::COLLECTION);
  Folder folder = MakeFolder(kFolder, "f");
  Seed({&collection, &folder});
  SeedLink(1, kStarred, kCollection, "m");
  // The folder is already in the collection, so starring it there again must delete this link and
  // write a new one instead of leaving two.
  const FolderObject old = SeedLink(2, kCollection, kFolder, "m");
  testing::MetricEvents events(handlers()->metrics());
  ASSERT_TRUE(Star(kFolder, true, kCollection));
  const FolderObject dropped = LoadLink(old.id());
  EXPECT_TRUE(dropped.deleted());
  ASSERT_EQ(Links().size(), 2);
  EXPECT_EQ(Links()[1].folder_id(), kCollection);
  EXPECT_EQ(Links()[1].object_type(), proto::folders::FolderObjectEnum::FOLDER);
  // Starring into a collection records the same event as starring into the starred folder, with
  // the id of the folder and not of the collection.
  EXPECT_EQ(events.Arguments("star_folder", "folder_id"),
            std::vector<std::string>{kFolder});
}

// Unstarring deletes the link and also clears its position. The dirty list is compared as a
// vector, so both its content and its order, 9 before 3, have to match.
TEST_F(StarDeleteHandlersTest, Unstarring) {
  const std::string kFolder = ServerId('O', 6);
  const FolderObject link = SeedLink(1, kStarred, kFolder, "m");
  testing::MetricEvents events(handlers()->metrics());
  ASSERT_TRUE(Star(kFolder, false));
  const FolderObject unstarred = LoadLink(link.id());
  EXPECT_TRUE(unstarred.deleted());
  EXPECT_EQ(unstarred.position(), "");
  EXPECT_EQ(Dirty(unstarred.dirty()), (std::vector<int>{9, 3}));
  EXPECT_EQ(events.Arguments("unstar_folder", "folder_id"),
            std::vector<std::string>{kFolder});
  // Not starred (any more): false.
  EXPECT_FALSE(Star(kFolder, false));
  // The second call fails because the only link was deleted by the first; this one fails because
  // the thread never had a link in the starred folder.
  EXPECT_FALSE(Star(ServerId('A', 7), false));
}

TEST_F(StarDeleteHandlersTest, OnlyThreadsFoldersAndContactsAreStarred) {
  // Only into folders, too: a thread, and a temp folder id the servers
  // answered with a thread's id.
  const std::string kThread = ServerId('A', 3);
  Thread thread = MakeThread(kThread, "t");
  Seed({&thread});
  // The letter O makes this id look like a folder, while the row stored under "tempid/" maps it to
  // a thread. A check of the letter alone would accept it, so the cases using it fail only if the
  // id is resolved first.
  const std::string kTempToThread = "temp:O" + std::string(31, '6');
  ASSERT_TRUE(database_->db()
                  ->Put(db::WriteOptions(), "tempid/" + kTempToThread, kThread)
                  .ok());
  struct Case {
    const char* name;
    std::string object_id;
    std::string collection_id;
    bool result;
  } cases[] = {
      {.name = "a document", .object_id = ServerId('B', 1), .result = false},
      {.name = "a user", .object_id = ServerId('E', 1), .result = false},
      {.name = "nothing", .object_id = "", .result = false},
      {.name = "a thread into a thread",
       .object_id = ServerId('A', 4),
       .collection_id = kThread,
       .result = false},
      {.name = "into a temp folder id that resolves to a thread",
       .object_id = ServerId('A', 4),
       .collection_id = kTempToThread,
       .result = false},
      {.name = "a temp folder id that resolves to a thread",
       .object_id = kTempToThread,
       .result = false},
      {.name = "a contact", .object_id = ServerId('J', 1), .result = true},
  };
  // Star resets the change set for each case, and a new MetricEvents keeps the events of one case
  // out of the next. A refused request must leave no trace: an empty payload and neither star
  // event. The contact is accepted although no such object was seeded.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::MetricEvents events(handlers()->metrics());
    EXPECT_EQ(Star(c.object_id, true, c.collection_id), c.result);
    if (c.result) continue;
    EXPECT_EQ(changes_.payload().ByteSizeLong(), 0u);
    EXPECT_TRUE(events.Named("star_folder").empty());
    EXPECT_TRUE(events.Named("star_thread").empty());
  }
}

// A thread with a document goes to the trash: the thread and both of its links are deleted, and
// one new link in the trash folder takes their place. All four carry the same deletion id, which
// ties together what one deletion touched.
TEST_F(StarDeleteHandlersTest, DeletingADocumentThreadMovesItToTheTrash) {
  const std::string kThread = ServerId('A', 1);
  Thread thread = MakeThread(kThread, "doc");
  thread.set_document_id(ServerId('B', 1));
  Seed({&thread});
  const FolderObject in_a = SeedLink(1, ServerId('O', 7), kThread, "m");
  const FolderObject in_b = SeedLink(2, ServerId('O', 8), kThread, "n");
  testing::MetricEvents events(handlers()->metrics());
  ph::DeleteThread::Request request;
  request.set_thread_id(kThread);
  ASSERT_TRUE(Call(ph::DELETE_THREAD, request, nullptr));

  Thread stored;
  ASSERT_TRUE(Load(kThread, &stored));
  EXPECT_TRUE(stored.deleted());
  EXPECT_EQ(Dirty(stored.dirty()), std::vector<int>{3});
  const std::string deletion_id = stored.deletion_id();
  // The id is generated, so only its form can be checked: 12 characters, all lower-case
  // hexadecimal digits.
  ASSERT_EQ(deletion_id.size(), 12u);
  EXPECT_EQ(deletion_id.find_first_not_of("0123456789abcdef"),
            std::string::npos);
  for (const std::string& id : {in_a.id(), in_b.id()}) {
    const FolderObject link = LoadLink(id);
    EXPECT_TRUE(link.deleted());
    EXPECT_EQ(link.position(), "");
    EXPECT_EQ(link.deletion_id(), deletion_id);
    EXPECT_EQ(Dirty(link.dirty()), (std::vector<int>{9, 3}));
  }
  int trash_links = 0;
  // The change set also holds the two deleted links, so the new one is picked out by its folder.
  // Unlike the deleted links, it must have a position.
  for (const FolderObject& link : Links()) {
    if (link.folder_id() != kTrash) continue;
    ++trash_links;
    EXPECT_EQ(link.deletion_id(), deletion_id);
    EXPECT_EQ(link.object_id(), kThread);
    EXPECT_FALSE(link.position().empty());
  }
  EXPECT_EQ(trash_links, 1);
  EXPECT_EQ(events.Arguments("delete_thread", "thread_id"),
            std::vector<std::string>{kThread});
}

// After the server replaced the temporary id the thread was made with, its
// links name the server id; deleting by the old id still unfiles it.
TEST_F(StarDeleteHandlersTest, DeletingByAReplacedTempIdUnfilesTheThread) {
  const std::string kThread = ServerId('A', 1);
  const std::string kTemp = "temp:A" + std::string(31, '7');
  Thread thread = MakeThread(kThread, "doc");
  // The document id matters here: a plain chat gets an empty deletion id, and the comparison at
  // the end of the test would then prove little.
  thread.set_document_id(ServerId('B', 1));
  Seed({&thread});
  const FolderObject link = SeedLink(1, ServerId('O', 7), kThread, "m");
  // Writes the mapping from temporary to server id straight into the database, standing for a
  // replacement that has already happened. The request uses kTemp, while the thread and its link
  // are stored under kThread.
  ASSERT_TRUE(database_->db()
                  ->Put(db::WriteOptions(), "tempid/" + kTemp, kThread)
                  .ok());
  ph::DeleteThread::Request request;
  request.set_thread_id(kTemp);
  ASSERT_TRUE(Call(ph::DELETE_THREAD, request, nullptr));
  Thread stored;
  ASSERT_TRUE(Load(kThread, &stored));
  EXPECT_TRUE(stored.deleted());
  const FolderObject unfiled = LoadLink(link.id());
  EXPECT_TRUE(unfiled.deleted());
  EXPECT_EQ(unfiled.deletion_id(), stored.deletion_id());
}

// Threads without a document get a deletion id that is set but empty, and no trash link is
// written. A channel additionally puts the sidebar folder into the change set, without any dirty
// field; this is why SetUp stores that folder.
TEST_F(StarDeleteHandlersTest, DeletingChatsAndChannels) {
  struct Case {
    const char* name;
    bool channel;
  } cases[] = {{"chat", false}, {"channel", true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // Both cases share one database, so each takes its own thread id: 1 for the chat, 2 for the
    // channel.
    const std::string thread_id = ServerId('A', ++n);
    Thread thread = MakeThread(thread_id, "chat");
    if (c.channel) {
      thread.set_thread_class(proto::threads::ThreadEnum::CHANNEL);
    }
    Seed({&thread});
    ph::DeleteThread::Request request;
    request.set_thread_id(thread_id);
    ASSERT_TRUE(Call(ph::DELETE_THREAD, request, nullptr));
    Thread stored;
    ASSERT_TRUE(Load(thread_id, &stored));
    EXPECT_TRUE(stored.has_deletion_id());
    EXPECT_EQ(stored.deletion_id(), "");
    EXPECT_EQ(Links().size(), 0);
    EXPECT_EQ(changes_.payload().folders_size(), c.channel ? 1 : 0);
    if (c.channel) {
      EXPECT_EQ(changes_.payload().folders(0).id(), kSidebar);
      EXPECT_TRUE(changes_.payload().folders(0).dirty().empty());
    }
  }
}

TEST_F(StarDeleteHandlersTest, DeletingAFolderLeavesItsContents) {
  const std::string kFolder = ServerId('O', 9);
  Folder folder = MakeFolder(kFolder, "f");
  Thread thread = MakeThread(ServerId('A', 1), "t");
  Seed({&folder, &thread});
  // One link files the folder in its parent and the other files a thread inside it. Only the first
  // may be deleted, and it gets no deletion id, in contrast to the links of a deleted thread.
  const FolderObject parent_link = SeedLink(1, ServerId('O', 10), kFolder, "m");
  const FolderObject content = SeedLink(2, kFolder, thread.id(), "m");
  testing::MetricEvents events(handlers()->metrics());
  ph::DeleteFolder::Request request;
  request.set_folder_id(kFolder);
  ASSERT_TRUE(Call(ph::DELETE_FOLDER, request, nullptr));
  Folder stored;
  ASSERT_TRUE(Load(kFolder, &stored));
  EXPECT_TRUE(stored.deleted());
  EXPECT_EQ(Dirty(stored.dirty()), std::vector<int>{3});
  EXPECT_TRUE(LoadLink(parent_link.id()).deleted());
  EXPECT_FALSE(LoadLink(parent_link.id()).has_deletion_id());
  EXPECT_FALSE(LoadLink(content.id()).deleted());
  EXPECT_EQ(events.Arguments("delete_folder", "folder_id"),
            std::vector<std::string>{kFolder});

  // A thread id is no folder id: nothing is written back as a folder.
  Reset();
  request.set_folder_id(thread.id());
  EXPECT_FALSE(Call(ph::DELETE_FOLDER, request, nullptr));
  EXPECT_EQ(changes_.payload().ByteSizeLong(), 0u);
  Thread unchanged;
  ASSERT_TRUE(Load(thread.id(), &unchanged));
  EXPECT_FALSE(unchanged.deleted());
}

// Archiving a shared folder moves its parent to the archive, deletes its links elsewhere, removes
// the other members and marks invitations as removed. The user's own membership survives.
TEST_F(StarDeleteHandlersTest, ArchivingASharedFolder) {
  const std::string kShared = ServerId('O', 11), kPrivate = ServerId('O', 12);
  const std::string kOtherUser = ServerId('E', 2);
  Folder shared = MakeFolder(kShared, "team");
  shared.set_folder_type(FolderEnum::SHARED);
  shared.set_parent_id(ServerId('O', 13));
  Folder private_folder = MakeFolder(kPrivate, "mine");
  FolderMember me, other;
  me.set_id(ServerId('P', 1));
  me.set_sequence(1);
  me.set_folder_id(kShared);
  me.set_user_id(kUserId);
  // Copies sequence and folder from the first member, so the two differ only in id and user.
  other = me;
  other.set_id(ServerId('P', 2));
  other.set_user_id(kOtherUser);
  InvitedFolderMember invitation;
  invitation.set_id(ServerId('X', 1));
  invitation.set_sequence(1);
  invitation.set_folder_id(kShared);
  Seed({&shared, &private_folder, &me, &other, &invitation});
  const FolderObject archived = SeedLink(1, kArchive, kShared, "m");
  const FolderObject elsewhere = SeedLink(2, ServerId('O', 13), kShared, "m");

  ph::FolderDeleteAndArchive::Request request;
  request.set_folder_id(kPrivate);
  // A folder that is not shared is refused and nothing is written, so the accepted call below
  // needs no Reset in between.
  EXPECT_FALSE(Call(ph::FOLDER_DELETE_AND_ARCHIVE, request, nullptr));
  EXPECT_EQ(changes_.payload().ByteSizeLong(), 0u);

  request.set_folder_id(kShared);
  ASSERT_TRUE(Call(ph::FOLDER_DELETE_AND_ARCHIVE, request, nullptr));
  Folder stored;
  ASSERT_TRUE(Load(kShared, &stored));
  EXPECT_TRUE(stored.delete_and_archive());
  EXPECT_EQ(stored.parent_id(), kArchive);
  EXPECT_EQ(Dirty(stored.dirty()), std::vector<int>{10});
  EXPECT_FALSE(LoadLink(archived.id()).deleted());
  EXPECT_TRUE(LoadLink(elsewhere.id()).deleted());
  EXPECT_EQ(Dirty(LoadLink(elsewhere.id()).dirty()), std::vector<int>{3});
  // Only the deleted link outside the archive is written; the existing archive link is kept as it
  // was.
  EXPECT_EQ(Links().size(), 1);  // no second archive link
  FolderMember stored_me, stored_other;
  ASSERT_TRUE(Load(me.id(), &stored_me));
  ASSERT_TRUE(Load(other.id(), &stored_other));
  EXPECT_FALSE(stored_me.deleted());
  EXPECT_TRUE(stored_other.deleted());
  InvitedFolderMember stored_invitation;
  ASSERT_TRUE(Load(invitation.id(), &stored_invitation));
  EXPECT_EQ(stored_invitation.level(),
            proto::folders::InvitedFolderMemberEnum::REMOVED);
  EXPECT_EQ(Dirty(stored_invitation.dirty()), std::vector<int>{9});
}

TEST_F(StarDeleteHandlersTest, ArchivingLinksAFolderNotYetArchived) {
  const std::string kShared = ServerId('O', 11);
  Folder shared = MakeFolder(kShared, "team");
  shared.set_folder_type(FolderEnum::SHARED);
  // The parent is already the archive but no link exists there, the reverse of the gap tested
  // above: the link must be created while the folder itself gains no dirty field.
  shared.set_parent_id(kArchive);
  Seed({&shared});
  ph::FolderDeleteAndArchive::Request request;
  request.set_folder_id(kShared);
  ASSERT_TRUE(Call(ph::FOLDER_DELETE_AND_ARCHIVE, request, nullptr));
  ASSERT_EQ(Links().size(), 1);
  EXPECT_EQ(Links()[0].folder_id(), kArchive);
  EXPECT_EQ(Links()[0].object_type(), proto::folders::FolderObjectEnum::FOLDER);
  Folder stored;
  ASSERT_TRUE(Load(kShared, &stored));
  EXPECT_TRUE(stored.dirty().empty());  // the parent was already right
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

/*
 * Drives the thread-membership edit through the handler table against a seeded store and checks
 * what it writes and which metrics it records. The fixture seeds the acting user and one personal
 * thread; each test adds the members, folders, links or invitations it needs, builds a request,
 * and reads the outcome from the changes the call filled in. Writes persist in the store between
 * calls of one test, while the collected changes start anew with every call. Dirty lists are
 * compared by protobuf field number, so they show exactly which fields the handler marked.
 */
#include <string>
#include <vector>

#include "api.pb.h"
#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "syncer/app/handlers/testing/handlers_fixture.h"
#include "syncer/app/runtime/testing/metric_events.h"
#include "syncer/core/base/order.h"
#include "threads_common.pb.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

namespace ph = proto::handlers;
using proto::access::ThreadAccess;
using proto::folders::FolderEnum;
using proto::threads::ThreadMemberEnum;
using testing::Dirty;

// Holds the thread that requests name by default, along with helpers that seed records and find
// written ones. The seeding helpers take a number that becomes part of the record's id, so two
// records of one kind in a test need different numbers.
class MembershipHandlersTest : public testing::HandlersFixture {
 protected:
  void SetUp() override {
    HandlersFixture::SetUp();
    User own = MakeUser(kUserId, "Me");
    Thread thread = MakeThread(kThread, "t");
    // The thread starts personal because the handler writes the thread record only when it clears
    // this flag. A test can therefore tell from the presence of a written thread whether the edit
    // shared it.
    thread.set_personal(true);
    Seed({&own, &thread});
  }

  bool Update(const ph::UpdateThreadMembers::Request& request) {
    // Replaced before each call, so a payload never carries records over from an earlier call or
    // from seeding. After a failed call, an empty payload thus means that this call wrote nothing.
    changes_ = Changes(Changes::Source::CLIENT, &clock_);
    return Call(ph::UPDATE_THREAD_MEMBERS, request, nullptr);
  }

  ph::UpdateThreadMembers::Request Request() const {
    ph::UpdateThreadMembers::Request request;
    request.set_thread_id(kThread);
    return request;
  }

  // The level is an int rather than the enum so that a negative value can stand for an entry whose
  // level field is left unset.
  static void AddEntry(google::protobuf::RepeatedPtrField<
                           proto::access::AccessUpdate>* entries,
                       const std::string& id, int level) {
    proto::access::AccessUpdate* entry = entries->Add();
    entry->set_id(id);
    if (level >= 0) {
      entry->set_thread_access_level(
          static_cast<ThreadAccess::Level>(level));
    }
  }

  ThreadMember SeedMember(int n, const std::string& user_id,
                          ThreadMemberEnum::Level level,
                          ThreadAccess::Level access) {
    ThreadMember member;
    member.set_id(ServerId('F', n));
    member.set_sequence(1);
    member.set_thread_id(kThread);
    member.set_user_id(user_id);
    member.set_level(level);
    member.set_thread_access_level(access);
    Seed({&member});
    return member;
  }

  Folder SeedFolder(int n, FolderEnum::Type type, const std::string& creator) {
    Folder folder = MakeFolder(ServerId('O', n), "f");
    folder.set_folder_type(type);
    folder.set_creator_id(creator);
    Seed({&folder});
    return folder;
  }

  // Links the fixture's thread to the folder. The fixed position "m" tells a leave, which empties
  // the position, from a plain unfiling, which keeps it. The VIEW level gives access changes a
  // known start.
  FolderObject SeedLink(int n, const std::string& folder_id) {
    FolderObject link;
    link.set_id(ServerId('Q', n));
    link.set_sequence(1);
    link.set_folder_id(folder_id);
    link.set_object_id(kThread);
    link.set_position("m");
    link.set_thread_access_level(ThreadAccess::VIEW);
    Seed({&link});
    return link;
  }

  // Returns the first written link to the folder, or null if the call wrote none. The pointer
  // leads into the current changes, so it must not be used after the next Update, which replaces
  // them.
  const FolderObject* Written(const std::string& folder_id) const {
    for (const FolderObject& link : changes_.payload().folder_objects()) {
      if (link.folder_id() == folder_id) return &link;
    }
    return nullptr;
  }

  const std::string kThread = ServerId('A', 1);
};

// Sends every kind of user entry in one request, so the entries must not disturb one another. Four
// users end up with a written record: u[1] and u[5] added, u[3] changed, u[4] removed.
TEST_F(MembershipHandlersTest, UsersAreAddedChangedAndRemoved) {
  const std::string u[] = {ServerId('E', 1), ServerId('E', 2),
                           ServerId('E', 3), ServerId('E', 4),
                           ServerId('E', 5), ServerId('E', 6)};
  // A record at REMOVED level does not count as a current member, so the entry for u[1] must take
  // the add path instead of changing this record.
  SeedMember(1, u[1], ThreadMemberEnum::REMOVED, ThreadAccess::EDIT);
  SeedMember(2, u[2], ThreadMemberEnum::PARTICIPANT, ThreadAccess::EDIT);
  SeedMember(3, u[3], ThreadMemberEnum::RECIPIENT, ThreadAccess::EDIT);
  SeedMember(4, u[4], ThreadMemberEnum::RECIPIENT, ThreadAccess::EDIT);
  testing::MetricEvents events(handlers()->metrics());

  ph::UpdateThreadMembers::Request request = Request();
  auto* users = request.mutable_users_to_update();
  AddEntry(users, u[0], ThreadAccess::NONE);     // not a member: nothing
  AddEntry(users, u[1], ThreadAccess::COMMENT);  // removed earlier: new record
  AddEntry(users, u[2], ThreadAccess::EDIT);     // same level: nothing
  AddEntry(users, u[3], ThreadAccess::VIEW);     // level change
  AddEntry(users, u[4], ThreadAccess::NONE);     // removal
  AddEntry(users, u[5], -1);                     // no level: OWN
  AddEntry(users, ServerId('B', 1), ThreadAccess::EDIT);  // no user id
  // Named twice: the first entry wins, one member record.
  AddEntry(users, u[5], ThreadAccess::VIEW);
  // If this later entry won, u[4] would keep its EDIT level and no removal would be written, so
  // the checks on u[4] below also prove the first-entry rule.
  AddEntry(users, u[4], ThreadAccess::EDIT);
  ASSERT_TRUE(Update(request));

  std::map<std::string, ThreadMember> written;
  for (const ThreadMember& member : changes_.payload().thread_members()) {
    written[member.user_id()] = member;
  }
  EXPECT_EQ(written.size(), 4u);
  EXPECT_EQ(written.count(u[0]) + written.count(u[2]), 0u);
  // A different id shows that a new record was made and the removed one, F 1, was not brought
  // back.
  EXPECT_NE(written[u[1]].id(), ServerId('F', 1));
  EXPECT_EQ(written[u[1]].level(), ThreadMemberEnum::RECIPIENT);
  EXPECT_EQ(written[u[1]].thread_access_level(), ThreadAccess::COMMENT);
  EXPECT_EQ(written[u[3]].thread_access_level(), ThreadAccess::VIEW);
  // 31 is the field number of the access level and, below, 10 that of the member level. A change
  // of access marks only the first, a removal only the second.
  EXPECT_EQ(Dirty(written[u[3]].dirty()), std::vector<int>{31});
  EXPECT_EQ(written[u[4]].level(), ThreadMemberEnum::REMOVED);
  EXPECT_EQ(Dirty(written[u[4]].dirty()), std::vector<int>{10});
  // An unset level reads as the field's default, OWN. That is not NONE, so the entry adds the user
  // rather than being taken for a removal.
  EXPECT_EQ(written[u[5]].thread_access_level(), ThreadAccess::OWN);

  // Events follow the order of the request. A second add for the repeated u[5] would show up here
  // as an extra id.
  EXPECT_EQ(events.Arguments("add_thread_member", "user_id"),
            (std::vector<std::string>{u[1], u[5]}));
  // One event covers the whole request, with the added ids joined by a comma.
  EXPECT_EQ(events.Arguments("add_thread_member_multi", "recipient_ids"),
            std::vector<std::string>{u[1] + "," + u[5]});
  EXPECT_EQ(events.Arguments("remove_thread_member", "user_id"),
            std::vector<std::string>{u[4]});
  EXPECT_EQ(events.Arguments("remove_thread_member_multi", "recipient_ids"),
            std::vector<std::string>{u[4]});
  EXPECT_EQ(events.Arguments("add_thread_member", "thread_id")[0], kThread);
  // Adding a user makes the thread shared.
  ASSERT_EQ(changes_.payload().threads_size(), 1);
  EXPECT_FALSE(changes_.payload().threads(0).personal());
  EXPECT_EQ(Dirty(changes_.payload().threads(0).dirty()),
            std::vector<int>{14});
}

// Each folder other than the first fails one condition of the leave rule: the second is private
// but made by someone else, the third is the user's own but shared.
TEST_F(MembershipHandlersTest, LeavingUnfilesOnlyFromOwnPrivateFolders) {
  SeedMember(1, kUserId, ThreadMemberEnum::PARTICIPANT, ThreadAccess::OWN);
  const Folder mine = SeedFolder(1, FolderEnum::PRIVATE, kUserId);
  const Folder theirs = SeedFolder(2, FolderEnum::PRIVATE, ServerId('E', 2));
  const Folder shared = SeedFolder(3, FolderEnum::SHARED, kUserId);
  SeedLink(1, mine.id());
  SeedLink(2, theirs.id());
  SeedLink(3, shared.id());
  testing::MetricEvents events(handlers()->metrics());

  ph::UpdateThreadMembers::Request request = Request();
  AddEntry(request.mutable_users_to_update(), kUserId, ThreadAccess::NONE);
  ASSERT_TRUE(Update(request));
  // A leave queues no member record; the handler only unfiles the thread and records the metric.
  EXPECT_EQ(changes_.payload().thread_members_size(), 0);
  ASSERT_EQ(changes_.payload().folder_objects_size(), 1);
  const FolderObject& unfiled = changes_.payload().folder_objects(0);
  EXPECT_EQ(unfiled.folder_id(), mine.id());
  EXPECT_TRUE(unfiled.deleted());
  // An unset position would also read as empty, so presence is checked separately to show that the
  // handler set it explicitly.
  EXPECT_TRUE(unfiled.has_position());
  EXPECT_EQ(unfiled.position(), "");
  // 9 is the position and 3 the deleted flag, in the order in which the handler marks them.
  EXPECT_EQ(Dirty(unfiled.dirty()), (std::vector<int>{9, 3}));
  EXPECT_EQ(events.Arguments("remove_own_thread_member", "user_id"),
            std::vector<std::string>{kUserId});
  // The user's own id is not put on the list of removed members, so no total is recorded for a
  // leave.
  EXPECT_TRUE(events.Named("remove_thread_member_multi").empty());
}

TEST_F(MembershipHandlersTest, InvitationsAndContacts) {
  InvitedThreadMember pending;
  pending.set_id(ServerId('W', 1));
  pending.set_sequence(1);
  pending.set_thread_id(kThread);
  pending.set_thread_access_level(ThreadAccess::EDIT);
  // Copied so that both invitations start at EDIT: one is then withdrawn and the other changed to
  // VIEW.
  InvitedThreadMember other = pending;
  other.set_id(ServerId('W', 2));
  Seed({&pending, &other});
  ph::UpdateThreadMembers::Request request = Request();
  AddEntry(request.mutable_invited_to_update(), pending.id(),
           ThreadAccess::NONE);
  AddEntry(request.mutable_invited_to_update(), other.id(), ThreadAccess::VIEW);
  // No invitation with this id is seeded. The handler skips the entry and still completes the rest
  // of the request.
  AddEntry(request.mutable_invited_to_update(), ServerId('W', 3),
           ThreadAccess::VIEW);
  request.add_contacts_to_add()->add_emails("a@x.invalid");
  request.set_add_contact_access_level(ThreadAccess::COMMENT);
  ASSERT_TRUE(Update(request));
  // One withdrawn, one changed and one newly made for the contact; the unknown id adds nothing.
  ASSERT_EQ(changes_.payload().invited_thread_members_size(), 3);
  for (const InvitedThreadMember& invitation :
       changes_.payload().invited_thread_members()) {
    if (invitation.id() == pending.id()) {
      EXPECT_EQ(invitation.level(),
                proto::threads::InvitedThreadMemberEnum::REMOVED);
      // Withdrawing changes the invitation's level and leaves its access as it was.
      EXPECT_EQ(invitation.thread_access_level(), ThreadAccess::EDIT);
      EXPECT_EQ(Dirty(invitation.dirty()), std::vector<int>{9});
    } else if (invitation.id() == other.id()) {
      EXPECT_EQ(invitation.thread_access_level(), ThreadAccess::VIEW);
      EXPECT_EQ(Dirty(invitation.dirty()), std::vector<int>{13});
    } else {
      // The new invitation's id is not known beforehand, so it is recognized as the one that
      // matches neither seeded id.
      EXPECT_EQ(invitation.contact_info(), "a@x.invalid");
      EXPECT_EQ(invitation.thread_access_level(), ThreadAccess::COMMENT);
    }
  }
  // An invitation shares the thread.
  ASSERT_EQ(changes_.payload().threads_size(), 1);
  EXPECT_FALSE(changes_.payload().threads(0).personal());
}

// The first case meets every condition of a move, and each later case breaks one of them. Filing
// and unfiling must happen in all four; only the move flag on the two links differs.
TEST_F(MembershipHandlersTest, MovingBetweenSharedFolders) {
  struct Case {
    const char* name;
    FolderEnum::Type source_type;
    FolderEnum::Type target_type;
    bool third_entry;
    bool move;
  } cases[] = {
      {.name = "shared to shared",
       .source_type = FolderEnum::SHARED,
       .target_type = FolderEnum::SHARED,
       .third_entry = false,
       .move = true},
      {.name = "private source",
       .source_type = FolderEnum::PRIVATE,
       .target_type = FolderEnum::SHARED,
       .third_entry = false,
       .move = false},
      {.name = "private target",
       .source_type = FolderEnum::SHARED,
       .target_type = FolderEnum::PRIVATE,
       .third_entry = false,
       .move = false},
      {.name = "third entry",
       .source_type = FolderEnum::SHARED,
       .target_type = FolderEnum::SHARED,
       .third_entry = true,
       .move = false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The store is shared by all cases, so each takes its own range of ids: 11 and 12 for the
    // first, 21 and 22 for the second. A reused target would already hold the thread from the case
    // before, and that rules out a move.
    n += 10;
    const Folder source = SeedFolder(n + 1, c.source_type, kUserId);
    const Folder target = SeedFolder(n + 2, c.target_type, kUserId);
    SeedLink(n + 1, source.id());
    FolderObject top;
    top.set_id(ServerId('Q', n + 2));
    top.set_sequence(1);
    top.set_folder_id(target.id());
    // The link belongs to another thread, so the target folder has an occupied position while the
    // tested thread is still not in it.
    top.set_object_id(ServerId('A', 99));
    top.set_position("m");
    Seed({&top});

    ph::UpdateThreadMembers::Request request = Request();
    auto* folders = request.mutable_folders_to_update();
    // The target comes before the source, so the move must be recognized by what the entries do
    // and not by their order.
    AddEntry(folders, target.id(), ThreadAccess::EDIT);
    AddEntry(folders, source.id(), ThreadAccess::NONE);
    // No such folder is seeded, but a removal without a link is passed over before the folder is
    // read. The request succeeds, and the third entry alone keeps it from counting as a move.
    if (c.third_entry) AddEntry(folders, ServerId('O', n + 3), ThreadAccess::NONE);
    ASSERT_TRUE(Update(request));
    const FolderObject* unfiled = Written(source.id());
    ASSERT_NE(unfiled, nullptr);
    EXPECT_TRUE(unfiled->deleted());
    EXPECT_EQ(unfiled->position(), "m");
    EXPECT_EQ(unfiled->move_context(), c.move);
    // The move flag is set on the record without being marked, so only the deleted field is
    // listed.
    EXPECT_EQ(Dirty(unfiled->dirty()), std::vector<int>{3});
    const FolderObject* filed = Written(target.id());
    ASSERT_NE(filed, nullptr);
    EXPECT_EQ(filed->move_context(), c.move);
    EXPECT_EQ(filed->thread_access_level(), ThreadAccess::EDIT);
    // The new position is generated from "m", the one already taken in the target, since the
    // thread is filed first in the folder's order.
    EXPECT_EQ(filed->position(), Order::Generate("m", ""));
  }
}

TEST_F(MembershipHandlersTest, FilingChangesAccessAndSharing) {
  const Folder shared = SeedFolder(1, FolderEnum::SHARED, kUserId);
  const Folder mine = SeedFolder(2, FolderEnum::PRIVATE, kUserId);
  const Folder linked = SeedFolder(3, FolderEnum::PRIVATE, kUserId);
  SeedLink(3, linked.id());
  // Serves below as an id that exists in the store but names no folder.
  Document document = MakeDocument(ServerId('B', 1), kThread);
  Seed({&document});

  // Into a private folder: still personal. Changing a link's access, and
  // unfiling from a folder without a link, write only the change. A folder
  // named twice is filed into once, as its first entry says.
  ph::UpdateThreadMembers::Request request = Request();
  auto* folders = request.mutable_folders_to_update();
  AddEntry(folders, mine.id(), ThreadAccess::EDIT);
  AddEntry(folders, linked.id(), ThreadAccess::COMMENT);
  AddEntry(folders, shared.id(), ThreadAccess::NONE);
  AddEntry(folders, mine.id(), ThreadAccess::VIEW);
  AddEntry(folders, linked.id(), ThreadAccess::EDIT);
  ASSERT_TRUE(Update(request));
  // The new link to one private folder and the changed link of the other. The removal from the
  // shared folder finds no link, and the two repeated entries are dropped.
  EXPECT_EQ(changes_.payload().folder_objects_size(), 2);
  ASSERT_NE(Written(linked.id()), nullptr);
  EXPECT_EQ(Written(linked.id())->thread_access_level(), ThreadAccess::COMMENT);
  EXPECT_EQ(Dirty(Written(linked.id())->dirty()), std::vector<int>{23});
  ASSERT_NE(Written(mine.id()), nullptr);
  EXPECT_EQ(Written(mine.id())->thread_access_level(), ThreadAccess::EDIT);
  // The request names the shared folder only to unfile from it, and that does not share the
  // thread.
  EXPECT_EQ(changes_.payload().threads_size(), 0);

  // Only a folder the store holds can take the thread: anything else fails
  // the request, and nothing is written.
  for (const std::string& not_a_folder :
       {document.id(), kThread, ServerId('O', 99), std::string()}) {
    SCOPED_TRACE(not_a_folder);
    request = Request();
    auto* entries = request.mutable_folders_to_update();
    // The thread was filed into this folder above, so this entry queues an unfiling first. The
    // next entry then fails, and the handler returns before the batch is written, which must
    // discard the queued change too.
    AddEntry(entries, mine.id(), ThreadAccess::NONE);
    AddEntry(entries, not_a_folder, ThreadAccess::EDIT);
    EXPECT_FALSE(Update(request));
    EXPECT_EQ(changes_.payload().ByteSizeLong(), 0u);
  }
  // The document must still be readable after its id was refused as a folder.
  Document stored;
  ASSERT_TRUE(Load(document.id(), &stored));

  // Into a shared folder: the thread is shared.
  request = Request();
  // The thread is still personal here, as none of the calls above wrote it, so the cleared flag
  // comes from this filing.
  AddEntry(request.mutable_folders_to_update(), shared.id(), ThreadAccess::VIEW);
  ASSERT_TRUE(Update(request));
  ASSERT_EQ(changes_.payload().threads_size(), 1);
  EXPECT_FALSE(changes_.payload().threads(0).personal());

  // Nothing asked: an empty write.
  ASSERT_TRUE(Update(Request()));
  EXPECT_EQ(changes_.payload().ByteSizeLong(), 0u);
}

TEST_F(MembershipHandlersTest, RequestsNamingNoThreadFail) {
  // A client-made thread id the servers answered with a folder's id.
  const std::string kTempToFolder = "temp:A" + std::string(31, '4');
  const Folder folder = SeedFolder(1, FolderEnum::SHARED, kUserId);
  // Stored directly under the key that maps a temporary id to its server id. The id looks like a
  // thread's but leads to a folder record, and the handler must not take that for the thread.
  ASSERT_TRUE(database_->db()
                  ->Put(db::WriteOptions(), "tempid/" + kTempToFolder,
                        folder.id())
                  .ok());
  struct Case {
    const char* name;
    std::string thread_id;
  } cases[] = {
      {.name = "unknown thread", .thread_id = ServerId('A', 9)},
      {.name = "a document id", .thread_id = ServerId('B', 1)},
      {.name = "a temp thread id that resolves to a folder",
       .thread_id = kTempToFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::MetricEvents events(handlers()->metrics());
    ph::UpdateThreadMembers::Request request = Request();
    request.set_thread_id(c.thread_id);
    // With a real thread this entry would add a member and record a metric, and the folder entry
    // would file the thread.
    AddEntry(request.mutable_users_to_update(), ServerId('E', 1),
             ThreadAccess::EDIT);
    AddEntry(request.mutable_folders_to_update(), folder.id(),
             ThreadAccess::EDIT);
    EXPECT_FALSE(Update(request));
    // Member metrics are recorded while entries are processed, before the write. None here shows
    // that the request failed on the thread before reaching its users.
    EXPECT_TRUE(events.Named("add_thread_member").empty());
    EXPECT_EQ(changes_.payload().ByteSizeLong(), 0u);
  }
}

// Every member is looked up in one read of the member list: a request naming
// all 3,000 members of a thread changes each once.
TEST_F(MembershipHandlersTest, AThreadOfThreeThousandMembersNamedWhole) {
  constexpr int kMembers = 3000;
  proto::api::SyncerResponse answer;
  // Seeded as one network answer, with all members at EDIT, instead of one store update per
  // member.
  for (int i = 0; i < kMembers; ++i) {
    ThreadMember* member = answer.mutable_payloads()->add_thread_members();
    member->set_id(ServerId('F', i + 1));
    member->set_sequence(1);
    member->set_thread_id(kThread);
    member->set_user_id(ServerId('E', i + 1));
    member->set_thread_access_level(ThreadAccess::EDIT);
  }
  Changes seeded(Changes::Source::SYNC, &clock_);
  ASSERT_TRUE(database_->UpdateFromNetwork(answer, &seeded, Source::PARTIAL));

  ph::UpdateThreadMembers::Request request = Request();
  for (int i = 0; i < kMembers; ++i) {
    // Even indexes ask for VIEW, a change; odd ones ask for the EDIT they already have, which must
    // write nothing. Of 3,000 entries, 1,500 records are expected.
    AddEntry(request.mutable_users_to_update(), ServerId('E', i + 1),
             i % 2 == 0 ? ThreadAccess::VIEW : ThreadAccess::EDIT);
  }
  ASSERT_TRUE(Update(request));
  // The even ones change; the odd ones already have their level.
  ASSERT_EQ(changes_.payload().thread_members_size(), kMembers / 2);
  for (const ThreadMember& member : changes_.payload().thread_members()) {
    EXPECT_EQ(member.thread_access_level(), ThreadAccess::VIEW);
    EXPECT_EQ(Dirty(member.dirty()), std::vector<int>{31});
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

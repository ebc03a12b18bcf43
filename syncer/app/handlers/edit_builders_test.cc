/*
 * Tests the record builders, member lookups, folder walks and position choice against the
 * fixture's database. The builder tests need no stored data: they call a builder and compare
 * fields, including which fields stay absent. The read tests seed records with ids they choose,
 * then compare results with those ids. Most tests run a table of cases under SCOPED_TRACE, so a
 * failure names its row. Where rows could disturb each other, each gets its own ids or a new
 * output object.
 */
#include "syncer/app/handlers/edit_builders.h"

#include <set>
#include <string>
#include <vector>

#include "folders_common.pb.h"
#include "gtest/gtest.h"
#include "syncer/app/handlers/testing/handlers_fixture.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/order.h"
#include "teams_common.pb.h"
#include "threads_common.pb.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using proto::access::ThreadAccess;
using proto::folders::FolderEnum;
using proto::folders::FolderObjectEnum;

// The helpers make stored records directly instead of through the builders, so the caller picks
// the ids and can compare results with them.
class EditBuildersTest : public testing::HandlersFixture {
 protected:
  Database* db() { return database_.get(); }

  // The object type follows the object id, but anything other than a folder becomes THREAD, so a
  // contact id does not suit this helper. An empty `position` makes a link that folder lists leave
  // out.
  static FolderObject Link(const std::string& id, const std::string& folder_id,
                           const std::string& object_id,
                           const std::string& position) {
    FolderObject link;
    link.set_id(id);
    link.set_sequence(1);
    link.set_folder_id(folder_id);
    link.set_object_id(object_id);
    link.set_position(position);
    const proto::id::Type type = ID::Type(db::Slice(object_id));
    link.set_object_type(type == proto::id::FOLDER ? FolderObjectEnum::FOLDER
                                                   : FolderObjectEnum::THREAD);
    return link;
  }

  // Differs from a plain MakeFolder in its class, which is what FindObjectInFolder tests before it
  // descends.
  static Folder Collection(const std::string& id) {
    Folder folder = MakeFolder(id, "c");
    folder.set_folder_class(FolderEnum::COLLECTION);
    return folder;
  }

  // The level stays unset, which the lookups accept as current. A test that wants a removed member
  // sets the level itself.
  static FolderMember Member(const std::string& id,
                             const std::string& folder_id,
                             const std::string& user_id) {
    FolderMember member;
    member.set_id(id);
    member.set_sequence(1);
    member.set_folder_id(folder_id);
    member.set_user_id(user_id);
    return member;
  }
};

// Every builder makes a record the store can take as new: a temporary id of
// its own type and nothing dirty but the id.
TEST_F(EditBuildersTest, NewRecordsHaveTempIdsOfTheirTypeAndDirtyOne) {
  const std::string kThread = ServerId('A', 1);
  const std::string kFolder = ServerId('O', 2);
  // Left empty on purpose: an invitation must get its id, dirty mark and root even from a contact
  // with no details.
  proto::users::AddressBookContact contact;
  const FolderObject link =
      CreateFolderObject(kFolder, kThread, ThreadAccess::OWN);
  const ThreadMember thread_member =
      AddThreadMember(kThread, kUserId, ThreadAccess::EDIT, 5);
  const InvitedThreadMember thread_invitation =
      InviteThreadMember(kThread, contact, ThreadAccess::VIEW);
  const FolderMember folder_member = AddFolderMember(kFolder, kUserId, 5);
  const InvitedFolderMember folder_invitation =
      InviteFolderMember(kFolder, contact);
  const WorkgroupMember workgroup_member =
      AddWorkgroupMember(ServerId('R', 3), kUserId);
  // The six record types have their own accessors, so the values to compare are copied into one
  // common shape. `record` serves just to name the type in a failure.
  struct Case {
    const Object* record;
    std::string id;
    std::vector<int> dirty;
    std::string root_id;
    proto::id::Type type;
  } cases[] = {
      {&link, link.id(), {link.dirty().begin(), link.dirty().end()},
       link.root_id(), proto::id::FOLDER_OBJECT},
      {&thread_member, thread_member.id(),
       {thread_member.dirty().begin(), thread_member.dirty().end()},
       thread_member.root_id(), proto::id::THREAD_MEMBER},
      {&thread_invitation, thread_invitation.id(),
       {thread_invitation.dirty().begin(), thread_invitation.dirty().end()},
       thread_invitation.root_id(), proto::id::INVITED_THREAD_MEMBER},
      {&folder_member, folder_member.id(),
       {folder_member.dirty().begin(), folder_member.dirty().end()},
       folder_member.root_id(), proto::id::FOLDER_MEMBER},
      {&folder_invitation, folder_invitation.id(),
       {folder_invitation.dirty().begin(), folder_invitation.dirty().end()},
       folder_invitation.root_id(), proto::id::INVITED_FOLDER_MEMBER},
      {&workgroup_member, workgroup_member.id(),
       {workgroup_member.dirty().begin(), workgroup_member.dirty().end()},
       workgroup_member.root_id(), proto::id::WORKGROUP_MEMBER},
  };
  // Collects the ids across all rows; its final size of 6 shows that no two builders returned the
  // same id.
  std::set<std::string> ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record->GetTypeName());
    // "temp:" takes 5 characters, the type 1 and the rest 31, which makes 37. An ASSERT, because a
    // shorter id must not reach the index [5] below.
    ASSERT_EQ(c.id.size(), 37u);
    EXPECT_EQ(c.id.substr(0, 5), "temp:");
    EXPECT_EQ(c.id[5], ID::CharFromType(c.type));
    EXPECT_EQ(ID::Type(db::Slice(c.id)), c.type);
    // The builders set several more fields, yet just the id's number may appear here.
    EXPECT_EQ(c.dirty, std::vector<int>{1});
    EXPECT_FALSE(c.root_id.empty());
    ids.insert(c.id);
  }
  EXPECT_EQ(ids.size(), 6u);

  EXPECT_EQ(thread_member.root_id(), kThread);
  EXPECT_EQ(thread_member.user_id(), kUserId);
  EXPECT_EQ(thread_member.added_usec(), 5);
  // Presence is checked apart from the value, since a getter returns the default for an unset
  // field and would hide a missing set_level.
  EXPECT_TRUE(thread_member.has_level());
  EXPECT_EQ(thread_member.level(), proto::threads::ThreadMemberEnum::RECIPIENT);
  EXPECT_EQ(thread_member.seen_message_sequence(), -1);
  EXPECT_EQ(thread_member.thread_access_level(), ThreadAccess::EDIT);
  // An invitation has an access level but no member level.
  EXPECT_FALSE(thread_invitation.has_level());
  EXPECT_EQ(thread_invitation.thread_access_level(), ThreadAccess::VIEW);
  EXPECT_EQ(folder_member.created_usec(), 5);
  EXPECT_TRUE(folder_member.has_level());
  EXPECT_EQ(folder_member.level(), proto::folders::FolderMemberEnum::MEMBER);
  EXPECT_FALSE(folder_invitation.has_level());
  EXPECT_TRUE(workgroup_member.has_level());
  EXPECT_EQ(workgroup_member.level(), proto::teams::WorkgroupMemberEnum::MEMBER);
  EXPECT_EQ(workgroup_member.root_id(), ServerId('R', 3));
}

TEST_F(EditBuildersTest, FolderLinkTypeAndLevelFollowTheObjectId) {
  const std::string kFolder = ServerId('O', 1);
  // `type` and `has_level` matter for linkable rows alone; the loop skips the others before
  // reading them.
  struct Case {
    std::string object_id;
    bool linkable;
    FolderObjectEnum::Type type;
    bool has_level;
  } cases[] = {
      {ServerId('A', 2), true, FolderObjectEnum::THREAD, true},
      {ServerId('O', 3), true, FolderObjectEnum::FOLDER, false},
      {ServerId('J', 4), true, FolderObjectEnum::CONTACT, false},
      {"temp:A" + std::string(31, '1'), true, FolderObjectEnum::THREAD, true},
      {ServerId('B', 5), false, {}, false},
      {ServerId('E', 6), false, {}, false},
      {"", false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object_id);
    // Must hold before the builder is called, because CreateFolderObject CHECKs the same
    // condition. The empty id is among the rejected rows.
    ASSERT_EQ(CanLinkInFolder(c.object_id), c.linkable);
    if (!c.linkable) continue;
    // Each row passes COMMENT, so a folder or contact link without a level shows that the builder
    // dropped it.
    const FolderObject link =
        CreateFolderObject(kFolder, c.object_id, ThreadAccess::COMMENT);
    EXPECT_EQ(link.folder_id(), kFolder);
    EXPECT_EQ(link.root_id(), kFolder);
    EXPECT_EQ(link.object_id(), c.object_id);
    EXPECT_TRUE(link.has_object_type());
    EXPECT_EQ(link.object_type(), c.type);
    EXPECT_EQ(link.has_thread_access_level(), c.has_level);
    // The builder leaves the position to its caller, who has to choose it from the folder's list.
    EXPECT_FALSE(link.has_position());
  }
}

TEST_F(EditBuildersTest, InvitationContactFields) {
  // The inputs come first, up to `lightweight_id`; the last three fields are the expected values.
  // Null means that the field must be absent, which differs from present but empty.
  struct Case {
    const char* name;
    // The first row gives two emails and two phones to show that just the first of each is used.
    std::vector<std::string> emails;
    std::vector<std::string> phones;
    const char* contact_name;  // null: absent
    bool suppress;
    const char* lightweight_id;  // null: absent
    const char* email;           // null: absent
    const char* phone;
    const char* contact_info;
  } cases[] = {
      {"phone wins", {"a@x.invalid", "b@x.invalid"}, {"+100", "+200"}, "Ann",
       true, "abcAh000001", "a@x.invalid", "+100", "+100"},
      {"email only", {"a@x.invalid"}, {}, nullptr, false, nullptr,
       "a@x.invalid", nullptr, "a@x.invalid"},
      {"phone only", {}, {"+100"}, "", false, nullptr, nullptr, "+100",
       "+100"},
      {"neither", {}, {}, "Ann", false, nullptr, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proto::users::AddressBookContact contact;
    for (const std::string& email : c.emails) contact.add_emails(email);
    for (const std::string& phone : c.phones) contact.add_phone_numbers(phone);
    // The "phone only" row has the name "", which is not null. It is set on the contact and must
    // arrive as a present, empty name.
    if (c.contact_name) contact.set_name(c.contact_name);
    // Set in each row, even to false. The invitation must carry the switch just when it is true,
    // so the check below is on presence.
    contact.set_suppress_invite_notification(c.suppress);
    if (c.lightweight_id) {
      contact.set_lightweight_invited_company_member_id(c.lightweight_id);
    }
    const InvitedThreadMember thread_invitation =
        InviteThreadMember(ServerId('A', 1), contact, ThreadAccess::EDIT);
    const InvitedFolderMember folder_invitation =
        InviteFolderMember(ServerId('O', 1), contact);
    // Generic, because the two invitation classes are separate types with equally named accessors.
    // Both must treat the contact alike.
    auto check = [&](const auto& invitation) {
      EXPECT_EQ(invitation.has_email(), c.email != nullptr);
      if (c.email) {
        EXPECT_EQ(invitation.email(), c.email);
      }
      EXPECT_EQ(invitation.has_phone(), c.phone != nullptr);
      if (c.phone) {
        EXPECT_EQ(invitation.phone(), c.phone);
      }
      // In the first row this is "+100" although an email exists; in the "email only" row it falls
      // back to the email, and in "neither" it stays absent.
      EXPECT_EQ(invitation.has_contact_info(), c.contact_info != nullptr);
      if (c.contact_info) {
        EXPECT_EQ(invitation.contact_info(), c.contact_info);
      }
      EXPECT_EQ(invitation.has_name(), c.contact_name != nullptr);
      if (c.contact_name) {
        EXPECT_EQ(invitation.name(), c.contact_name);
      }
      EXPECT_EQ(invitation.has_suppress_notification(), c.suppress);
      EXPECT_EQ(invitation.has_lightweight_invited_company_member_id(),
                c.lightweight_id != nullptr);
    };
    check(thread_invitation);
    check(folder_invitation);
    // Checked outside the lambda because the folder invitation is built without an access level.
    EXPECT_EQ(thread_invitation.thread_access_level(), ThreadAccess::EDIT);
  }
}

TEST_F(EditBuildersTest, MemberLookupsFindOnlyCurrentMembers) {
  const std::string kThread = ServerId('A', 1);
  const std::string kOther = ServerId('E', 2);
  // The first row is a current member, and each later one changes what should make the lookup
  // miss: a flag, the level or the user.
  struct Case {
    const char* name;
    bool deleted;
    bool disabled;
    proto::threads::ThreadMemberEnum::Level level;
    const char* user_id;
    Lookup expected;
  } cases[] = {
      {"current", false, false, proto::threads::ThreadMemberEnum::PARTICIPANT,
       kUserId, Lookup::kFound},
      {"disabled", false, true, proto::threads::ThreadMemberEnum::RECIPIENT,
       kUserId, Lookup::kAbsent},
      {"removed", false, false, proto::threads::ThreadMemberEnum::REMOVED,
       kUserId, Lookup::kAbsent},
      {"deleted", true, false, proto::threads::ThreadMemberEnum::RECIPIENT,
       kUserId, Lookup::kAbsent},
      {"another user", false, false,
       proto::threads::ThreadMemberEnum::RECIPIENT, "abcAEother", Lookup::kAbsent},
  };
  // Numbers the rows so that each has its own thread and member list, and earlier seeds cannot
  // affect later rows.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The increment happens here, before `n` is used for the member ids. Row 1 gets thread 101
    // with members 1 and 51, row 2 thread 102 with members 2 and 52.
    const std::string thread_id = ServerId('A', 100 + ++n);
    ThreadMember member;
    member.set_id(ServerId('F', n));
    member.set_sequence(1);
    member.set_thread_id(thread_id);
    member.set_user_id(c.user_id);
    member.set_level(c.level);
    member.set_deleted(c.deleted);
    member.set_disabled(c.disabled);
    // A current member of another user beside it must not be taken.
    ThreadMember other;
    other.set_id(ServerId('F', 50 + n));
    other.set_sequence(1);
    other.set_thread_id(thread_id);
    other.set_user_id(kOther);
    Seed({&member, &other});
    ThreadMember found;
    // Old content in the output, so that the miss cases can show it was cleared.
    found.set_id("stale");
    EXPECT_EQ(GetThreadMember(db(), thread_id, kUserId, &found), c.expected);
    if (c.expected == Lookup::kFound) {
      EXPECT_EQ(found.id(), member.id());
    } else {
      // A serialized size of 0 means that no field is set, so the "stale" id is gone too.
      EXPECT_EQ(found.ByteSizeLong(), 0u);
    }
  }

  // This member has no level at all and must still be found.
  FolderMember folder_member =
      Member(ServerId('P', 1), ServerId('O', 1), kUserId);
  WorkgroupMember workgroup_member;
  workgroup_member.set_id(ServerId('S', 1));
  workgroup_member.set_sequence(1);
  workgroup_member.set_workgroup_id(ServerId('R', 1));
  workgroup_member.set_user_id(kUserId);
  // One disabled membership is enough here, since the workgroup lookup shares its code with the
  // thread lookup tested above.
  workgroup_member.set_disabled(true);
  Seed({&folder_member, &workgroup_member});
  FolderMember found_folder_member;
  EXPECT_EQ(GetFolderMember(db(), ServerId('O', 1), kUserId,
                            &found_folder_member),
            Lookup::kFound);
  // Reuses the record the previous call filled, with a user who is not in the folder.
  EXPECT_EQ(GetFolderMember(db(), ServerId('O', 1), kOther,
                            &found_folder_member),
            Lookup::kAbsent);
  WorkgroupMember found_workgroup_member;
  EXPECT_EQ(GetWorkgroupMember(db(), ServerId('R', 1), kUserId,
                               &found_workgroup_member),
            Lookup::kAbsent);
}

// Folders 1 > collection 2 > collection 3 > thread 9; folder 1 also holds an
// ordinary folder 4 with thread 8, and collections 5 and 6 hold each other.
TEST_F(EditBuildersTest, FindObjectInFolderDescendsOnlyIntoCollections) {
  const std::string f1 = ServerId('O', 1), c2 = ServerId('O', 2),
                    c3 = ServerId('O', 3), f4 = ServerId('O', 4),
                    c5 = ServerId('O', 5), c6 = ServerId('O', 6);
  const std::string t8 = ServerId('A', 8), t9 = ServerId('A', 9);
  Folder folder1 = MakeFolder(f1, "1"), folder4 = MakeFolder(f4, "4");
  Folder coll2 = Collection(c2), coll3 = Collection(c3), coll5 = Collection(c5),
         coll6 = Collection(c6);
  // The digits of a link's number give its folder and its object. The position letters fix the
  // order in folder 1: folder 4 ("t"), collection 2 ("m"), collection 5 ("c").
  FolderObject l12 = Link(ServerId('Q', 12), f1, c2, "m");
  FolderObject l14 = Link(ServerId('Q', 14), f1, f4, "t");
  FolderObject l15 = Link(ServerId('Q', 15), f1, c5, "c");
  FolderObject l23 = Link(ServerId('Q', 23), c2, c3, "m");
  FolderObject l39 = Link(ServerId('Q', 39), c3, t9, "m");
  // A second link in collection 3, placed above thread 9 because "z" sorts after "m". It gives the
  // returned list two entries whose order can be checked.
  FolderObject l3x = Link(ServerId('Q', 30), c3, ServerId('A', 7), "z");
  FolderObject l48 = Link(ServerId('Q', 48), f4, t8, "m");
  FolderObject l56 = Link(ServerId('Q', 56), c5, c6, "m");
  FolderObject l65 = Link(ServerId('Q', 65), c6, c5, "m");
  Seed({&folder1, &folder4, &coll2, &coll3, &coll5, &coll6, &l12, &l14, &l15,
        &l23, &l39, &l3x, &l48, &l56, &l65});

  FolderObject link;
  std::vector<std::string> listed;
  // The search passes over ordinary folder 4, enters collection 2, then collection 3, skips thread
  // 7 and matches the link to thread 9.
  ASSERT_EQ(FindObjectInFolder(db(), t9, f1, &link, &listed), Lookup::kFound);
  EXPECT_EQ(link.id(), l39.id());
  // The list of the collection it lies in, greatest position first.
  EXPECT_EQ(listed, (std::vector<std::string>{l3x.id(), l39.id()}));

  // A marker value that must survive a search without a match.
  listed = {"untouched"};
  // Thread 8 is in ordinary folder 4, which is not entered. To report kAbsent the search also has
  // to get through collections 5 and 6, which hold each other.
  EXPECT_EQ(FindObjectInFolder(db(), t8, f1, &link, &listed), Lookup::kAbsent);
  EXPECT_EQ(listed, std::vector<std::string>{"untouched"});
  // Found directly in the ordinary folder itself.
  EXPECT_EQ(FindObjectInFolder(db(), t8, f4, &link, &listed), Lookup::kFound);
  // The collection cycle ends the search.
  EXPECT_EQ(FindObjectInFolder(db(), ServerId('A', 99), c5, &link, &listed),
            Lookup::kAbsent);
  // Folder 77 was not seeded. A folder with nothing listed gives kAbsent, not kFailed.
  EXPECT_EQ(FindObjectInFolder(db(), t9, ServerId('O', 77), &link, &listed),
            Lookup::kAbsent);
}

TEST_F(EditBuildersTest, LoadFolderMembersFollowsInheritanceAndEndsOnCycles) {
  // 1 (no parent) <- 2 INHERIT <- 3 INHERIT; 4 RESET with parent 1;
  // 5 and 6 inherit from each other.
  const std::string f[7] = {"", ServerId('O', 1), ServerId('O', 2),
                            ServerId('O', 3), ServerId('O', 4),
                            ServerId('O', 5), ServerId('O', 6)};
  Folder folders[7];
  // The inherit mode is left as MakeFolder gives it, and folders 2, 3, 5 and 6 rely on that to
  // inherit.
  for (int i = 1; i <= 6; ++i) folders[i] = MakeFolder(f[i], "f");
  folders[2].set_parent_id(f[1]);
  folders[3].set_parent_id(f[2]);
  folders[4].set_parent_id(f[1]);
  folders[4].set_inherit_mode(FolderEnum::RESET);
  folders[5].set_parent_id(f[6]);
  folders[6].set_parent_id(f[5]);
  FolderMember members[7];
  for (int i = 1; i <= 6; ++i) {
    // User i belongs to folder i alone, so the resulting set shows exactly which folders the walk
    // visited.
    members[i] = Member(ServerId('P', i), f[i], ServerId('E', i));
  }
  // On folder 3, where a walk does look. User 20 is missing from that row's expected set because a
  // removed member does not count.
  FolderMember removed = Member(ServerId('P', 20), f[3], ServerId('E', 20));
  removed.set_level(proto::folders::FolderMemberEnum::REMOVED);
  for (int i = 1; i <= 6; ++i) Seed({&folders[i], &members[i]});
  Seed({&removed});

  // Folder 3 collects itself, 2 and 1; folder 4 stops at itself because it resets inheritance;
  // folder 5 collects 5 and 6, then meets 5 again and stops.
  struct Case {
    int folder;
    std::set<std::string> users;
  } cases[] = {
      {3, {ServerId('E', 1), ServerId('E', 2), ServerId('E', 3)}},
      {1, {ServerId('E', 1)}},
      {4, {ServerId('E', 4)}},
      {5, {ServerId('E', 5), ServerId('E', 6)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    // New for each row, because LoadFolderMembers adds to the set without clearing it.
    std::set<std::string> users;
    ASSERT_TRUE(LoadFolderMembers(db(), f[c.folder], &users));
    EXPECT_EQ(users, c.users);
  }
}

TEST_F(EditBuildersTest, LoadFolderWorkgroupsReadsTheRootOfTheFullPath) {
  const std::string kRoot = ServerId('O', 1), kBare = ServerId('O', 2),
                    kOrphan = ServerId('O', 3), kWorkgroup = ServerId('R', 1);
  Folder root = MakeFolder(kRoot, "root");
  root.set_workgroup_id(kWorkgroup);
  Folder bare = MakeFolder(kBare, "bare");
  Folder orphan = MakeFolder(kOrphan, "orphan");
  // Workgroup 9 is not seeded, so reading it fails although the folder itself can be read.
  orphan.set_workgroup_id(ServerId('R', 9));
  Workgroup workgroup;
  workgroup.set_id(kWorkgroup);
  workgroup.set_sequence(1);
  Seed({&root, &bare, &orphan, &workgroup});
  // The first id of the path decides. With the bare folder first the result is empty, though a
  // folder with a workgroup follows, and an unknown first id fails even when a known one comes
  // second.
  struct Case {
    std::string full_path;
    bool result;
    std::vector<std::string> workgroups;
  } cases[] = {
      {kRoot + "," + kBare + "," + kOrphan, true, {kWorkgroup}},
      {kRoot, true, {kWorkgroup}},
      {kBare + "," + kRoot, true, {}},
      {kOrphan, false, {}},  // its workgroup is missing
      {ServerId('O', 9) + "," + kRoot, false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full_path);
    // Not seeded: the function takes the folder from its argument and reads just the root and the
    // workgroup from the store.
    Folder folder = MakeFolder(ServerId('O', 50), "leaf");
    folder.set_full_path(c.full_path);
    std::vector<Workgroup> workgroups;
    EXPECT_EQ(LoadFolderWorkgroups(db(), folder, &workgroups), c.result);
    std::vector<std::string> ids;
    for (const Workgroup& w : workgroups) ids.push_back(w.id());
    // Compared in failing rows too, where nothing may have been appended.
    EXPECT_EQ(ids, c.workgroups);
  }
}

TEST_F(EditBuildersTest, PositionsGoAboveOrBelowTheFolder) {
  const std::string kFolder = ServerId('O', 1), kEmpty = ServerId('O', 2);
  // "t" sorts after "f", so this link heads the list and `low` ends it.
  FolderObject high = Link(ServerId('Q', 1), kFolder, ServerId('A', 1), "t");
  FolderObject low = Link(ServerId('Q', 2), kFolder, ServerId('A', 2), "f");
  // Without a position a link is not listed and not considered.
  FolderObject unplaced = Link(ServerId('Q', 3), kFolder, ServerId('A', 3), "");
  Seed({&high, &low, &unplaced});
  // The key for a folder without neighbours, which is also the answer when the neighbour cannot be
  // read.
  const std::string kStart = Order::Generate("", "");

  std::string position;
  // An empty folder is a success, not a failed read.
  ASSERT_TRUE(GenerateFolderObjectPosition(db(), kEmpty, true, &position));
  EXPECT_EQ(position, kStart);
  ASSERT_TRUE(GenerateFolderObjectPosition(db(), kFolder, true, &position));
  // Checks the direction apart from the exact key: lists run from greatest to smallest, so
  // appending needs a smaller key than the last one.
  EXPECT_LT(position, "f");
  EXPECT_EQ(position, Order::Generate("", "f"));
  ASSERT_TRUE(GenerateFolderObjectPosition(db(), kFolder, false, &position));
  EXPECT_GT(position, "t");
  // Equality with Order::Generate shows that the bound used was "t", the top link's position.
  EXPECT_EQ(position, Order::Generate("t", ""));

  // An unreadable extreme neighbour gives the starting key; only the
  // extreme one is read.
  const std::string kMissing = ServerId('Q', 9);
  // Calls the overload that takes a list, so an id without a record can be placed at either end.
  // Here it stands first, and without `append` the first entry is the neighbour.
  EXPECT_EQ(GenerateFolderObjectPosition(db(), {kMissing, low.id()}, false),
            kStart);
  // Same list, but `append` reads the last entry, which exists, so the missing first one does not
  // matter.
  EXPECT_EQ(GenerateFolderObjectPosition(db(), {kMissing, low.id()}, true),
            Order::Generate("", "f"));
  // The missing id is now last and `append` needs it. The readable first entry is not used as a
  // substitute.
  EXPECT_EQ(GenerateFolderObjectPosition(db(), {high.id(), kMissing}, true),
            kStart);
  EXPECT_EQ(GenerateFolderObjectPosition(db(), {}, false), kStart);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

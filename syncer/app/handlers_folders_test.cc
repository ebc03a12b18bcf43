/*
 * Runs the handlers that create folders, collections and workgroups, change members and settings,
 * and move links, all against seeded records. A test seeds its records, sends a request through
 * Call, then reads the outcome back with Load or Listed. The outcome shows in the handler's bool,
 * the stored record, the field numbers in its dirty list, the change set in changes_ and, in some
 * tests, metric events from a collector set up before the call. Ids come from a letter for the
 * kind of record and a number, so records of one kind within a test need different numbers.
 */
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "access.pb.h"
#include "folders_common.pb.h"
#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "syncer.pb.h"
#include "syncer/app/testing/handlers_fixture.h"
#include "syncer/app/testing/metric_events.h"
#include "syncer/core/index.h"
#include "syncer/core/database.h"
#include "teams_common.pb.h"
#include "users_common.pb.h"

namespace syncer {
namespace {

namespace ph = proto::handlers;
using proto::folders::FolderEnum;
using testing::MetricEvents;

// Copies the field numbers marked dirty on a record into a plain vector, so that one comparison
// checks their count, values and order. The order counts: an expected list such as {6, 53, 7, 10}
// is not sorted.
template <typename T>
std::vector<int> Dirty(const T& object) {
  return {object.dirty().begin(), object.dirty().end()};
}

// Adds to the base fixture a current user with a company, and helpers that seed folders and links
// and read a folder's list back in order.
class FolderHandlersTest : public testing::HandlersFixture {
 protected:
  // The user names a desktop folder O90 and a personal folder O91, but no such folder records are
  // stored here. Tests number their own folders well below 90 to stay clear of them. Company c1
  // matters later: it is the one an open workgroup gives permits to.
  void SetUp() override {
    HandlersFixture::SetUp();
    User me = MakeUser(kUserId, "Me");
    me.set_company_id(ServerId('c', 1));
    me.set_desktop_folder_id(ServerId('O', 90));
    me.set_personal_folder_id(ServerId('O', 91));
    Seed({&me});
  }

  // The full path is the folder's own id even when a parent is given, so the path says nothing of
  // the parent. A test that needs a path through another folder builds its record by hand, as
  // RemovalsAndLeaving does.
  Folder SeedFolder(int n, FolderEnum::Type type, FolderEnum::Class folder_class,
                    const std::string& parent_id = "") {
    Folder folder = MakeFolder(ServerId('O', n), "f" + std::to_string(n));
    folder.set_folder_type(type);
    folder.set_folder_class(folder_class);
    if (!parent_id.empty()) folder.set_parent_id(parent_id);
    folder.set_full_path(folder.id());
    Seed({&folder});
    return folder;
  }

  // Links `object_id` into `folder_id`. The type is not taken from the object id: a link to a
  // folder must pass FOLDER, or it is stored as a link to a thread. Positions are strings, and a
  // greater one stands nearer the front of the list.
  FolderObject SeedLink(int n, const std::string& folder_id,
                        const std::string& object_id, const std::string& position,
                        proto::folders::FolderObjectEnum::Type type =
                            proto::folders::FolderObjectEnum::THREAD) {
    FolderObject link;
    link.set_id(ServerId('Q', n));
    link.set_sequence(1);
    link.set_folder_id(folder_id);
    link.set_root_id(folder_id);
    link.set_object_id(object_id);
    link.set_object_type(type);
    link.set_position(position);
    Seed({&link});
    return link;
  }

  // The folder objects listed in `folder_id`, greatest position first.
  std::vector<FolderObject> Listed(const std::string& folder_id) {
    // Takes the ids from the index in list order, then loads the records one by one. An empty list
    // still counts as a successful index load. The checks are EXPECT because ASSERT cannot be used
    // in a function that returns a value; a link that fails to load leaves its slot in the vector.
    std::vector<std::string> ids;
    EXPECT_TRUE(database_->index()->Load("FolderObject/folder/" + folder_id, &ids));
    std::vector<FolderObject> links(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_TRUE(Load(ids[i], &links[i]));
    return links;
  }

  // Sums the folder, workgroup and thread records, with their links and members, in the handler
  // change set. Zero after a refused call means that none of these eight kinds was written.
  int Written() const {
    const auto& payload = changes_.payload();
    return payload.folders_size() + payload.folder_objects_size() +
           payload.folder_members_size() + payload.workgroups_size() +
           payload.workgroup_members_size() + payload.invited_folder_members_size() +
           payload.threads_size() + payload.thread_members_size();
  }
};

// --- Creating --------------------------------------------------------------

TEST_F(FolderHandlersTest, ChildFolderTypeFollowsItsParent) {
  // The child takes its parent's type, with one exception: under a starred parent it is private
  // even when the parent is shared, which is the second case.
  struct Case {
    FolderEnum::Type parent_type;
    FolderEnum::Class parent_class;
    FolderEnum::Type child_type;
  };
  const Case kCases[] = {
      {FolderEnum::SHARED, FolderEnum::STANDARD, FolderEnum::SHARED},
      {FolderEnum::SHARED, FolderEnum::STARRED, FolderEnum::PRIVATE},
      {FolderEnum::PRIVATE, FolderEnum::STANDARD, FolderEnum::PRIVATE},
  };
  // Made before the loop, so it gathers the events of all three cases, and the lists checked after
  // the loop follow the order of the cases.
  MetricEvents events(handlers()->metrics());
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(n);
    // A new number gives each case its own parent, which is why exactly one link is expected in
    // the list below.
    const Folder parent = SeedFolder(++n, c.parent_type, c.parent_class);
    ph::CreateChildFolder::Request request;
    request.set_parent_id(parent.id());
    request.set_title("child");
    ph::CreateChildFolder::Response response;
    ASSERT_TRUE(Call(ph::CREATE_CHILD_FOLDER, request, &response));
    Folder child;
    ASSERT_TRUE(Load(response.folder_id(), &child));
    EXPECT_EQ(child.folder_type(), c.child_type);
    EXPECT_EQ(child.parent_id(), parent.id());
    EXPECT_EQ(child.creator_id(), kUserId);
    // A child is stored without a full path, unlike the shared folder without a parent in
    // SharedFolderStandsAtTheTop.
    EXPECT_FALSE(child.has_full_path());
    // The new record carries a title, parent, type and creator, yet field 1 is the sole number
    // marked dirty.
    EXPECT_EQ(Dirty(child), std::vector<int>{1});
    const std::vector<FolderObject> links = Listed(parent.id());
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].object_id(), child.id());
    EXPECT_EQ(links[0].object_type(), proto::folders::FolderObjectEnum::FOLDER);
  }
  EXPECT_EQ(events.Arguments("create_folder", "folder_type"),
            (std::vector<std::string>{"1", "0", "0"}));
  EXPECT_EQ(events.Arguments("create_folder", "folder_class"),
            (std::vector<std::string>{"0", "0", "0"}));
}

// The list starts as one thread at "m". The first pass appends a child behind it; the second puts
// another in front, which gives second child, thread, first child.
TEST_F(FolderHandlersTest, ChildFolderIsAppendedOrPrepended) {
  const Folder parent = SeedFolder(1, FolderEnum::SHARED, FolderEnum::STANDARD);
  SeedLink(1, parent.id(), ServerId('A', 1), "m");
  for (bool append : {true, false}) {
    SCOPED_TRACE(append);
    ph::CreateChildFolder::Request request;
    request.set_parent_id(parent.id());
    request.set_append(append);
    ph::CreateChildFolder::Response response;
    ASSERT_TRUE(Call(ph::CREATE_CHILD_FOLDER, request, &response));
    const std::vector<FolderObject> links = Listed(parent.id());
    // Lists run from the greatest position down, so an appended folder has the smallest position
    // and is found at the back.
    EXPECT_EQ(append ? links.back().object_id() : links.front().object_id(),
              response.folder_id());
  }
  ph::CreateChildFolder::Request unknown;
  unknown.set_parent_id(ServerId('A', 9));  // a thread id is no parent
  EXPECT_FALSE(Call(ph::CREATE_CHILD_FOLDER, unknown, nullptr));
}

// With no parent to hang under, the path of the new folder is its own id alone.
TEST_F(FolderHandlersTest, SharedFolderStandsAtTheTop) {
  ph::CreateSharedFolder::Request request;
  request.set_title("team");
  ph::CreateSharedFolder::Response response;
  ASSERT_TRUE(Call(ph::CREATE_SHARED_FOLDER, request, &response));
  Folder folder;
  ASSERT_TRUE(Load(response.folder_id(), &folder));
  EXPECT_EQ(folder.folder_type(), FolderEnum::SHARED);
  EXPECT_EQ(folder.full_path(), folder.id());
  EXPECT_FALSE(folder.has_parent_id());
}

// A collection groups objects under a starred folder. The request can name links that exist
// already, which are moved, and objects that have no link yet, which are filed for the first time.
TEST_F(FolderHandlersTest, Collections) {
  const Folder starred = SeedFolder(1, FolderEnum::PRIVATE, FolderEnum::STARRED);
  const Folder plain = SeedFolder(2, FolderEnum::PRIVATE, FolderEnum::STANDARD);
  const FolderObject filed = SeedLink(1, starred.id(), ServerId('A', 1), "m");

  struct Case {
    const char* name;
    std::string parent_id;
    std::vector<std::string> folder_object_ids;
    std::vector<std::string> object_ids;
    bool result;
  };
  // The first case pairs a valid link with an unknown one: a single bad id refuses the whole
  // request, and the valid link is not moved either.
  const Case kCases[] = {
      {"unknown folder object", starred.id(), {filed.id(), ServerId('Q', 9)}, {},
       false},
      {"parent not starred", plain.id(), {}, {}, false},
      {"a document id cannot be filed", starred.id(), {}, {ServerId('B', 1)}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ph::CreateCollection::Request request;
    request.set_parent_id(c.parent_id);
    for (const auto& id : c.folder_object_ids) request.add_folder_object_ids(id);
    for (const auto& id : c.object_ids) request.add_object_ids(id);
    EXPECT_FALSE(Call(ph::CREATE_COLLECTION, request, nullptr));
    // Seeding is not counted in the change set, so zero is the right figure although three records
    // were stored above.
    EXPECT_EQ(Written(), 0);
  }

  ph::CreateCollection::Request request;
  request.set_parent_id(starred.id());
  request.add_folder_object_ids(filed.id());
  request.add_object_ids(ServerId('A', 2));
  request.set_position("zz");
  ph::CreateCollection::Response response;
  ASSERT_TRUE(Call(ph::CREATE_COLLECTION, request, &response));
  Folder collection;
  ASSERT_TRUE(Load(response.folder_id(), &collection));
  EXPECT_EQ(collection.folder_class(), FolderEnum::COLLECTION);
  // The moved object's old link is not erased. It stays loadable by id with its deleted flag set,
  // and it drops out of the starred folder's list, where the collection takes its place.
  FolderObject old_link;
  ASSERT_TRUE(Load(filed.id(), &old_link));
  EXPECT_TRUE(old_link.deleted());
  EXPECT_EQ(Dirty(old_link), std::vector<int>{3});
  const std::vector<FolderObject> in_starred = Listed(starred.id());
  ASSERT_EQ(in_starred.size(), 1u);
  EXPECT_EQ(in_starred[0].object_id(), collection.id());
  EXPECT_EQ(in_starred[0].position(), "zz");
  // Links into the collection carry no position, so it lists none.
  EXPECT_TRUE(Listed(collection.id()).empty());
  // Four links are written: the deleted old one, the collection's own link in the starred folder,
  // and one link into the collection for each of the two objects.
  EXPECT_EQ(changes_.payload().folder_objects_size(), 4);
}

TEST_F(FolderHandlersTest, Workgroups) {
  const Folder shared = SeedFolder(1, FolderEnum::SHARED, FolderEnum::STANDARD);
  const Folder priv = SeedFolder(2, FolderEnum::PRIVATE, FolderEnum::STANDARD);
  const Folder child =
      SeedFolder(3, FolderEnum::SHARED, FolderEnum::STANDARD, shared.id());
  // Stored a second time with a higher sequence, now carrying a workgroup id, so that this folder
  // already belongs to a workgroup.
  Folder taken = SeedFolder(4, FolderEnum::SHARED, FolderEnum::STANDARD);
  taken.set_workgroup_id(ServerId('R', 9));
  taken.set_sequence(2);
  Seed({&taken});
  User other = MakeUser(ServerId('E', 2), "Other");
  Seed({&other});

  // An existing folder must be shared, have no parent and belong to no workgroup. Each of these
  // three breaks one of the conditions.
  for (const std::string& folder_id : {priv.id(), child.id(), taken.id()}) {
    ph::CreateWorkgroup::Request request;
    request.set_company_id(ServerId('c', 1));
    request.set_existing_folder_id(folder_id);
    EXPECT_FALSE(Call(ph::CREATE_WORKGROUP, request, nullptr)) << folder_id;
  }
  ph::CreateWorkgroup::Request no_company;
  EXPECT_FALSE(Call(ph::CREATE_WORKGROUP, no_company, nullptr));
  EXPECT_EQ(Written(), 0);

  ph::CreateWorkgroup::Request request;
  request.set_company_id(ServerId('c', 1));
  request.set_existing_folder_id(shared.id());
  request.add_user_ids_to_add(other.id());
  request.add_user_ids_to_add(ServerId('E', 8));  // unknown: skipped
  request.add_contacts_to_add()->add_emails("x@example.com");
  request.set_should_create_default_chat_channel(false);
  request.set_should_make_default(false);
  ph::CreateWorkgroup::Response response;
  ASSERT_TRUE(Call(ph::CREATE_WORKGROUP, request, &response));
  Workgroup workgroup;
  ASSERT_TRUE(Load(response.workgroup_id(), &workgroup));
  EXPECT_EQ(workgroup.folder_id(), shared.id());
  // Both flags were sent as false, but they are kept differently: the chat channel flag is left
  // unset, while the default flag is present. The check is on presence, not on the value.
  EXPECT_FALSE(workgroup.has_should_create_default_chat_channel());
  EXPECT_TRUE(workgroup.has_should_make_default());
  EXPECT_EQ(workgroup.workgroup_type(), proto::teams::Enum::BUSINESS);
  Folder folder;
  ASSERT_TRUE(Load(shared.id(), &folder));
  EXPECT_EQ(folder.workgroup_id(), workgroup.id());
  // The folder takes the workgroup's id without any field being marked dirty.
  EXPECT_TRUE(folder.dirty().empty());
  // Two user ids were listed, but the unknown one gets no record. The e-mail contact becomes an
  // invited member of the workgroup's folder instead of a workgroup member.
  EXPECT_EQ(changes_.payload().workgroup_members_size(), 1);
  ASSERT_EQ(changes_.payload().invited_folder_members_size(), 1);
  EXPECT_EQ(changes_.payload().invited_folder_members(0).folder_id(), shared.id());

  // Without an existing folder the workgroup names a fresh temporary folder.
  ph::CreateWorkgroup::Request fresh;
  fresh.set_company_id(ServerId('c', 1));
  ASSERT_TRUE(Call(ph::CREATE_WORKGROUP, fresh, &response));
  ASSERT_TRUE(Load(response.workgroup_id(), &workgroup));
  // The first six characters are enough to tell a temporary folder id from a server one; the rest
  // differs from folder to folder.
  EXPECT_EQ(workgroup.folder_id().substr(0, 6), "temp:O");
}

// --- Membership ------------------------------------------------------------

TEST_F(FolderHandlersTest, AddingUsersSharesAPrivateFolder) {
  const Folder parent = SeedFolder(1, FolderEnum::PRIVATE, FolderEnum::STANDARD);
  const Folder folder =
      SeedFolder(2, FolderEnum::PRIVATE, FolderEnum::STANDARD, parent.id());
  MetricEvents events(handlers()->metrics());
  const std::string kAdded = ServerId('E', 2);
  ph::UpdateFolderMembers::Request request;
  request.set_folder_id(folder.id());
  request.add_user_ids_to_add(kAdded);
  ASSERT_TRUE(Call(ph::UPDATE_FOLDER_MEMBERS, request, nullptr));
  Folder stored;
  ASSERT_TRUE(Load(folder.id(), &stored));
  EXPECT_EQ(stored.folder_type(), FolderEnum::SHARED);
  EXPECT_FALSE(stored.has_parent_id());
  // Two marks for the two changes, the new type and the dropped parent. Enabling a link on a
  // private folder leaves the same pair, as FolderLinkRule shows.
  EXPECT_EQ(Dirty(stored), (std::vector<int>{7, 10}));
  // The request names one user, but the current user is reported as added too, and first.
  EXPECT_EQ(events.Arguments("add_folder_member", "user_id"),
            (std::vector<std::string>{kUserId, kAdded}));
  // Here a comma follows every id, the last one included. The removal event in RemovalsAndLeaving
  // joins its ids without a trailing comma.
  EXPECT_EQ(events.Arguments("add_folder_member_multi", "recipient_ids"),
            (std::vector<std::string>{std::string(kUserId) + "," + kAdded + ","}));

  // Company members alone leave a private folder private.
  const Folder other = SeedFolder(3, FolderEnum::PRIVATE, FolderEnum::STANDARD,
                                  parent.id());
  ph::UpdateFolderMembers::Request company;
  company.set_folder_id(other.id());
  company.add_company_members_to_add(kAdded);
  ASSERT_TRUE(Call(ph::UPDATE_FOLDER_MEMBERS, company, nullptr));
  ASSERT_TRUE(Load(other.id(), &stored));
  EXPECT_EQ(stored.folder_type(), FolderEnum::PRIVATE);
  EXPECT_EQ(stored.parent_id(), parent.id());
}

// The current user leaves a folder, and what remains to them depends on the rest of the tree:
// permits through an open workgroup, membership through the parent, or nothing, which makes the
// folder inaccessible.
TEST_F(FolderHandlersTest, RemovalsAndLeaving) {
  const std::string kCompany = ServerId('c', 1);
  Workgroup open;
  open.set_id(ServerId('R', 1));
  open.set_sequence(1);
  open.set_company_id(kCompany);
  // Open to its company with edit mode. The company is the current user's own, so the user keeps
  // permits after leaving.
  open.mutable_company_privacy_settings()->set_privacy_type(
      proto::teams::WorkgroupEnum::OPEN);
  open.mutable_company_privacy_settings()->set_company_mode(
      proto::teams::WorkgroupEnum::EDIT);
  Seed({&open});

  struct Case {
    const char* name;
    std::string workgroup_id;  // of the folder's tree, or empty
    bool inherits_membership;
    bool permits;
    bool inaccessible;
  };
  const Case kCases[] = {
      {"open workgroup gives company permits", open.id(), false, true, false},
      {"no workgroup: inaccessible", "", false, false, true},
      {"still a member through the parent", "", true, false, false},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A case uses folder and member numbers n to n + 2, so steps of ten keep the cases apart: 10
    // to 12, then 20 to 22, then 30 to 32.
    n += 10;
    const Folder parent = SeedFolder(n, FolderEnum::SHARED, FolderEnum::STANDARD);
    Folder folder = MakeFolder(ServerId('O', n + 1), "f");
    folder.set_folder_type(FolderEnum::SHARED);
    folder.set_parent_id(parent.id());
    // The user is a member of the parent in all three cases, so the inherit mode alone decides
    // whether that membership still counts in the folder.
    folder.set_inherit_mode(c.inherits_membership ? FolderEnum::INHERIT
                                                  : FolderEnum::RESET);
    // The workgroup is reached through the path, not through the parent. In the first case the
    // path names O12, the root that carries the workgroup id, while the parent is O10. In the
    // other cases the path is the folder itself, which has no workgroup.
    folder.set_full_path(c.workgroup_id.empty() ? folder.id() : ServerId('O', n + 2));
    Folder root = MakeFolder(ServerId('O', n + 2), "root");
    root.set_workgroup_id(c.workgroup_id);
    auto member = [](const std::string& id, const std::string& folder_id,
                     const std::string& user_id) {
      FolderMember record;
      record.set_id(id);
      record.set_sequence(1);
      record.set_folder_id(folder_id);
      record.set_root_id(folder_id);
      record.set_user_id(user_id);
      return record;
    };
    FolderMember me = member(ServerId('P', n), folder.id(), kUserId);
    FolderMember other = member(ServerId('P', n + 1), folder.id(), ServerId('E', 2));
    FolderMember parent_me = member(ServerId('P', n + 2), parent.id(), kUserId);
    Seed({&folder, &root, &me, &other, &parent_me});

    MetricEvents events(handlers()->metrics());
    ph::UpdateFolderMembers::Request request;
    request.set_folder_id(folder.id());
    request.add_user_ids_to_remove(ServerId('E', 2));
    request.add_user_ids_to_remove(ServerId('E', 7));  // no member: skipped
    request.add_user_ids_to_remove(kUserId);
    ASSERT_TRUE(Call(ph::UPDATE_FOLDER_MEMBERS, request, nullptr));
    // The id that was no member is left out of the event, and the others keep the order of the
    // request.
    EXPECT_EQ(events.Arguments("remove_folder_member_multi", "recipient_ids"),
              (std::vector<std::string>{ServerId('E', 2) + "," + kUserId}));
    Folder stored;
    ASSERT_TRUE(Load(folder.id(), &stored));
    // Permits and the inaccessible flag exclude each other here. The third case has neither, since
    // the user is still a member through the parent.
    EXPECT_EQ(stored.permits().permits_size(), c.permits ? 6 : 0);
    EXPECT_EQ(stored.inaccessible(), c.inaccessible);
  }
}

TEST_F(FolderHandlersTest, WorkgroupMembers) {
  const Folder folder = SeedFolder(1, FolderEnum::SHARED, FolderEnum::STANDARD);
  Workgroup workgroup;
  workgroup.set_id(ServerId('R', 1));
  workgroup.set_sequence(1);
  workgroup.set_folder_id(folder.id());
  // The same record under another id, less its folder id, so that the two workgroups differ in
  // nothing else.
  Workgroup without_folder = workgroup;
  without_folder.set_id(ServerId('R', 2));
  without_folder.clear_folder_id();
  Seed({&workgroup, &without_folder});

  ph::UpdateWorkgroupMembers::Request request;
  request.set_workgroup_id(without_folder.id());
  EXPECT_FALSE(Call(ph::UPDATE_WORKGROUP_MEMBERS, request, nullptr));

  // Adding oneself makes one a MEMBER of the workgroup.
  request.set_workgroup_id(workgroup.id());
  request.add_user_ids_to_add(kUserId);
  ASSERT_TRUE(Call(ph::UPDATE_WORKGROUP_MEMBERS, request, nullptr));
  Workgroup stored;
  ASSERT_TRUE(Load(workgroup.id(), &stored));
  EXPECT_EQ(stored.member_level(), proto::teams::WorkgroupMemberEnum::MEMBER);
  EXPECT_EQ(Dirty(stored), std::vector<int>{18});

  // Relies on the membership added just above. No level is set in this request, and the member
  // record written last still says MEMBER.
  ph::UpdateWorkgroupMember::Request level;
  level.set_workgroup_id(workgroup.id());
  level.set_user_id(kUserId);
  ASSERT_TRUE(Call(ph::UPDATE_WORKGROUP_MEMBER, level, nullptr));
  EXPECT_EQ(changes_.payload().workgroup_members().rbegin()->level(),
            proto::teams::WorkgroupMemberEnum::MEMBER);
  // This user was never added to the workgroup, so there is no membership to change and the
  // request is refused.
  level.set_user_id(ServerId('E', 5));
  EXPECT_FALSE(Call(ph::UPDATE_WORKGROUP_MEMBER, level, nullptr));
}

// --- Settings --------------------------------------------------------------

TEST_F(FolderHandlersTest, FolderLinkRule) {
  struct Case {
    const char* name;
    bool has_mode;
    proto::access::Mode mode;
    bool outside;          // allow_access_outside_domain given true
    bool company_id;       // link_company_id given
    bool result;
    const char* metric;
    // Read the cases against each other: the title marks 6, a change of the link adds 53, and
    // enabling it on a private folder adds 7 and 10, because the folder is then shared and leaves
    // its parent.
    std::vector<int> dirty;
  };
  // Enabling a link needs a scope, either guests or a company; disabling it needs none and is
  // reported as a plain edit. The refused case expects an empty dirty list, so the title sent
  // along with it is not stored either.
  const Case kCases[] = {
      {"title only", false, proto::access::NONE, false, false, true, "edit_link", {6}},
      {"enable for the company", true, proto::access::EDIT, false, true, true,
       "enable_link", {6, 53, 7, 10}},
      {"enable for guests", true, proto::access::VIEW, true, false, true,
       "enable_link", {6, 53, 7, 10}},
      {"enable without a scope", true, proto::access::EDIT, false, false, false,
       nullptr, {}},
      {"disable", true, proto::access::NONE, false, false, true, "edit_link",
       {6, 53}},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The parent O99 is not seeded. The id is there so that the folder has a parent to lose when
    // its link is enabled.
    const Folder folder = SeedFolder(++n, FolderEnum::PRIVATE, FolderEnum::STANDARD,
                                     ServerId('O', 99));
    MetricEvents events(handlers()->metrics());
    ph::UpdateFolder::Request request;
    request.set_folder_id(folder.id());
    request.set_title("t");
    if (c.has_mode) request.set_link_sharing_mode(c.mode);
    if (c.outside) request.set_allow_access_outside_domain(true);
    if (c.company_id) request.set_link_company_id(ServerId('c', 1));
    EXPECT_EQ(Call(ph::UPDATE_FOLDER, request, nullptr), c.result);
    Folder stored;
    ASSERT_TRUE(Load(folder.id(), &stored));
    EXPECT_EQ(Dirty(stored), c.dirty);
    // A refused request has no event name to look up and no link settings to compare, so the case
    // ends here.
    if (c.metric == nullptr) {
      EXPECT_TRUE(events.Named("edit_link").empty());
      continue;
    }
    EXPECT_EQ(events.Named(c.metric).size(), 1u);
    const proto::access::LinkSettings& link = stored.link_settings();
    // The mode goes into one of two fields: a link open to guests sets the guest mode and leaves
    // the company mode unset, and a company link sets the company mode and id.
    if (c.has_mode && c.mode != proto::access::NONE && c.outside) {
      EXPECT_TRUE(link.allow_guests());
      EXPECT_EQ(link.guest_mode(), c.mode);
      EXPECT_FALSE(link.has_company_mode());
    } else if (c.has_mode && c.mode != proto::access::NONE) {
      EXPECT_FALSE(link.allow_guests());
      EXPECT_EQ(link.company_mode(), c.mode);
      EXPECT_EQ(link.company_id(), ServerId('c', 1));
    }
  }
  ph::UpdateFolder::Request thread_id;
  // The thread is really stored under this id, so the refusal comes from the kind of record and
  // not from a missing one.
  thread_id.set_folder_id(ServerId('A', 1));
  Thread thread = MakeThread(thread_id.folder_id(), "t");
  Seed({&thread});
  EXPECT_FALSE(Call(ph::UPDATE_FOLDER, thread_id, nullptr));
}

TEST_F(FolderHandlersTest, ThreadSettings) {
  int n = 0;
  // Every call stores a new thread with the current user as a member, so the blocks below do not
  // see each other's changes. The names in the inbox record are what the title falls back on.
  auto seed = [&](bool personal) {
    Thread thread = MakeThread(ServerId('A', ++n), "t");
    thread.set_personal(personal);
    thread.mutable_inbox_record()->set_title_from_other_user_names("Ann, Bo");
    ThreadMember member;
    member.set_id(ServerId('F', n));
    member.set_sequence(1);
    member.set_thread_id(thread.id());
    member.set_root_id(thread.id());
    member.set_user_id(kUserId);
    Seed({&thread, &member});
    return thread.id();
  };

  {
    SCOPED_TRACE("notification level and settings share one member record");
    ph::UpdateThread::Request request;
    request.set_thread_id(seed(false));
    request.set_notification_level(proto::users::NotificationLevel::Level(1));
    request.mutable_notification_settings()->set_mute_broadcast(true);
    ASSERT_TRUE(Call(ph::UPDATE_THREAD, request, nullptr));
    Thread thread;
    ASSERT_TRUE(Load(request.thread_id(), &thread));
    EXPECT_EQ(Dirty(thread), (std::vector<int>{12, 41}));
    // Guards the next line, which takes the last record and must not run on an empty list. Both
    // notification changes show as marks on that one record.
    ASSERT_GE(changes_.payload().thread_members_size(), 1);
    EXPECT_EQ(Dirty(*changes_.payload().thread_members().rbegin()),
              (std::vector<int>{14, 19}));
  }
  {
    SCOPED_TRACE("view link fills default view settings, clears personal");
    ph::UpdateThread::Request request;
    request.set_thread_id(seed(true));
    request.set_link_sharing_mode(proto::access::VIEW);
    request.set_link_workgroup_id(ServerId('R', 1));
    request.set_title("");
    ASSERT_TRUE(Call(ph::UPDATE_THREAD, request, nullptr));
    Thread thread;
    ASSERT_TRUE(Load(request.thread_id(), &thread));
    // The request carries no view settings, so these values are the defaults for a view link:
    // everything checked here is on except the conversation.
    const auto& view = thread.link_settings().view_settings();
    EXPECT_FALSE(view.show_conversation());
    EXPECT_TRUE(view.show_diffs() && view.allow_messages() && view.allow_comments());
    EXPECT_FALSE(thread.personal());
    // An empty title clears the field instead of storing an empty string, and the effective title
    // becomes the names of the other users.
    EXPECT_FALSE(thread.has_title());
    EXPECT_EQ(thread.inbox_record().effective_title(), "Ann, Bo");
    EXPECT_EQ(Dirty(thread), (std::vector<int>{21, 14, 6}));
  }
  {
    SCOPED_TRACE("editor link refusals");
    ph::UpdateThread::Request request;
    request.set_thread_id(seed(false));
    request.set_link_type(proto::access::LinkSettings::EDITOR_LINK);
    request.set_link_sharing_mode(proto::access::VIEW);
    request.set_link_workgroup_id(ServerId('R', 1));
    EXPECT_FALSE(Call(ph::UPDATE_THREAD, request, nullptr));
    // Calling the mutable accessor makes the empty message present, so the second request differs
    // from the first just by carrying view settings. Both are refused.
    request.mutable_view_settings();
    EXPECT_FALSE(Call(ph::UPDATE_THREAD, request, nullptr));
  }
  {
    SCOPED_TRACE("template mode, update removal, metric keys");
    MetricEvents events(handlers()->metrics());
    // Fixes the time, so that the stored template mark can be compared with an exact value.
    clock_.SetMicros(777);
    ph::UpdateThread::Request request;
    request.set_thread_id(seed(false));
    request.set_template_mode(proto::threads::DRAFT);
    request.mutable_view_settings()->set_show_diffs(true);
    ASSERT_TRUE(Call(ph::UPDATE_THREAD, request, nullptr));
    Thread thread;
    ASSERT_TRUE(Load(request.thread_id(), &thread));
    EXPECT_EQ(thread.template_marked_usec(), 777);
    EXPECT_EQ(thread.draft_template_creator_id(), kUserId);
    // The view settings mark 21, as in the view link block; the other three marks come with the
    // template mode, its time and its creator.
    EXPECT_EQ(Dirty(thread), (std::vector<int>{21, 97, 99, 96}));
    // The metric key is `show_diff`, without the final s of the request field, and true is
    // reported as "1".
    EXPECT_EQ(events.Arguments("edit_link", "show_diff"),
              std::vector<std::string>{"1"});
  }
}

// --- Moves -----------------------------------------------------------------

TEST_F(FolderHandlersTest, MoveFolderObject) {
  const Folder a = SeedFolder(1, FolderEnum::SHARED, FolderEnum::STANDARD);
  const Folder b = SeedFolder(2, FolderEnum::SHARED, FolderEnum::STANDARD);
  const Folder sub = SeedFolder(3, FolderEnum::SHARED, FolderEnum::STANDARD, a.id());
  // No link and no path ties this folder to `sub`, since SeedFolder sets each path to the folder's
  // own id. The refusal to move `sub` below itself must therefore come from following the parent
  // ids.
  const Folder below_sub =
      SeedFolder(4, FolderEnum::SHARED, FolderEnum::STANDARD, sub.id());
  const FolderObject sub_in_a = SeedLink(1, a.id(), sub.id(), "m",
                                         proto::folders::FolderObjectEnum::FOLDER);
  const FolderObject thread_in_a = SeedLink(2, a.id(), ServerId('A', 1), "n");
  SeedLink(3, b.id(), ServerId('A', 1), "k");  // b already holds the thread
  SeedLink(4, b.id(), ServerId('A', 2), "p");

  // An empty position is left out of the request, so the handler places the link by the append
  // flag.
  auto move = [&](const std::string& link_id, const std::string& to,
                  const std::string& position = "") {
    ph::MoveFolderObject::Request request;
    request.set_folder_object_id(link_id);
    request.set_to_folder_id(to);
    if (!position.empty()) request.set_position(position);
    request.set_append(true);
    return Call(ph::MOVE_FOLDER_OBJECT, request, nullptr);
  };
  // Moving a link to the folder it is in succeeds without writing, whereas the two moves that
  // would close a loop fail. Comparing with the count taken here shows that none of the three
  // changed the set.
  const int before = Written();
  EXPECT_TRUE(move(sub_in_a.id(), a.id()));       // already there
  EXPECT_FALSE(move(sub_in_a.id(), sub.id()));    // into itself
  EXPECT_FALSE(move(sub_in_a.id(), below_sub.id()));  // below itself
  EXPECT_EQ(Written(), before);

  // The thread is already in b: the old link goes, no second link comes.
  ASSERT_TRUE(move(thread_in_a.id(), b.id()));
  // Counts the thread's links in b. The list should be A2 at "p" and A1 at "k", so a second link
  // to A1 would give two.
  int links_of_thread = 0;
  for (const FolderObject& link : Listed(b.id())) {
    links_of_thread += link.object_id() == ServerId('A', 1);
  }
  EXPECT_EQ(links_of_thread, 1);

  // The subfolder leaves its parent a for b, placed last.
  ASSERT_TRUE(move(sub_in_a.id(), b.id()));
  Folder moved;
  ASSERT_TRUE(Load(sub.id(), &moved));
  EXPECT_EQ(moved.parent_id(), b.id());
  // The back of the list holds the smallest position, so the subfolder now stands behind the
  // thread at "k".
  EXPECT_EQ(Listed(b.id()).back().object_id(), sub.id());
}

}  // namespace
}  // namespace syncer

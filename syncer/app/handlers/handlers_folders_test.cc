/*
 * Runs folder, workgroup and thread edit requests end to end: a test seeds records straight into
 * the store, sends requests through Call, then compares the stored records, the change payload and
 * the recorded metrics. A record's dirty list shows what a handler marked, and in which order. The
 * payload in changes_ keeps growing over a test unless it is replaced, so table-driven cases
 * compare counts taken before and after a call. The store is shared by the cases of a test too,
 * which is why their record ids come from a counter or a case's own row.
 */
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "access.pb.h"
#include "folders_common.pb.h"
#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "metrics.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/testing/handlers_fixture.h"
#include "syncer/app/runtime/testing/metric_events.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/index.h"
#include "syncer/db/testing/fault_injection_env.h"
#include "teams_common.pb.h"
#include "threads_common.pb.h"
#include "users_common.pb.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

namespace ph = proto::handlers;
using proto::folders::FolderEnum;
using testing::Dirty;
using testing::MetricEvents;

// Adds the current user's records and a few seeding helpers to the common fixture. Seeded records
// reach the store but not changes_, so what Written() counts comes from handler calls alone; tests
// rely on this when they expect 0 after seeding.
class FolderHandlersTest : public testing::HandlersFixture {
 protected:
  // The base set-up comes first because Seed writes through what it prepares. The company id set
  // here matters to the tests of company permits, which give their workgroup the same company.
  void SetUp() override {
    HandlersFixture::SetUp();
    User me = MakeUser(kUserId, "Me");
    me.set_company_id(ServerId('c', 1));
    // Ids 90 and 91 are repeated as literals in MoveFolderObjectParentsAndPositions and must
    // change together with them. No folder record is stored under either id; the tests use them as
    // parents and as link locations only.
    me.set_desktop_folder_id(ServerId('O', 90));
    me.set_personal_folder_id(ServerId('O', 91));
    Seed({&me});
  }

  // Stores a folder whose full path is its own id, even when a parent is given, so it counts as
  // the root of its own path. A test that needs a path leading to another folder builds the record
  // by hand, as RemovalsAndLeaving does. The returned copy is the folder as seeded: load it again
  // to see what a handler changed.
  Folder SeedFolder(int n, FolderEnum::Type type, FolderEnum::Class folder_class,
                    const std::string& parent_id = "") {
    Folder folder = MakeFolder(ServerId('O', n), "f" + std::to_string(n));
    folder.set_folder_type(type);
    folder.set_folder_class(folder_class);
    // An empty parent leaves the field unset instead of storing an empty string, so
    // has_parent_id() is false for a top-level folder.
    if (!parent_id.empty()) folder.set_parent_id(parent_id);
    folder.set_full_path(folder.id());
    Seed({&folder});
    return folder;
  }

  // Stores a link that files an object in a folder. The type is taken from the argument and not
  // derived from object_id, so a folder's link must be seeded with FOLDER, and a link to a
  // document can be stored as THREAD on purpose. The number n becomes the link's id and must not
  // repeat within a test.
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
    std::vector<std::string> ids;
    // Takes the order from the index and the records from the store, so a result depends on both
    // being up to date. A folder without links must still load successfully, with an empty list.
    // The expectations are not fatal: an id whose record fails to load leaves a default record in
    // its slot.
    EXPECT_TRUE(database_->index()->Load("FolderObject/folder/" + folder_id, &ids));
    std::vector<FolderObject> links(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_TRUE(Load(ids[i], &links[i]));
    return links;
  }

  // Counts the entries of eight payload lists; changes to other kinds of record, such as users, do
  // not show up. The sum covers the calls made so far in the test, so after a first success
  // compare it with an earlier reading instead of with 0.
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
  struct Case {
    FolderEnum::Type parent_type;
    FolderEnum::Class parent_class;
    FolderEnum::Type child_type;
  };
  // A child takes its parent's type unless the parent is starred. The second row is the one that
  // proves it: a SHARED parent of class STARRED still gives a PRIVATE child.
  const Case kCases[] = {
      {FolderEnum::SHARED, FolderEnum::STANDARD, FolderEnum::SHARED},
      {FolderEnum::SHARED, FolderEnum::STARRED, FolderEnum::PRIVATE},
      {FolderEnum::PRIVATE, FolderEnum::STANDARD, FolderEnum::PRIVATE},
  };
  // Created before the loop and read after it, so the lists compared at the end hold one entry per
  // case, in case order.
  MetricEvents events(handlers()->metrics());
  int n = 0;
  for (const Case& c : kCases) {
    // The trace reads n before SeedFolder increments it, so a failure names the case by its index
    // from 0 while the folder ids start at 1.
    SCOPED_TRACE(n);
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
    // A child is stored without a full path, unlike a shared top-level folder, which gets its own
    // id as the path at once. Code that reads a new child's path must cope with its absence.
    EXPECT_FALSE(child.has_full_path());
    // A newly made record carries the single mark 1, however many of its fields were set while it
    // was made.
    EXPECT_EQ(Dirty(child), std::vector<int>{1});
    const std::vector<FolderObject> links = Listed(parent.id());
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].object_id(), child.id());
    EXPECT_EQ(links[0].object_type(), proto::folders::FolderObjectEnum::FOLDER);
  }
  // The enum values appear as numbers in text: the SHARED child gives "1", the two PRIVATE ones
  // "0". The class list below stays "0" throughout, so a child does not inherit the STARRED class
  // of its parent.
  EXPECT_EQ(events.Arguments("create_folder", "folder_type"),
            (std::vector<std::string>{"1", "0", "0"}));
  EXPECT_EQ(events.Arguments("create_folder", "folder_class"),
            (std::vector<std::string>{"0", "0", "0"}));
}

// Listed returns the greatest position first, so appending means a position below the existing
// ones and prepending one above them. With "m" in place, the appended child must sort under "m"
// and come back last; the prepended one must then sort above both and come back first.
TEST_F(FolderHandlersTest, ChildFolderIsAppendedOrPrepended) {
  const Folder parent = SeedFolder(1, FolderEnum::SHARED, FolderEnum::STANDARD);
  SeedLink(1, parent.id(), ServerId('A', 1), "m");
  for (bool append : {true, false}) {
    SCOPED_TRACE(append);
    ph::CreateChildFolder::Request request;
    request.set_parent_id(parent.id());
    // Set in both rounds, since the value under test is the explicit flag. The title is left out,
    // which shows that a child folder can be made without one.
    request.set_append(append);
    ph::CreateChildFolder::Response response;
    ASSERT_TRUE(Call(ph::CREATE_CHILD_FOLDER, request, &response));
    const std::vector<FolderObject> links = Listed(parent.id());
    EXPECT_EQ(append ? links.back().object_id() : links.front().object_id(),
              response.folder_id());
  }
  ph::CreateChildFolder::Request unknown;
  unknown.set_parent_id(ServerId('A', 9));  // a thread id is no parent
  EXPECT_FALSE(Call(ph::CREATE_CHILD_FOLDER, unknown, nullptr));
}

// A shared folder made without a parent is the root of its own tree: its path is its own id and no
// link lists it anywhere. It therefore has to be found by id here, through the response, and not
// through Listed.
TEST_F(FolderHandlersTest, SharedFolderStandsAtTheTop) {
  MetricEvents events(handlers()->metrics());
  ph::CreateSharedFolder::Request request;
  request.set_title("team");
  ph::CreateSharedFolder::Response response;
  ASSERT_TRUE(Call(ph::CREATE_SHARED_FOLDER, request, &response));
  Folder folder;
  ASSERT_TRUE(Load(response.folder_id(), &folder));
  EXPECT_EQ(folder.folder_type(), FolderEnum::SHARED);
  EXPECT_EQ(folder.full_path(), folder.id());
  EXPECT_FALSE(folder.has_parent_id());
  EXPECT_EQ(folder.folder_class(), FolderEnum::STANDARD);
  EXPECT_EQ(Dirty(folder), std::vector<int>{1});
  EXPECT_EQ(events.Arguments("create_folder", "folder_id"),
            std::vector<std::string>{folder.id()});
  EXPECT_EQ(events.Arguments("create_folder", "folder_type"),
            std::vector<std::string>{"1"});
  // No parent, no link, no member record.
  EXPECT_EQ(Written(), 1);
}

// The store refuses a write: the call fails and what it would have written
// is not stored, while metrics recorded before the write stay recorded.
using FailingFolderStoreTest = testing::FailingStore<FolderHandlersTest>;

// The metric is recorded before the store is written, so create_folder counts attempts and not
// folders that exist. Moving the recording after the write would change what a failed call
// reports.
TEST_F(FailingFolderStoreTest, ChildFolderKeepsItsMetric) {
  const Folder parent = SeedFolder(1, FolderEnum::SHARED, FolderEnum::STANDARD);
  MetricEvents events(handlers()->metrics());
  // Set after seeding, because SeedFolder writes to the same store and would fail as well.
  faulty_->SetFault(testing::FaultInjectionEnv::Fault::kIOError);
  ph::CreateChildFolder::Request request;
  request.set_parent_id(parent.id());
  EXPECT_FALSE(Call(ph::CREATE_CHILD_FOLDER, request, nullptr));
  // The fault is lifted before the checks so that they read a working store and see what the
  // failed call left behind.
  faulty_->SetFault(testing::FaultInjectionEnv::Fault::kNone);
  EXPECT_EQ(events.Named("create_folder").size(), 1u);
  EXPECT_TRUE(Listed(parent.id()).empty());
}

// Leaving a folder takes two writes: first the member records, then the folder with its new access
// state. A failure between them leaves the member REMOVED while the folder is not yet marked
// inaccessible. A false result from this handler therefore does not mean that nothing was stored.
TEST_F(FailingFolderStoreTest, LeavingKeepsTheRemovalWhenTheFolderWriteFails) {
  const Folder folder = SeedFolder(1, FolderEnum::SHARED, FolderEnum::STANDARD);
  FolderMember me;
  me.set_id(ServerId('P', 1));
  me.set_sequence(1);
  me.set_folder_id(folder.id());
  me.set_root_id(folder.id());
  me.set_user_id(kUserId);
  Seed({&me});
  // The members' write lands; the folder's own second write fails.
  faulty_->SetFaultAfterLogRecords(1, testing::FaultInjectionEnv::Fault::kIOError);
  ph::UpdateFolderMembers::Request request;
  request.set_folder_id(folder.id());
  request.add_user_ids_to_remove(kUserId);
  EXPECT_FALSE(Call(ph::UPDATE_FOLDER_MEMBERS, request, nullptr));
  faulty_->SetFault(testing::FaultInjectionEnv::Fault::kNone);
  FolderMember removed;
  ASSERT_TRUE(Load(me.id(), &removed));
  EXPECT_EQ(removed.level(), proto::folders::FolderMemberEnum::REMOVED);
  Folder stored;
  ASSERT_TRUE(Load(folder.id(), &stored));
  EXPECT_FALSE(stored.inaccessible());
}

TEST_F(FolderHandlersTest, Collections) {
  const Folder starred = SeedFolder(1, FolderEnum::PRIVATE, FolderEnum::STARRED);
  // Private like the starred folder but of class STANDARD, so the refusal it causes comes from the
  // class and not from the type.
  const Folder plain = SeedFolder(2, FolderEnum::PRIVATE, FolderEnum::STANDARD);
  // This link sits at "m", below the odd one at "n". The positions matter later, when the order in
  // the starred folder is compared.
  const FolderObject filed = SeedLink(1, starred.id(), ServerId('A', 1), "m");
  // Stored data may link what a folder cannot hold.
  const FolderObject odd = SeedLink(2, starred.id(), ServerId('B', 2), "n");

  struct Case {
    const char* name;
    std::string parent_id;
    std::vector<std::string> folder_object_ids;
    std::vector<std::string> object_ids;
    bool result;
  };
  // These requests must be refused as a whole. The first row puts a valid link before an unknown
  // one, so a handler that deleted the first link before checking the second would leave an entry
  // in the payload and fail the count below.
  const Case kCases[] = {
      {"unknown folder object", starred.id(), {filed.id(), ServerId('Q', 9)}, {},
       false},
      {"parent not starred", plain.id(), {}, {}, false},
      {"a document id cannot be filed", starred.id(), {}, {ServerId('B', 1)}, false},
      {"a stored link of a document cannot be moved", starred.id(), {odd.id()},
       {}, false},
      {"a thread's id is no parent", ServerId('A', 1), {}, {}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ph::CreateCollection::Request request;
    request.set_parent_id(c.parent_id);
    for (const auto& id : c.folder_object_ids) request.add_folder_object_ids(id);
    for (const auto& id : c.object_ids) request.add_object_ids(id);
    EXPECT_FALSE(Call(ph::CREATE_COLLECTION, request, nullptr));
    // Comparing with 0 works because no call in this test has succeeded yet and seeding does not
    // count.
    EXPECT_EQ(Written(), 0);
  }

  // One request uses both ways to fill a collection: an existing link is moved in, and a thread id
  // is linked directly without an earlier link. The position applies to the collection's own link
  // in the starred folder, not to what is filed inside it.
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
  FolderObject old_link;
  // A link is not rewritten to point at its new folder. The old record stays loadable with its
  // deleted flag set and the mark 3, and a new link with its own id is made in the collection.
  ASSERT_TRUE(Load(filed.id(), &old_link));
  EXPECT_TRUE(old_link.deleted());
  EXPECT_EQ(Dirty(old_link), std::vector<int>{3});
  // In the starred folder the collection takes the moved link's place.
  std::vector<std::string> in_starred;
  // Before the call the folder listed the odd link at "n" and the filed one at "m". Afterwards the
  // deleted link has left the index and the collection stands at "zz", which sorts above "n" and
  // so comes first.
  for (const FolderObject& link : Listed(starred.id())) {
    in_starred.push_back(link.object_id() + "@" + link.position());
  }
  EXPECT_EQ(in_starred, (std::vector<std::string>{collection.id() + "@zz",
                                                  odd.object_id() + "@n"}));
  // The collection has the starred folder as its parent, yet its full path is its own id. Parent
  // and path are set independently, so one cannot be worked out from the other.
  EXPECT_EQ(collection.parent_id(), starred.id());
  EXPECT_EQ(collection.full_path(), collection.id());
  EXPECT_EQ(collection.folder_type(), FolderEnum::PRIVATE);
  EXPECT_EQ(Dirty(collection), std::vector<int>{1});
  // Written in order: the collection's link, the old link deleted, its
  // replacement, then the listed object's link; none in the collection has a
  // position.
  const auto& links = changes_.payload().folder_objects();
  ASSERT_EQ(links.size(), 4);
  EXPECT_EQ(links[0].object_id(), collection.id());
  EXPECT_EQ(links[1].id(), filed.id());
  EXPECT_EQ(links[2].object_id(), ServerId('A', 1));
  EXPECT_EQ(links[3].object_id(), ServerId('A', 2));
  // Starts at 2 to pass over the collection's own link, which lies in the starred folder, and the
  // deleted old one.
  for (int i = 2; i < 4; ++i) {
    EXPECT_EQ(links[i].folder_id(), collection.id());
    EXPECT_FALSE(links[i].has_position());
  }

  // With nothing to file and no position, the collection and its unplaced
  // link are still made.
  ph::CreateCollection::Request bare;
  bare.set_parent_id(starred.id());
  ASSERT_TRUE(Call(ph::CREATE_COLLECTION, bare, &response));
  // The payload still holds the four links of the previous request, so the new one is the fifth,
  // at index 4.
  ASSERT_EQ(changes_.payload().folder_objects_size(), 5);
  const FolderObject& link = changes_.payload().folder_objects(4);
  EXPECT_EQ(link.object_id(), response.folder_id());
  EXPECT_FALSE(link.has_position());
}

TEST_F(FolderHandlersTest, Workgroups) {
  // The four folders cover the conditions on turning a folder into a workgroup: it must be SHARED,
  // have no parent and belong to no workgroup yet. This one meets them; the other three each break
  // a different one.
  const Folder shared = SeedFolder(1, FolderEnum::SHARED, FolderEnum::STANDARD);
  const Folder priv = SeedFolder(2, FolderEnum::PRIVATE, FolderEnum::STANDARD);
  const Folder child =
      SeedFolder(3, FolderEnum::SHARED, FolderEnum::STANDARD, shared.id());
  // Seeded twice: first as a plain shared folder by the helper, then again with a workgroup id and
  // sequence 2 in place of 1.
  Folder taken = SeedFolder(4, FolderEnum::SHARED, FolderEnum::STANDARD);
  taken.set_workgroup_id(ServerId('R', 9));
  taken.set_sequence(2);
  Seed({&taken});
  User other = MakeUser(ServerId('E', 2), "Other");
  Seed({&other});

  // The folder id is streamed into the failure message because this loop has no trace to tell the
  // three refusals apart.
  for (const std::string& folder_id : {priv.id(), child.id(), taken.id()}) {
    ph::CreateWorkgroup::Request request;
    request.set_company_id(ServerId('c', 1));
    request.set_existing_folder_id(folder_id);
    EXPECT_FALSE(Call(ph::CREATE_WORKGROUP, request, nullptr)) << folder_id;
  }
  // The company must be named in the request. The current user has a company id, but the handler
  // does not fall back to it.
  ph::CreateWorkgroup::Request no_company;
  EXPECT_FALSE(Call(ph::CREATE_WORKGROUP, no_company, nullptr));
  EXPECT_EQ(Written(), 0);

  ph::CreateWorkgroup::Request request;
  request.set_company_id(ServerId('c', 1));
  request.set_existing_folder_id(shared.id());
  request.add_user_ids_to_add(other.id());
  request.add_user_ids_to_add(ServerId('E', 8));  // unknown: skipped
  // An address that belongs to no user record becomes an invited member. The checks below find it
  // filed under the folder's id, not the workgroup's.
  request.add_contacts_to_add()->add_emails("x@example.com");
  // Both flags are given as false but end up different: this one is left unset in the stored
  // workgroup, while should_make_default is kept as given. The has_ checks below tell an absent
  // field from a stored false, which the plain getters might not.
  request.set_should_create_default_chat_channel(false);
  request.set_should_make_default(false);
  ph::CreateWorkgroup::Response response;
  ASSERT_TRUE(Call(ph::CREATE_WORKGROUP, request, &response));
  Workgroup workgroup;
  ASSERT_TRUE(Load(response.workgroup_id(), &workgroup));
  EXPECT_EQ(workgroup.folder_id(), shared.id());
  EXPECT_FALSE(workgroup.has_should_create_default_chat_channel());
  EXPECT_TRUE(workgroup.has_should_make_default());
  // The request names no type, so BUSINESS is what the handler fills in.
  EXPECT_EQ(workgroup.workgroup_type(), proto::teams::Enum::BUSINESS);
  Folder folder;
  ASSERT_TRUE(Load(shared.id(), &folder));
  EXPECT_EQ(folder.workgroup_id(), workgroup.id());
  // The folder now names its workgroup but carries no dirty mark for it, unlike the folder edits
  // elsewhere in these tests, which mark what they change.
  EXPECT_TRUE(folder.dirty().empty());
  // Two users were named, one of them unknown, so one member record remains. The count also shows
  // that no separate member record is written for the current user who makes the workgroup.
  EXPECT_EQ(changes_.payload().workgroup_members_size(), 1);
  ASSERT_EQ(changes_.payload().invited_folder_members_size(), 1);
  EXPECT_EQ(changes_.payload().invited_folder_members(0).folder_id(), shared.id());

  // Without an existing folder the workgroup names a fresh temporary folder.
  ph::CreateWorkgroup::Request fresh;
  fresh.set_company_id(ServerId('c', 1));
  ASSERT_TRUE(Call(ph::CREATE_WORKGROUP, fresh, &response));
  ASSERT_TRUE(Load(response.workgroup_id(), &workgroup));
  // The first six characters are "temp:" and the folder letter; the rest is generated and so
  // cannot be compared. MoveFolderObjectParentsAndPositions writes an id of the same form by hand.
  EXPECT_EQ(workgroup.folder_id().substr(0, 6), "temp:O");
}

// --- Membership ------------------------------------------------------------

TEST_F(FolderHandlersTest, AddingUsersSharesAPrivateFolder) {
  // Naming a user turns a private folder into a shared one. The folder then becomes SHARED, leaves
  // its parent, and the current user is made a member beside the added one. The parent is seeded
  // so that leaving it can be seen.
  const Folder parent = SeedFolder(1, FolderEnum::PRIVATE, FolderEnum::STANDARD);
  const Folder folder =
      SeedFolder(2, FolderEnum::PRIVATE, FolderEnum::STANDARD, parent.id());
  MetricEvents events(handlers()->metrics());
  const std::string kAdded = ServerId('E', 2);
  ph::UpdateFolderMembers::Request request;
  request.set_folder_id(folder.id());
  request.add_user_ids_to_add(kAdded);
  // Named again, and the user the sharing adds: each is added once.
  request.add_user_ids_to_add(kAdded);
  // With this line the request holds four entries for two people: kAdded twice as a user and once
  // as a company member, and the current user once. The sharing adds the current user as well, so
  // two records in the payload prove that repeats are dropped across all these sources.
  request.add_user_ids_to_add(kUserId);
  request.add_company_members_to_add(kAdded);
  ASSERT_TRUE(Call(ph::UPDATE_FOLDER_MEMBERS, request, nullptr));
  EXPECT_EQ(changes_.payload().folder_members_size(), 2);
  Folder stored;
  ASSERT_TRUE(Load(folder.id(), &stored));
  EXPECT_EQ(stored.folder_type(), FolderEnum::SHARED);
  EXPECT_FALSE(stored.has_parent_id());
  // 7 goes with the folder's type and 10 with its parent; a move that changes the parent alone
  // marks just 10. The comparison is by order, so the type has to be marked first.
  EXPECT_EQ(Dirty(stored), (std::vector<int>{7, 10}));
  // The current user comes first although the request names kAdded first, because the sharing step
  // adds its own member before the requested ones.
  EXPECT_EQ(events.Arguments("add_folder_member", "user_id"),
            (std::vector<std::string>{kUserId, kAdded}));
  // This list has a comma after the last id too, whereas the one for removals puts commas between
  // ids only. A reader of these metrics must accept both forms.
  EXPECT_EQ(events.Arguments("add_folder_member_multi", "recipient_ids"),
            (std::vector<std::string>{std::string(kUserId) + "," + kAdded + ","}));

  // Company members alone leave a private folder private.
  const Folder other = SeedFolder(3, FolderEnum::PRIVATE, FolderEnum::STANDARD,
                                  parent.id());
  // Whether the folder is shared depends on which list a person is named in, not on who it is:
  // kAdded here is the same user who shared the folder above.
  ph::UpdateFolderMembers::Request company;
  company.set_folder_id(other.id());
  company.add_company_members_to_add(kAdded);
  ASSERT_TRUE(Call(ph::UPDATE_FOLDER_MEMBERS, company, nullptr));
  ASSERT_TRUE(Load(other.id(), &stored));
  EXPECT_EQ(stored.folder_type(), FolderEnum::PRIVATE);
  EXPECT_EQ(stored.parent_id(), parent.id());
}

TEST_F(FolderHandlersTest, RemovalsAndLeaving) {
  const std::string kCompany = ServerId('c', 1);
  // The workgroup has the current user's company, is OPEN to it and gives it EDIT. It names no
  // folder; the link runs the other way, from the root folder's workgroup_id.
  Workgroup open;
  open.set_id(ServerId('R', 1));
  open.set_sequence(1);
  open.set_company_id(kCompany);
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
  // When the current user leaves, the folder ends in one of three states. An open workgroup at the
  // root of its path gives company permits; membership through an inheriting parent leaves the
  // folder as it was; without either it becomes inaccessible.
  const Case kCases[] = {
      {.name = "open workgroup gives company permits",
       .workgroup_id = open.id(),
       .inherits_membership = false,
       .permits = true,
       .inaccessible = false},
      {.name = "no workgroup: inaccessible",
       .workgroup_id = "",
       .inherits_membership = false,
       .permits = false,
       .inaccessible = true},
      {.name = "still a member through the parent",
       .workgroup_id = "",
       .inherits_membership = true,
       .permits = false,
       .inaccessible = false},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Reserves a block of ten ids per case: the parent takes n, the folder n + 1 and the root n +
    // 2, and the member records use the same three numbers under their own letter. The cases thus
    // use 10 to 12, 20 to 22 and 30 to 32 without overlap.
    n += 10;
    const Folder parent = SeedFolder(n, FolderEnum::SHARED, FolderEnum::STANDARD);
    Folder folder = MakeFolder(ServerId('O', n + 1), "f");
    folder.set_folder_type(FolderEnum::SHARED);
    folder.set_parent_id(parent.id());
    // The current user is a member of the parent in every case, so the mode alone decides whether
    // that counts. With RESET the parent's members do not carry over, and leaving this folder
    // means losing the membership for good.
    folder.set_inherit_mode(c.inherits_membership ? FolderEnum::INHERIT
                                                  : FolderEnum::RESET);
    // The workgroup is found through the folder named by the path, not through the parent. For the
    // open workgroup the path is therefore the root's id; otherwise it is the folder's own id, and
    // the seeded root plays no part.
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
    // The current user is removed last, after another member and a user who is no member. Only the
    // current user's own removal can change the access state of the folder checked below.
    request.add_user_ids_to_remove(ServerId('E', 2));
    request.add_user_ids_to_remove(ServerId('E', 7));  // no member: skipped
    request.add_user_ids_to_remove(kUserId);
    ASSERT_TRUE(Call(ph::UPDATE_FOLDER_MEMBERS, request, nullptr));
    // Request order is kept and the user who was no member is left out, so the list has two ids
    // with a single comma between them.
    EXPECT_EQ(events.Arguments("remove_folder_member_multi", "recipient_ids"),
              (std::vector<std::string>{ServerId('E', 2) + "," + kUserId}));
    EXPECT_EQ(events.Arguments("remove_folder_member", "user_id"),
              (std::vector<std::string>{ServerId('E', 2), kUserId}));
    Folder stored;
    ASSERT_TRUE(Load(folder.id(), &stored));
    std::vector<int> permits(stored.permits().permits().begin(),
                             stored.permits().permits().end());
    using proto::access::FolderPermits;
    // What an OPEN workgroup in EDIT mode leaves to the company's people. The vectors are compared
    // element by element, so the order in which the handler adds the permits is part of the
    // expectation.
    EXPECT_EQ(permits, c.permits
                           ? (std::vector<int>{FolderPermits::GUEST,
                                               FolderPermits::READ,
                                               FolderPermits::CREATE_THREAD,
                                               FolderPermits::CREATE_OR_MOVE_CHILD_FOLDER,
                                               FolderPermits::DELETE_OBJECT,
                                               FolderPermits::JOIN})
                           : std::vector<int>{});
    // proto::access::Source() is the enum's zero value, expected where no permits were written.
    EXPECT_EQ(stored.permits().source(),
              c.permits ? proto::access::COMPANY : proto::access::Source());
    EXPECT_EQ(stored.inaccessible(), c.inaccessible);
    // Gives {43} for the open workgroup, {17} for the inaccessible folder and an empty list for
    // the inherited membership. In that last case the folder record has no mark at all, although
    // the member record was changed.
    std::vector<int> dirty;
    if (c.permits) dirty.push_back(43);
    if (c.inaccessible) dirty.push_back(17);
    EXPECT_EQ(Dirty(stored), dirty);
    FolderMember removed;
    ASSERT_TRUE(Load(me.id(), &removed));
    EXPECT_EQ(removed.level(), proto::folders::FolderMemberEnum::REMOVED);
    EXPECT_EQ(Dirty(removed), std::vector<int>{8});
  }
}

TEST_F(FolderHandlersTest, WorkgroupMembers) {
  const Folder folder = SeedFolder(1, FolderEnum::SHARED, FolderEnum::STANDARD);
  Workgroup workgroup;
  workgroup.set_id(ServerId('R', 1));
  workgroup.set_sequence(1);
  workgroup.set_folder_id(folder.id());
  // A copy that differs in its id and in having no folder. The first request names nobody to add
  // or remove and is still refused, so the folder is required before the lists are looked at.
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
  // The workgroup record holds the current user's own level beside the member records, so adding
  // oneself has to update both. Mark 18 stands for that level.
  EXPECT_EQ(stored.member_level(), proto::teams::WorkgroupMemberEnum::MEMBER);
  EXPECT_EQ(Dirty(stored), std::vector<int>{18});

  // A request without a level makes an ordinary member: the field's own
  // default, REMOVED, would take the member out.
  struct Case {
    int level;  // -1: not given
    proto::teams::WorkgroupMemberEnum::Level stored;
  };
  // The order of the rows matters. The first makes the user an ADMINISTRATOR and the second gives
  // no level, so ending as MEMBER shows that a missing level does not mean keeping the current
  // one.
  const Case kCases[] = {
      {proto::teams::WorkgroupMemberEnum::ADMINISTRATOR,
       proto::teams::WorkgroupMemberEnum::ADMINISTRATOR},
      {-1, proto::teams::WorkgroupMemberEnum::MEMBER},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.level);
    ph::UpdateWorkgroupMember::Request level;
    level.set_workgroup_id(workgroup.id());
    level.set_user_id(kUserId);
    // -1 leaves the field unset. A real level could not serve as the signal, since it would be a
    // valid value to send.
    if (c.level != -1) {
      level.set_level(proto::teams::WorkgroupMemberEnum::Level(c.level));
    }
    // Starts an empty payload, so the size of 1 and the index 0 below refer to this call and not
    // to the members written earlier in the test.
    changes_ = Changes(Changes::Source::CLIENT, &clock_);
    ASSERT_TRUE(Call(ph::UPDATE_WORKGROUP_MEMBER, level, nullptr));
    ASSERT_EQ(changes_.payload().workgroup_members_size(), 1);
    const WorkgroupMember& written = changes_.payload().workgroup_members(0);
    EXPECT_EQ(written.user_id(), kUserId);
    EXPECT_EQ(written.level(), c.stored);
    // Only the last mark is compared, because the member record was made by an earlier request of
    // this test and may bring older marks with it.
    EXPECT_EQ(*written.dirty().rbegin(), 8);
  }
  // Changing the level of one user who is not a member fails the call, whereas the list-based
  // request skips such users and still succeeds.
  ph::UpdateWorkgroupMember::Request unknown;
  unknown.set_workgroup_id(workgroup.id());
  unknown.set_user_id(ServerId('E', 5));
  EXPECT_FALSE(Call(ph::UPDATE_WORKGROUP_MEMBER, unknown, nullptr));
}

TEST_F(FolderHandlersTest, WorkgroupMembersAddAndRemove) {
  const Folder folder = SeedFolder(1, FolderEnum::SHARED, FolderEnum::STANDARD);
  User other = MakeUser(ServerId('E', 2), "Other");
  Seed({&other});
  int n = 0;
  // Makes a new workgroup with the current user as a member and returns its id. The counter is
  // captured by reference, so each block gets fresh ids while the one folder is shared.
  auto seed_workgroup = [&]() {
    Workgroup workgroup;
    workgroup.set_id(ServerId('R', ++n));
    workgroup.set_sequence(1);
    workgroup.set_folder_id(folder.id());
    WorkgroupMember me;
    me.set_id(ServerId('S', n));
    me.set_sequence(1);
    me.set_workgroup_id(workgroup.id());
    me.set_root_id(workgroup.id());
    me.set_user_id(kUserId);
    Seed({&workgroup, &me});
    return workgroup.id();
  };

  {
    // Both lists name the current user, who is a member already. Additions are applied before
    // removals, so the user ends up out of the workgroup; the reverse order would leave a member.
    SCOPED_TRACE("adding and removing oneself in one request");
    MetricEvents events(handlers()->metrics());
    ph::UpdateWorkgroupMembers::Request request;
    request.set_workgroup_id(seed_workgroup());
    request.add_user_ids_to_add(kUserId);
    request.add_user_ids_to_remove(kUserId);
    request.add_user_ids_to_remove(ServerId('E', 7));  // no member: skipped
    request.add_contacts_to_add()->add_emails("x@example.com");
    ASSERT_TRUE(Call(ph::UPDATE_WORKGROUP_MEMBERS, request, nullptr));
    Workgroup stored;
    ASSERT_TRUE(Load(request.workgroup_id(), &stored));
    EXPECT_EQ(stored.member_level(), proto::teams::WorkgroupMemberEnum::REMOVED);
    // One mark although the level was touched by both lists, so the workgroup is marked once with
    // the final level and not once per step.
    EXPECT_EQ(Dirty(stored), std::vector<int>{18});
    // Both metrics are recorded for the same user: they report the steps taken, not the net
    // result.
    EXPECT_EQ(events.Arguments("remove_workgroup_member", "user_id"),
              std::vector<std::string>{kUserId});
    EXPECT_EQ(events.Arguments("add_workgroup_member", "user_id"),
              std::vector<std::string>{kUserId});
    // Invitees are filed under the workgroup's folder.
    EXPECT_EQ(changes_.payload().invited_folder_members().rbegin()->folder_id(),
              folder.id());
  }
  {
    SCOPED_TRACE("changing only others leaves the workgroup out");
    // Read before seeding, which is fine because seeding does not enter the payload. The workgroup
    // holds the current user's level alone, so it has no reason to be written when other people
    // are added.
    const int workgroups_before = changes_.payload().workgroups_size();
    ph::UpdateWorkgroupMembers::Request request;
    request.set_workgroup_id(seed_workgroup());
    request.add_user_ids_to_add(other.id());
    request.add_user_ids_to_add(ServerId('E', 8));  // unknown user: skipped
    request.add_user_ids_to_add(other.id());        // named twice: once
    // Taken right before the call. Three entries are sent, one user twice and one unknown user,
    // and the difference must be 1.
    const int members_before = changes_.payload().workgroup_members_size();
    ASSERT_TRUE(Call(ph::UPDATE_WORKGROUP_MEMBERS, request, nullptr));
    EXPECT_EQ(changes_.payload().workgroups_size(), workgroups_before);
    EXPECT_EQ(changes_.payload().workgroup_members_size() - members_before, 1);
  }
}

// --- Settings --------------------------------------------------------------

// One table of the link rule for folders and threads: the request's mode,
// outside-domain flag and scope id against the link as stored.
struct LinkCase {
  const char* name;
  bool has_mode;
  // Read by SetLinkFields only when has_mode is set; otherwise the request carries no mode at all,
  // which is a different case from sending NONE.
  proto::access::Mode mode;
  int outside;  // -1: not given
  // Whether the request names a scope: a company for a folder, a workgroup for a thread.
  bool scope_id;
  // NONE leaves the workgroup fields out of the stored link. The value decides which metric is
  // expected, for folders as well as for threads.
  proto::access::Mode stored_workgroup_mode;
  bool result;
  const char* metric;  // null: none recorded
  bool guests;         // allow_guests and guest_mode = mode
  bool scoped;         // scope mode = mode and the scope id set
};

// The metric follows from two states: whether the stored workgroup mode was on, and whether the
// request turns the link on, a missing mode counting as off. Off to on is enable_link, on to off
// is disable_link, no change is edit_link. Thus EDIT over a stored VIEW is an edit, and a request
// without a mode over a stored EDIT reports disable_link. Enabling needs a scope id unless
// outsiders are allowed; a flag that is false acts like one that is missing.
const LinkCase kLinkCases[] = {
    {.name = "nothing given",
     .has_mode = false,
     .mode = proto::access::NONE,
     .outside = -1,
     .scope_id = false,
     .stored_workgroup_mode = proto::access::NONE,
     .result = true,
     .metric = "edit_link",
     .guests = false,
     .scoped = false},
    {.name = "nothing given, link scoped before",
     .has_mode = false,
     .mode = proto::access::NONE,
     .outside = -1,
     .scope_id = false,
     .stored_workgroup_mode = proto::access::EDIT,
     .result = true,
     .metric = "disable_link",
     .guests = false,
     .scoped = false},
    {.name = "enable for the scope",
     .has_mode = true,
     .mode = proto::access::EDIT,
     .outside = -1,
     .scope_id = true,
     .stored_workgroup_mode = proto::access::NONE,
     .result = true,
     .metric = "enable_link",
     .guests = false,
     .scoped = true},
    {.name = "enable for the scope, flag false",
     .has_mode = true,
     .mode = proto::access::VIEW,
     .outside = 0,
     .scope_id = true,
     .stored_workgroup_mode = proto::access::NONE,
     .result = true,
     .metric = "enable_link",
     .guests = false,
     .scoped = true},
    {.name = "enable for guests, scope id ignored",
     .has_mode = true,
     .mode = proto::access::VIEW,
     .outside = 1,
     .scope_id = true,
     .stored_workgroup_mode = proto::access::NONE,
     .result = true,
     .metric = "enable_link",
     .guests = true,
     .scoped = false},
    {.name = "enable for guests",
     .has_mode = true,
     .mode = proto::access::EDIT,
     .outside = 1,
     .scope_id = false,
     .stored_workgroup_mode = proto::access::NONE,
     .result = true,
     .metric = "enable_link",
     .guests = true,
     .scoped = false},
    {.name = "change a scoped link",
     .has_mode = true,
     .mode = proto::access::EDIT,
     .outside = -1,
     .scope_id = true,
     .stored_workgroup_mode = proto::access::VIEW,
     .result = true,
     .metric = "edit_link",
     .guests = false,
     .scoped = true},
    {.name = "enable without a scope",
     .has_mode = true,
     .mode = proto::access::EDIT,
     .outside = -1,
     .scope_id = false,
     .stored_workgroup_mode = proto::access::NONE,
     .result = false,
     .metric = nullptr,
     .guests = false,
     .scoped = false},
    {.name = "enable without a scope, flag false",
     .has_mode = true,
     .mode = proto::access::VIEW,
     .outside = 0,
     .scope_id = false,
     .stored_workgroup_mode = proto::access::NONE,
     .result = false,
     .metric = nullptr,
     .guests = false,
     .scoped = false},
    {.name = "disable",
     .has_mode = true,
     .mode = proto::access::NONE,
     .outside = 1,
     .scope_id = true,
     .stored_workgroup_mode = proto::access::NONE,
     .result = true,
     .metric = "edit_link",
     .guests = false,
     .scoped = false},
    {.name = "disable a scoped link",
     .has_mode = true,
     .mode = proto::access::NONE,
     .outside = -1,
     .scope_id = false,
     .stored_workgroup_mode = proto::access::EDIT,
     .result = true,
     .metric = "disable_link",
     .guests = false,
     .scoped = false},
};

// A link as a previous request left it: open to guests and to a scope.
proto::access::LinkSettings StoredLink(proto::access::Mode workgroup_mode) {
  proto::access::LinkSettings link;
  link.set_allow_guests(true);
  link.set_guest_mode(proto::access::VIEW);
  // The company scope is stored in every case, whatever workgroup_mode is. The folder test can so
  // see it cleared or replaced, and the thread test can see it left alone.
  link.set_company_mode(proto::access::VIEW);
  link.set_company_id("abcAcold001");
  // For NONE both workgroup fields stay unset, so the has_ checks report them as absent and not as
  // present with the value NONE.
  if (workgroup_mode != proto::access::NONE) {
    link.set_workgroup_mode(workgroup_mode);
    link.set_workgroup_id("abcARold001");
  }
  return link;
}

// Checks the stored link against a row for either kind of scope: company_scope picks the company
// fields for folders, the workgroup fields for threads. Turning a link off, opening it to guests
// and limiting it to a scope are told apart by which fields are present, not just by their values.
void ExpectLink(const LinkCase& c, const proto::access::LinkSettings& link,
                bool company_scope) {
  const proto::access::Mode scope_mode =
      company_scope ? link.company_mode() : link.workgroup_mode();
  const bool has_scope_mode =
      company_scope ? link.has_company_mode() : link.has_workgroup_mode();
  const bool has_scope_id =
      company_scope ? link.has_company_id() : link.has_workgroup_id();
  // Without a mode the request must leave the link untouched. That is not checked here; the
  // callers cover it by expecting no dirty marks.
  if (!c.has_mode) return;
  if (c.mode == proto::access::NONE) {
    // Switching off removes the guest and scope fields altogether, even if the request also
    // allowed outsiders and named a scope, as the row "disable" does.
    EXPECT_FALSE(link.has_allow_guests());
    EXPECT_FALSE(link.has_guest_mode());
    EXPECT_FALSE(has_scope_mode);
    EXPECT_FALSE(has_scope_id);
  } else if (c.guests) {
    // Guest access and a scope exclude each other. The scope id sent in "enable for guests, scope
    // id ignored" must not be stored, and the scope stored before must be gone.
    EXPECT_TRUE(link.allow_guests());
    EXPECT_EQ(link.guest_mode(), c.mode);
    EXPECT_FALSE(has_scope_mode);
    EXPECT_FALSE(has_scope_id);
  } else {
    // For a scoped link the guest fields are written out as false and NONE instead of being
    // cleared. The has_ checks keep this apart from a link that was switched off, where the same
    // fields are absent.
    EXPECT_TRUE(link.has_allow_guests());
    EXPECT_FALSE(link.allow_guests());
    EXPECT_TRUE(link.has_guest_mode());
    EXPECT_EQ(link.guest_mode(), proto::access::NONE);
    EXPECT_EQ(scope_mode, c.mode);
    EXPECT_TRUE(has_scope_id);
  }
}

// The arguments every link metric carries, whatever its name.
void ExpectLinkArguments(const LinkCase& c, const proto::metrics::Metric& metric,
                         const std::string& id_key, const std::string& id) {
  // The arguments repeat what the request said, not what was stored. A field that was not sent
  // reads "<absent>", so an outside flag of false, "0", stays distinct from a missing one.
  EXPECT_EQ(MetricEvents::Argument(metric, id_key), id);
  EXPECT_EQ(MetricEvents::Argument(metric, "link_sharing_mode"),
            c.has_mode ? std::to_string(c.mode) : "<absent>");
  EXPECT_EQ(MetricEvents::Argument(metric, "allow_access_outside_domain"),
            c.outside < 0 ? "<absent>" : std::to_string(c.outside));
}

// The link metric named `name` was recorded once and no other (none when
// `name` is null).
void ExpectOnlyLinkMetric(const char* name, MetricEvents* events) {
  for (const char* candidate : {"edit_link", "enable_link", "disable_link"}) {
    // The comparison turns into 1 for the expected name and 0 for the others. The null test has to
    // come first, because building a std::string from a null pointer is undefined.
    const size_t expected = name != nullptr && std::string(name) == candidate;
    EXPECT_EQ(events->Named(candidate).size(), expected) << candidate;
  }
}

// A template because the folder and thread requests are separate generated types that merely share
// these setter names. The scope id is left to the caller, since its field differs between the two.
template <typename Request>
void SetLinkFields(const LinkCase& c, Request* request) {
  if (c.has_mode) request->set_link_sharing_mode(c.mode);
  if (c.outside >= 0) request->set_allow_access_outside_domain(c.outside == 1);
}

// Runs the shared link table against folders, where turning a link on has further effects: a
// private folder becomes shared, leaves its parent and gains the current user as a member.
TEST_F(FolderHandlersTest, FolderLinkRule) {
  int n = 0;
  for (const LinkCase& c : kLinkCases) {
    SCOPED_TRACE(c.name);
    Folder folder = MakeFolder(ServerId('O', ++n), "f");
    // Private and with a parent, so that these effects can be seen. The parent, folder 99, is not
    // stored, which does not stop the handler.
    folder.set_folder_type(FolderEnum::PRIVATE);
    folder.set_parent_id(ServerId('O', 99));
    *folder.mutable_link_settings() = StoredLink(c.stored_workgroup_mode);
    Seed({&folder});
    MetricEvents events(handlers()->metrics());
    const int written_before = Written();
    const int members_before = changes_.payload().folder_members_size();

    ph::UpdateFolder::Request request;
    request.set_folder_id(folder.id());
    SetLinkFields(c, &request);
    if (c.scope_id) request.set_link_company_id(ServerId('c', 1));
    EXPECT_EQ(Call(ph::UPDATE_FOLDER, request, nullptr), c.result);

    Folder stored;
    ASSERT_TRUE(Load(folder.id(), &stored));
    ExpectOnlyLinkMetric(c.metric, &events);
    // A refused request writes nothing and records no metric. The continue is needed as well:
    // these rows have a null metric name, which the lookup below could not use.
    if (!c.result) {
      EXPECT_EQ(Written(), written_before);
      EXPECT_TRUE(stored.dirty().empty());
      continue;
    }
    ExpectLinkArguments(c, events.Named(c.metric)[0], "folder_id", folder.id());
    ExpectLink(c, stored.link_settings(), /*company_scope=*/true);
    // Enabling the link takes a private folder out of its parent.
    const bool enabling = c.has_mode && c.mode != proto::access::NONE;
    // Builds the marks in the handler's order: the link, then type and parent. "enable for the
    // scope" expects {53, 7, 10} and one new member, "disable" expects {53}, and a request without
    // a mode expects none.
    std::vector<int> dirty;
    if (c.has_mode) dirty.push_back(53);
    if (enabling) dirty.insert(dirty.end(), {7, 10});
    EXPECT_EQ(Dirty(stored), dirty);
    EXPECT_EQ(stored.folder_type(),
              enabling ? FolderEnum::SHARED : FolderEnum::PRIVATE);
    EXPECT_EQ(stored.has_parent_id(), !enabling);
    EXPECT_EQ(changes_.payload().folder_members_size() - members_before,
              enabling ? 1 : 0);
  }
}

TEST_F(FolderHandlersTest, FolderSettings) {
  struct Case {
    const char* name;
    std::function<void(ph::UpdateFolder::Request*)> request;
    // Compared in order. The sequence is the one in which the handler works through the fields,
    // which need not be the order in which a row sets them on the request.
    std::vector<int> dirty;
    int members_added;
    std::function<void(const Folder&)> check;
    // Defaults to SHARED so that a row needs to name the type only when it tests sharing; the last
    // row starts from PRIVATE.
    FolderEnum::Type type = FolderEnum::SHARED;
  };
  const Case kCases[] = {
      {"title only", [](auto* r) { r->set_title("t"); }, {6}, 0,
       [](const Folder& f) { EXPECT_EQ(f.title(), "t"); }},
      {"empty title unsets it", [](auto* r) { r->set_title(""); }, {6}, 0,
       [](const Folder& f) { EXPECT_FALSE(f.has_title()); }},
      {"notification settings without the three fields still mark 28",
       [](auto* r) {
         // mute_broadcast is not among the fields that are copied for a folder, so it is dropped.
         // The settings still count as changed because the message itself was present.
         r->mutable_notification_settings()->set_mute_broadcast(true);
       },
       {28}, 0,
       [](const Folder& f) {
         EXPECT_FALSE(f.notification_settings().has_mute_broadcast());
       }},
      {"notification settings copy mobile, desktop and show_in_inbox",
       [](auto* r) {
         r->set_notification_level(proto::users::NotificationLevel::Level(1));
         // Sent as false, which still has to be copied: the handler must go by presence, not by
         // value.
         r->mutable_notification_settings()->set_show_in_inbox(false);
         // A neighbour of the copied mobile setting that must not be copied along with it.
         r->mutable_notification_settings()->set_mobile_chat_settings(
             proto::users::NotificationSettings::Type(1));
       },
       {16, 28}, 0,
       [](const Folder& f) {
         EXPECT_TRUE(f.notification_settings().has_show_in_inbox());
         EXPECT_FALSE(f.notification_settings().has_mobile_chat_settings());
       }},
      {"colour, then inheritance reset adds the user, already a member or not",
       [](auto* r) {
         // Set before the colour here, yet the expected marks are 12 for the colour and then 9 for
         // the inheritance. A reset adds the current user as a member, so that person keeps a
         // place in a folder that no longer takes members from its parent.
         r->set_inherit_mode(FolderEnum::RESET);
         r->set_color(FolderEnum::Color(1));
       },
       {12, 9}, 1,
       [](const Folder& f) { EXPECT_EQ(f.inherit_mode(), FolderEnum::RESET); }},
      {"inheritance back on adds nobody",
       [](auto* r) { r->set_inherit_mode(FolderEnum::INHERIT); }, {9}, 0,
       [](const Folder&) {}},
      {"sharing by link and resetting at once add the user once",
       [&](auto* r) {
         // Both the link and the reset want to add the current user, and one member record must
         // come out. The folder has no parent in this row, but 10 is marked all the same when
         // sharing takes it to the top.
         r->set_link_sharing_mode(proto::access::EDIT);
         r->set_link_company_id(ServerId('c', 1));
         r->set_inherit_mode(FolderEnum::RESET);
       },
       {53, 7, 10, 9}, 1,
       [](const Folder& f) { EXPECT_EQ(f.folder_type(), FolderEnum::SHARED); },
       FolderEnum::PRIVATE},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so the marks found afterwards come from that row's request alone.
    const Folder folder = SeedFolder(++n, c.type, FolderEnum::STANDARD);
    const int members_before = changes_.payload().folder_members_size();
    ph::UpdateFolder::Request request;
    request.set_folder_id(folder.id());
    c.request(&request);
    ASSERT_TRUE(Call(ph::UPDATE_FOLDER, request, nullptr));
    Folder stored;
    ASSERT_TRUE(Load(folder.id(), &stored));
    EXPECT_EQ(Dirty(stored), c.dirty);
    EXPECT_EQ(changes_.payload().folder_members_size() - members_before,
              c.members_added);
    c.check(stored);
  }

  // A thread's id never reads as a folder, so the thread is not written back
  // as one.
  ph::UpdateFolder::Request thread_id;
  thread_id.set_folder_id(ServerId('A', 1));
  thread_id.set_title("x");
  Thread thread = MakeThread(thread_id.folder_id(), "t");
  // The thread is really stored, so the refusal comes from the kind of id and not from a record
  // that cannot be found. Loading it again shows that it kept its title.
  Seed({&thread});
  const int written_before = Written();
  EXPECT_FALSE(Call(ph::UPDATE_FOLDER, thread_id, nullptr));
  EXPECT_EQ(Written(), written_before);
  Thread stored;
  ASSERT_TRUE(Load(thread.id(), &stored));
  EXPECT_EQ(stored.title(), "t");
}

// The same table for threads, with the workgroup as the scope. Here the link change brings no
// further effects, so a row with a mode expects the single mark 21 and one without a mode expects
// none.
TEST_F(FolderHandlersTest, ThreadLinkRule) {
  int n = 0;
  for (const LinkCase& c : kLinkCases) {
    SCOPED_TRACE(c.name);
    Thread thread = MakeThread(ServerId('A', ++n), "t");
    *thread.mutable_link_settings() = StoredLink(c.stored_workgroup_mode);
    // Calling the mutable accessor is enough to make the view settings present, though empty. A
    // link that has none yet is covered by ThreadSettings.
    thread.mutable_link_settings()->mutable_view_settings();
    Seed({&thread});
    MetricEvents events(handlers()->metrics());
    const int written_before = Written();

    ph::UpdateThread::Request request;
    request.set_thread_id(thread.id());
    SetLinkFields(c, &request);
    if (c.scope_id) request.set_link_workgroup_id(ServerId('R', 1));
    EXPECT_EQ(Call(ph::UPDATE_THREAD, request, nullptr), c.result);

    Thread stored;
    ASSERT_TRUE(Load(thread.id(), &stored));
    ExpectOnlyLinkMetric(c.metric, &events);
    // As in the folder test, the rows refused here have no metric name and must not reach the
    // lookup below.
    if (!c.result) {
      EXPECT_EQ(Written(), written_before);
      EXPECT_TRUE(stored.dirty().empty());
      continue;
    }
    ExpectLinkArguments(c, events.Named(c.metric)[0], "thread_id", thread.id());
    ExpectLink(c, stored.link_settings(), /*company_scope=*/false);
    // The company scope belongs to folders: a thread's link keeps it.
    EXPECT_EQ(stored.link_settings().company_id(), "abcAcold001");
    EXPECT_EQ(Dirty(stored), c.has_mode ? std::vector<int>{21} : std::vector<int>{});
  }
}

TEST_F(FolderHandlersTest, ThreadSettings) {
  int n = 0;
  // Stores a thread along with the current user's member record, since notification settings are
  // kept on that record as well as on the thread. The names from the other users are what the
  // inbox shows when the thread has no title.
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
    // A level and a settings message arrive together. The thread gets the marks 12 and 41, and the
    // member record is written with both of its changes, 14 and 19, in one entry.
    SCOPED_TRACE("notification level and settings share one member record");
    ph::UpdateThread::Request request;
    request.set_thread_id(seed(false));
    request.set_notification_level(proto::users::NotificationLevel::Level(1));
    request.mutable_notification_settings()->set_mute_broadcast(true);
    ASSERT_TRUE(Call(ph::UPDATE_THREAD, request, nullptr));
    Thread thread;
    ASSERT_TRUE(Load(request.thread_id(), &thread));
    EXPECT_EQ(Dirty(thread), (std::vector<int>{12, 41}));
    ASSERT_GE(changes_.payload().thread_members_size(), 1);
    EXPECT_EQ(Dirty(*changes_.payload().thread_members().rbegin()),
              (std::vector<int>{14, 19}));
  }
  {
    // Turning on a view link for a personal thread does three things at once here: the link is
    // marked 21, the personal flag is cleared under 14, and the empty title is removed under 6.
    SCOPED_TRACE("view link fills default view settings, clears personal");
    ph::UpdateThread::Request request;
    request.set_thread_id(seed(true));
    request.set_link_sharing_mode(proto::access::VIEW);
    request.set_link_workgroup_id(ServerId('R', 1));
    request.set_title("");
    ASSERT_TRUE(Call(ph::UPDATE_THREAD, request, nullptr));
    Thread thread;
    ASSERT_TRUE(Load(request.thread_id(), &thread));
    // The request brings no view settings, so these are the defaults: diffs, messages and comments
    // are allowed, while the conversation is not shown.
    const auto& view = thread.link_settings().view_settings();
    EXPECT_FALSE(view.show_conversation());
    EXPECT_TRUE(view.show_diffs() && view.allow_messages() && view.allow_comments());
    EXPECT_FALSE(thread.personal());
    EXPECT_FALSE(thread.has_title());
    EXPECT_EQ(thread.inbox_record().effective_title(), "Ann, Bo");
    EXPECT_EQ(Dirty(thread), (std::vector<int>{21, 14, 6}));
  }
  {
    SCOPED_TRACE("editor link refusals");
    ph::UpdateThread::Request request;
    // The scope is given, so the refusal cannot come from a missing workgroup. It holds both
    // without view settings and, in the second call, with an empty but present message.
    request.set_thread_id(seed(false));
    request.set_link_type(proto::access::LinkSettings::EDITOR_LINK);
    request.set_link_sharing_mode(proto::access::VIEW);
    request.set_link_workgroup_id(ServerId('R', 1));
    EXPECT_FALSE(Call(ph::UPDATE_THREAD, request, nullptr));
    request.mutable_view_settings();
    EXPECT_FALSE(Call(ph::UPDATE_THREAD, request, nullptr));
  }
  {
    SCOPED_TRACE("metric keys");
    // Needed because the blocks above recorded link metrics that were never read; they would
    // otherwise join the "edit_link" entries compared at the end.
    MetricEvents(handlers()->metrics()).Named("");  // drops earlier events
    MetricEvents events(handlers()->metrics());
    // Fixes the time that the handler stores as the moment the template was first marked, so it
    // can be compared exactly.
    clock_.SetMicros(777);
    ph::UpdateThread::Request request;
    request.set_thread_id(seed(false));
    // Combines a template change with view settings to fix their order: the link's 21 comes before
    // the template marks 97, 99 and 96.
    request.set_template_mode(proto::threads::DRAFT);
    request.mutable_view_settings()->set_show_diffs(true);
    ASSERT_TRUE(Call(ph::UPDATE_THREAD, request, nullptr));
    Thread thread;
    ASSERT_TRUE(Load(request.thread_id(), &thread));
    EXPECT_EQ(thread.template_marked_usec(), 777);
    EXPECT_EQ(thread.draft_template_creator_id(), kUserId);
    EXPECT_EQ(Dirty(thread), (std::vector<int>{21, 97, 99, 96}));
    // View settings without a link mode still record an edit_link metric. Its key is "show_diff",
    // without the final s that the request field has.
    EXPECT_EQ(events.Arguments("edit_link", "show_diff"),
              std::vector<std::string>{"1"});
  }
}

TEST_F(FolderHandlersTest, ThreadFields) {
  // Makes a thread update told apart by its user id alone, so two calls with the same id give
  // equal entries.
  auto update = [](const std::string& user_id) {
    proto::threads::ThreadUpdate entry;
    entry.set_added_user_id(user_id);
    return entry;
  };
  struct Case {
    const char* name;
    // Prepares the thread before it is seeded. A row with an empty function starts from the common
    // thread made in the loop.
    std::function<void(Thread*)> stored;
    std::function<void(ph::UpdateThread::Request*)> request;
    std::vector<int> dirty;
    std::function<void(const Thread&)> check;
  };
  const Case kCases[] = {
      {"template mode DRAFT on a thread in NONE",
       [](Thread*) {},
       [](auto* r) { r->set_template_mode(proto::threads::DRAFT); },
       {97, 99, 96},
       [](const Thread& t) {
         // A first move to DRAFT fills in three things: the creator, the time and the mode, marked
         // 97, 99 and 96.
         EXPECT_EQ(t.template_mode(), proto::threads::DRAFT);
         EXPECT_EQ(t.draft_template_creator_id(), kUserId);
         EXPECT_EQ(t.template_marked_usec(), 777);
       }},
      {"template mode DRAFT again changes nothing",
       [](Thread* t) { t->set_template_mode(proto::threads::DRAFT); },
       [](auto* r) { r->set_template_mode(proto::threads::DRAFT); }, {},
       [](const Thread& t) { EXPECT_FALSE(t.has_draft_template_creator_id()); }},
      {"DRAFT keeps the time first marked",
       [](Thread* t) {
         // The thread was a template before and has the time 5. Against the first row the mark 99
         // is missing and the time stays 5, not the clock's 777, while the creator is filled in.
         t->set_template_mode(proto::threads::PUBLISHED);
         t->set_template_marked_usec(5);
       },
       [](auto* r) { r->set_template_mode(proto::threads::DRAFT); }, {97, 96},
       [](const Thread& t) { EXPECT_EQ(t.template_marked_usec(), 5); }},
      {"PUBLISHED names no creator",
       [](Thread*) {},
       [](auto* r) { r->set_template_mode(proto::threads::PUBLISHED); }, {96},
       [](const Thread& t) { EXPECT_FALSE(t.has_template_marked_usec()); }},
      {"removing an update drops only the first equal entry",
       [&](Thread* t) {
         *t->add_thread_updates() = update("u1");
         *t->add_thread_updates() = update("u2");
         *t->add_thread_updates() = update("u1");
       },
       [&](auto* r) { *r->mutable_thread_update_to_remove() = update("u1"); },
       {57},
       [](const Thread& t) {
         // From u1, u2, u1 the first u1 is taken out, leaving u2, u1. Dropping each equal entry
         // would leave only u2.
         ASSERT_EQ(t.thread_updates_size(), 2);
         EXPECT_EQ(t.thread_updates(0).added_user_id(), "u2");
         EXPECT_EQ(t.thread_updates(1).added_user_id(), "u1");
       }},
      {"removing an update nobody has marks nothing",
       [&](Thread* t) { *t->add_thread_updates() = update("u1"); },
       [&](auto* r) { *r->mutable_thread_update_to_remove() = update("u9"); }, {},
       [](const Thread& t) { EXPECT_EQ(t.thread_updates_size(), 1); }},
      {"updates replaced whole, then one removed",
       [&](Thread* t) { *t->add_thread_updates() = update("u1"); },
       [&](auto* r) {
         *r->add_thread_updates() = update("u2");
         *r->add_thread_updates() = update("u3");
         *r->mutable_thread_update_to_remove() = update("u2");
       },
       {57, 57},
       [](const Thread& t) {
         // The new list u2, u3 replaces the stored u1 first, and then u2 is removed from it. Each
         // step marks 57, so the mark appears twice; if the removal came first, u2 would not be
         // found and would remain.
         ASSERT_EQ(t.thread_updates_size(), 1);
         EXPECT_EQ(t.thread_updates(0).added_user_id(), "u3");
       }},
      {"a title sets the inbox title too",
       [](Thread*) {},
       [](auto* r) { r->set_title("Plans"); }, {6},
       [](const Thread& t) {
         // The title is kept in two places, on the thread and in its inbox record. Both must
         // change together, under one mark.
         EXPECT_EQ(t.title(), "Plans");
         EXPECT_EQ(t.inbox_record().effective_title(), "Plans");
       }},
      {"an empty title falls back to the other members' names",
       [](Thread*) {},
       [](auto* r) { r->set_title(""); }, {6},
       [](const Thread& t) {
         // An empty title clears the field instead of storing an empty string, and the inbox title
         // is then taken from the other users' names set in the loop.
         EXPECT_FALSE(t.has_title());
         EXPECT_EQ(t.inbox_record().effective_title(), "Ann, Bo");
       }},
      {"an avatar with an icon",
       [](Thread*) {},
       [](auto* r) {
         r->mutable_avatar()->set_icon("star");
         r->mutable_avatar()->set_color(proto::folders::FolderEnum::Color(2));
       },
       {95},
       [](const Thread& t) {
         EXPECT_EQ(t.avatar().icon(), "star");
         EXPECT_EQ(t.avatar().color(), proto::folders::FolderEnum::Color(2));
       }},
      {"an avatar without an icon clears it",
       [](Thread* t) {
         t->mutable_avatar()->set_icon("star");
         t->mutable_avatar()->set_color(proto::folders::FolderEnum::Color(2));
       },
       [](auto* r) {
         // The request gives a new colour but no icon. An avatar depends on its icon, so the new
         // colour is not stored and the old one is cleared along with the icon.
         r->mutable_avatar()->set_color(proto::folders::FolderEnum::Color(3));
       },
       {95},
       [](const Thread& t) {
         EXPECT_FALSE(t.avatar().has_icon());
         EXPECT_FALSE(t.avatar().has_color());
       }},
      {"record layouts replaced",
       [](Thread* t) { t->add_kwob_record_layouts()->set_record_type("old"); },
       [](auto* r) {
         // Two layouts take the place of the stored one. A size of 2 with "a" first shows that
         // they replace the list and are not added to it.
         r->add_kwob_record_layouts()->set_record_type("a");
         r->add_kwob_record_layouts()->set_record_type("b");
       },
       {98},
       [](const Thread& t) {
         ASSERT_EQ(t.kwob_record_layouts_size(), 2);
         EXPECT_EQ(t.kwob_record_layouts(0).record_type(), "a");
       }},
      {"view settings and request access go to the link, marked 21 each",
       [](Thread*) {},
       [](auto* r) {
         // Both fields end up inside the link settings but are handled as separate steps, which is
         // why 21 is marked twice.
         r->mutable_view_settings()->set_show_conversation(true);
         r->set_enable_request_access(false);
       },
       {21, 21},
       [](const Thread& t) {
         EXPECT_TRUE(t.link_settings().view_settings().show_conversation());
         EXPECT_FALSE(t.link_settings().enable_request_access());
       }},
  };
  clock_.SetMicros(777);
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Thread thread = MakeThread(ServerId('A', ++n), "t");
    // Set before the row's own preparation, so that a row may override it. The row with the empty
    // title needs these names to fall back on.
    thread.mutable_inbox_record()->set_title_from_other_user_names("Ann, Bo");
    c.stored(&thread);
    Seed({&thread});
    ph::UpdateThread::Request request;
    request.set_thread_id(thread.id());
    c.request(&request);
    ASSERT_TRUE(Call(ph::UPDATE_THREAD, request, nullptr));
    Thread stored;
    ASSERT_TRUE(Load(thread.id(), &stored));
    EXPECT_EQ(Dirty(stored), c.dirty);
    c.check(stored);
  }
}

// --- Moves -----------------------------------------------------------------

TEST_F(FolderHandlersTest, MoveFolderObject) {
  // Builds a chain in which a holds sub, sub is the parent of below_sub and that of two_below,
  // with b standing apart. The chain is deep enough to show that the check for cycles climbs
  // beyond the direct parent.
  const Folder a = SeedFolder(1, FolderEnum::SHARED, FolderEnum::STANDARD);
  const Folder b = SeedFolder(2, FolderEnum::SHARED, FolderEnum::STANDARD);
  const Folder sub = SeedFolder(3, FolderEnum::SHARED, FolderEnum::STANDARD, a.id());
  const Folder below_sub =
      SeedFolder(4, FolderEnum::SHARED, FolderEnum::STANDARD, sub.id());
  const Folder two_below =
      SeedFolder(5, FolderEnum::SHARED, FolderEnum::STANDARD, below_sub.id());
  const FolderObject sub_in_a = SeedLink(1, a.id(), sub.id(), "m",
                                         proto::folders::FolderObjectEnum::FOLDER);
  const FolderObject thread_in_a = SeedLink(2, a.id(), ServerId('A', 1), "n");
  SeedLink(3, b.id(), ServerId('A', 1), "k");  // b already holds the thread
  // Gives b two entries, at "p" and "k", so that being placed last is a real result: the subfolder
  // must end up below "k".
  SeedLink(4, b.id(), ServerId('A', 2), "p");

  auto move = [&](const std::string& link_id, const std::string& to,
                  const std::string& position = "") {
    ph::MoveFolderObject::Request request;
    request.set_folder_object_id(link_id);
    request.set_to_folder_id(to);
    if (!position.empty()) request.set_position(position);
    // With no position given, this flag places the link at the end of the target folder.
    request.set_append(true);
    return Call(ph::MOVE_FOLDER_OBJECT, request, nullptr);
  };
  const int before = Written();
  // Moving a link to the folder it lies in succeeds without doing anything, while the moves below
  // are refused. The single count after them covers both outcomes, since none may write.
  EXPECT_TRUE(move(sub_in_a.id(), a.id()));       // already there
  EXPECT_FALSE(move(sub_in_a.id(), sub.id()));    // into itself
  // Below itself its parents would form a cycle, however deep.
  EXPECT_FALSE(move(sub_in_a.id(), below_sub.id()));
  EXPECT_FALSE(move(sub_in_a.id(), two_below.id()));
  EXPECT_EQ(Written(), before);

  // The thread is already in b: the old link goes, no second link comes.
  ASSERT_TRUE(move(thread_in_a.id(), b.id()));
  int links_of_thread = 0;
  for (const FolderObject& link : Listed(b.id())) {
    // Adds 1 for each link to the thread, as the comparison converts to 0 or 1. Two would mean
    // that the move had made a second link beside the one at "k".
    links_of_thread += link.object_id() == ServerId('A', 1);
  }
  EXPECT_EQ(links_of_thread, 1);

  // The subfolder leaves its parent a for b, placed last.
  ASSERT_TRUE(move(sub_in_a.id(), b.id()));
  Folder moved;
  ASSERT_TRUE(Load(sub.id(), &moved));
  EXPECT_EQ(moved.parent_id(), b.id());
  EXPECT_EQ(Listed(b.id()).back().object_id(), sub.id());
}

TEST_F(FolderHandlersTest, MoveFolderObjectParentsAndPositions) {
  const std::string kDesktop = ServerId('O', 90);
  const std::string kPersonal = ServerId('O', 91);
  const Folder target = SeedFolder(1, FolderEnum::SHARED, FolderEnum::STANDARD);
  // An entry in the middle of the target, so that first and last are different places from the
  // first row on.
  SeedLink(1, target.id(), ServerId('A', 90), "m");
  const Folder third = SeedFolder(2, FolderEnum::SHARED, FolderEnum::STANDARD);
  // Two folders whose stored parents name each other.
  const Folder loop_a = SeedFolder(3, FolderEnum::SHARED, FolderEnum::STANDARD,
                                   ServerId('O', 4));
  SeedFolder(4, FolderEnum::SHARED, FolderEnum::STANDARD, loop_a.id());
  // A thread, and a client-made folder id the servers answered with it.
  const std::string kThreadTarget = ServerId('A', 91);
  Thread thread_target = MakeThread(kThreadTarget, "not a folder");
  Seed({&thread_target});
  // A made-up temporary folder id: its letter says folder, but it is resolved to a thread below.
  // The target must therefore be checked after the id has been resolved.
  const std::string kTempToThread = "temp:O" + std::string(31, '5');
  // Puts the mapping from temporary to server id straight into the database under its "tempid/"
  // key, since no call in this test would create one that leads to a thread.
  ASSERT_TRUE(database_->db()
                  ->Put(db::WriteOptions(), "tempid/" + kTempToThread,
                        kThreadTarget)
                  .ok());

  struct Case {
    const char* name;
    std::string from;       // the folder the link lies in
    std::string object_id;  // what it links
    std::string parent_id;  // of the linked folder, when it is one
    std::string to;
    std::string position;  // given, or empty
    bool append;
    bool result;
    std::string new_parent;  // empty: the folder is not written
    const char* placed;      // "first", "last", the given position, or null
  };
  // A moved folder gets a new parent if its link lay in its parent, or if the link lay in the
  // personal folder while the parent is the desktop folder. Otherwise just the link moves and the
  // folder record stays as it is. The row with looping parents has to finish as well: climbing
  // from folder 3 leads to 4 and back to 3, so the climb must notice the repeat.
  const Case kCases[] = {
      {.name = "from its parent",
       .from = third.id(),
       .object_id = ServerId('O', 10),
       .parent_id = third.id(),
       .to = target.id(),
       .position = "",
       .append = true,
       .result = true,
       .new_parent = target.id(),
       .placed = "last"},
      {.name = "from the personal folder, parented on the desktop",
       .from = kPersonal,
       .object_id = ServerId('O', 11),
       .parent_id = kDesktop,
       .to = target.id(),
       .position = "",
       .append = false,
       .result = true,
       .new_parent = target.id(),
       .placed = "first"},
      {.name = "from a folder that is not its parent",
       .from = third.id(),
       .object_id = ServerId('O', 12),
       .parent_id = ServerId('O', 2000),
       .to = target.id(),
       .position = "",
       .append = true,
       .result = true,
       .new_parent = "",
       .placed = "last"},
      {.name = "parented on the desktop, but not from the personal folder",
       .from = third.id(),
       .object_id = ServerId('O', 13),
       .parent_id = kDesktop,
       .to = target.id(),
       .position = "",
       .append = true,
       .result = true,
       .new_parent = "",
       .placed = "last"},
      {.name = "a thread at a given position",
       .from = third.id(),
       .object_id = ServerId('A', 14),
       .parent_id = "",
       .to = target.id(),
       .position = "zz",
       .append = false,
       .result = true,
       .new_parent = "",
       .placed = "zz"},
      {.name = "into a folder whose parents loop",
       .from = third.id(),
       .object_id = ServerId('O', 15),
       .parent_id = third.id(),
       .to = loop_a.id(),
       .position = "",
       .append = true,
       .result = true,
       .new_parent = loop_a.id(),
       .placed = "last"},
      {.name = "a linked folder that is not stored",
       .from = third.id(),
       .object_id = ServerId('O', 16),
       .parent_id = "<none>",
       .to = target.id(),
       .position = "",
       .append = true,
       .result = false,
       .new_parent = "",
       .placed = nullptr},
      {.name = "a stored link of a document",
       .from = third.id(),
       .object_id = ServerId('B', 17),
       .parent_id = "",
       .to = target.id(),
       .position = "",
       .append = true,
       .result = false,
       .new_parent = "",
       .placed = nullptr},
      // Only a folder the store holds can take the link or parent a folder.
      {.name = "a folder into a thread",
       .from = third.id(),
       .object_id = ServerId('O', 18),
       .parent_id = third.id(),
       .to = kThreadTarget,
       .position = "",
       .append = true,
       .result = false,
       .new_parent = "",
       .placed = nullptr},
      {.name = "a folder into nothing",
       .from = third.id(),
       .object_id = ServerId('O', 19),
       .parent_id = third.id(),
       .to = "",
       .position = "",
       .append = true,
       .result = false,
       .new_parent = "",
       .placed = nullptr},
      {.name = "a thread into a temp folder id that resolves to a thread",
       .from = third.id(),
       .object_id = ServerId('A', 20),
       .parent_id = "",
       .to = kTempToThread,
       .position = "",
       .append = true,
       .result = false,
       .new_parent = "",
       .placed = nullptr},
      {.name = "a thread into a folder not stored",
       .from = third.id(),
       .object_id = ServerId('A', 21),
       .parent_id = "",
       .to = ServerId('O', 3000),
       .position = "",
       .append = true,
       .result = false,
       .new_parent = "",
       .placed = nullptr},
  };
  // Link ids start at 101, clear of the one link seeded above.
  int n = 100;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The fifth character of a server id is the letter of its kind, as the O in these folder ids.
    // The ids written out in StoredLink show it too: "abcARold001" has R at index 4.
    const bool is_folder = c.object_id[4] == 'O';
    if (is_folder && c.parent_id != "<none>") {
      Folder folder = MakeFolder(c.object_id, "moved");
      folder.set_parent_id(c.parent_id);
      Seed({&folder});
    }
    const FolderObject link =
        SeedLink(++n, c.from, c.object_id, "k",
                 is_folder ? proto::folders::FolderObjectEnum::FOLDER
                           : proto::folders::FolderObjectEnum::THREAD);
    const int written_before = Written();
    ph::MoveFolderObject::Request request;
    request.set_folder_object_id(link.id());
    request.set_to_folder_id(c.to);
    if (!c.position.empty()) request.set_position(c.position);
    request.set_append(c.append);
    EXPECT_EQ(Call(ph::MOVE_FOLDER_OBJECT, request, nullptr), c.result);

    FolderObject old_link;
    ASSERT_TRUE(Load(link.id(), &old_link));
    // One comparison for both outcomes: a successful move deletes the old link, a refused one must
    // leave it in place.
    EXPECT_EQ(old_link.deleted(), c.result);
    if (!c.result) {
      EXPECT_EQ(Written(), written_before);
      // A refusal must also leave the parent alone. This can be checked only where a folder was
      // seeded for the row, hence the repeated condition.
      if (is_folder && c.parent_id != "<none>") {
        Folder unmoved;
        ASSERT_TRUE(Load(c.object_id, &unmoved));
        EXPECT_EQ(unmoved.parent_id(), c.parent_id);
      }
      continue;
    }
    EXPECT_EQ(Dirty(old_link), std::vector<int>{3});
    // The target keeps the links of earlier rows, so first and last are judged against what has
    // been moved there so far, not just against the link at "m".
    const std::vector<FolderObject> listed = Listed(c.to);
    ASSERT_FALSE(listed.empty());
    // placed is null only in rows that are refused, and those have left the loop body by now, so
    // the string is built from a real pointer.
    const std::string placed = c.placed;
    if (placed == "first" || placed == "last") {
      EXPECT_EQ((placed == "first" ? listed.front() : listed.back()).object_id(),
                c.object_id);
    } else {
      // A given position says nothing about being at either end, so the link is searched for by
      // its object and its position compared exactly.
      const auto it = std::find_if(listed.begin(), listed.end(), [&](auto& l) {
        return l.object_id() == c.object_id;
      });
      ASSERT_NE(it, listed.end());
      EXPECT_EQ(it->position(), placed);
    }
    if (!is_folder) continue;
    Folder folder;
    ASSERT_TRUE(Load(c.object_id, &folder));
    // The link has moved but the folder belongs to another parent, so its record must be
    // untouched: the same parent as seeded, and no marks.
    if (c.new_parent.empty()) {
      EXPECT_EQ(folder.parent_id(), c.parent_id);
      EXPECT_TRUE(folder.dirty().empty());
    } else {
      EXPECT_EQ(folder.parent_id(), c.new_parent);
      // Moving changes the parent alone. The type is not marked, unlike when a folder leaves its
      // parent by being shared.
      EXPECT_EQ(Dirty(folder), std::vector<int>{10});
    }
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

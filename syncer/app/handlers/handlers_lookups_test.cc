/*
 * Runs the lookup handlers end to end: each test builds records, stores them with Seed, sends a
 * request through the fixture's Call and checks both the call's result and the response.
 * MoveTargetBefore and IsFolderMoveAllowed are also tested directly, without stored data. Most
 * handler tests are tables of cases that share one set of seeded records, so adding or changing a
 * record can alter the expected answer of several rows. Records must be seeded before the first
 * call, since the handlers answer from the store and its indexes.
 */
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "folders_common.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/move_targets.h"
#include "syncer/app/handlers/testing/handlers_fixture.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

namespace ph = proto::handlers;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using FolderClass = proto::folders::FolderEnum;

// Adds builders for the folder and link records and wrappers for the two calls that are made from
// tables of cases.
class LookupHandlersTest : public testing::HandlersFixture {
 protected:
  // `path` lists the ids from the root down to the folder itself, joined by commas. It is given
  // separately from `parent`, so a test can make the two disagree. Class and time stay as
  // MakeFolder leaves them, and callers override them afterwards where the score depends on them.
  static Folder Target(const std::string& id, const std::string& path,
                       const std::string& parent, double affinity) {
    Folder folder = MakeFolder(id, "folder " + id);
    folder.set_full_path(path);
    if (!parent.empty()) folder.set_parent_id(parent);
    folder.set_affinity(affinity);
    return folder;
  }

  // Builds a link that the thread count accepts: it is not deleted and has a position, which is
  // derived from the id and so is never empty. Tests spoil one of these two properties to get a
  // link that is skipped.
  static FolderObject Link(const std::string& id, const std::string& folder,
                           const std::string& object,
                           proto::folders::FolderObjectEnum::Type type) {
    FolderObject link;
    link.set_id(id);
    link.set_sequence(1);
    link.set_folder_id(folder);
    link.set_object_id(object);
    link.set_object_type(type);
    link.set_position("p" + id);
    return link;
  }

  // GET_MOVE_TARGET_FOLDERS; "false" when the call fails.
  std::vector<std::string> MoveTargets(const std::string& object_id,
                                       const std::string& from) {
    // An empty `from` leaves the field unset, as in a request that names no source folder.
    ph::GetMoveTargetFolders::Request request;
    request.set_object_id(object_id);
    if (!from.empty()) request.set_from_folder_id(from);
    ph::GetMoveTargetFolders::Response response;
    if (!Call(ph::GET_MOVE_TARGET_FOLDERS, request, &response)) {
      // The marker keeps a failed call apart from a successful one with no targets, which the
      // table of cases expects for personal and desktop folders.
      return {"false"};
    }
    return {response.folder_ids().begin(), response.folder_ids().end()};
  }

  // Also expects the call to succeed, which holds for unknown folders and ids of other types too:
  // these give 0, not a failure.
  int ThreadCount(const std::string& folder_id) {
    ph::FolderContainedThreadCount::Request request;
    request.set_folder_id(folder_id);
    ph::FolderContainedThreadCount::Response response;
    EXPECT_TRUE(Call(ph::FOLDER_CONTAINED_THREAD_COUNT, request, &response));
    return response.thread_count();
  }
};

// Checks the comparison alone, with ids that are not real ones. The reversed tie rule matters
// because it makes the order of equal scores predictable and lets the handler find repeated ids as
// neighbours.
TEST(MoveTargetOrderTest, HigherScoreFirstThenGreaterIdFirst) {
  std::vector<MoveTarget> targets = {
      {1.0, "ab"}, {3.0, "abc1"}, {1.0, "abx"}, {3.0, "abc2"},
      {1.0, "abxy"}, {5.0, "abc9"}, {0.0, "unscored"},
  };
  // The two entries at 3.0 end as abc2, abc1, and the three at 1.0 as abxy, abx, ab. The entry
  // with 0.0 stays in the list, since dropping such scores is the job of the handler and not of
  // the order.
  std::sort(targets.begin(), targets.end(), MoveTargetBefore);
  std::vector<std::string> ids;
  for (const MoveTarget& target : targets) ids.push_back(target.id);
  // A longer id comes before its own prefix.
  EXPECT_THAT(ids, ElementsAre("abc9", "abc2", "abc1", "abxy", "abx", "ab",
                               "unscored"));
  // std::sort requires that no element comes before itself; a comparison that broke this would
  // make the sort undefined.
  for (const MoveTarget& target : targets) {
    EXPECT_FALSE(MoveTargetBefore(target, target)) << target.id;
  }
}

// All folders are seeded once and each case then asks for targets from another point of view. Most
// scores are plain affinities, so the expected order can be read off the values given to Target.
TEST_F(LookupHandlersTest, MoveTargets) {
  const std::string kRoot = ServerId('O', 1), kMoving = ServerId('O', 2),
                    kChild = ServerId('O', 3), kSibling = ServerId('O', 4),
                    kPersonal = ServerId('O', 5), kTrash = ServerId('O', 6),
                    kZero = ServerId('O', 7), kShared = ServerId('O', 8),
                    kTieA = ServerId('O', 11), kTieB = ServerId('O', 12),
                    kTeam = ServerId('O', 13), kArchive = ServerId('O', 14),
                    kDesk = ServerId('O', 15);
  // Three levels are needed for the folder rules: root holds moving, moving holds child, and
  // sibling hangs beside moving under the same root.
  Folder root = Target(kRoot, kRoot, "", 1.5);
  Folder moving = Target(kMoving, kRoot + "," + kMoving, kRoot, 2);
  Folder child = Target(kChild, kRoot + "," + kMoving + "," + kChild, kMoving,
                        3);
  Folder sibling = Target(kSibling, kRoot + "," + kSibling, kRoot, 1.25);
  // With almost nothing of its own it still scores about 100000, because of its class. The two
  // trash folders, with 0.5 and 0.1 on top of the same bonus, come before it.
  Folder personal = Target(kPersonal, kPersonal, "", 0);
  personal.set_folder_class(FolderClass::PERSONAL);
  personal.set_updated_usec(1);
  Folder trash = Target(kTrash, kTrash, "", 0.5);
  trash.set_folder_class(FolderClass::TRASH);
  Folder zero = Target(kZero, kZero, "", 0);  // score 0: never offered
  // An affinity of 4 makes it the best ordinary folder. Being shared matters only in the case that
  // moves a workgroup's folder.
  Folder shared = Target(kShared, kShared, "", 4);
  shared.set_folder_type(proto::folders::FolderEnum::SHARED);
  // Equal scores, the time part included: 1e15 usec adds 0.1.
  Folder tie_a = Target(kTieA, kTieA, "", 0.9);
  // Both tie folders reach 0.9 + 0.1 = 1.0, which puts them between sibling at 1.25 and team at
  // 0.75. The greater id, kTieB, has to come first.
  tie_a.set_updated_usec(1000000000000000);
  Folder tie_b = Target(kTieB, kTieB, "", 0.9);
  tie_b.set_updated_usec(1000000000000000);
  Folder team = Target(kTeam, kRoot + "," + kTeam, kRoot, 0.75);
  // This workgroup id is what makes the folder a workgroup's folder, which may not go into the
  // shared one.
  team.add_direct_workgroup_ids(ServerId('R', 1));
  Folder archive = Target(kArchive, kArchive, "", 0.1);
  archive.set_folder_class(FolderClass::TRASH);
  // Its score of 0.5 would be enough for a place in the list, so its absence from the expected ids
  // shows that the class alone rules it out.
  Folder desk = Target(kDesk, kRoot + "," + kDesk, kRoot, 0.5);
  desk.set_folder_class(FolderClass::DESKTOP);
  Thread thread = MakeThread(ServerId('A', 1), "t");
  Seed({&root, &moving, &child, &sibling, &personal, &trash, &zero, &shared,
        &tie_a, &tie_b, &team, &archive, &desk, &thread});

  // Personal and trash first, then by score, ties by the greater id.
  const std::vector<std::string> kEverything = {
      kTrash, kArchive, kPersonal, kShared, kChild, kMoving,
      kRoot,  kSibling, kTieB,     kTieA,   kTeam};
  // Derives an expected list by leaving ids out of the full one, so the rank order is written down
  // only once and holds for each case.
  const auto without = [&](std::vector<std::string> ids) {
    std::vector<std::string> out;
    for (const std::string& id : kEverything) {
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) out.push_back(id);
    }
    return out;
  };
  // An empty `from` means no source folder. The marker "false" in `expected` stands for a failed
  // call, while an empty list is a successful answer without targets.
  struct Case {
    const char* name;
    std::string object_id;
    std::string from;
    std::vector<std::string> expected;
  } cases[] = {
      {"a thread", thread.id(), "", kEverything},
      {"a thread from its folder", thread.id(), kRoot, without({kRoot})},
      {"no object", "", "", kEverything},
      {"a document id", ServerId('B', 1), "", kEverything},
      // Not into itself, its descendant or its parent.
      {"a folder", kMoving, "", without({kMoving, kChild, kRoot})},
      // A workgroup's folder only into private folders (and the path and
      // parent rules still hold).
      {"a workgroup folder", kTeam, "", without({kTeam, kShared, kRoot})},
      {"a personal folder", kPersonal, "", {}},
      {"a desktop folder", kDesk, "", {}},
      {"a folder not stored", ServerId('O', 99), "", {"false"}},
  };
  // The whole vectors are compared, so a wrong order or a repeated id fails a case just as a
  // missing folder does.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MoveTargets(c.object_id, c.from), c.expected);
  }
}

// Exercises the rule on bare records with short ids, changing one property at a time. The steps
// build on each other: each starts from what the previous one left in `moving` and `candidate`.
TEST_F(LookupHandlersTest, IsFolderMoveAllowed) {
  Folder moving;
  moving.set_id("m");
  moving.set_full_path("r,m");
  moving.set_parent_id("r");
  Folder candidate;
  candidate.set_id("c");
  candidate.set_full_path("c");
  // The baseline: the candidate is neither the moving folder nor its parent "r", and its path "c"
  // does not contain "r,m".
  EXPECT_TRUE(IsFolderMoveAllowed(moving, candidate));
  // A plain substring test: a folder whose path merely contains the
  // moving folder's is refused too.
  candidate.set_full_path("x,r,m2");
  // The text "r,m" occurs inside "x,r,m2", although the last part names m2 and not m.
  EXPECT_FALSE(IsFolderMoveAllowed(moving, candidate));
  candidate.set_full_path("c");
  // The candidate is back to the path that was allowed above, so the refusal comes from the
  // missing path of the moving folder.
  moving.clear_full_path();
  EXPECT_FALSE(IsFolderMoveAllowed(moving, candidate));
  moving.set_full_path("r,m");
  // Belonging to a workgroup does not forbid the move by itself: the candidate is not shared yet
  // and is still accepted. MoveTargets covers the other way to mark such a folder, through its
  // direct workgroup ids.
  moving.set_workgroup_id("w");
  EXPECT_TRUE(IsFolderMoveAllowed(moving, candidate));
  // The only change since the accepted move is the candidate's type, so the refusal must come from
  // it being shared.
  candidate.set_folder_type(proto::folders::FolderEnum::SHARED);
  EXPECT_FALSE(IsFolderMoveAllowed(moving, candidate));
}

// Builds one ordinary tree, one folder that is linked outside its parent, and one cycle, then
// counts from different starting points. No thread records are seeded, because the count relies on
// the links alone.
TEST_F(LookupHandlersTest, FolderContainedThreadCount) {
  using LinkType = proto::folders::FolderObjectEnum;
  const std::string kTop = ServerId('O', 1), kSub = ServerId('O', 2),
                    kForeign = ServerId('O', 3), kOther = ServerId('O', 4),
                    kLoopA = ServerId('O', 5), kLoopB = ServerId('O', 6),
                    kEmpty = ServerId('O', 7);
  Folder top = Target(kTop, kTop, "", 1);
  Folder sub = Target(kSub, kTop + "," + kSub, kTop, 1);
  // Filed in kTop but its parent is another folder: not descended into.
  Folder foreign = Target(kForeign, kOther + "," + kForeign, kOther, 1);
  Folder other = Target(kOther, kOther, "", 1);
  // Corrupt data: each names the other as its parent and lists it.
  Folder loop_a = Target(kLoopA, kLoopA, kLoopB, 1);
  Folder loop_b = Target(kLoopB, kLoopB, kLoopA, 1);
  Folder empty = Target(kEmpty, kEmpty, "", 1);

  int n = 0;
  // Numbers the links one after another so that each gets its own id; the lambda is shared with
  // the two links built after the list.
  const auto id = [&n] { return ServerId('Q', ++n); };
  std::vector<FolderObject> links = {
      Link(id(), kTop, ServerId('A', 1), LinkType::THREAD),
      Link(id(), kTop, ServerId('A', 2), LinkType::THREAD),
      Link(id(), kTop, kSub, LinkType::FOLDER),
      Link(id(), kTop, kForeign, LinkType::FOLDER),
      Link(id(), kTop, ServerId('J', 1), static_cast<LinkType::Type>(2)),
      Link(id(), kSub, ServerId('A', 3), LinkType::THREAD),
      Link(id(), kForeign, ServerId('A', 4), LinkType::THREAD),
      Link(id(), kOther, kForeign, LinkType::FOLDER),
      Link(id(), kLoopA, ServerId('A', 5), LinkType::THREAD),
      Link(id(), kLoopA, kLoopB, LinkType::FOLDER),
      Link(id(), kLoopB, ServerId('A', 6), LinkType::THREAD),
      Link(id(), kLoopB, ServerId('A', 7), LinkType::THREAD),
      Link(id(), kLoopB, kLoopA, LinkType::FOLDER),
  };
  // This link and the next would each raise the count of kTop from 3 to 4 if the handler did not
  // skip links without a position and deleted ones.
  FolderObject unplaced = Link(id(), kTop, ServerId('A', 8), LinkType::THREAD);
  unplaced.clear_position();
  FolderObject removed = Link(id(), kTop, ServerId('A', 9), LinkType::THREAD);
  removed.set_deleted(true);
  Seed({&top, &sub, &foreign, &other, &loop_a, &loop_b, &empty, &unplaced,
        &removed});
  // The links are seeded one at a time since they sit in a vector, while the call above lists its
  // records by name.
  for (const FolderObject& link : links) Seed({&link});

  // For kTop, two direct threads and the one in kSub make 3; the thread in kForeign stays out
  // because that folder names kOther as its parent. From kLoopA the walk counts one thread, enters
  // kLoopB for two more, and stops at the link back to kLoopA, which is already visited.
  struct Case {
    std::string folder_id;
    int count;
  } cases[] = {
      {kTop, 3},    // two threads here, one in the sub-folder
      {kSub, 1},
      {kOther, 1},  // its own foreign child is descended into
      {kLoopA, 3},  // each folder of the cycle once
      {kLoopB, 3},
      {kEmpty, 0},
      {ServerId('O', 99), 0},
      {ServerId('A', 1), 0},  // not a folder id
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder_id);
    EXPECT_EQ(ThreadCount(c.folder_id), c.count);
  }
}

// Each user is set up to be answered by one particular source, or by none, so a change in the
// order of the sources or in their conditions shows up as a different text.
TEST_F(LookupHandlersTest, HovercardSourcesInOrder) {
  int n = 0;
  // Each call hands out the next number, so the users declared below get distinct ids.
  const auto user = [&n] { return ServerId('E', ++n); };
  const std::string kMemberEmail = user(), kMemberCompany = user(),
                    kWorkgroupEmail = user(), kWorkgroupName = user(),
                    kNoDomain = user(), kNothing = user(),
                    kBrokenMember = user();
  Company company;
  company.set_id(ServerId('c', 1));
  company.set_sequence(1);
  company.set_name("Acme");
  // An empty `email` leaves the field unset instead of storing an empty string, because the
  // handler tests for presence.
  const auto member = [&](int number, const std::string& user_id,
                          const std::string& email, const std::string& co) {
    CompanyMember m;
    m.set_id(ServerId('d', number));
    m.set_sequence(1);
    m.set_user_id(user_id);
    m.set_company_id(co);
    if (!email.empty()) m.set_email_address(email);
    return m;
  };
  // Has no company at all, which shows that a member's own address is enough.
  CompanyMember with_email = member(1, kMemberEmail, "ann@acme.test", "");
  CompanyMember without_email =
      member(2, kMemberCompany, "", company.id());
  // Its company is not stored: the next sources answer.
  CompanyMember orphan = member(3, kBrokenMember, "", ServerId('c', 9));

  Workgroup with_domain;
  with_domain.set_id(ServerId('R', 1));
  with_domain.set_sequence(1);
  with_domain.set_name("Team");
  with_domain.set_domain("team.test");
  // Differs from the first workgroup only in its id and the missing domain, so a different result
  // for its members comes from the domain.
  Workgroup no_domain = with_domain;
  no_domain.set_id(ServerId('R', 2));
  no_domain.clear_domain();
  const auto workgroup_member = [&](int number, const std::string& user_id,
                                    const std::string& workgroup,
                                    const std::string& email) {
    WorkgroupMember m;
    m.set_id(ServerId('S', number));
    m.set_sequence(1);
    m.set_user_id(user_id);
    m.set_workgroup_id(workgroup);
    if (!email.empty()) m.set_email_address(email);
    return m;
  };
  WorkgroupMember wm_email =
      workgroup_member(1, kWorkgroupEmail, with_domain.id(), "w@team.test");
  WorkgroupMember wm_name =
      workgroup_member(2, kWorkgroupName, with_domain.id(), "");
  // Has an address that must not be shown: the workgroup has no domain, so the lookup moves on to
  // the company in the user record.
  WorkgroupMember wm_no_domain =
      workgroup_member(3, kNoDomain, no_domain.id(), "x@team.test");
  WorkgroupMember wm_orphan =
      workgroup_member(4, kBrokenMember, no_domain.id(), "");
  // Only the users that reach the last source need a stored record. The others are answered by a
  // membership before it is read.
  User no_domain_user = MakeUser(kNoDomain, "n");
  no_domain_user.set_company_id(company.id());
  User orphan_user = MakeUser(kBrokenMember, "o");
  orphan_user.set_company_id(company.id());
  User nothing_user = MakeUser(kNothing, "z");
  // Points at a company that is not stored, so the last source is tried and fails as well. The
  // user with number 99 fails one step earlier, having no record.
  nothing_user.set_company_id(ServerId('c', 9));
  Seed({&company, &with_email, &without_email, &orphan, &with_domain,
        &no_domain, &wm_email, &wm_name, &wm_no_domain, &wm_orphan,
        &no_domain_user, &orphan_user, &nothing_user});

  // The longest path is kBrokenMember: its member's company is not stored, its workgroup has no
  // domain, and so the name comes from the company in its user record.
  struct Case {
    std::string user_id;
    const char* info;  // null: the call fails
  } cases[] = {
      {kMemberEmail, "ann@acme.test"},
      {kMemberCompany, "Acme"},
      {kWorkgroupEmail, "w@team.test"},
      {kWorkgroupName, "Team"},
      {kNoDomain, "Acme"},
      {kBrokenMember, "Acme"},
      {kNothing, nullptr},
      {ServerId('E', 99), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user_id);
    ph::GetHovercardInfo::Request request;
    request.set_user_id(c.user_id);
    ph::GetHovercardInfo::Response response;
    // One expectation covers both outcomes: the call has to succeed exactly when the case names a
    // text.
    EXPECT_EQ(Call(ph::GET_HOVERCARD_INFO, request, &response),
              c.info != nullptr);
    if (c.info != nullptr) EXPECT_EQ(response.info(), c.info);
  }
}

// Seeds one contact to be found by user and another to be found by chat thread, so the id in the
// answer tells which index was asked.
TEST_F(LookupHandlersTest, ContactGet) {
  const std::string kUser = ServerId('E', 1), kChat = ServerId('A', 1);
  Contact by_user;
  by_user.set_id(ServerId('J', 1));
  by_user.set_sequence(1);
  by_user.set_user_id(kUser);
  Contact by_chat;
  by_chat.set_id(ServerId('J', 2));
  by_chat.set_sequence(1);
  // This contact belongs to another user, so a request that carries both keys has two possible
  // answers and shows which key wins.
  by_chat.set_user_id(ServerId('E', 2));
  by_chat.set_thread_id(kChat);
  Seed({&by_user, &by_chat});

  // Null and a value differ here: null leaves the field unset, while "nobody" sets it to a user
  // that does not exist. With the known chat beside it, that row shows that there is no second try
  // by chat.
  struct Case {
    const char* name;
    const char* user_id;  // null: absent
    const char* chat;
    std::string contact_id;
  } cases[] = {
      {"by user", kUser.c_str(), nullptr, by_user.id()},
      {"by chat", nullptr, kChat.c_str(), by_chat.id()},
      {"both: the user decides", kUser.c_str(), kChat.c_str(), by_user.id()},
      {"unknown user, known chat", "nobody", kChat.c_str(), ""},
      {"neither", nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ph::ContactGet::Request request;
    if (c.user_id != nullptr) request.set_user_id(c.user_id);
    if (c.chat != nullptr) request.set_chat_thread_id(c.chat);
    ph::ContactGet::Response response;
    // Success is expected in all cases, including those that find nothing.
    ASSERT_TRUE(Call(ph::CONTACT_GET, request, &response));
    // Not found must show as an unset field, not as an id that was set to an empty string.
    EXPECT_EQ(response.has_contact_id(), !c.contact_id.empty());
    EXPECT_EQ(response.contact_id(), c.contact_id);
  }
}

// Covers the four handlers that each make one kind of index call, with a hit and a miss for each,
// on one shared set of records.
TEST_F(LookupHandlersTest, OneCallLookups) {
  const std::string kThread = ServerId('A', 1), kTableThread = ServerId('A', 2);
  const std::string kDocument = ServerId('B', 1), kTableDoc = ServerId('B', 2);
  Thread thread = MakeThread(kThread, "t");
  thread.set_document_id(kDocument);
  Document document = MakeDocument(kDocument, kThread);
  Thread table_thread = MakeThread(kTableThread, "t2");
  table_thread.set_document_id(kTableDoc);
  Document table_doc = MakeDocument(kTableDoc, kTableThread);
  // A single empty metadata entry is enough to make this document count as one with a table; the
  // other document has none.
  table_doc.mutable_table_metadatas()->add_metadatas();
  const std::string kRoot = ServerId('O', 1);
  Folder root = Target(kRoot, kRoot, "", 1);
  // Folder 3 is seeded before folder 2, yet the answer below lists 2 first, so the expected order
  // is not that of seeding.
  Folder second = Target(ServerId('O', 3), kRoot + "," + ServerId('O', 3),
                         kRoot, 1);
  Folder first = Target(ServerId('O', 2), kRoot + "," + ServerId('O', 2),
                        kRoot, 1);
  CompanyMember member;
  member.set_id(ServerId('d', 1));
  member.set_sequence(1);
  member.set_user_id(ServerId('E', 1));
  member.set_company_id(ServerId('c', 1));
  Seed({&thread, &document, &table_thread, &table_doc, &root, &second, &first,
        &member});

  ph::GetThreadIdForDocId::Request by_doc;
  by_doc.set_document_id(kDocument);
  ph::GetThreadIdForDocId::Response thread_answer;
  ASSERT_TRUE(Call(ph::GET_THREAD_ID_FOR_DOC_ID, by_doc, &thread_answer));
  EXPECT_EQ(thread_answer.thread_id(), kThread);
  // Only the document id changes in the reused request. No document with this id is stored and the
  // call must fail, so no response object is passed.
  by_doc.set_document_id(ServerId('B', 9));
  EXPECT_FALSE(Call(ph::GET_THREAD_ID_FOR_DOC_ID, by_doc, nullptr));

  ph::GetFolderIdsByRootFolderId::Request by_root;
  by_root.set_root_folder_id(kRoot);
  ph::GetFolderIdsByRootFolderId::Response folders;
  ASSERT_TRUE(Call(ph::GET_FOLDER_IDS_BY_ROOT_FOLDER_ID, by_root, &folders));
  // The root is part of its own list and comes first.
  EXPECT_THAT(folders.folder_ids(),
              ElementsAre(kRoot, ServerId('O', 2), ServerId('O', 3)));
  by_root.set_root_folder_id(ServerId('O', 9));
  // Empties the response from the first call, so that the check below cannot be confused by ids
  // left over from it.
  folders.Clear();
  ASSERT_TRUE(Call(ph::GET_FOLDER_IDS_BY_ROOT_FOLDER_ID, by_root, &folders));
  EXPECT_THAT(folders.folder_ids(), IsEmpty());

  ph::GetThreadIdsWithTablesFromList::Request tables;
  // Mixes a thread with a table, one without, an unknown one and a repeat of the first.
  for (const std::string& id :
       {kTableThread, kThread, ServerId('A', 9), kTableThread}) {
    tables.add_thread_ids(id);
  }
  ph::GetThreadIdsWithTablesFromList::Response with_tables;
  ASSERT_TRUE(
      Call(ph::GET_THREAD_IDS_WITH_TABLES_FROM_LIST, tables, &with_tables));
  // The repeated thread comes back twice: the answer keeps an entry for each matching position in
  // the request and does not merge them.
  EXPECT_THAT(with_tables.thread_ids(), ElementsAre(kTableThread, kTableThread));

  ph::GetCompanyMemberIdsByUserIds::Request users;
  // The user without a member is asked first, so an answer that relied on positions would pair the
  // wrong ids.
  users.add_user_ids(ServerId('E', 2));
  users.add_user_ids(ServerId('E', 1));
  ph::GetCompanyMemberIdsByUserIds::Response members;
  ASSERT_TRUE(Call(ph::GET_COMPANY_MEMBER_IDS_BY_USER_IDS, users, &members));
  // An ASSERT rather than an EXPECT, because the lines below read element 0 and need it to exist.
  ASSERT_EQ(members.company_member_users_size(), 1);
  EXPECT_EQ(members.company_member_users(0).user_id(), ServerId('E', 1));
  EXPECT_EQ(members.company_member_users(0).company_member_id(), member.id());
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

/*
 * Runs the edits that start threads and create documents against seeded records and checks what
 * they write. A test seeds the store, sends a request through the fixture's Call, and reads the
 * result from `changes_` by way of Written(). Reset() gives `changes_` a fresh start between calls
 * while the seeded records stay, so tests that loop over cases call it first. The document tests
 * build on the thread tests' fixture and add a user with personal, starred and archive folders.
 * Metric events are checked too, as they show which path a call took.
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
#include "syncer/core/search/autocomplete.h"
#include "syncer/core/store/preferences.h"
#include "teams_common.pb.h"
#include "threads_common.pb.h"
#include "users_common.pb.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

namespace ph = proto::handlers;
using proto::access::ThreadAccess;
using proto::folders::FolderEnum;
using proto::threads::ThreadEnum;
using testing::Dirty;

// Thirty days in microseconds, 2,592,000,000,000, which needs the LL to avoid overflowing a 32-bit
// int. A message sent into an existing chat is expected to be stamped this far past the clock.
constexpr int64_t kLeadUsec = 30LL * 24 * 3600 * 1000000;

class ThreadsHandlersTest : public testing::HandlersFixture {
 protected:
  // Uses EXPECT because a function that returns a value cannot hold an ASSERT; after a failed call
  // the test goes on with whatever id the response has.
  std::string StartThread(const ph::StartThread::Request& request) {
    ph::StartThread::Response response;
    EXPECT_TRUE(Call(ph::START_THREAD, request, &response));
    return response.thread_id();
  }

  // The records of the last call, by type.
  const Payload& Written() const { return changes_.payload(); }

  // Replaces the collected changes only. Records already seeded, and entries in the search index,
  // remain for the next call.
  void Reset() { changes_ = Changes(Changes::Source::CLIENT, &clock_); }
};

// Sends one growing request three times: bare, with a message, then with a title. The first two
// must land in the existing chat and the third must not.
TEST_F(ThreadsHandlersTest, OnePersonReusesTheDirectChat) {
  const std::string kFriend = ServerId('E', 1), kChat = ServerId('A', 1);
  User buddy = MakeUser(kFriend, "Friend");
  Contact contact;
  contact.set_id(ServerId('J', 1));
  contact.set_sequence(1);
  contact.set_user_id(kFriend);
  contact.set_thread_id(kChat);
  Thread chat = MakeThread(kChat, "");
  Seed({&buddy, &contact, &chat});
  // Reuse goes through the index to the contact's id and then to the stored contact for its
  // thread, so the test supplies both.
  database_->autocomplete()->Update(buddy, contact);
  testing::MetricEvents events(handlers()->metrics());

  ph::StartThread::Request request;
  request.add_user_ids(kFriend);
  EXPECT_EQ(StartThread(request), kChat);
  // Reuse without a message is a pure lookup: the id comes back and no record is written.
  EXPECT_EQ(Written().ByteSizeLong(), 0u);

  request.mutable_message()->set_text("hi again");
  EXPECT_EQ(StartThread(request), kChat);
  ASSERT_EQ(Written().messages_size(), 1);
  EXPECT_EQ(Written().messages(0).thread_id(), kChat);
  // This message went through SendMessage and carries the lead. The first message of a new thread,
  // checked at the end of this test, carries the plain clock time.
  EXPECT_EQ(Written().messages(0).created_usec(),
            clock_.NowMicros() + kLeadUsec);
  // Both calls so far returned before the metric, which counts new threads only.
  EXPECT_TRUE(events.Named("start_thread").empty());

  // A title, even an empty one, asks for a new thread.
  Reset();
  // The request still carries its message, so the new thread gets one as well.
  request.set_title("");
  const std::string id = StartThread(request);
  EXPECT_NE(id, kChat);
  ASSERT_EQ(Written().threads_size(), 1);
  // The request names no class; one recipient and no folder yield this one.
  EXPECT_EQ(Written().threads(0).thread_class(), ThreadEnum::TWO_PERSON_CHAT);
  EXPECT_EQ(Written().messages(0).created_usec(), clock_.NowMicros());
  EXPECT_EQ(events.Named("start_thread").size(), 1u);
}

// One request mixes usable and unusable ids, to show that the unusable ones are passed over
// without failing the call.
TEST_F(ThreadsHandlersTest, NewThreadWithItsPeopleFoldersAndMessage) {
  const std::string kFolder = ServerId('O', 1);
  Folder folder = MakeFolder(kFolder, "f");
  User ann = MakeUser(ServerId('E', 1), "Ann Lee");
  ann.set_first_name("Ann");
  Seed({&folder, &ann});
  testing::MetricEvents events(handlers()->metrics());

  ph::StartThread::Request request;
  request.add_user_ids(ann.id());
  request.add_user_ids(kUserId);               // no second membership
  request.add_user_ids(ServerId('E', 2));      // not stored: member, no name
  request.add_folder_ids(kFolder);
  request.add_folder_ids(ServerId('O', 9));    // not stored: skipped
  request.add_contacts()->add_emails("a@x.invalid");
  request.add_contacts()->add_phone_numbers("+1");
  request.mutable_message()->set_text("welcome");
  const std::string id = StartThread(request);
  // An id without shard characters. The threads of new documents have a longer form, 42 characters
  // starting with "temp:A:".
  ASSERT_EQ(id.size(), 37u);
  EXPECT_EQ(id.substr(0, 6), "temp:A");

  const Payload& written = Written();
  ASSERT_EQ(written.threads_size(), 1);
  const Thread& thread = written.threads(0);
  EXPECT_EQ(thread.id(), id);
  // Only the id's field number is listed as dirty, however many other fields the handler fills in.
  EXPECT_EQ(Dirty(thread.dirty()), std::vector<int>{1});
  EXPECT_EQ(thread.author_id(), kUserId);
  EXPECT_EQ(thread.inbox_position(), clock_.NowMicros());
  // Three users and two contacts make five recipients, and there is a folder as well, so either
  // test in the class choice gives a group.
  EXPECT_EQ(thread.thread_class(), ThreadEnum::GROUP_CHAT);
  EXPECT_EQ(thread.permits_size(), 1);
  EXPECT_EQ(thread.reachable_permits_size(), 1);
  EXPECT_FALSE(thread.has_title());
  const Thread::InboxRecord& inbox = thread.inbox_record();
  // The user leads although named second; the others follow in the order of the request, including
  // the one with no stored record.
  EXPECT_EQ(std::vector<std::string>(inbox.snippet_picture_user_ids().begin(),
                                     inbox.snippet_picture_user_ids().end()),
            (std::vector<std::string>{kUserId, ann.id(), ServerId('E', 2)}));
  // The first name, not "Ann Lee", because three ids were named. The user is skipped and the
  // unstored member has no name to add.
  EXPECT_EQ(inbox.title_from_other_user_names(), "Ann");
  EXPECT_EQ(inbox.effective_title(), "Ann");
  EXPECT_EQ(inbox.snippet_message().text(), "welcome");

  ASSERT_EQ(written.thread_members_size(), 3);
  std::set<std::string> users;
  for (const ThreadMember& member : written.thread_members()) {
    users.insert(member.user_id());
    if (member.user_id() == kUserId) {
      EXPECT_EQ(member.level(), proto::threads::ThreadMemberEnum::PARTICIPANT);
      EXPECT_EQ(member.added_by(), kUserId);
      // Tells the user's own membership apart from the added ones, which carry OWN.
      EXPECT_FALSE(member.has_thread_access_level());
    } else {
      EXPECT_EQ(member.thread_access_level(), ThreadAccess::OWN);
    }
  }
  EXPECT_EQ(users.size(), 3u);
  ASSERT_EQ(written.folder_objects_size(), 1);
  EXPECT_EQ(written.folder_objects(0).folder_id(), kFolder);
  EXPECT_EQ(written.folder_objects(0).thread_access_level(), ThreadAccess::OWN);
  // Links made with a conversation have no position, unlike those made with a document.
  EXPECT_FALSE(written.folder_objects(0).has_position());
  ASSERT_EQ(written.messages_size(), 1);
  EXPECT_EQ(written.messages(0).root_id(), id);
  EXPECT_EQ(written.messages(0).created_usec(), clock_.NowMicros());
  // One invitation per contact, whether it is given by email or by phone number.
  EXPECT_EQ(written.invited_thread_members_size(), 2);

  // Ann and the unstored member. The user was named too but is not counted.
  EXPECT_EQ(events.Arguments("start_thread", "num_recipients"),
            std::vector<std::string>{"2"});
  EXPECT_EQ(events.Arguments("start_thread", "num_invitees"),
            std::vector<std::string>{"2"});
}

// Each case starts a thread from a different mix of people, folders, class and title, then checks
// the class, the inbox position and both inbox titles.
TEST_F(ThreadsHandlersTest, ClassAndTitles) {
  Folder folder = MakeFolder(ServerId('O', 9), "f");
  Seed({&folder});
  std::vector<std::string> users;
  for (int i = 1; i <= 5; ++i) {
    User user = MakeUser(ServerId('E', i), "Full " + std::to_string(i));
    // Full and first names differ, so the expected text shows which of the two was used.
    user.set_first_name("F" + std::to_string(i));
    Seed({&user});
    users.push_back(user.id());
  }
  // None of these users is put in the search index by the test, so the cases that name one user
  // alone find no chat to reuse and get a new thread.
  struct Case {
    const char* name;
    int users;
    int contacts;
    int folders;
    // Absent is not the same as NONE: the "nobody" case expects the field to be missing
    // altogether.
    int thread_class;  // -1: absent
    // An empty string sets the field. The "explicit class" case uses that to show that an empty
    // title gives way to the person's name.
    const char* title;  // null: absent
    int expected_class;  // -1: absent
    bool positioned;
    std::string names;
    std::string effective;
    bool twice = false;  // every user and folder named twice
  } cases[] = {
      {"nobody", 0, 0, 0, -1, nullptr, -1, true, "", "Untitled"},
      {"one user", 1, 0, 0, -1, nullptr, ThreadEnum::TWO_PERSON_CHAT, true,
       "Full 1", "Full 1"},
      {"one contact", 0, 1, 0, -1, nullptr, ThreadEnum::TWO_PERSON_CHAT, true,
       "", "Untitled"},
      {"folder only", 0, 0, 1, -1, nullptr, ThreadEnum::GROUP_CHAT, true, "",
       "Untitled"},
      {"five", 5, 0, 0, -1, nullptr, ThreadEnum::GROUP_CHAT, true,
       "F1, F2, F3 + 2", "F1, F2, F3 + 2"},
      {"four titled", 4, 0, 0, -1, "Plans", ThreadEnum::GROUP_CHAT, true,
       "F1, F2, F3 + 1", "Plans"},
      {"channel", 2, 0, 0, ThreadEnum::CHANNEL, nullptr, ThreadEnum::CHANNEL,
       false, "F1, F2", "F1, F2"},
      {"explicit class", 1, 0, 0, ThreadEnum::GROUP_CHAT, "",
       ThreadEnum::GROUP_CHAT, true, "Full 1", "Full 1"},
      // A user or folder named twice is asked for once.
      {"one user twice", 1, 0, 0, -1, nullptr, ThreadEnum::TWO_PERSON_CHAT,
       true, "Full 1", "Full 1", true},
      {"five twice and a folder twice", 5, 0, 1, -1, nullptr,
       ThreadEnum::GROUP_CHAT, true, "F1, F2, F3 + 2", "F1, F2, F3 + 2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    ph::StartThread::Request request;
    // Repeats the whole list instead of doubling each entry, so equal ids are not neighbours.
    // Counting all ten ids would give "F1, F2, F3 + 7" where + 2 is expected.
    for (int round = 0; round < (c.twice ? 2 : 1); ++round) {
      for (int i = 0; i < c.users; ++i) request.add_user_ids(users[i]);
      for (int i = 0; i < c.folders; ++i) {
        // There is just one seeded folder, so the folder count in a case can only be 0 or 1.
        request.add_folder_ids(ServerId('O', 9));
      }
    }
    for (int i = 0; i < c.contacts; ++i) request.add_contacts()->set_name("c");
    if (c.thread_class != -1) {
      request.set_thread_class(static_cast<ThreadEnum::Class>(c.thread_class));
    }
    if (c.title) request.set_title(c.title);
    StartThread(request);
    ASSERT_EQ(Written().threads_size(), 1);
    const Thread& thread = Written().threads(0);
    EXPECT_EQ(thread.has_thread_class(), c.expected_class != -1);
    if (c.expected_class != -1) {
      EXPECT_EQ(thread.thread_class(), c.expected_class);
    }
    EXPECT_EQ(thread.has_inbox_position(), c.positioned);
    EXPECT_EQ(thread.inbox_record().title_from_other_user_names(), c.names);
    EXPECT_EQ(thread.inbox_record().effective_title(), c.effective);
    // The user's own membership and one per other user; a link per folder.
    EXPECT_EQ(Written().thread_members_size(), 1 + c.users);
    EXPECT_EQ(Written().folder_objects_size(), c.folders);
  }
}

// Adds what document creation reads before it writes anything: the user's record with its three
// folder ids and company, and two of those folders.
class CreateDocumentTest : public ThreadsHandlersTest {
 protected:
  static constexpr char kCompany[] = "abcAcco0001";

  void SetUp() override {
    // The base fixture has to be ready first, since the seeding below relies on it.
    ThreadsHandlersTest::SetUp();
    User user = MakeUser(kUserId, "Me");
    user.set_personal_folder_id(kPersonal);
    user.set_starred_folder_id(kStarred);
    // The archive folder's id is set but no such folder is seeded. Linking into it still has to
    // work, because the handler asks only whether the id names a folder.
    user.set_archive_folder_id(kArchive);
    user.set_company_id(kCompany);
    Folder personal = MakeFolder(kPersonal, "personal");
    personal.set_full_path(kPersonal);
    Folder starred = MakeFolder(kStarred, "starred");
    starred.set_full_path(kStarred);
    Seed({&user, &personal, &starred});
  }

  // Creates a document; the new thread's id, "" when the call failed.
  std::string Create(const ph::CreateDocument::Request& request) {
    ph::CreateDocument::Response response;
    if (!Call(ph::CREATE_DOCUMENT, request, &response)) return "";
    return response.thread_id();
  }

  // The link written for `folder_id`, or null.
  const FolderObject* LinkIn(const std::string& folder_id) const {
    for (const FolderObject& link : Written().folder_objects()) {
      if (link.folder_id() == folder_id) return &link;
    }
    return nullptr;
  }

  // A shared folder of a workgroup of `company` with the given privacy.
  void SeedWorkgroupFolder(const std::string& folder_id,
                           const std::string& workgroup_id,
                           const std::string& company, bool open_edit) {
    Folder folder = MakeFolder(folder_id, "team");
    folder.set_folder_type(FolderEnum::SHARED);
    folder.set_full_path(folder_id);
    folder.set_workgroup_id(workgroup_id);
    Workgroup workgroup;
    workgroup.set_id(workgroup_id);
    workgroup.set_sequence(1);
    workgroup.set_company_id(company);
    // The privacy type is OPEN in both variants. Only the company mode changes, so a case without
    // edit rights differs in that one condition.
    auto* privacy = workgroup.mutable_company_privacy_settings();
    privacy->set_privacy_type(proto::teams::WorkgroupEnum::OPEN);
    privacy->set_company_mode(open_edit ? proto::teams::WorkgroupEnum::EDIT
                                        : proto::teams::WorkgroupEnum::NONE);
    Seed({&folder, &workgroup});
  }

  // Built with the fixture object and so ready when SetUp runs, although they are declared below
  // it.
  const std::string kPersonal = ServerId('O', 1);
  const std::string kStarred = ServerId('O', 2);
  const std::string kArchive = ServerId('O', 3);
};

// With no folder in the request the user's personal one is used, and the other fields show their
// defaults.
TEST_F(CreateDocumentTest, DefaultsToThePersonalFolder) {
  testing::MetricEvents events(handlers()->metrics());
  ph::CreateDocument::Request request;
  request.set_title("Notes");
  const std::string id = Create(request);
  ASSERT_EQ(id.size(), 42u);
  EXPECT_EQ(id.substr(0, 7), "temp:A:");
  // The shard characters in the id must not hide its type.
  EXPECT_EQ(ID::Type(db::Slice(id)), proto::id::THREAD);

  ASSERT_EQ(Written().threads_size(), 1);
  const Thread& thread = Written().threads(0);
  EXPECT_TRUE(thread.personal());
  EXPECT_FALSE(thread.has_thread_class());
  // The title "Notes" belongs to the document; the inbox record does not repeat it.
  EXPECT_EQ(thread.inbox_record().effective_title(), "Untitled");
  // A personal thread gets no pictures, not even the user's own.
  EXPECT_EQ(thread.inbox_record().snippet_picture_user_ids_size(), 0);
  ASSERT_EQ(Written().documents_size(), 1);
  const Document& document = Written().documents(0);
  EXPECT_EQ(thread.document_id(), document.id());
  EXPECT_EQ(document.title(), "Notes");
  // The three characters right after "temp:A:", which is seven long, must be the ones stored on
  // the document.
  EXPECT_EQ(document.shard_chars(), id.substr(7, 3));
  // Present although the request gave none; the next check shows that it is empty.
  EXPECT_TRUE(document.has_country_code());
  EXPECT_EQ(document.country_code(), "");
  EXPECT_TRUE(document.document_style_options().has_capitalize_h3());
  EXPECT_TRUE(document.document_style_options().has_bold_checklist_parents());
  // Neither the request nor a rollout has a say here, so the last fallback applies.
  EXPECT_EQ(document.theme().type(), proto::threads::Theme::BRASTOVEL_THEME);
  EXPECT_FALSE(document.has_spreadsheet_theme());
  EXPECT_EQ(Dirty(document.dirty()), std::vector<int>{1});
  ASSERT_EQ(Written().thread_members_size(), 1);
  ASSERT_EQ(Written().folder_objects_size(), 1);
  ASSERT_NE(LinkIn(kPersonal), nullptr);
  // The folder holds no links yet, so both bounds given to Generate are empty.
  EXPECT_EQ(LinkIn(kPersonal)->position(), Order::Generate("", ""));
  EXPECT_EQ(events.Arguments("create_document", "folder_id"),
            std::vector<std::string>{kPersonal});
}

// The two folders are filled differently, one link in the starred folder and none in the personal
// one, to show that each link gets a position from its own folder.
TEST_F(CreateDocumentTest, StarredFolderAlsoLinksThePersonalOne) {
  FolderObject top;
  top.set_id(ServerId('Q', 1));
  top.set_sequence(1);
  top.set_folder_id(kStarred);
  top.set_object_id(ServerId('A', 1));
  top.set_position("m");
  Seed({&top});
  ph::CreateDocument::Request request;
  request.set_folder_id(kStarred);
  request.set_append(true);
  ASSERT_FALSE(Create(request).empty());
  ASSERT_EQ(Written().folder_objects_size(), 2);
  ASSERT_NE(LinkIn(kStarred), nullptr);
  // The existing link at "m" is the upper bound here, while the empty personal folder below has no
  // bounds.
  EXPECT_EQ(LinkIn(kStarred)->position(), Order::Generate("", "m"));
  ASSERT_NE(LinkIn(kPersonal), nullptr);
  EXPECT_EQ(LinkIn(kPersonal)->position(), Order::Generate("", ""));
}

// The first case meets every condition for the archive link. The next four each break one of them:
// membership, inheritance, edit mode and company. The last is about the notification level.
TEST_F(CreateDocumentTest, OpenCompanyWorkgroupFolderAlsoLinksTheArchive) {
  struct Case {
    const char* name;
    std::string company;
    bool open_edit;
    bool member;
    bool reset;
    bool archived;
    // The folder's notification level, -1 for none; the new membership
    // carries it always, the enum's default when the folder has none.
    int notification_level = -1;
  } cases[] = {
      {.name = "open company workgroup",
       .company = kCompany,
       .open_edit = true,
       .member = false,
       .reset = false,
       .archived = true},
      {.name = "member of the folder",
       .company = kCompany,
       .open_edit = true,
       .member = true,
       .reset = false,
       .archived = false},
      {.name = "resetting folder",
       .company = kCompany,
       .open_edit = true,
       .member = false,
       .reset = true,
       .archived = false},
      {.name = "view-only company mode",
       .company = kCompany,
       .open_edit = false,
       .member = false,
       .reset = false,
       .archived = false},
      {.name = "another company",
       .company = "abcAcco0002",
       .open_edit = true,
       .member = false,
       .reset = false,
       .archived = false},
      {.name = "a folder that notifies",
       .company = kCompany,
       .open_edit = true,
       .member = true,
       .reset = false,
       .archived = false,
       .notification_level = proto::users::NotificationLevel::DESKTOP_NOTIFS},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // Fresh ids for every case, starting at folder 11 and workgroup 1, keep the records of earlier
    // cases out of later ones.
    const std::string folder_id = ServerId('O', 10 + ++n);
    SeedWorkgroupFolder(folder_id, ServerId('R', n), c.company, c.open_edit);
    Folder folder;
    // Loads the seeded folder so that the change below keeps its type, path and workgroup. It is
    // then seeded again under sequence 2.
    ASSERT_TRUE(Load(folder_id, &folder));
    if (c.reset || c.notification_level != -1) {
      if (c.reset) folder.set_inherit_mode(FolderEnum::RESET);
      if (c.notification_level != -1) {
        folder.set_notification_level(
            static_cast<proto::users::NotificationLevel::Level>(
                c.notification_level));
      }
      folder.set_sequence(2);
      Seed({&folder});
    }
    // A direct membership is what makes the handler skip the workgroups, so no archive link is
    // expected.
    if (c.member) {
      FolderMember member;
      member.set_id(ServerId('P', n));
      member.set_sequence(1);
      member.set_folder_id(folder_id);
      member.set_user_id(kUserId);
      Seed({&member});
    }
    ph::CreateDocument::Request request;
    request.set_folder_id(folder_id);
    ASSERT_FALSE(Create(request).empty());
    // The requested folder is linked in all cases; only the second link varies.
    EXPECT_NE(LinkIn(folder_id), nullptr);
    EXPECT_EQ(LinkIn(kArchive) != nullptr, c.archived);
    // Shared: the thread is not personal and shows the user first.
    EXPECT_FALSE(Written().threads(0).personal());
    EXPECT_EQ(Written().threads(0).inbox_record().snippet_picture_user_ids(0),
              kUserId);
    ASSERT_EQ(Written().thread_members_size(), 1);
    const ThreadMember& own = Written().thread_members(0);
    EXPECT_TRUE(own.has_folder_notification_level());
    EXPECT_EQ(own.folder_notification_level(),
              c.notification_level == -1 ? proto::users::NotificationLevel::NONE
                                         : c.notification_level);
  }
}

// Each of these ids fails at one of the lookups that come before the batch, so all of them must
// leave the changes empty.
TEST_F(CreateDocumentTest, UnknownWorkgroupOrFolderFailsWithoutWriting) {
  testing::MetricEvents events(handlers()->metrics());
  Folder orphan = MakeFolder(ServerId('O', 20), "orphan");
  // The path starts with a folder that is never stored, so what the handler needs to know about
  // the folder cannot be worked out.
  orphan.set_full_path(ServerId('O', 21) + "," + ServerId('O', 20));
  Folder no_workgroup = MakeFolder(ServerId('O', 22), "lost workgroup");
  no_workgroup.set_full_path(ServerId('O', 22));
  no_workgroup.set_workgroup_id(ServerId('R', 9));
  Seed({&orphan, &no_workgroup});
  // After the two incomplete folders come a folder id with no record and a thread's id, which
  // cannot be read as a folder.
  for (const std::string& folder_id :
       {orphan.id(), no_workgroup.id(), ServerId('O', 23), ServerId('A', 1)}) {
    SCOPED_TRACE(folder_id);
    ph::CreateDocument::Request request;
    request.set_folder_id(folder_id);
    EXPECT_EQ(Create(request), "");
  }
  // Checked once after the loop and with no Reset() in between, so a record left by any of the
  // four calls would show.
  EXPECT_EQ(Written().ByteSizeLong(), 0u);
  EXPECT_TRUE(events.Named("create_document").empty());
}

// The user is not a member of this folder, yet still comes first in the pictures.
TEST_F(CreateDocumentTest, SharedFolderShowsTheSmallestMembers) {
  const std::string kShared = ServerId('O', 30);
  Folder shared = MakeFolder(kShared, "shared");
  shared.set_folder_type(FolderEnum::SHARED);
  // A folder that does not inherit needs no workgroup lookup, so none is seeded.
  shared.set_inherit_mode(FolderEnum::RESET);
  Seed({&shared});
  // Seeded from E5 down to E1, so an answer in seeding order would differ from the sorted one
  // expected below.
  for (int i = 5; i >= 1; --i) {
    FolderMember member;
    member.set_id(ServerId('P', i));
    member.set_sequence(1);
    member.set_folder_id(kShared);
    member.set_user_id(ServerId('E', i));
    Seed({&member});
  }
  ph::CreateDocument::Request request;
  request.set_folder_id(kShared);
  request.set_miniapp_mode(proto::threads::MiniAppMode::NONE);
  ASSERT_FALSE(Create(request).empty());
  const Thread& thread = Written().threads(0);
  const auto& ids = thread.inbox_record().snippet_picture_user_ids();
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.end()),
            (std::vector<std::string>{kUserId, ServerId('E', 1),
                                      ServerId('E', 2)}));
  // An explicit NONE is kept in the inbox record but left off the document.
  EXPECT_TRUE(thread.inbox_record().has_miniapp_mode_type());
  EXPECT_FALSE(Written().documents(0).has_miniapp_mode());
}

// Two sources show what is carried over: one has tables and an import range but no style options,
// the other has only style options.
TEST_F(CreateDocumentTest, CopyingAndThemes) {
  Document with_tables = MakeDocument(ServerId('B', 1), ServerId('A', 1));
  with_tables.mutable_table_metadatas()->add_metadatas();
  with_tables.add_import_range_metadatas();
  Document styled = MakeDocument(ServerId('B', 2), ServerId('A', 2));
  styled.mutable_document_style_options()->set_capitalize_h3(true);
  Seed({&with_tables, &styled});

  ph::CreateDocument::Request request;
  request.set_copy_document_id(with_tables.id());
  ASSERT_FALSE(Create(request).empty());
  // A copy, not a reference, because Reset() discards the changes it comes from.
  Document document = Written().documents(0);
  EXPECT_EQ(document.copy_document_id(), with_tables.id());
  EXPECT_EQ(document.copy_cells_status(),
            proto::threads::CopyCellsStatus::INCOMPLETE);
  EXPECT_TRUE(document.need_refetch_formula_import());
  // The source has no style options, so none are set, not even the explicit false values of a
  // document made from scratch.
  EXPECT_FALSE(document.has_document_style_options());

  Reset();
  // The same request goes on with another source and now a theme, which must win over the other
  // choices.
  request.set_copy_document_id(styled.id());
  request.set_theme(proto::threads::Theme::MANUSCRIPT_THEME);
  ASSERT_FALSE(Create(request).empty());
  document = Written().documents(0);
  // Nothing from the first source may carry over: this one has no tables, so no copy status is
  // expected.
  EXPECT_FALSE(document.has_copy_cells_status());
  EXPECT_TRUE(document.document_style_options().capitalize_h3());
  EXPECT_EQ(document.theme().type(), proto::threads::Theme::MANUSCRIPT_THEME);

  // The rollouts pick the fonts when nothing else does.
  Reset();
  ASSERT_TRUE(database_->preferences()->EnableRollout("use_system_fonts"));
  ASSERT_TRUE(
      database_->preferences()->EnableRollout("spreadsheets_modern_font"));
  // An empty request, so neither a copied document nor a requested theme can decide the fonts.
  ASSERT_FALSE(Create(ph::CreateDocument::Request()).empty());
  document = Written().documents(0);
  EXPECT_EQ(document.theme().type(), proto::threads::Theme::MODERN_THEME);
  EXPECT_EQ(document.spreadsheet_theme(),
            proto::threads::MODERN_SPREADSHEET_THEME);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

// Exact id lookups of the search index.

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "syncer/core/search/autocomplete.h"
#include "syncer/core/search/testing/autocomplete_testing.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using namespace testing_autocomplete;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every string lookup leaves its out-parameter alone on a miss.
TEST_F(AutocompleteTest, StringLookupsHitAndMiss) {
  // This contact joins a user to a chat thread, so the one update has to answer both by user id
  // and by thread id.
  Contact contact = MakeContact("cont0000001", "user0000001", 1.0);
  contact.set_thread_id(ThreadId("chat"));
  index_.Update(MakeUser("user0000001", "Lise Meitner"), contact);
  CompanyMember member;
  member.set_id("memb0000001");
  member.set_user_id("user0000001");
  index_.Update(member);
  Thread chat = MakeThread(ThreadId("chat"), "Chat", 1,
                           proto::threads::ThreadEnum::TWO_PERSON_CHAT);
  chat.set_url_slug("lise-chat");
  chat.set_secret_path("chat-path");
  index_.Update(chat, false);
  Folder folder;
  folder.set_id("fold0000001");
  folder.set_title("Physics");
  folder.set_url_slug("physics");
  index_.Update(folder);

  using Lookup = bool (Autocomplete::*)(const std::string&, std::string*) const;
  // Several missing keys are real keys of a different lookup: "physics" is a folder slug but is
  // asked as a chat slug, and "lise-chat" the other way round. A method that read the wrong map
  // would therefore find something and fail. "CHAT-PATH" shows that paths are matched by exact
  // case.
  struct Case {
    const char* label;
    Lookup lookup;
    std::string key;
    std::string value;
    std::string missing_key;
  } cases[] = {
      {"secret path", &Autocomplete::GetIdForSecretPath, "chat-path",
       ThreadId("chat"), "CHAT-PATH"},
      {"chat slug", &Autocomplete::GetThreadIdForUrlSlug, "lise-chat",
       ThreadId("chat"), "physics"},
      {"folder slug", &Autocomplete::GetFolderIdForUrlSlug, "physics",
       "fold0000001", "lise-chat"},
      {"contact by user", &Autocomplete::GetContactIdByUserId, "user0000001",
       "cont0000001", "user0000002"},
      {"contact by chat", &Autocomplete::GetContactIdByChatThreadId,
       ThreadId("chat"), "cont0000001", ThreadId("other")},
      {"member by user", &Autocomplete::GetCompanyMemberIdByUserId,
       "user0000001", "memb0000001", "cont0000001"},
      {"name", &Autocomplete::GetNameForId, "user0000001", "Lise Meitner",
       "user0000002"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string out = "untouched";
    // Fatal on a miss, as the comparison after it would only see the placeholder.
    ASSERT_TRUE((index_.*c.lookup)(c.key, &out));
    EXPECT_EQ(out, c.value);
    // Set again so that a value left from the hit can't be mistaken for one written by the miss.
    out = "untouched";
    EXPECT_FALSE((index_.*c.lookup)(c.missing_key, &out));
    EXPECT_EQ(out, "untouched");
  }
}

TEST_F(AutocompleteTest, PathsAndSlugsOutliveTheirObjects) {
  Folder folder;
  folder.set_id("fold0000001");
  folder.set_title("Gone");
  folder.set_url_slug("gone");
  folder.mutable_link_settings()->set_secret_path("gone-path");
  index_.Update(folder);
  // The same message is sent again with only the deleted flag added, so the deletion still carries
  // the slug and the path.
  folder.set_deleted(true);
  index_.Update(folder);
  std::string id;
  EXPECT_TRUE(index_.GetFolderIdForUrlSlug("gone", &id));
  EXPECT_TRUE(index_.GetIdForSecretPath("gone-path", &id));
  EXPECT_EQ(id, "fold0000001");
}

TEST_F(AutocompleteTest, NamePrefersFirstNameAndCoversThreads) {
  // Only the first user is given a first name, so the two users cover both branches of the name
  // choice: the secondary text when present, else the full text.
  index_.Update(MakeUser("user0000001", "Chien-Shiung Wu", "Chien-Shiung"));
  index_.Update(MakeUser("user0000002", "Wu"));
  index_.Update(MakeThread(ThreadId("doc"), "Parity", 1), false);
  EXPECT_EQ(NameOf("user0000001"), "Chien-Shiung");
  EXPECT_EQ(NameOf("user0000002"), "Wu");
  EXPECT_EQ(NameOf(ThreadId("doc")), "Parity");
  // Entries answer before thread entries of the same id.
  index_.Update(AutocompleteCommand{5, "Five"});
  // The command with number 5 is found under the id "5", so this thread collides with it on
  // purpose.
  index_.Update(MakeThread("5", "Thread five", 1), false);
  EXPECT_EQ(NameOf("5"), "Five");
}

TEST_F(AutocompleteTest, ScoreOfEntriesAndThreads) {
  // The user's score is expected to be the 0.75 given to the contact, though it is asked for by
  // the user's id.
  index_.Update(MakeUser("user0000001", "Vera Rubin"),
                MakeContact("cont0000001", "user0000001", 0.75));
  Thread thread = MakeThread(ThreadId("doc"), "Galaxies", 2000000000000000);
  thread.set_affinity(1.5);
  index_.Update(thread, false);
  double score = -1;
  ASSERT_TRUE(index_.GetScoreForId("user0000001", &score));
  // Exact comparison works because 0.75 has an exact binary form; the thread's 1.7 has none, so it
  // is compared with a tolerance of a few units in the last place.
  EXPECT_EQ(score, 0.75);
  ASSERT_TRUE(index_.GetScoreForId(ThreadId("doc"), &score));
  EXPECT_DOUBLE_EQ(score, 1.7);
  // Reset so the final check can tell an untouched score from the thread's.
  score = -1;
  EXPECT_FALSE(index_.GetScoreForId("user0000002", &score));
  EXPECT_EQ(score, -1);
}

TEST_F(AutocompleteTest, FolderIdsByRoot) {
  auto folder = [](const std::string& id, const std::string& path) {
    Folder f;
    f.set_id(id);
    f.set_title("Folder " + id);
    f.set_full_path(path);
    return f;
  };
  // The first id of the path is the root: "rootA,x,fold0000001" is filed under rootA, with x
  // playing no part. Folder 3 is added before folder 1 so that the sorted result differs from the
  // order of the updates.
  index_.Update(folder("fold0000003", "rootA,fold0000003"));
  index_.Update(folder("fold0000001", "rootA,x,fold0000001"));
  // A path of a single id makes that id the root, even though it isn't the folder's own.
  index_.Update(folder("fold0000002", "rootB"));
  Folder gone = folder("fold0000004", "rootC,fold0000004");
  index_.Update(gone);
  // Becoming inaccessible takes the folder out of rootC but leaves the root known, which sets up
  // the case of a true result with no ids.
  gone.set_inaccessible(true);
  index_.Update(gone);

  // Starts with an element to show that the lookup appends and doesn't clear the vector.
  std::vector<std::string> ids = {"kept"};
  ASSERT_TRUE(index_.GetFolderIdsByRootFolderId("rootA", &ids));
  EXPECT_THAT(ids, ElementsAre("kept", "fold0000001", "fold0000003"));
  ids.clear();
  ASSERT_TRUE(index_.GetFolderIdsByRootFolderId("rootB", &ids));
  EXPECT_THAT(ids, ElementsAre("fold0000002"));
  ids.clear();
  EXPECT_TRUE(index_.GetFolderIdsByRootFolderId("rootC", &ids));
  EXPECT_THAT(ids, IsEmpty());
  // No folder was ever filed under rootD, so this is false, unlike the emptied rootC just above.
  EXPECT_FALSE(index_.GetFolderIdsByRootFolderId("rootD", &ids));
  EXPECT_THAT(ids, IsEmpty());
}

TEST_F(AutocompleteTest, ThreadIdsWithTablesKeepInputOrderAndRepeats) {
  auto document = [](const std::string& thread_id, bool table_deleted) {
    Document d;
    d.set_thread_id(thread_id);
    // Each document has exactly one table, and the flag says whether that table is deleted. A
    // deleted one doesn't count, so t2 has a record but no table.
    d.mutable_table_metadatas()->add_metadatas()->set_deleted(table_deleted);
    return d;
  };
  index_.Update(document("t1", false));
  index_.Update(document("t2", true));
  index_.Update(document("t3", false));
  std::vector<std::string> out;
  // Traced through the list: t3 and t1 are kept, t2 is skipped for its deleted table, the second
  // t1 is kept again, and the unknown id is dropped without making the call fail.
  EXPECT_TRUE(index_.GetThreadIdsWithTablesFromList(
      {"t3", "t1", "t2", "t1", "unknown"}, &out));
  EXPECT_THAT(out, ElementsAre("t3", "t1", "t1"));
  out.clear();
  // An empty request also succeeds: the return value doesn't tell whether anything matched.
  EXPECT_TRUE(index_.GetThreadIdsWithTablesFromList({}, &out));
  EXPECT_THAT(out, IsEmpty());
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

// Entries, words and the per-kind updates of the search index.

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "syncer/core/search/autocomplete.h"
#include "syncer/core/search/testing/autocomplete_testing.h"
#include "users_common.pb.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using namespace testing_autocomplete;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Checks which words a text is split into, and which entries a search then offers after users,
// members, folders and other kinds are updated. The splitting is tested alone through a callback
// that collects the words. The other tests mostly drive the fixture's shared index_: they update
// one or more objects, search by words and type bits, and read names, scores and ids back through
// the lookups. Order matters in many of them, because a contact, member or user that arrives first
// changes what the later update does. An entry can be hidden from searches and still answer
// lookups, so both sides are checked.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  Autocomplete::Tokenize(text, [&](std::string_view word) {
    words.emplace_back(word);
  });
  return words;
}

// The rows fix the tokenizer's edges: space, hyphen and slash split words but a tab does not, case
// and accents are folded, and punctuation is removed at the front of a word but kept at its end. A
// piece that is only punctuation yields no word.
TEST(AutocompleteTokenizeTest, SplitsFoldsAndStripsLeadingPunctuation) {
  // Repeated words are reported each time, so "a a" gives two; dropping duplicates is left to the
  // filing of entry words. In the accent row the literal is broken after \x89 because the
  // following "c" is a hex digit and would otherwise be read as part of the escape.
  struct Case {
    std::string text;
    std::vector<std::string> words;
  } cases[] = {
      {"John Smith", {"john", "smith"}},
      {"  two  spaces ", {"two", "spaces"}},
      {"(hello) world!", {"hello)", "world!"}},
      {"Jean-Luc/Picard", {"jean", "luc", "picard"}},
      {"\xC3\x89" "clair CAF\xC3\x89", {"eclair", "cafe"}},
      {"\xC2\xABquoted\xC2\xBB", {"quoted\xC2\xBB"}},  // Unicode punctuation
      {"$100 ...", {"100"}},                             // ASCII [:punct:]
      {"\xC2\xBF" "Qu\xC3\xA9?", {"que?"}},
      {"a a", {"a", "a"}},
      {"tab\there", {"tab\there"}},
      {"...", {}},
      {"", {}},
      {"\xFF\xFE", {}},  // not UTF-8: folds to nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Words(c.text), c.words) << c.text;
  }
}

// The test adds no emoji itself, so the fixture's index must already hold them. The underscore in
// the id becomes a space in the name, which is what makes "heart ey" work as two words, the last
// one a prefix.
TEST_F(AutocompleteTest, EmojiAreIndexedByTheirSpacedNames) {
  // Contains rather than ElementsAre, so that other emoji matching the same prefixes do not break
  // the test.
  EXPECT_THAT(SearchIds("heart ey", Type::EMOJI),
              ::testing::Contains("heart_eyes"));
  EXPECT_EQ(NameOf("heart_eyes"), "heart eyes");
  // The same word under a different type bit must find nothing, which shows that the bits filter
  // the matches.
  EXPECT_THAT(SearchIds("heart", Type::CONTACT), IsEmpty());
}

// Type bits are stored with each filed word as well as given to the update. An update with
// unchanged text does not file the words again, so they go on matching by the old bits while the
// entry's score moves on.
TEST_F(AutocompleteTest, SameTextKeepsWordsAndTheirType) {
  User user = MakeUser("user0000001", "Ada Lovelace");
  index_.Update(user, Type::CONTACT, 1.0);
  // Only bits and score change: the words, and the bits they carry, stay.
  index_.Update(user, Type::COMPANY_MEMBER, 3.0);
  EXPECT_THAT(SearchIds("ada", Type::CONTACT), ElementsAre("user0000001"));
  // The second update named this bit, but "ada" was filed under the contact bit and was not filed
  // again.
  EXPECT_THAT(SearchIds("ada", Type::COMPANY_MEMBER), IsEmpty());
  double score = 0;
  ASSERT_TRUE(index_.GetScoreForId("user0000001", &score));
  EXPECT_EQ(score, 3.0);

  // A new text replaces the words and takes the current bits.
  user.set_name("Ada King");
  index_.Update(user, Type::COMPANY_MEMBER, 3.0);
  // Both bits are asked for, so an empty result can only mean that the word is gone, not that it
  // sits under the other type.
  EXPECT_THAT(SearchIds("lovelace", Type::CONTACT | Type::COMPANY_MEMBER),
              IsEmpty());
  EXPECT_THAT(SearchIds("king", Type::COMPANY_MEMBER),
              ElementsAre("user0000001"));
}

// A user whose name becomes empty loses its words, yet the entry itself is not erased: its score
// can still be read by id.
TEST_F(AutocompleteTest, EmptyTextHidesButKeepsTheEntryForLookups) {
  index_.Update(MakeUser("user0000001", "Grace Hopper"), Type::CONTACT, 2.5);
  index_.Update(MakeUser("user0000001", ""), Type::CONTACT, 2.5);
  EXPECT_THAT(SearchIds("grace", Type::CONTACT), IsEmpty());
  // The empty query names no word, so this shows that the entry itself is withheld, not just that
  // "grace" no longer matches.
  EXPECT_THAT(SearchIds("", Type::CONTACT), IsEmpty());
  double score = 0;
  ASSERT_TRUE(index_.GetScoreForId("user0000001", &score));
  EXPECT_EQ(score, 2.5);
}

// Each kind's visible and hidden forms, found (or not) by its own bit.
TEST_F(AutocompleteTest, PerKindHiddenRules) {
  struct Case {
    const char* label;
    std::function<void(Autocomplete*)> update;
    // A single bit, because it is used both as the search filter and as the exact type expected on
    // the entry found.
    int32_t types;
    const char* query;
    const char* id;  // nullptr: nothing offered
  };
  auto user = [](bool deleted, bool disabled, bool robot) {
    User u = MakeUser("user0000001", "Linus Pauling");
    u.set_deleted(deleted);
    u.set_disabled(disabled);
    u.set_robot(robot);
    return u;
  };
  auto workgroup = [](bool deleted, bool disabled) {
    Workgroup w;
    w.set_id("wgrp0000001");
    w.set_name("Platform");
    w.set_deleted(deleted);
    w.set_disabled(disabled);
    return w;
  };
  auto config = [](bool deleted, bool disabled) {
    ElementConfig c;
    c.set_id("conf0000001");
    c.set_name("Kanban board");
    c.set_deleted(deleted);
    c.set_disabled(disabled);
    return c;
  };
  auto folder = [](bool deleted, bool inaccessible) {
    Folder f;
    f.set_id("fold0000001");
    f.set_title("Roadmaps");
    f.set_deleted(deleted);
    f.set_inaccessible(inaccessible);
    return f;
  };
  auto invited = [](bool lightweight, bool deleted, int level,
                    bool provisioned) {
    InvitedCompanyMember m;
    m.set_id("invt0000001");
    m.set_is_lightweight_user(lightweight);
    m.set_deleted(deleted);
    // The level comes in as a plain int so that the rows can pass 0 or -10; the cast turns it into
    // the enum the message needs.
    m.set_level(static_cast<proto::teams::InvitedCompanyMemberEnum::Level>(level));
    m.set_has_been_provisioned(provisioned);
    // The name and the address share their first letters on purpose. The visible row asks for
    // "rosalind@", which the name's word "rosalind" cannot match, so it proves that the address is
    // indexed. The hidden rows ask for "rosalind", which would match either one, so an empty
    // result covers both.
    m.mutable_provisioning_data()->set_name("Rosalind Franklin");
    m.mutable_provisioning_data()->add_emails("rosalind@example.com");
    return m;
  };
  // The update lambdas capture the builders above by reference, so the builders must stay declared
  // before this table and outlive its use. The command row shows that a numeric id, 42, is offered
  // as the text "42".
  const Case cases[] = {
      {"user", [&](Autocomplete* a) { a->Update(user(false, false, false)); },
       Type::CONTACT, "linus", "user0000001"},
      {"deleted user",
       [&](Autocomplete* a) { a->Update(user(true, false, false)); },
       Type::CONTACT, "linus", nullptr},
      {"disabled user",
       [&](Autocomplete* a) { a->Update(user(false, true, false)); },
       Type::CONTACT, "linus", nullptr},
      {"robot", [&](Autocomplete* a) { a->Update(user(false, false, true)); },
       Type::CONTACT, "linus", nullptr},
      {"workgroup", [&](Autocomplete* a) { a->Update(workgroup(false, false)); },
       Type::WORKGROUP, "plat", "wgrp0000001"},
      {"deleted workgroup",
       [&](Autocomplete* a) { a->Update(workgroup(true, false)); },
       Type::WORKGROUP, "plat", nullptr},
      {"disabled workgroup",
       [&](Autocomplete* a) { a->Update(workgroup(false, true)); },
       Type::WORKGROUP, "plat", nullptr},
      {"config", [&](Autocomplete* a) { a->Update(config(false, false)); },
       Type::ELEMENT_CONFIG, "kanban", "conf0000001"},
      {"deleted config",
       [&](Autocomplete* a) { a->Update(config(true, false)); },
       Type::ELEMENT_CONFIG, "kanban", nullptr},
      {"disabled config",
       [&](Autocomplete* a) { a->Update(config(false, true)); },
       Type::ELEMENT_CONFIG, "kanban", nullptr},
      {"folder", [&](Autocomplete* a) { a->Update(folder(false, false)); },
       Type::FOLDER, "road", "fold0000001"},
      {"deleted folder",
       [&](Autocomplete* a) { a->Update(folder(true, false)); },
       Type::FOLDER, "road", nullptr},
      {"inaccessible folder",
       [&](Autocomplete* a) { a->Update(folder(false, true)); },
       Type::FOLDER, "road", nullptr},
      {"invited member",
       [&](Autocomplete* a) { a->Update(invited(true, false, 0, false)); },
       Type::INVITED_COMPANY_MEMBER, "rosalind@", "invt0000001"},
      {"invited member, not lightweight",
       [&](Autocomplete* a) { a->Update(invited(false, false, 0, false)); },
       Type::INVITED_COMPANY_MEMBER, "rosalind", nullptr},
      {"invited member, deleted",
       [&](Autocomplete* a) { a->Update(invited(true, true, 0, false)); },
       Type::INVITED_COMPANY_MEMBER, "rosalind", nullptr},
      {"invited member, removed",
       [&](Autocomplete* a) { a->Update(invited(true, false, -10, false)); },
       Type::INVITED_COMPANY_MEMBER, "rosalind", nullptr},
      {"invited member, provisioned",
       [&](Autocomplete* a) { a->Update(invited(true, false, 0, true)); },
       Type::INVITED_COMPANY_MEMBER, "rosalind", nullptr},
      {"command",
       [&](Autocomplete* a) { a->Update(AutocompleteCommand{42, "Insert table"}); },
       Type::COMMAND, "insert tab", "42"},
  };
  for (const Case& c : cases) {
    // Names the row in every failure below, since the rows share the same assertions.
    SCOPED_TRACE(c.label);
    // A new index for each row: the rows of a kind reuse one id, so a visible entry from an
    // earlier row would otherwise turn the hidden row into an update of it.
    Autocomplete index(proto::rollouts::RolloutState(), kSelfId);
    c.update(&index);
    proto::autocomplete::Results results;
    index.Search(c.query, &results, c.types, 0, nullptr, nullptr);
    if (c.id == nullptr) {
      EXPECT_EQ(results.results_size(), 0);
    } else {
      // The sizes are asserted before anything is indexed, because reading element 0 of an empty
      // repeated field is not allowed. A failed assertion here also ends the test, leaving the
      // later rows unchecked.
      ASSERT_EQ(results.results_size(), 1);
      ASSERT_EQ(results.results(0).entries_size(), 1);
      EXPECT_EQ(results.results(0).entries(0).id(), c.id);
      EXPECT_EQ(results.results(0).entries(0).type(), c.types);
    }
  }
}

// Follows one user's score through three updates: with its contact, alone, and by a contact alone.
// Only the updates that carry a contact may change it, from 4.0 to 6.0.
TEST_F(AutocompleteTest, UserScoreComesFromItsContact) {
  User user = MakeUser("user0000001", "Marie Curie", "Marie");
  Contact contact = MakeContact("cont0000001", "user0000001", 4.0);
  contact.set_thread_id(ThreadId("chat1"));
  index_.Update(user, contact);
  double score = 0;
  ASSERT_TRUE(index_.GetScoreForId("user0000001", &score));
  EXPECT_EQ(score, 4.0);

  // Indexed alone, a user keeps its bits and score.
  user.set_name("Marie Sklodowska");
  index_.Update(user);
  ASSERT_TRUE(index_.GetScoreForId("user0000001", &score));
  EXPECT_EQ(score, 4.0);
  EXPECT_THAT(SearchIds("sklo", Type::CONTACT), ElementsAre("user0000001"));

  // A later contact sets only the score of the existing entry.
  index_.Update(MakeContact("cont0000001", "user0000001", 6.0));
  ASSERT_TRUE(index_.GetScoreForId("user0000001", &score));
  EXPECT_EQ(score, 6.0);
  // The name shown is still the third argument given to MakeUser, although the user's name was
  // changed to "Marie Sklodowska" and is searchable by it.
  EXPECT_EQ(NameOf("user0000001"), "Marie");
}

// The contact comes first here, so the score needs a place to wait: an entry under the user's id,
// not the contact's. It must not be offered while nothing but the score is known.
TEST_F(AutocompleteTest, ContactWithoutUserLeavesAHiddenPlaceholder) {
  index_.Update(MakeContact("cont0000001", "user0000009", 1.5));
  double score = 0;
  ASSERT_TRUE(index_.GetScoreForId("user0000009", &score));
  EXPECT_EQ(score, 1.5);
  EXPECT_THAT(SearchIds("", Type::CONTACT), IsEmpty());

  // The user arriving later is offered: it was not offered before.
  index_.Update(MakeUser("user0000009", "Niels Bohr"));
  EXPECT_THAT(SearchIds("bohr", Type::CONTACT), ElementsAre("user0000009"));
  ASSERT_TRUE(index_.GetScoreForId("user0000009", &score));
  // The user was indexed without a score of its own, so 1.5 can only have come from the
  // placeholder.
  EXPECT_EQ(score, 1.5);
}

// Leaves the deleted flag and the level at their defaults, so a member is indexed as an active one
// until a test changes that.
CompanyMember MakeMember(const std::string& id, const std::string& user_id,
                         const std::string& name, const std::string& email) {
  CompanyMember member;
  member.set_id(id);
  member.set_user_id(user_id);
  member.set_name(name);
  member.set_email_address(email);
  return member;
}

// With a visible user the person is offered once, under the user's id, and the member contributes
// its address words to that entry.
TEST_F(AutocompleteTest, MemberOfAVisibleUserGivesTheUserItsEmailWords) {
  index_.Update(MakeUser("user0000001", "Alan Turing"));
  index_.Update(MakeMember("memb0000001", "user0000001", "Alan M. Turing",
                           "enigma@example.org"));
  EXPECT_THAT(SearchIds("enigma", Type::CONTACT | Type::COMPANY_MEMBER),
              ElementsAre("user0000001"));
  // "alan" was already filed for the user under the contact bit, and the member is not offered by
  // itself, so the member bit alone finds nothing.
  EXPECT_THAT(SearchIds("alan", Type::COMPANY_MEMBER), IsEmpty());
  std::string member_id;
  ASSERT_TRUE(index_.GetCompanyMemberIdByUserId("user0000001", &member_id));
  EXPECT_EQ(member_id, "memb0000001");

  // The email words belong to the user's entry: a new user text drops them.
  index_.Update(MakeUser("user0000001", "Alan Mathison Turing"));
  EXPECT_THAT(SearchIds("enigma", Type::CONTACT | Type::COMPANY_MEMBER),
              IsEmpty());
}

// The reverse order of the test before: the member is indexed while no user is known, and so is
// offered under its own id until the user arrives.
TEST_F(AutocompleteTest, UserBecomingVisibleTakesOverTheMembersWords) {
  index_.Update(MakeMember("memb0000001", "user0000001", "Hedy Lamarr",
                           "hedy@example.org"));
  EXPECT_THAT(SearchIds("lamarr", Type::COMPANY_MEMBER),
              ElementsAre("memb0000001"));
  EXPECT_THAT(SearchIds("hedy@", Type::COMPANY_MEMBER),
              ElementsAre("memb0000001"));

  index_.Update(MakeUser("user0000001", "H. Kiesler"));
  const int32_t people = Type::CONTACT | Type::COMPANY_MEMBER;
  // ElementsAre with one id also proves that the member is no longer offered next to the user,
  // which would list the same person twice.
  EXPECT_THAT(SearchIds("lamarr", people), ElementsAre("user0000001"));
  EXPECT_THAT(SearchIds("hedy@", people), ElementsAre("user0000001"));
  EXPECT_THAT(SearchIds("kiesler", people), ElementsAre("user0000001"));
  // The member entry stays for the lookups, hidden and without words.
  EXPECT_EQ(NameOf("memb0000001"), "");
}

// A disabled user hides the person altogether. This differs from a user that is not known yet,
// where the member is offered by itself.
TEST_F(AutocompleteTest, MemberOfAHiddenUserAddsNoWords) {
  User user = MakeUser("user0000001", "Emmy Noether");
  user.set_disabled(true);
  index_.Update(user);
  index_.Update(MakeMember("memb0000001", "user0000001", "Emmy Noether",
                           "emmy@example.org"));
  // Both bits are searched, so neither the user's entry nor a member entry may appear.
  EXPECT_THAT(SearchIds("emmy", Type::CONTACT | Type::COMPANY_MEMBER),
              IsEmpty());
}

TEST_F(AutocompleteTest, DeletedOrRemovedMemberLeavesTheUserMap) {
  CompanyMember member =
      MakeMember("memb0000001", "user0000001", "Carl Gauss", "carl@x.org");
  index_.Update(member);
  std::string id;
  EXPECT_TRUE(index_.GetCompanyMemberIdByUserId("user0000001", &id));
  // Only the level changes; the deleted flag stays unset, so the removal has to follow from the
  // level alone.
  member.set_level(proto::teams::CompanyMemberEnum::REMOVED);
  index_.Update(member);
  // A marker value, to show that a failed lookup returns false and leaves the output string as it
  // was.
  id = "untouched";
  EXPECT_FALSE(index_.GetCompanyMemberIdByUserId("user0000001", &id));
  EXPECT_EQ(id, "untouched");
  EXPECT_THAT(SearchIds("carl", Type::COMPANY_MEMBER), IsEmpty());
}

TEST(AutocompleteRolloutTest, MemberIndexingCanBeSwitchedOff) {
  proto::rollouts::RolloutState rollouts;
  // Setting this flag to true is what turns the indexing of members off.
  rollouts.set_company_member_autocomplete_drux(true);
  Autocomplete index(rollouts, kSelfId);
  index.Update(MakeMember("memb0000001", "user0000001", "Carl Gauss", "c@x"));
  std::string id;
  // The map from user to member is kept up even then; what is missing is the member's entry, so
  // the lookup of its name fails.
  EXPECT_TRUE(index.GetCompanyMemberIdByUserId("user0000001", &id));
  EXPECT_FALSE(index.GetNameForId("memb0000001", &id));
}

TEST_F(AutocompleteTest, InvitedMemberEmailsAreWordsOfTheMember) {
  InvitedCompanyMember member;
  member.set_id("invt0000001");
  member.set_is_lightweight_user(true);
  member.mutable_provisioning_data()->set_name("Ada Yonath");
  member.mutable_provisioning_data()->add_emails("ada@example.org");
  // The second address is the one searched for below, so the test fails if only the first is
  // indexed.
  member.mutable_provisioning_data()->add_emails("yonath@example.org");
  index_.Update(member);
  EXPECT_THAT(SearchIds("yonath@", Type::INVITED_COMPANY_MEMBER),
              ElementsAre("invt0000001"));
  // "ada" begins both the name's first word and the first address, yet the member must be listed
  // once.
  EXPECT_THAT(SearchIds("ada yon", Type::INVITED_COMPANY_MEMBER),
              ElementsAre("invt0000001"));
}

// Three folders under one root check how the name is chosen, who owns a slug, and which folders
// the root lists. The root is the first id in the full path.
TEST_F(AutocompleteTest, FolderTextSlugsAndRoots) {
  Folder personal;
  personal.set_id("fold0000001");
  personal.set_folder_class(proto::folders::FolderEnum::PERSONAL);
  personal.set_url_slug("my-stuff");
  personal.set_full_path("fold0000001");
  index_.Update(personal);
  EXPECT_EQ(NameOf("fold0000001"), "Private");

  // Copying keeps the personal class and the slug. The title therefore has to win over "Private",
  // and the slug "my-stuff" is now claimed by two folders.
  Folder titled = personal;
  titled.set_id("fold0000002");
  titled.set_title("Drafts");
  titled.set_full_path("fold0000001,fold0000002");
  titled.mutable_link_settings()->set_secret_path("drafts-secret");
  index_.Update(titled);
  EXPECT_EQ(NameOf("fold0000002"), "Drafts");

  Folder desktop;
  desktop.set_id("fold0000003");
  desktop.set_title("Desktop");
  desktop.set_folder_class(proto::folders::FolderEnum::DESKTOP);
  desktop.set_full_path("fold0000001,fold0000003");
  index_.Update(desktop);
  // A desktop folder gets this name in spite of its title, and it is missing from the root's list
  // below although its path starts with the same root.
  EXPECT_EQ(NameOf("fold0000003"), "<none>");

  EXPECT_THAT(SearchIds("priv", Type::FOLDER), ElementsAre("fold0000001"));
  std::vector<std::string> ids;
  ASSERT_TRUE(index_.GetFolderIdsByRootFolderId("fold0000001", &ids));
  EXPECT_THAT(ids, ElementsAre("fold0000001", "fold0000002"));
  std::string id;
  ASSERT_TRUE(index_.GetFolderIdForUrlSlug("my-stuff", &id));
  EXPECT_EQ(id, "fold0000002");  // the later folder took the slug over
  ASSERT_TRUE(index_.GetIdForSecretPath("drafts-secret", &id));
  EXPECT_EQ(id, "fold0000002");

  // Deleting must take the folder out of the root's list as well as out of the search, while the
  // root itself stays.
  titled.set_deleted(true);
  index_.Update(titled);
  // Emptied first so that ids from the earlier call cannot be mistaken for results of this one.
  ids.clear();
  ASSERT_TRUE(index_.GetFolderIdsByRootFolderId("fold0000001", &ids));
  EXPECT_THAT(ids, ElementsAre("fold0000001"));
  EXPECT_THAT(SearchIds("drafts", Type::FOLDER), IsEmpty());
}

TEST_F(AutocompleteTest, AddressBookContactScoreIsItsAffinity) {
  proto::users::AddressBookContact contact;
  contact.set_id("abc-1");
  contact.set_name("Rita Levi");
  contact.set_affinity(0.25);
  index_.Update(contact);
  EXPECT_THAT(SearchIds("levi", Type::ADDRESS_BOOK_CONTACT),
              ElementsAre("abc-1"));
  double score = 0;
  ASSERT_TRUE(index_.GetScoreForId("abc-1", &score));
  EXPECT_EQ(score, 0.25);
}

// A temporary id loses its words only when the map names it; having the "temp:" form is not
// enough.
TEST_F(AutocompleteTest, RemoveTempIdsDropsWordsButKeepsEntries) {
  const std::string temp = "temp:C0123456789abcdef";
  index_.Update(MakeUser(temp, "Temporary Person"), Type::CONTACT, 0);
  index_.Update(MakeUser("user0000002", "Permanent Person"), Type::CONTACT, 0);
  index_.RemoveTempIds({});
  // Both users have score 0, so the test does not rely on their order.
  EXPECT_THAT(SearchIds("person", Type::CONTACT),
              UnorderedElementsAre(temp, "user0000002"));
  // The second pair names an id the index has never seen, which must be passed over without
  // effect.
  index_.RemoveTempIds({{temp, "user0000001"}, {"temp:unknown", "x"}});
  EXPECT_THAT(SearchIds("person", Type::CONTACT), ElementsAre("user0000002"));
  // The entry outlives its words, so a lookup by the temporary id still gives the name.
  EXPECT_EQ(NameOf(temp), "Temporary Person");
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

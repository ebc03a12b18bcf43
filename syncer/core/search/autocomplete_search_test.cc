// Queries: matching, type filters, features, scores, order and limits.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "syncer/core/search/autocomplete.h"
#include "syncer/core/search/testing/autocomplete_reference.h"
#include "syncer/core/search/testing/autocomplete_testing.h"
#include "threads_common.pb.h"
#include "users_common.pb.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using namespace testing_autocomplete;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Fills an in-memory search index with hand-made records and checks what queries return: which
// ids, in which order, with which features and exact scores. Tests feed records through the
// overloads of Update and read back through Search, SearchIds, CountSearchResults or FindMatches.
// The type mask passed with a query both picks the kinds of entry offered and carries bits that
// only narrow or widen the choice. Most thread updates pass false for from_fragment, so the thread
// counts as its own source and stays visible. Thread update times must not go backwards for one
// id, because an older copy is ignored.
constexpr int32_t kPeople = Type::CONTACT | Type::COMPANY_MEMBER;

// Leaves the member level unset. Such a workgroup is found by name but counts as one the user has
// not joined, so tests that need membership set the level themselves.
Workgroup MakeWorkgroup(const std::string& id, const std::string& name) {
  Workgroup workgroup;
  workgroup.set_id(id);
  workgroup.set_name(name);
  return workgroup;
}

TEST_F(AutocompleteTest, EveryTermMustBeginSomeWord) {
  index_.Update(MakeUser("user0000001", "John Smith"));
  index_.Update(MakeUser("user0000002", "Mary Jones"));
  EXPECT_THAT(SearchIds("jo", kPeople),
              UnorderedElementsAre("user0000001", "user0000002"));
  EXPECT_THAT(SearchIds("jo sm", kPeople), ElementsAre("user0000001"));
  EXPECT_THAT(SearchIds("smith jo", kPeople), ElementsAre("user0000001"));
  // Case, the doubled space and the hyphen make no difference: the query comes down to the terms
  // "jo" and "sm".
  EXPECT_THAT(SearchIds("JO  -SM", kPeople), ElementsAre("user0000001"));
  // "mith" sits inside "Smith" but does not begin it, so it is no match. In the next query "jo"
  // matches and "xy" does not, and one failing term rejects the entry.
  EXPECT_THAT(SearchIds("mith", kPeople), IsEmpty());
  EXPECT_THAT(SearchIds("jo xy", kPeople), IsEmpty());
  EXPECT_EQ(index_.CountSearchResults("jo", kPeople), 2);
}

TEST_F(AutocompleteTest, PunctuationOnlyQueryFindsNothingEmptyQueryLists) {
  index_.Update(MakeUser("user0000001", "John Smith"));
  // These queries are not empty but yield no terms. They must not fall through to the listing that
  // a truly empty query gives, and not even an empty result group comes back.
  for (const char* query : {"...", " - ", "!?"}) {
    EXPECT_EQ(Search(query, Type::CONTACT).results_size(), 0) << query;
  }
  EXPECT_THAT(SearchIds("", Type::CONTACT), ElementsAre("user0000001"));
}

TEST_F(AutocompleteTest, EmptyQueryListsVisibleEntriesIgnoringQueryOnlyBits) {
  index_.Update(MakeUser(kSelfId, "Self Person"));
  index_.Update(MakeUser("user0000001", "Other Person"));
  User hidden = MakeUser("user0000002", "Hidden Person");
  // A disabled user stays out of the listing although its type is asked for.
  hidden.set_disabled(true);
  index_.Update(hidden);
  CompanyMember member;
  member.set_id("memb0000001");
  member.set_user_id("user0000009");
  member.set_name("Member Person");
  index_.Update(member);
  Workgroup joined = MakeWorkgroup("wgrp0000001", "Joined");
  joined.set_member_level(proto::teams::WorkgroupMemberEnum::MEMBER);
  index_.Update(joined);
  index_.Update(MakeThread(ThreadId("doc1"), "No tables", 1), false);
  index_.Update(MakeThread(ThreadId("chat1"), "A chat", 1,
                           proto::threads::ThreadEnum::GROUP_CHAT),
                false);

  // The last two bits only narrow a text query. With an empty query the joined workgroup is still
  // listed despite NON_MEMBER_WORKGROUPS, and the document without tables despite WITH_TABLES. The
  // signed-in user is listed without the SELF bit, and the chat is absent because its type is not
  // in the mask.
  const int32_t types = kPeople | Type::WORKGROUP | Type::DOCUMENT |
                        Type::WITH_TABLES | Type::NON_MEMBER_WORKGROUPS;
  EXPECT_THAT(SearchIds("", types),
              UnorderedElementsAre(kSelfId, "user0000001", "wgrp0000001",
                                   ThreadId("doc1")));
  EXPECT_EQ(index_.CountSearchResults("", types), 4);
  // Company members are not listed for an empty query even when they are the only type asked for;
  // the next line shows that the same record is found by text.
  EXPECT_EQ(index_.CountSearchResults("", Type::COMPANY_MEMBER), 0);
  EXPECT_EQ(index_.CountSearchResults("person", Type::COMPANY_MEMBER), 1);
}

TEST_F(AutocompleteTest, SignedInUserNeedsTheSelfBit) {
  index_.Update(MakeUser(kSelfId, "Martha Self"),
                MakeContact("cont0000001", kSelfId, 3.0));
  // The CONTACT bit alone does not offer the signed-in user to a text query, even when the whole
  // name is typed.
  EXPECT_THAT(SearchIds("martha self", Type::CONTACT), IsEmpty());
  // Another id with the same first and last bytes is offered.
  index_.Update(MakeUser("sameEnds001", "Martha Other"));
  EXPECT_THAT(SearchIds("martha", Type::CONTACT), ElementsAre("sameEnds001"));
  proto::autocomplete::Results results =
      Search("martha", Type::CONTACT | Type::SELF);
  // One result group, not one entry: "Martha Other" matches too, and the signed-in user ranks
  // first in the group.
  ASSERT_EQ(results.results_size(), 1);
  const auto& features = results.results(0).entries(0).match_vector();
  EXPECT_EQ(features.is_self_contact(), 1.0f);
  EXPECT_EQ(features.is_contact(), 1.0f);
  // The contact was indexed with affinity 3.0, yet for the signed-in user both affinity features
  // stay unset rather than zero.
  EXPECT_FALSE(features.has_is_nonzero_affinity_contact());
  EXPECT_FALSE(features.has_contact_affinity_log1p());
}

TEST_F(AutocompleteTest, NonMemberWorkgroupsFilterOnlyWorkgroups) {
  Workgroup joined = MakeWorkgroup("wgrp0000001", "Team Red");
  joined.set_member_level(proto::teams::WorkgroupMemberEnum::MEMBER);
  Workgroup unjoined = MakeWorkgroup("wgrp0000002", "Team Blue");
  Workgroup left = MakeWorkgroup("wgrp0000003", "Team Green");
  // A removed member counts as a non-member, just like a workgroup whose level was never set.
  left.set_member_level(proto::teams::WorkgroupMemberEnum::REMOVED);
  for (const Workgroup& w : {joined, unjoined, left}) index_.Update(w);
  index_.Update(MakeUser("user0000001", "Teamster"));

  EXPECT_THAT(SearchIds("team", Type::WORKGROUP),
              UnorderedElementsAre("wgrp0000001", "wgrp0000002",
                                   "wgrp0000003"));
  const int32_t non_member = Type::WORKGROUP | Type::NON_MEMBER_WORKGROUPS;
  EXPECT_THAT(SearchIds("team", non_member),
              UnorderedElementsAre("wgrp0000002", "wgrp0000003"));
  // The bit narrows workgroups only: adding CONTACT brings in the user, who has no membership to
  // test.
  EXPECT_THAT(SearchIds("team", non_member | Type::CONTACT),
              UnorderedElementsAre("wgrp0000002", "wgrp0000003",
                                   "user0000001"));
}

TEST_F(AutocompleteTest, WithTablesOffersOnlyThreadsWithLiveTables) {
  index_.Update(MakeThread(ThreadId("doc1"), "Sheet one", 1), false);
  index_.Update(MakeThread(ThreadId("doc2"), "Sheet two", 1), false);
  Document document;
  // The table data arrives in a separate record, tied to its thread by thread_id. The second
  // thread gets no such record, so WITH_TABLES leaves it out.
  document.set_thread_id(ThreadId("doc1"));
  document.mutable_table_metadatas()->add_metadatas()->set_deleted(true);
  // One table that is not deleted is enough, whatever happened to the others.
  document.mutable_table_metadatas()->add_metadatas();
  index_.Update(document);
  const int32_t tables = Type::DOCUMENT | Type::WITH_TABLES;
  EXPECT_THAT(SearchIds("sheet", tables), ElementsAre(ThreadId("doc1")));

  // Deletes the second and last live table. Indexing the document again replaces what was known
  // about its tables, so the thread stops being offered.
  document.mutable_table_metadatas()->mutable_metadatas(1)->set_deleted(true);
  index_.Update(document);
  EXPECT_THAT(SearchIds("sheet", tables), IsEmpty());
}

// A small fixture whose scores follow from the ranking weights alone.
class AutocompleteRankingTest : public AutocompleteTest {
 protected:
  // One bit for each kind of entry the constructor adds, without the bits that only filter. A kind
  // left out here would vanish from the golden list.
  static constexpr int32_t kAllKinds =
      Type::SELF | kPeople | Type::FOLDER | Type::WORKGROUP | Type::DOCUMENT |
      Type::ADDRESS_BOOK_CONTACT | Type::ELEMENT_CONFIG |
      Type::INVITED_COMPANY_MEMBER | Type::CHANNEL | Type::GROUP_CHAT;

  // Adds eleven entries, each with a name or title whose first word begins with "mar", so that a
  // single query reaches them all and the kinds can be compared in one ranking.
  AutocompleteRankingTest() {
    index_.Update(MakeUser(kSelfId, "Martha Self"),
                  MakeContact("cont0000000", kSelfId, 3.0));
    index_.Update(MakeUser("user0000001", "Mary Jones"),
                  MakeContact("cont0000001", "user0000001", 2.0));
    Folder folder;
    folder.set_id("fold0000001");
    folder.set_title("Marketing");
    index_.Update(folder);
    index_.Update(MakeWorkgroup("wgrp0000001", "Mars Team"));
    proto::users::AddressBookContact address;
    address.set_id("abc-1");
    address.set_name("Mark Twain");
    address.set_affinity(0.5);
    index_.Update(address);
    CompanyMember member;
    member.set_id("memb0000001");
    member.set_user_id("user0000077");
    member.set_name("Marco Polo");
    index_.Update(member);
    InvitedCompanyMember invited;
    invited.set_id("invt0000001");
    invited.set_is_lightweight_user(true);
    invited.mutable_provisioning_data()->set_name("Marvin");
    index_.Update(invited);
    ElementConfig config;
    config.set_id("conf0000001");
    config.set_name("Marimba");
    index_.Update(config);
    // The update time feeds the thread score as microseconds / 1e16, so 1600000000000000 gives
    // 0.16, the number used in the score check below. The two chats use time 0 and get nothing
    // from it.
    index_.Update(MakeThread(ThreadId("doc"), "Marathon Plan",
                             1600000000000000),
                  false);
    index_.Update(MakeThread(ThreadId("chan"), "Market chat", 0,
                             proto::threads::ThreadEnum::CHANNEL),
                  false);
    index_.Update(MakeThread(ThreadId("group"), "Mardi gras", 0,
                             proto::threads::ThreadEnum::GROUP_CHAT),
                  false);
  }
};

TEST_F(AutocompleteRankingTest, GoldenScoresAndOrder) {
  // Scores are compared exactly, not within a tolerance. The long decimals are single-precision
  // values written out as doubles, for example 23.2f is 23.200000762939453. A change to a weight
  // or to the arithmetic can show up here in the last digits.
  const std::pair<std::string, double> expected[] = {
      {kSelfId, 67.2727279663086},
      {"wgrp0000001", 60.0},
      {"user0000001", 41.99028396606445},
      {"fold0000001", 40.0},
      {ThreadId("group"), 39.0},
      {ThreadId("chan"), 37.97272872924805},
      {ThreadId("doc"), 37.12671661376953},
      {"conf0000001", 24.285715103149414},
      {"invt0000001", 23.200000762939453},
      {"memb0000001", 14.200000762939453},
      {"abc-1", 13.540547370910645},
  };
  proto::autocomplete::Results results = Search("mar", kAllKinds);
  ASSERT_EQ(results.results_size(), 1);
  // All kinds share one ranked list, so the result group carries no type of its own; each entry
  // has its type instead.
  EXPECT_FALSE(results.results(0).has_type());
  const auto& entries = results.results(0).entries();
  ASSERT_EQ(entries.size(), std::size(expected));
  for (int i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].id(), expected[i].first) << i;
    EXPECT_EQ(entries[i].score(), expected[i].second) << entries[i].id();
  }

  const auto& user = entries[2].match_vector();
  EXPECT_EQ(user.query_matches_title_prefix(), 1.0f);
  // Three typed letters over the ten characters of "Mary Jones", space included.
  EXPECT_EQ(user.query_matches_title_prefix_fraction(), 0.3f);
  EXPECT_EQ(user.is_contact(), 1.0f);
  EXPECT_EQ(user.is_nonzero_affinity_contact(), 1.0f);
  EXPECT_EQ(user.contact_affinity_log1p(), static_cast<float>(std::log1p(2.0)));
  EXPECT_FALSE(user.has_is_self_contact());

  const auto& doc = entries[6];
  EXPECT_EQ(doc.type(), Type::DOCUMENT);
  EXPECT_EQ(doc.match_vector().thread_score_log1p(),
            static_cast<float>(std::log1p(0.16)));
  EXPECT_EQ(doc.match_vector().title_query_token_match_fraction(), 1.0f);
  EXPECT_EQ(doc.match_vector().is_thread(), 1.0f);
  EXPECT_EQ(doc.match_vector().is_document(), 1.0f);
  // The thread was indexed without the user's own times, so the feature is absent, which is not
  // the same as zero.
  EXPECT_FALSE(doc.match_vector().has_self_modify_weeks_nexp());
  ASSERT_EQ(doc.matches_size(), 1);
  EXPECT_EQ(doc.matches(0).type(), proto::autocomplete::Match::TITLE);
  EXPECT_EQ(doc.matches(0).value(), "Marathon Plan");
  EXPECT_THAT(doc.matches(0).query_matches(), ElementsAre("mar"));
  EXPECT_EQ(doc.matches(0).query_token_match_fraction(), 1.0f);
  // One matched term over the two words of "Marathon Plan". The feature above divides by the
  // query's terms instead, which gives 1.
  EXPECT_EQ(doc.matches(0).score(), 0.5f);
  EXPECT_FALSE(doc.matches(0).has_query_matches_value_prefix_fraction());
  EXPECT_FALSE(doc.has_is_exact_name_match());

  EXPECT_EQ(entries[10].match_vector().address_book_affinity_log1p(),
            static_cast<float>(std::log1p(0.5)));
  EXPECT_EQ(entries[3].match_vector().folder_score_log1p(), 0.0f);
  // No score was set on the folder, yet the feature is present with the value log1p(0) = 0.
  // Checking the value alone would not tell this from an unset field, which also reads as 0.
  EXPECT_TRUE(entries[3].match_vector().has_folder_score_log1p());
  EXPECT_EQ(index_.CountSearchResults("mar", kAllKinds), 11);
}

TEST_F(AutocompleteRankingTest, LimitCutsTheOneSortedList) {
  EXPECT_THAT(SearchIds("mar", kAllKinds, 3),
              ElementsAre(kSelfId, "wgrp0000001", "user0000001"));
  // Zero and negative limits mean no limit, and a limit above the number of matches returns just
  // the matches.
  EXPECT_EQ(SearchIds("mar", kAllKinds, 0).size(), 11u);
  EXPECT_EQ(SearchIds("mar", kAllKinds, -1).size(), 11u);
  EXPECT_EQ(SearchIds("mar", kAllKinds, 50).size(), 11u);
}

TEST_F(AutocompleteTest, EqualScoresOrderByTypeThenId) {
  index_.Update(AutocompleteCommand{7, "Smile"});
  index_.Update(AutocompleteCommand{12, "Smile"});
  std::vector<std::string> ids =
      SearchIds("smile", Type::COMMAND | Type::EMOJI, 3);
  // All three score 45, so only the tie rules decide: commands come before the emoji, and ids
  // compare as text, which puts "12" before "7". The test does not add the emoji "smile" itself.
  EXPECT_THAT(ids, ElementsAre("12", "7", "smile"));
  proto::autocomplete::Results results =
      Search("smile", Type::COMMAND | Type::EMOJI, 3);
  for (const auto& entry : results.results(0).entries()) {
    EXPECT_EQ(entry.score(), 45.0) << entry.id();
    EXPECT_FALSE(entry.match_vector().has_is_contact());
  }

  // Ids alike in their first 16 bytes, or one the start of another, still
  // order byte by byte.
  const std::string base(16, 'k');
  // Listed out of sorted order, so insertion order cannot pass for id order. The id ending in "j"
  // differs from the base only in its 16th byte, and the longer ones only after it.
  const std::vector<std::string> thread_ids = {
      base + "z", base + "a", base, "k", base.substr(0, 15) + "j", base + "aa"};
  for (const std::string& id : thread_ids) {
    // The same title and update time give every thread the same score, leaving the id as the only
    // difference.
    index_.Update(MakeThread(id, "Frown", 1), false);
  }
  EXPECT_THAT(SearchIds("frown", Type::DOCUMENT),
              ElementsAre("k", base.substr(0, 15) + "j", base, base + "a",
                          base + "aa", base + "z"));
  // A limit keeps the first of them in the same order.
  EXPECT_THAT(SearchIds("frown", Type::DOCUMENT, 4),
              ElementsAre("k", base.substr(0, 15) + "j", base, base + "a"));
}

TEST_F(AutocompleteTest, TermMatchingTwoWordsOfATitleCountsTwice) {
  index_.Update(MakeThread(ThreadId("doc"), "John Jones", 0), false);
  proto::autocomplete::Results results = Search("jo", Type::DOCUMENT);
  ASSERT_EQ(results.results_size(), 1);
  const auto& entry = results.results(0).entries(0);
  // Counts matched words over query terms, here 2 / 1, so the fraction can exceed 1.
  EXPECT_EQ(entry.match_vector().title_query_token_match_fraction(), 2.0f);
  ASSERT_EQ(entry.matches_size(), 1);
  EXPECT_THAT(entry.matches(0).query_matches(), ElementsAre("jo", "jo"));
  EXPECT_EQ(entry.matches(0).score(), 1.0f);  // 2 terms over 2 words
}

// The user's own times come from the server and can be anything: each gives
// the feature exp((t - now) / week) computed in double, or no feature for 0,
// and a finite score, or the formula's own infinity.
TEST_F(AutocompleteTest, SelfTimesDecayByTheWeekWhateverTheirValue) {
  // Seven days in microseconds, the unit of the clock and of the thread times.
  constexpr int64_t kWeek = 604800000000;
  const int64_t now = clock_.NowMicros();
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t modified;
    int64_t opened;
    bool finite;
  } const cases[] = {
      {now - 2 * kWeek, now - kWeek, true},
      {0, 0, true},
      {-1000, -1, true},
      {kMin, kMin, true},
      {now + kWeek, now + 52 * kWeek, true},
      {kMax, 0, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::string id = ThreadId("w" + std::to_string(n++));
    Thread thread = MakeThread(id, "Weekly", 0);
    auto* self = thread.mutable_search_data()->mutable_self_interaction();
    self->set_last_modify_usec(c.modified);
    self->set_last_opened_usec(c.opened);
    index_.Update(thread, false);

    proto::autocomplete::Results results = Search("weekly", Type::DOCUMENT);
    const proto::autocomplete::Results::Result::Entry* entry = nullptr;
    for (const auto& found : results.results(0).entries()) {
      if (found.id() == id) entry = &found;
    }
    ASSERT_NE(entry, nullptr);
    // The full set of features the entry should have. Comparing serialized bytes checks exact
    // values and also that no other field is set.
    proto::autocomplete::MatchFeatureVector expected;
    expected.set_title_query_token_match_fraction(1);
    expected.set_thread_score_log1p(0);
    expected.set_is_thread(1);
    expected.set_is_document(1);
    expected.set_query_matches_title_prefix(1);
    // The query is the whole title, 6 of 6 characters, so the fraction reaches 1.
    expected.set_query_matches_title_prefix_fraction(1);
    // Computes in double and narrows to float only at the end. Narrowing earlier could change the
    // last bits and fail the byte comparison.
    auto nexp = [&](int64_t t) {
      return static_cast<float>(std::exp(
          (static_cast<double>(t) - static_cast<double>(now)) / kWeek));
    };
    if (c.modified != 0) expected.set_self_modify_weeks_nexp(nexp(c.modified));
    if (c.opened != 0) expected.set_self_last_open_weeks_nexp(nexp(c.opened));
    EXPECT_EQ(entry->match_vector().SerializeAsString(),
              expected.SerializeAsString());
    EXPECT_EQ(entry->score(), ReferenceIndex::WeightedScore(expected));
    EXPECT_EQ(std::isfinite(entry->score()), c.finite) << entry->score();
    // The new title no longer matches "weekly", which takes this thread out of the later searches.
    // Update times rise from 0 to 1 and 2 because a copy older than the stored one is dropped.
    index_.Update(MakeThread(id, "Hidden", 1), false);
    index_.UpdateObjectRefs(id, true, "Thread");
    index_.Update(MakeThread(id, "Hidden", 2), false);
  }
  // Two weeks back and one: the features follow the clock.
  clock_.AdvanceMicros(kWeek);
  // Time 3 is newer than the last copy of this thread, stored in the loop with time 2; a smaller
  // one would be ignored.
  Thread thread = MakeThread(ThreadId("w0"), "Weekly", 3);
  auto* self = thread.mutable_search_data()->mutable_self_interaction();
  self->set_last_modify_usec(now - 2 * kWeek);
  self->set_last_opened_usec(now - kWeek);
  index_.UpdateObjectRefs(ThreadId("w0"), false, "Thread");
  index_.Update(thread, false);
  // Copied by value, since the results it is read from are a temporary that ends with this
  // statement.
  const auto features =
      Search("weekly", Type::DOCUMENT).results(0).entries(0).match_vector();
  EXPECT_EQ(features.self_modify_weeks_nexp(),
            static_cast<float>(std::exp(-3.0)));
  EXPECT_EQ(features.self_last_open_weeks_nexp(),
            static_cast<float>(std::exp(-2.0)));
}

// A NaN score (a negative affinity below -1 makes log1p NaN) sorts after
// every number, with and without a limit.
TEST_F(AutocompleteTest, NanScoreSortsLast) {
  Thread broken = MakeThread(ThreadId("nan"), "Orbit", 0);
  // With update time 0 the thread score is the affinity alone, and log1p(-5) is NaN.
  broken.set_affinity(-5);
  index_.Update(broken, false);
  index_.Update(MakeThread(ThreadId("low"), "Orbit and more words here", 0),
                false);
  index_.Update(MakeUser("user0000001", "Orbit Person"));
  const int32_t types = Type::DOCUMENT | Type::CONTACT;
  const std::vector<std::string> expected = {ThreadId("low"), "user0000001",
                                             ThreadId("nan")};
  EXPECT_EQ(SearchIds("orbit", types), expected);
  EXPECT_TRUE(std::isnan(Search("orbit", types).results(0).entries(2).score()));
  // Comparisons with NaN are false both ways, so a plain "greater than" would be no valid sort
  // order. Each limit must return the same leading entries as the full sort.
  for (int limit = 1; limit <= 3; ++limit) {
    EXPECT_EQ(SearchIds("orbit", types, limit),
              std::vector<std::string>(expected.begin(),
                                       expected.begin() + limit));
  }
}

// Modifier scores are summed in the order of the modifiers' texts, so that
// the last bit of feature 7 does not depend on where records sit in memory
// or on the order things were indexed in.
TEST_F(AutocompleteTest, ModifierScoresSumInAFixedOrder) {
  // Five modifiers score 1, 0.8, 0.6, 0.4 and 0.2 (in single precision),
  // whose float sum depends on the order.
  const std::vector<std::string> names = {"Edd", "Ebb", "Eaa", "Ecc", "Eee"};
  // Builds the same final content along two routes. When reversed, both the users and the thread's
  // first editor links are added back to front.
  auto build = [&](Autocomplete* index, bool reversed) {
    std::vector<std::string> users;
    for (size_t i = 0; i < names.size(); ++i) {
      users.push_back("user000000" + std::to_string(i));
    }
    std::vector<size_t> order = {0, 1, 2, 3, 4};
    if (reversed) std::reverse(order.begin(), order.end());
    for (size_t i : order) index->Update(MakeUser(users[i], names[i]));
    Thread thread = MakeThread(ThreadId("mod"), "Review", 1);
    for (size_t i : order) {
      thread.mutable_search_data()->add_top_document_editors()->set_user_id(
          users[i]);
    }
    index->Update(thread, false);
    // Same editors in the intended order: links are refreshed in place.
    thread.mutable_search_data()->clear_top_document_editors();
    for (const std::string& user : users) {
      thread.mutable_search_data()->add_top_document_editors()->set_user_id(
          user);
    }
    // Newer than the first copy, so the update is accepted.
    thread.set_updated_usec(2);
    index->Update(thread, false);
  };
  build(&index_, false);
  Autocomplete other(proto::rollouts::RolloutState(), kSelfId, &clock_);
  build(&other, true);

  const std::vector<MatchType> modifiers = {
      proto::autocomplete::Match::MODIFIER};
  proto::autocomplete::Results ours = Search("e", Type::DOCUMENT, 0, &modifiers);
  proto::autocomplete::Results theirs;
  other.Search("e", &theirs, Type::DOCUMENT, 0, nullptr, &modifiers);
  EXPECT_EQ(ours.SerializeAsString(), theirs.SerializeAsString());

  // By text: Eaa (0.6), Ebb (0.8), Ecc (0.4), Edd (1), Eee (0.2).
  float expected = 0;
  // Indexes into names in alphabetical order. The sum is built up in float one step at a time, as
  // another order or a double sum could differ in the last bit.
  for (size_t i : {2, 1, 3, 0, 4}) {
    expected += static_cast<float>(5 - i) / 5.0f;
  }
  ASSERT_EQ(ours.results_size(), 1);
  EXPECT_EQ(ours.results(0).entries(0).match_vector()
                .modifier_score_match_fraction(),
            expected);
}

TEST_F(AutocompleteTest, ListedMatchesSkipRepeatsThatAddNothing) {
  index_.Update(MakeUser("user0000001", "Apollo Creed"));
  // Only PHRASE is named, yet the cases below also expect titles and the author's name in the
  // list.
  const std::vector<MatchType> all = {proto::autocomplete::Match::PHRASE};

  Thread doc = MakeThread(ThreadId("doc"), "Project Apollo", 0);
  // A document links its author, which makes the thread match on that person's name as well as on
  // its own title.
  doc.set_author_id("user0000001");
  AddPhrase(&doc, "apollo launch", 0.9f);
  AddPhrase(&doc, "apollo budget", 0.4f);
  index_.Update(doc, false);
  Thread chat = MakeThread(ThreadId("chat"), "Apollo chat", 0,
                           proto::threads::ThreadEnum::GROUP_CHAT);
  // Chats get no author link, so the person is attached as a top editor instead and reached
  // through a modifier link.
  chat.mutable_search_data()->add_top_document_editors()->set_user_id(
      "user0000001");
  index_.Update(chat, false);

  struct Case {
    const char* query;
    std::string thread;
    std::vector<std::string> listed;
  } cases[] = {
      // A repeated long term lists another value of a document once.
      {"apollo", ThreadId("doc"), {"Project Apollo", "Apollo Creed"}},
      // Short repeated terms add nothing.
      {"ap", ThreadId("doc"), {"Project Apollo"}},
      // A phrase is listed only for a term not seen before.
      {"apollo launch", ThreadId("doc"),
       {"Project Apollo", "Apollo Creed", "apollo launch"}},
      // In chats a repeated term never lists the person again.
      {"apollo", ThreadId("chat"), {"Apollo chat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    proto::autocomplete::Results results =
        Search(c.query, Type::DOCUMENT | Type::GROUP_CHAT, 0, &all);
    ASSERT_EQ(results.results_size(), 1);
    std::vector<std::string> listed;
    bool found = false;
    for (const auto& entry : results.results(0).entries()) {
      // Both threads can match the same query, so only the matches of the case's own thread are
      // collected. They are compared in order, title first.
      if (entry.id() != c.thread) continue;
      found = true;
      for (const auto& match : entry.matches()) listed.push_back(match.value());
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(listed, c.listed);
  }
}

TEST_F(AutocompleteTest, FindMatchesReportsExactWordsOfWantedKinds) {
  index_.Update(MakeUser("user0000001", "Ada Lovelace"));
  index_.Update(MakeUser(kSelfId, "Babbage"));
  proto::handlers::AutocompleteFindMatches::Response response;
  index_.FindMatches("Ada ada lov Lovelace Babbage unknown", &response,
                     Type::CONTACT);
  // Words come back in lower case, in query order and with repeats kept. "lov" is missing because
  // only whole words count here, unlike in Search, and "Babbage" because it is the signed-in
  // user's name and SELF was not asked for.
  EXPECT_THAT(response.matches(), ElementsAre("ada", "ada", "lovelace"));

  response.Clear();
  index_.FindMatches("babbage", &response, Type::CONTACT | Type::SELF);
  EXPECT_THAT(response.matches(), ElementsAre("babbage"));

  response.Clear();
  // Neither call may add anything: "ada" names a person, not a folder, and empty text has no
  // words. An empty Search, by contrast, lists entries.
  index_.FindMatches("ada", &response, Type::FOLDER);
  index_.FindMatches("", &response, Type::CONTACT);
  EXPECT_THAT(response.matches(), IsEmpty());
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

/*
 * Runs the search handlers against a fake server and the fixture's own index. Answer and Fail
 * script what an endpoint returns, Requests gives back what was sent to it, and seeded folders
 * feed the local search. The autocomplete tests cover the merging of server fragments with known
 * ids, the conditions for asking the server, and the skipping of the local search; the full-text
 * tests follow each field out to the server and back. Tests that count requests over several
 * rounds reset the fake server and script it again in each round.
 */
#include <string>
#include <vector>

#include "api.pb.h"
#include "autocomplete.pb.h"
#include "fragments.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/testing/handlers_fixture.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

namespace ph = proto::handlers;
namespace pa = proto::autocomplete;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The endpoint names the fake server files its answers and recorded requests under. They have to
// match the names the API methods call.
constexpr char kAutocomplete[] = "search-autocomplete";
constexpr char kSearch[] = "search";

proto::fragments::Fragment MemberFragment(const std::string& id,
                                          const std::string& name,
                                          const std::string& user_id) {
  proto::fragments::Fragment fragment;
  fragment.set_id(id);
  fragment.mutable_company_member()->set_name(name);
  // An empty argument leaves the field unset rather than set to empty, because the handler asks
  // for its presence.
  if (!user_id.empty()) fragment.mutable_company_member()->set_user_id(user_id);
  return fragment;
}

// The fragment and the record inside it have separate ids, so a test can show which of them is
// compared and which is mentioned.
proto::fragments::Fragment RecordFragment(const std::string& id,
                                          const std::string& record_id,
                                          const std::string& name) {
  proto::fragments::Fragment fragment;
  fragment.set_id(id);
  fragment.mutable_orrimantle_record()->set_id(record_id);
  fragment.mutable_orrimantle_record()->set_name(name);
  return fragment;
}

class SearchHandlersTest : public testing::HandlersFixture {
 protected:
  // The entry ids of every group, "type:" before each group.
  static std::vector<std::string> Listing(const pa::Results& results) {
    // Flattens groups into one list so that a single matcher checks the number of groups, their
    // types and the order of entries.
    std::vector<std::string> out;
    for (const pa::Results::Result& group : results.results()) {
      out.push_back("type:" + std::to_string(group.type()));
      for (const auto& entry : group.entries()) out.push_back(entry.id());
    }
    return out;
  }

  // A request that does ask the server, from a page holding the given ids. The entries carry an id
  // and nothing else, since that is all the handler reads from them.
  static ph::SearchAutocomplete::Request WithLocalResults(
      std::initializer_list<std::string> ids) {
    ph::SearchAutocomplete::Request request;
    request.set_query("an");
    // Enough to pass the server check. The handler does not compare returned fragments with the
    // types asked for, so records in the answer are still taken.
    request.set_types(pa::COMPANY_MEMBER);
    request.set_include_api_results(true);
    pa::Results::Result* group =
        request.mutable_existing_local_results()->add_results();
    for (const std::string& id : ids) group->add_entries()->set_id(id);
    return request;
  }
};

// Sends eight fragments through the merge: three become entries, three are excluded as known, and
// two are passed over, the member without a user and the folder.
TEST_F(SearchHandlersTest, ServerFragmentsJoinTheLocalResults) {
  proto::api::SearchAutocompleteResponse answer;
  *answer.add_results() = MemberFragment("frag-known", "Ann", "user-new");
  *answer.add_results() = MemberFragment("frag-1", "Anna", "user-known");
  *answer.add_results() = MemberFragment("frag-2", "Andy", "user-2");
  *answer.add_results() = MemberFragment("frag-3", "Anton", "");  // no user
  *answer.add_results() = RecordFragment("frag-4", "record-known", "Acme");
  *answer.add_results() = RecordFragment("frag-5", "record-5", "Anvil");
  // Neither a member nor a record, so it must leave no entry and no count.
  proto::fragments::Fragment folder;
  folder.set_id("frag-6");
  folder.mutable_folder()->set_title("Annex");
  *answer.add_results() = folder;
  *answer.add_results() = MemberFragment("frag-2", "Andy", "user-2");
  api_.Answer(kAutocomplete, answer);

  ph::SearchAutocomplete::Response response;
  ASSERT_TRUE(Call(ph::SEARCH_AUTOCOMPLETE,
                   WithLocalResults({"frag-known", "user-known",
                                     "record-known"}),
                   &response));
  // Only the server's group: the page has its local results.
  EXPECT_THAT(Listing(response.results()),
              ElementsAre("type:" + std::to_string(pa::FRAGMENT), "frag-2",
                          "frag-5", "frag-2"));
  // Counts frag-known by its fragment id, frag-1 by its user id and frag-4 by its record id. The
  // ones passed over, frag-3 and frag-6, are not in it.
  EXPECT_EQ(response.num_excluded_results(), 3);

  const auto& entries = response.results().results(0).entries();
  EXPECT_EQ(entries[0].type(), pa::FRAGMENT);
  EXPECT_EQ(entries[0].fragment_title(), "Andy");
  EXPECT_EQ(entries[0].fragment_mention_path(), "user-2");
  EXPECT_EQ(entries[0].fragment_type(), pa::COMPANY_MEMBER);
  // The entry embeds the fragment whole; index 2 in the answer is frag-2, the first one kept.
  EXPECT_EQ(entries[0].fragment().SerializeAsString(),
            answer.results(2).SerializeAsString());
  // A record's entry has the record type itself where the member's above has the general fragment
  // type.
  EXPECT_EQ(entries[1].type(), pa::ORRIMANTLE_RECORD);
  EXPECT_EQ(entries[1].fragment_title(), "Anvil");
  EXPECT_EQ(entries[1].fragment_mention_path(), "record-5");
  EXPECT_EQ(entries[1].fragment_type(), pa::ORRIMANTLE_RECORD);
  EXPECT_EQ(entries[1].fragment().id(), "frag-5");
}

// Each case varies the types, the page's wish and the limit, and says whether a server request is
// due. Nothing is seeded, since only the request matters here.
TEST_F(SearchHandlersTest, ServerRequestAndWhenItIsSent) {
  struct Case {
    const char* name;
    // 64 bits wide, because two of the cases set bit 40, which the index never sees.
    uint64_t types;
    bool include_api_results;
    int num_results;  // -1: absent
    bool sent;
  } cases[] = {
      {.name = "company members",
       .types = pa::COMPANY_MEMBER,
       .include_api_results = true,
       .num_results = -1,
       .sent = true},
      {.name = "records",
       .types = pa::ORRIMANTLE_RECORD,
       .include_api_results = true,
       .num_results = 7,
       .sent = true},
      {.name = "high bits ride along",
       .types = (1ull << 40) | pa::COMPANY_MEMBER,
       .include_api_results = true,
       .num_results = 0,
       .sent = true},
      {.name = "not asked",
       .types = pa::COMPANY_MEMBER,
       .include_api_results = false,
       .num_results = -1,
       .sent = false},
      {.name = "folders only",
       .types = pa::FOLDER,
       .include_api_results = true,
       .num_results = -1,
       .sent = false},
      {.name = "only above 32 bits",
       .types = 1ull << 40,
       .include_api_results = true,
       .num_results = -1,
       .sent = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the previous case's requests, so that the count below is this case's own.
    api_.Reset();
    api_.Answer(kAutocomplete, proto::api::SearchAutocompleteResponse());
    ph::SearchAutocomplete::Request request;
    request.set_types(c.types);
    request.set_include_api_results(c.include_api_results);
    // Leaves the field out for -1 and sets it for 0, so the two stay different on the wire.
    if (c.num_results >= 0) request.set_num_results(c.num_results);
    ph::SearchAutocomplete::Response response;
    ASSERT_TRUE(Call(ph::SEARCH_AUTOCOMPLETE, request, &response));
    const auto sent =
        api_.Requests<proto::api::SearchAutocompleteRequest>(kAutocomplete);
    // Has to stop the test when it fails, as sent[0] is read further down.
    ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
    // The count's presence follows the server request, even though an empty answer leaves it at 0.
    EXPECT_EQ(response.has_num_excluded_results(), c.sent);
    if (!c.sent) {
      // Looks at all traffic, not just at this endpoint, so no other call may slip out either.
      EXPECT_THAT(api_.exchanges(), IsEmpty());
      continue;
    }
    // Every field is on the wire, also when the request left it empty.
    EXPECT_TRUE(sent[0].has_query());
    EXPECT_EQ(sent[0].query(), "");
    // The full set arrives: bit 40 is kept although the handler cut it off for the index.
    EXPECT_EQ(sent[0].types(), c.types);
    EXPECT_TRUE(sent[0].has_num_results());
    // An absent limit reaches the server as an explicit -1, the same value the case uses for
    // absent.
    EXPECT_EQ(sent[0].num_results(), c.num_results);
    EXPECT_TRUE(sent[0].has_orrimantle_org_id());
  }
}

// Goes through its steps on one request and one response, changing a field or two each time, so
// each step builds on the one before and the response has to be cleared in between.
TEST_F(SearchHandlersTest, ExistingLocalResultsSkipTheLocalSearch) {
  Folder folder = MakeFolder(ServerId('O', 1), "annual plans");
  folder.set_full_path("/" + folder.id());
  Seed({&folder});

  // Without the server nothing is answered at all.
  ph::SearchAutocomplete::Request request = WithLocalResults({"x"});
  // Folders are asked for and the seeded one matches "an", so a local search would find it. The
  // empty response below shows that none ran.
  request.set_types(pa::FOLDER | pa::COMPANY_MEMBER);
  request.set_include_api_results(false);
  ph::SearchAutocomplete::Response response;
  ASSERT_TRUE(Call(ph::SEARCH_AUTOCOMPLETE, request, &response));
  // Zero bytes also means that the results field was never touched.
  EXPECT_EQ(response.ByteSizeLong(), 0u);

  // A failed server call leaves the server group empty; the local search
  // still ran.
  api_.Fail(kAutocomplete, 500);
  // Without the page's own results the handler searches locally, and its findings become the known
  // ids.
  request.clear_existing_local_results();
  request.set_include_api_results(true);
  response.Clear();
  ASSERT_TRUE(Call(ph::SEARCH_AUTOCOMPLETE, request, &response));
  // The local group comes first and the server's second. Asserted, because both are indexed next.
  ASSERT_EQ(response.results().results_size(), 2);
  EXPECT_THAT(response.results().results(0).entries(),
              ::testing::Contains(::testing::Property(
                  &pa::Results::Result::Entry::id, folder.id())));
  EXPECT_EQ(response.results().results(1).type(), pa::FRAGMENT);
  EXPECT_THAT(response.results().results(1).entries(), IsEmpty());
  // Present and 0 after a failed call: the server was asked but excluded nothing.
  EXPECT_TRUE(response.has_num_excluded_results());
  EXPECT_EQ(response.num_excluded_results(), 0);

  // Local entries count as known: a record of the same id is excluded.
  proto::api::SearchAutocompleteResponse answer;
  *answer.add_results() = RecordFragment("frag-1", folder.id(), "plans");
  // Replaces the failure scripted above with an answer.
  api_.Answer(kAutocomplete, answer);
  response.Clear();
  ASSERT_TRUE(Call(ph::SEARCH_AUTOCOMPLETE, request, &response));
  // The record's id equals the folder's, which the local search has just put into the response, so
  // the only fragment is left out.
  EXPECT_THAT(response.results().results(1).entries(), IsEmpty());
  EXPECT_EQ(response.num_excluded_results(), 1);

  // Without any match the local group is absent but `results` is present.
  request.set_query("zzz");
  request.set_include_api_results(false);
  response.Clear();
  ASSERT_TRUE(Call(ph::SEARCH_AUTOCOMPLETE, request, &response));
  // The handler hands the results message to the index for filling, and taking it for writing
  // makes it present even when no group is added.
  EXPECT_TRUE(response.has_results());
  EXPECT_EQ(response.results().results_size(), 0);
}

// Matching works on a longer text and gives back the part that fits a title: "the roadmap" holds
// "roadmap". With a type the folder does not have, the same text gives nothing.
TEST_F(SearchHandlersTest, AutocompleteFindMatches) {
  Folder folder = MakeFolder(ServerId('O', 1), "roadmap");
  folder.set_full_path("/" + folder.id());
  Seed({&folder});
  ph::AutocompleteFindMatches::Request request;
  request.set_query("the roadmap");
  request.set_types(pa::FOLDER);
  ph::AutocompleteFindMatches::Response response;
  ASSERT_TRUE(Call(ph::AUTOCOMPLETE_FIND_MATCHES, request, &response));
  EXPECT_THAT(response.matches(), ElementsAre("roadmap"));

  request.set_types(pa::COMPANY_MEMBER);
  response.Clear();
  ASSERT_TRUE(Call(ph::AUTOCOMPLETE_FIND_MATCHES, request, &response));
  EXPECT_THAT(response.matches(), IsEmpty());
}

// Sends one request with every option set and one with none, and expects each option on the wire
// exactly when the page set it.
TEST_F(SearchHandlersTest, FullTextSearchRequest) {
  ph::FullTextSearch::Request full;
  full.set_query("q");
  full.set_num_results(5);
  full.set_num_results_per_thread(2);
  full.set_order(proto::threads::CREATED_DESCENDING);
  // False on purpose: a builder that tested the value instead of its presence would drop it.
  full.set_snippets(false);
  full.set_overall_order(proto::threads::CREATED_DESCENDING);
  full.set_search_session_id("session");
  full.mutable_thread_query()->set_author_id("abcAE000001");
  full.set_show_feature_vectors(true);
  full.set_index_name("index");

  api_.Answer(kSearch, proto::api::SearchResponse());
  for (bool present : {true, false}) {
    SCOPED_TRACE(present);
    api_.Reset();
    api_.Answer(kSearch, proto::api::SearchResponse());
    ph::FullTextSearch::Request request;
    // In the second round the request stays empty, down to the query.
    if (present) request = full;
    ASSERT_TRUE(Call(ph::FULL_TEXT_SEARCH, request, nullptr));
    const auto sent = api_.Requests<proto::api::SearchRequest>(kSearch);
    ASSERT_EQ(sent.size(), 1u);
    const proto::api::SearchRequest& s = sent[0];
    // Holds in both rounds, since the query is passed on without a presence check.
    EXPECT_TRUE(s.has_query());
    EXPECT_EQ(s.query(), request.query());
    EXPECT_EQ(s.has_num_results(), present);
    EXPECT_EQ(s.has_num_results_per_thread(), present);
    EXPECT_EQ(s.has_order(), present);
    EXPECT_EQ(s.has_snippets(), present);
    EXPECT_EQ(s.has_overall_order(), present);
    EXPECT_EQ(s.has_search_session_id(), present);
    EXPECT_EQ(s.has_thread_query(), present);
    EXPECT_EQ(s.has_show_feature_vectors(), present);
    EXPECT_EQ(s.has_index_name(), present);
    // The page has no say in this one; the handler adds it in both rounds.
    EXPECT_TRUE(s.allow_company_guest_threads());
    // These two belong to the server's request but the handler never sets them, so they stay
    // absent even when the page fills in all its options.
    EXPECT_FALSE(s.has_fragment_size());
    EXPECT_FALSE(s.has_final_term_wildcard());
    if (present) {
      EXPECT_EQ(s.num_results(), 5);
      EXPECT_EQ(s.num_results_per_thread(), 2);
      EXPECT_EQ(s.order(), proto::threads::CREATED_DESCENDING);
      EXPECT_FALSE(s.snippets());
      EXPECT_EQ(s.overall_order(), proto::threads::CREATED_DESCENDING);
      EXPECT_EQ(s.search_session_id(), "session");
      EXPECT_EQ(s.thread_query().author_id(), "abcAE000001");
      EXPECT_TRUE(s.show_feature_vectors());
      EXPECT_EQ(s.index_name(), "index");
    }
  }
}

// The first hit has everything filled in, the second only an id, so together they show what is
// copied and what stays absent.
TEST_F(SearchHandlersTest, FullTextSearchAnswer) {
  proto::api::SearchResponse answer;
  proto::api::SearchResponse::Hit* hit = answer.add_hits();
  hit->set_id("abcAA000001");
  hit->set_snippet_rtml("<b>q</b>");
  hit->set_score("0.5");
  // The hit count and the author id are not carried over to the page's hit, so nothing below
  // expects them.
  hit->set_hit_count(4);
  hit->set_author_id("abcAE000001");
  hit->set_fallback_title("Title");
  hit->set_created_usec(11);
  hit->set_self_last_opened_seconds(12);
  hit->set_secret_path("secret");
  // Only the ids of nested hits survive, as the list checked below.
  hit->add_hits()->set_id("abcAD000001");
  hit->add_hits()->set_id("abcAD000002");
  hit->add_hit_tokens("q");
  auto* feature = hit->add_feature_vector();
  feature->set_ranking_feature(
      static_cast<proto::ranking_feature::RankingFeature>(1));
  // 0.25 has an exact binary form, so comparing the floats for equality holds.
  feature->set_value(0.25f);
  hit->add_author_name_highlights("a");
  hit->add_modifier_name_highlights("m");
  hit->add_modifier_ids("abcAE000002");
  answer.add_hits()->set_id("abcAA000002");  // nothing else
  answer.add_people_suggestions();
  // One people suggestion against two date suggestions, so a mix-up of the two lists would change
  // the sizes.
  answer.add_date_opened_suggestions();
  answer.add_date_opened_suggestions();
  api_.Answer(kSearch, answer);

  ph::FullTextSearch::Request request;
  request.set_query("q");
  ph::FullTextSearch::Response response;
  ASSERT_TRUE(Call(ph::FULL_TEXT_SEARCH, request, &response));
  ASSERT_EQ(response.hits_size(), 2);
  const ph::FullTextSearch::Response::Hit& first = response.hits(0);
  EXPECT_EQ(first.id(), "abcAA000001");
  EXPECT_EQ(first.snippet_rtml(), "<b>q</b>");
  EXPECT_EQ(first.score(), "0.5");
  EXPECT_EQ(first.fallback_title(), "Title");
  EXPECT_EQ(first.created_usec(), 11);
  EXPECT_EQ(first.self_last_opened_seconds(), 12);
  EXPECT_EQ(first.secret_path(), "secret");
  EXPECT_THAT(first.hit_ids(), ElementsAre("abcAD000001", "abcAD000002"));
  EXPECT_THAT(first.hit_tokens(), ElementsAre("q"));
  ASSERT_EQ(first.feature_vector_size(), 1);
  EXPECT_EQ(first.feature_vector(0).ranking_feature(), 1);
  EXPECT_EQ(first.feature_vector(0).value(), 0.25f);
  EXPECT_THAT(first.author_name_highlights(), ElementsAre("a"));
  EXPECT_THAT(first.modifier_name_highlights(), ElementsAre("m"));
  EXPECT_THAT(first.modifier_ids(), ElementsAre("abcAE000002"));
  // Id, snippet and score always; the rest only when the server sent it.
  const ph::FullTextSearch::Response::Hit& second = response.hits(1);
  // Present though the server never sent them, because the handler sets both without asking.
  EXPECT_TRUE(second.has_snippet_rtml());
  EXPECT_TRUE(second.has_score());
  EXPECT_FALSE(second.has_fallback_title());
  EXPECT_FALSE(second.has_created_usec());
  EXPECT_FALSE(second.has_self_last_opened_seconds());
  EXPECT_FALSE(second.has_secret_path());
  // Set also when the answer lacks them.
  EXPECT_TRUE(response.has_full_text_search_id());
  // The scripted answer has no total, so it is present here with its default.
  EXPECT_TRUE(response.has_total_results());
  EXPECT_EQ(response.people_suggestions_size(), 1);
  EXPECT_EQ(response.date_opened_suggestions_size(), 2);
}

TEST_F(SearchHandlersTest, FullTextSearchFailure) {
  api_.Fail(kSearch, 500);
  ph::FullTextSearch::Request request;
  request.set_query("q");
  // Takes the raw bytes instead of a parsed message, to show that a failed search hands back
  // nothing, not even an empty result with fields set.
  std::string response;
  EXPECT_FALSE(CallBytes(ph::FULL_TEXT_SEARCH, request.SerializeAsString(),
                         &response));
  EXPECT_EQ(response, "");
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

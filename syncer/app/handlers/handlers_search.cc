// Search handlers: the account's in-memory search index, optionally joined
// by the server's autocomplete fragments, and the server's full-text search.
// None of them writes to the store.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "api.pb.h"
#include "autocomplete.pb.h"
#include "fragments.pb.h"
#include "handlers.pb.h"
#include "syncer/app/handlers/handler_routines.h"
#include "syncer/app/handlers/handler_table.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/core/search/autocomplete.h"
#include "syncer/core/store/database.h"

namespace syncer {

namespace {

namespace pa = proto::autocomplete;

// The kinds the server's autocomplete knows about.
constexpr uint32_t kServerTypes = pa::COMPANY_MEMBER | pa::ORRIMANTLE_RECORD;

// The index takes the low 32 bits of the request's type set.
int32_t IndexTypes(uint64_t types) {
  // Going through the unsigned type drops the high half: (1 << 40) | COMPANY_MEMBER becomes
  // COMPANY_MEMBER, and 1 << 40 alone becomes 0. A set bit 31 makes the result negative, so cast
  // it back to unsigned before masking.
  return static_cast<int32_t>(static_cast<uint32_t>(types));
}

// Gathers ids across all groups without regard to their type, so an id counts as known wherever
// the page shows it. Adds to what the set already holds.
void CollectIds(const pa::Results& results, std::set<std::string>* ids) {
  for (const pa::Results::Result& group : results.results()) {
    for (const pa::Results::Result::Entry& entry : group.entries()) {
      ids->insert(entry.id());
    }
  }
}

// Appends the entry of one server fragment to `group`, or counts it as
// excluded when the page already has it. Fragments of other kinds are
// passed over.
void AddServerFragment(const proto::fragments::Fragment& fragment,
                       const std::set<std::string>& known,
                       pa::Results::Result* group, int32_t* excluded) {
  // The user id becomes the mention path, so a member that lacks one gets no entry here and does
  // not raise the count either.
  if (fragment.has_company_member() &&
      fragment.company_member().has_user_id()) {
    const std::string& user_id = fragment.company_member().user_id();
    // The page may hold this person under the fragment's id or under the user's, and either one
    // makes it a repeat.
    if (known.count(fragment.id()) > 0 || known.count(user_id) > 0) {
      ++*excluded;
      return;
    }
    pa::Results::Result::Entry* entry = group->add_entries();
    entry->set_id(fragment.id());
    // A member's entry has the general fragment type and names its kind in the fragment type; a
    // record's entry below carries its own kind in both.
    entry->set_type(pa::FRAGMENT);
    entry->set_fragment_title(fragment.company_member().name());
    entry->set_fragment_mention_path(user_id);
    entry->set_fragment_type(pa::COMPANY_MEMBER);
    *entry->mutable_fragment() = fragment;
    return;
  }
  if (fragment.has_orrimantle_record()) {
    const proto::fragments::Fragment::OrrimantleRecord& record =
        fragment.orrimantle_record();
    // Looked up by the record's id alone, which is also what the entry mentions. The entry's own
    // id is still the fragment's.
    if (known.count(record.id()) > 0) {
      ++*excluded;
      return;
    }
    pa::Results::Result::Entry* entry = group->add_entries();
    entry->set_id(fragment.id());
    entry->set_type(pa::ORRIMANTLE_RECORD);
    entry->set_fragment_title(record.name());
    entry->set_fragment_mention_path(record.id());
    entry->set_fragment_type(pa::ORRIMANTLE_RECORD);
    *entry->mutable_fragment() = fragment;
  }
}

// Copies one server hit for the page. Id, snippet and score are set even when the server left them
// out, so they are then present and empty; the guarded fields stay absent, so the page can tell
// "not sent" from an empty value.
void CopyHit(const proto::api::SearchResponse::Hit& from,
             proto::handlers::FullTextSearch::Response::Hit* to) {
  to->set_id(from.id());
  to->set_snippet_rtml(from.snippet_rtml());
  to->set_score(from.score());
  if (from.has_fallback_title()) to->set_fallback_title(from.fallback_title());
  if (from.has_created_usec()) to->set_created_usec(from.created_usec());
  if (from.has_self_last_opened_seconds()) {
    to->set_self_last_opened_seconds(from.self_last_opened_seconds());
  }
  if (from.has_secret_path()) to->set_secret_path(from.secret_path());
  // Nested hits shrink to their ids, in the server's order; their other fields do not reach the
  // page.
  for (const proto::api::SearchResponse::Hit& nested : from.hits()) {
    to->add_hit_ids(nested.id());
  }
  *to->mutable_hit_tokens() = from.hit_tokens();
  // The two protocols have separate feature messages, so these are copied field by field where the
  // plain lists can be assigned whole.
  for (const proto::api::SearchResponse::RankingFeature& feature :
       from.feature_vector()) {
    proto::handlers::FullTextSearch::Response::RankingFeature* copy =
        to->add_feature_vector();
    copy->set_ranking_feature(feature.ranking_feature());
    copy->set_value(feature.value());
  }
  *to->mutable_author_name_highlights() = from.author_name_highlights();
  *to->mutable_modifier_name_highlights() = from.modifier_name_highlights();
  *to->mutable_modifier_ids() = from.modifier_ids();
}

// Turns the page's request into the server's. The query is always set; an option is passed on only
// if the page set it, so an explicit false or 0 arrives as such and an absent one stays absent.
proto::api::SearchRequest BuildSearchRequest(
    const proto::handlers::FullTextSearch::Request& request) {
  proto::api::SearchRequest out;
  out.set_query(request.query());
  if (request.has_num_results()) out.set_num_results(request.num_results());
  if (request.has_num_results_per_thread()) {
    out.set_num_results_per_thread(request.num_results_per_thread());
  }
  if (request.has_order()) out.set_order(request.order());
  if (request.has_overall_order()) {
    out.set_overall_order(request.overall_order());
  }
  if (request.has_snippets()) out.set_snippets(request.snippets());
  if (request.has_search_session_id()) {
    out.set_search_session_id(request.search_session_id());
  }
  if (request.has_thread_query()) {
    *out.mutable_thread_query() = request.thread_query();
  }
  if (request.has_show_feature_vectors()) {
    out.set_show_feature_vectors(request.show_feature_vectors());
  }
  if (request.has_index_name()) out.set_index_name(request.index_name());
  // Not taken from the page: each full-text search asks for guest threads too.
  out.set_allow_company_guest_threads(true);
  return out;
}

}  // namespace

void ServeSearchHandlers(HandlerTable* table) {
  table->Serve<&Handlers::SearchAutocomplete>();
  table->Serve<&Handlers::AutocompleteFindMatches>();
  table->Serve<&Handlers::FullTextSearch>();
}

// Works in two steps: the local index fills the response unless the page brought its own results,
// then the server's fragments follow as one more group. The second step needs the ids from the
// first to leave out repeats. Returns true on each path, also when the server call fails.
bool Handlers::SearchAutocomplete(
    const proto::handlers::SearchAutocomplete::Request& request,
    proto::handlers::SearchAutocomplete::Response* response,
    Changes* /*changes*/) {
  // -1 stands for an absent limit and goes to the index and the server alike. An explicit 0 is
  // passed on as 0.
  const int32_t limit = request.has_num_results() ? request.num_results() : -1;
  const int32_t types = IndexTypes(request.types());
  // Presence decides, not content: a page that sends an empty result set also skips the local
  // search.
  if (!request.has_existing_local_results()) {
    std::vector<pa::Match::Type> match_types;
    match_types.reserve(request.thread_match_types_size());
    for (int type : request.thread_match_types()) {
      match_types.push_back(static_cast<pa::Match::Type>(type));
    }
    database_->autocomplete()->Search(request.query(),
                                      response->mutable_results(), types,
                                      limit, &request.thread_query(),
                                      &match_types);
  }
  // Tested on the cut types, so a request with bits only above the low 32 gives 0 and stays local.
  // Returning here leaves the excluded count unset, which tells the page that the server was not
  // asked.
  if (!request.include_api_results() ||
      (static_cast<uint32_t>(types) & kServerTypes) == 0) {
    return true;
  }

  // Collected before the server group is added, so it holds only what the page already has or is
  // about to get from the index.
  std::set<std::string> known;
  CollectIds(request.has_existing_local_results()
                 ? request.existing_local_results()
                 : response->results(),
             &known);
  proto::api::SearchAutocompleteRequest server_request;
  server_request.set_query(request.query());
  // The server receives the whole 64-bit set, not the cut one used for the index.
  server_request.set_types(request.types());
  server_request.set_num_results(limit);
  server_request.set_orrimantle_org_id(request.orrimantle_org_id());
  proto::api::SearchAutocompleteResponse answer;
  if (!handlers::CallServer(engine_, &API::SearchAutocomplete,
                            server_request, &answer)) {
    // The page gets its local results and an empty server group.
    answer.Clear();
  }

  // Added even if nothing will go in it, and after the local groups, so it is the last group
  // whenever the server was asked.
  pa::Results::Result* group = response->mutable_results()->add_results();
  group->set_type(pa::FRAGMENT);
  int32_t excluded = 0;
  // Accepted fragments are not added to the known ids, so a fragment the server sends twice gives
  // two entries.
  for (const proto::fragments::Fragment& fragment : answer.results()) {
    AddServerFragment(fragment, known, group, &excluded);
  }
  response->set_num_excluded_results(excluded);
  return true;
}

bool Handlers::AutocompleteFindMatches(
    const proto::handlers::AutocompleteFindMatches::Request& request,
    proto::handlers::AutocompleteFindMatches::Response* response,
    Changes* /*changes*/) {
  // The index writes its matches straight into the response; the server has no part in this.
  database_->autocomplete()->FindMatches(request.query(), response,
                                         IndexTypes(request.types()));
  return true;
}

bool Handlers::FullTextSearch(
    const proto::handlers::FullTextSearch::Request& request,
    proto::handlers::FullTextSearch::Response* response, Changes* /*changes*/) {
  proto::api::SearchResponse answer;
  // There is no local answer to fall back on, so a failed call fails the request, unlike in
  // autocomplete.
  if (!handlers::CallServer(engine_, &API::Search,
                            BuildSearchRequest(request), &answer)) {
    return false;
  }
  for (const proto::api::SearchResponse::Hit& hit : answer.hits()) {
    CopyHit(hit, response->add_hits());
  }
  // Set without looking at presence, so the page finds both fields even when the server sent
  // neither.
  response->set_full_text_search_id(answer.full_text_search_id());
  response->set_total_results(answer.total_results());
  *response->mutable_people_suggestions() = answer.people_suggestions();
  *response->mutable_date_opened_suggestions() =
      answer.date_opened_suggestions();
  return true;
}

}  // namespace syncer

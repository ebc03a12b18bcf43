// Ranking of search candidates: the feature vector, its fixed weighted sum,
// which values of a thread the terms match, a bound on a thread's score,
// and the matches reported for a thread. No locking: the query side
// (autocomplete_query.cc) calls it with the index mutex held and passes
// records that stay valid for the call.

#ifndef SYNCER_CORE_SEARCH_AUTOCOMPLETE_RANKING_H_
#define SYNCER_CORE_SEARCH_AUTOCOMPLETE_RANKING_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "syncer/core/search/autocomplete_indexes.h"
#include "syncer/core/search/autocomplete_query.h"

namespace proto::autocomplete {
class MatchFeatureVector;
class Results_Result_Entry;
}  // namespace proto::autocomplete

namespace syncer {
namespace autocomplete_internal {

// Field numbers of proto.autocomplete.MatchFeatureVector.
enum Feature : int {
  kTitleQueryTokenMatchFraction = 1,
  kThreadScoreLog1p = 3,
  kSelfModifyWeeksNexp = 4,
  kSelfLastOpenWeeksNexp = 5,
  kAuthorScoreMatchFraction = 6,
  kModifierScoreMatchFraction = 7,
  kPhraseScoreMatchFraction = 8,
  kIsSelfContact = 10,
  kIsContact = 11,
  kIsFolder = 12,
  kIsThread = 13,
  kIsNonzeroAffinityContact = 14,
  kQueryMatchesTitlePrefix = 15,
  kQueryMatchesTitlePrefixFraction = 16,
  kIsWorkgroup = 17,
  kIsDocument = 18,
  kIsChannel = 19,
  kIsGroupChat = 20,
  kIsTwoPersonChat = 21,
  kAddressBookAffinityLog1p = 22,
  kContactAffinityLog1p = 23,
  kFolderScoreLog1p = 24,
  kIsCompanyMember = 25,
  kIsInvitedCompanyMember = 27,
  kIsElementConfig = 28,
  kFeatureLimit = 29,
};

// The features of one candidate; unset features count as 0 in the score and
// stay absent in the reported vector.
class MatchFeatures {
 public:
  void Set(Feature feature, float value) {
    values_[feature] = value;
    present_ |= 1u << feature;
  }
  bool Has(Feature feature) const { return (present_ >> feature) & 1u; }
  // Bit n set: feature n is set.
  uint32_t present() const { return present_; }
  // Unset features hold 0.
  float Get(Feature feature) const { return values_[feature]; }

  void CopyTo(proto::autocomplete::MatchFeatureVector* out) const;

 private:
  float values_[kFeatureLimit] = {};
  uint32_t present_ = 0;
};

// The weighted sum, in the fixed order and precision of the ranking model.
float WeightedScore(const MatchFeatures& features);

// Features 15 and 16: the folded title begins with the folded query.
void SetTitlePrefixFeatures(std::string_view folded_query,
                            std::string_view folded_title,
                            MatchFeatures* features);
// The same for a title of `title_size` bytes known to begin with a query of
// `query_size` bytes.
void SetTitlePrefixFeatures(size_t query_size, size_t title_size,
                            MatchFeatures* features);
// Whether a title may begin with the plan's folded query, from the title's
// HeadKey and size alone; certain when the query has at most eight bytes.
bool TitleMayBegin(const QueryPlan& plan, uint64_t title_key,
                   size_t title_size);

// One value of a thread candidate that the query's terms matched: a stored
// value (title or phrase) or one made from a link (the linked entry's text).
struct ValueMatch {
  int match_type = 0;
  const std::string* text = nullptr;
  double score = 0;
  int32_t token_count = 0;
  int32_t recorded = 0;   // terms recorded, repeats included
  float weight_sum = 0;   // weights of the distinct words the terms began
  uint32_t counts = 0;    // first of its per-term counts in ThreadMatcher
  // For a value made from links: the first record of the link it was made
  // from (term, word, entry id), which decides its score and token count
  // when several linked entries share the text.
  int32_t first_term = 0;
  const std::string* first_word = nullptr;
  const std::string* entry_id = nullptr;
};

// A value match with its reported numbers.
struct ScoredMatch {
  const ValueMatch* match = nullptr;
  float token_match_fraction = 0;
  float score = 0;
};

// Finds which values of a thread the query's terms match, from the thread's
// words and its linked entries' words, and scores them. Reused from thread
// to thread; what it returns lives until the next Match.
class ThreadMatcher {
 public:
  // The value matches of the thread, in order of match type, then text:
  // the fixed order in which their scores are combined.
  const std::vector<ValueMatch>& Match(const Autocomplete::ThreadEntry& thread,
                                       const ThreadFacts& facts,
                                       const QueryPlan& plan);
  // How often term `term` was recorded for `match`.
  uint32_t Count(const ValueMatch& match, size_t term) const {
    return counts_[match.counts + term];
  }

 private:
  uint32_t NewCounts(size_t terms);
  void MatchStoredValues(const Autocomplete::ThreadEntry& thread,
                         const ThreadFacts& facts, const QueryPlan& plan);
  void MatchLinks(const Autocomplete::ThreadEntry& thread,
                  const QueryPlan& plan);

  std::vector<ValueMatch> matches_;
  std::vector<uint32_t> counts_;
  std::vector<int32_t> match_of_value_;
  std::vector<uint32_t> link_counts_;
};

// The features of an entry candidate found under type bits `bits`.
void SetEntryFeatures(std::string_view folded_query, int32_t bits,
                      const Autocomplete::Entry& entry,
                      const std::string& user_id, MatchFeatures* features);
// The score of an entry candidate, the same as from SetEntryFeatures, made
// from its facts: the entry's text is read only when the query is longer
// than a HeadKey and the title's key agrees with it.
float EntryScore(const QueryPlan& plan, const EntryCandidate& candidate,
                 const EntryFacts& facts);

// The features of a thread candidate from its value matches, the time
// features read at `now_usec`; appends the scored matches to `scored` when
// that is not null.
void SetThreadFeatures(std::string_view folded_query,
                       const Autocomplete::ThreadEntry& thread,
                       const ThreadFacts& facts,
                       const std::vector<ValueMatch>& matches,
                       int32_t term_count, int64_t now_usec,
                       std::vector<ScoredMatch>* scored,
                       MatchFeatures* features);

// The highest score a thread candidate can reach, from its facts and what
// the walks learnt of it, with no record beyond its facts read: the title
// fraction exactly, the title prefix as if the title began with the query
// whenever its first eight bytes and length allow it, phrases at their
// bound.
// Infinite when a link matched (links are not bounded).
float ThreadScoreBound(const ThreadCandidate& candidate,
                       const ThreadFacts& facts, const QueryPlan& plan,
                       int64_t now_usec);

// Whether the thread's time features need the clock.
inline bool HasSelfTimes(const ThreadFacts& facts) {
  return facts.self_last_modify_usec != 0 || facts.self_last_opened_usec != 0;
}

// Sorts the scored matches and appends those selected for display.
void AppendSelectedMatches(std::vector<ScoredMatch> scored,
                           const ThreadMatcher& matcher,
                           const std::vector<std::string>& terms,
                           int32_t thread_types,
                           proto::autocomplete::Results_Result_Entry* out);

}  // namespace autocomplete_internal
}  // namespace syncer

#endif  // SYNCER_CORE_SEARCH_AUTOCOMPLETE_RANKING_H_

// Ranking of search candidates: the feature vector, its fixed weighted sum,
// and the matches reported for a thread. Plain data, no locking: the query
// side (autocomplete_query.cc) calls it with the index mutex held and passes
// records that stay valid for the call.

#ifndef SYNCER_CORE_AUTOCOMPLETE_RANKING_H_
#define SYNCER_CORE_AUTOCOMPLETE_RANKING_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "syncer/core/autocomplete_indexes.h"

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

// One query term recorded for a value match, and the index word it matched
// through; the records of one value form a list in recording order.
// The word's weight in the value, when the value weighs it, comes with the
// token the walk reached it by.
struct TermRecord {
  int32_t term = 0;
  const std::string* word = nullptr;
  int32_t next = -1;
  bool weighted = false;
  float weight = 0;
};

// One value of a thread candidate and the query terms recorded for it.
struct ValueMatch {
  const Autocomplete::Value* stored = nullptr;  // null: made from a link
  int match_type = 0;
  const std::string* text = nullptr;
  double score = 0;
  int32_t token_count = 0;
  int32_t next_value = -1;  // the thread's next value match
  int32_t first_record = -1;
  int32_t last_record = -1;
  int32_t term_total = 0;
  bool has_weights = false;  // the stored value weighs its words
};

struct ThreadMatches {
  const Autocomplete::ThreadEntry* thread = nullptr;
  uint32_t ordinal = 0;  // the thread's
  int32_t first_value = -1;
};

// The value matches and term records of one search, in flat arrays so that a
// search allocates per array, not per match.
struct MatchArena {
  std::vector<ValueMatch> values;
  std::vector<TermRecord> records;

  void AddTerm(int32_t value, int32_t term, const std::string* word,
               bool weighted, float weight) {
    const int32_t record = static_cast<int32_t>(records.size());
    TermRecord& added = records.emplace_back();
    added.term = term;
    added.word = word;
    added.weighted = weighted;
    added.weight = weight;
    ValueMatch& match = values[value];
    if (match.last_record < 0) {
      match.first_record = record;
    } else {
      records[match.last_record].next = record;
    }
    match.last_record = record;
    ++match.term_total;
  }
};

// A value match with its reported numbers.
struct ScoredMatch {
  const ValueMatch* match = nullptr;
  float token_match_fraction = 0;
  float score = 0;
};

// Scores every value match of the thread (appended to `scored`, when not
// null, in value order) and sets features 1, 6, 7 and 8 when `features` is
// not null.
void ScoreThreadMatches(const ThreadMatches& thread, const MatchArena& arena,
                        int32_t term_count, std::vector<ScoredMatch>* scored,
                        MatchFeatures* features);

// Sorts the scored matches and appends those selected for display.
void AppendSelectedMatches(std::vector<ScoredMatch> scored,
                           const MatchArena& arena,
                           const std::vector<std::string>& terms,
                           int32_t thread_types,
                           proto::autocomplete::Results_Result_Entry* out);

}  // namespace autocomplete_internal
}  // namespace syncer

#endif  // SYNCER_CORE_AUTOCOMPLETE_RANKING_H_

/*
 * Scores search candidates and fills in the matches shown for a thread. ScoreThreadMatches walks a
 * thread's value matches through the index links of the arena; it writes features for the
 * candidate's overall score and, on request, a ScoredMatch list for display. WeightedScore folds
 * the set features into one float, CopyTo reports them in the message, and AppendSelectedMatches
 * sorts and thins the list. ScoredMatch holds pointers into the arena, so the arena's arrays must
 * not grow between scoring and listing. No state outlives a call.
 */
#include "syncer/core/autocomplete_ranking.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "autocomplete.pb.h"
#include "syncer/core/log.h"

namespace syncer {
namespace autocomplete_internal {
namespace {

using FeatureVector = proto::autocomplete::MatchFeatureVector;

void SetField(Feature feature, float value, FeatureVector* out) {
  switch (feature) {
    case kTitleQueryTokenMatchFraction:
      return out->set_title_query_token_match_fraction(value);
    case kThreadScoreLog1p:
      return out->set_thread_score_log1p(value);
    case kSelfModifyWeeksNexp:
      return out->set_self_modify_weeks_nexp(value);
    case kSelfLastOpenWeeksNexp:
      return out->set_self_last_open_weeks_nexp(value);
    case kAuthorScoreMatchFraction:
      return out->set_author_score_match_fraction(value);
    case kModifierScoreMatchFraction:
      return out->set_modifier_score_match_fraction(value);
    case kPhraseScoreMatchFraction:
      return out->set_phrase_score_match_fraction(value);
    case kIsSelfContact:
      return out->set_is_self_contact(value);
    case kIsContact:
      return out->set_is_contact(value);
    case kIsFolder:
      return out->set_is_folder(value);
    case kIsThread:
      return out->set_is_thread(value);
    case kIsNonzeroAffinityContact:
      return out->set_is_nonzero_affinity_contact(value);
    case kQueryMatchesTitlePrefix:
      return out->set_query_matches_title_prefix(value);
    case kQueryMatchesTitlePrefixFraction:
      return out->set_query_matches_title_prefix_fraction(value);
    case kIsWorkgroup:
      return out->set_is_workgroup(value);
    case kIsDocument:
      return out->set_is_document(value);
    case kIsChannel:
      return out->set_is_channel(value);
    case kIsGroupChat:
      return out->set_is_group_chat(value);
    case kIsTwoPersonChat:
      return out->set_is_two_person_chat(value);
    case kAddressBookAffinityLog1p:
      return out->set_address_book_affinity_log1p(value);
    case kContactAffinityLog1p:
      return out->set_contact_affinity_log1p(value);
    case kFolderScoreLog1p:
      return out->set_folder_score_log1p(value);
    case kIsCompanyMember:
      return out->set_is_company_member(value);
    case kIsInvitedCompanyMember:
      return out->set_is_invited_company_member(value);
    case kIsElementConfig:
      return out->set_is_element_config(value);
    case kFeatureLimit:
      break;
  }
  // Reached by kFeatureLimit and by numbers without an enumerator, such as 2, 9 or 26; a new
  // feature needs its own case above.
  CHECK(false);
}

}  // namespace

// Walks the number gaps too, where Has is false as long as nobody sets them. A feature set to 0 is
// still copied, which keeps it distinct from an absent one.
void MatchFeatures::CopyTo(FeatureVector* out) const {
  for (int field = 1; field < kFeatureLimit; ++field) {
    Feature feature = static_cast<Feature>(field);
    if (Has(feature)) SetField(feature, values_[field], out);
  }
}

namespace {

// The weight of each feature (0 for those never set). Most weights multiply
// and add in single precision; the four fractional ones are applied in
// double and the sum rounded back.
struct Weight {
  float single = 0;
  double wide = 0;
  // Tells which of the two fields holds the weight; the other stays 0.
  bool is_wide = false;
};

// Evaluated at compile time and indexed by feature number, so the gaps in the numbering keep a
// zero Weight.
constexpr auto kWeights = [] {
  std::array<Weight, kFeatureLimit> w{};
  auto single = [&](Feature f, float weight) { w[f] = Weight{weight, 0, false}; };
  // As a float, 0.7 is about 0.69999999, so moving such a weight to single precision could change
  // the last bits of a score and the order of near ties.
  auto wide = [&](Feature f, double weight) { w[f] = Weight{0, weight, true}; };
  single(kTitleQueryTokenMatchFraction, 10);
  single(kThreadScoreLog1p, 5);
  single(kSelfModifyWeeksNexp, 5);
  single(kSelfLastOpenWeeksNexp, 5);
  single(kAuthorScoreMatchFraction, 3);
  single(kModifierScoreMatchFraction, 2);
  single(kPhraseScoreMatchFraction, 1);
  single(kIsSelfContact, 50);
  single(kIsContact, 5);
  single(kIsFolder, 25);
  single(kIsThread, 15);
  wide(kIsNonzeroAffinityContact, 15.8);
  // Adds nothing to the score, but the feature still reaches the reported vector through CopyTo.
  single(kQueryMatchesTitlePrefix, 0);
  single(kQueryMatchesTitlePrefixFraction, 45);
  single(kIsWorkgroup, 45);
  single(kIsDocument, 1);
  wide(kIsChannel, 0.7);
  wide(kIsGroupChat, 0.5);
  single(kIsTwoPersonChat, 0);
  wide(kAddressBookAffinityLog1p, 0.1);
  single(kContactAffinityLog1p, 7);
  single(kFolderScoreLog1p, 5);
  wide(kIsCompanyMember, 0.7);
  wide(kIsInvitedCompanyMember, 0.7);
  single(kIsElementConfig, 5);
  return w;
}();

}  // namespace

// Float addition depends on its order, so reordering terms can change the result. For example, a
// title fraction of 0.5, a last-open value of 0.5 and the thread flag give 5 + 2.5 + 2.5 + 15 =
// 25.
float WeightedScore(const MatchFeatures& f) {
  // The terms are added in feature order, the last-open time a second time
  // right after the phrase score. An unset feature would add 0, which leaves
  // the sum as it is (the sum is never -0), so only set ones are visited.
  float s = 0;
  auto add = [&](int feature) {
    const Weight& weight = kWeights[feature];
    const float value = f.Get(static_cast<Feature>(feature));
    if (weight.is_wide) {
      // Product and sum are both formed in double and rounded once, on the way back into s.
      s = static_cast<float>(static_cast<double>(s) +
                             static_cast<double>(value) * weight.wide);
    } else {
      s += value * weight.single;
    }
  };
  const uint32_t present = f.present();
  const bool open_again = f.Has(kSelfLastOpenWeeksNexp);
  // With the phrase feature at 8 this is (2 << 8) - 1 = 511, the mask of bits 0 to 8.
  const uint32_t through_phrase = (2u << kPhraseScoreMatchFraction) - 1;
  // The lowest set bit is taken and then cleared, which gives ascending feature order. The loop
  // test also keeps 0 away from __builtin_ctz, whose result is undefined there.
  for (uint32_t m = present & through_phrase; m != 0; m &= m - 1) {
    add(__builtin_ctz(m));
  }
  if (open_again) add(kSelfLastOpenWeeksNexp);
  for (uint32_t m = present & ~through_phrase; m != 0; m &= m - 1) {
    add(__builtin_ctz(m));
  }
  return s;
}

void SetTitlePrefixFeatures(std::string_view folded_query,
                            std::string_view folded_title,
                            MatchFeatures* features) {
  // An empty query would be a prefix of any title. Past this test the title is at least as long as
  // the non-empty query, so the division below never has a zero divisor.
  if (folded_query.empty() || !StartsWith(folded_title, folded_query)) return;
  features->Set(kQueryMatchesTitlePrefix, 1.0f);
  // Lengths are in bytes: "road" against "roadmap q3" gives 4 / 10 = 0.4, worth 18 points at
  // weight 45.
  features->Set(kQueryMatchesTitlePrefixFraction,
                static_cast<float>(folded_query.size()) /
                    static_cast<float>(folded_title.size()));
}

// Requires a term_count above zero. Either output may be null, and the features accumulate onto
// what the caller's object already holds.
void ScoreThreadMatches(const ThreadMatches& thread, const MatchArena& arena,
                        int32_t term_count, std::vector<ScoredMatch>* scored,
                        MatchFeatures* features) {
  for (int32_t v = thread.first_value; v >= 0; v = arena.values[v].next_value) {
    const ValueMatch& match = arena.values[v];
    const float terms = static_cast<float>(match.term_total);
    ScoredMatch result;
    result.match = &match;
    // term_total counts records, so two records among four query terms give 0.5.
    result.token_match_fraction = terms / static_cast<float>(term_count);
    float weight_sum = 0;
    if (match.has_weights) {
      // Each index word counts once, however many terms reached it.
      for (int32_t r = match.first_record; r >= 0; r = arena.records[r].next) {
        // Words are compared by address, so records of the same index word must point to the same
        // string object.
        const std::string* word = arena.records[r].word;
        bool seen = false;
        for (int32_t e = match.first_record; e != r; e = arena.records[e].next) {
          if (arena.records[e].word == word) {
            seen = true;
            break;
          }
        }
        if (seen || !arena.records[r].weighted) continue;
        weight_sum += arena.records[r].weight;
      }
    }
    // Matched words weighing 0.5 and 0.25 give 0.75. Without a positive weight sum the share of
    // tokens is used instead: one record in a four-token value gives 0.25.
    const float fraction =
        weight_sum > 0 ? weight_sum
                       : terms / static_cast<float>(match.token_count);
    // A score of 0 counts as 1, leaving the fraction itself as the result instead of wiping it
    // out.
    const double value_score = match.score == 0 ? 1.0 : match.score;
    result.score = static_cast<float>(value_score * fraction);
    if (scored != nullptr) scored->push_back(result);
    if (features == nullptr) continue;
    switch (match.match_type) {
      case kTitleMatch:
        features->Set(kTitleQueryTokenMatchFraction,
                      result.token_match_fraction);
        break;
      case kAuthorMatch:
        features->Set(kAuthorScoreMatchFraction, result.score);
        break;
      case kModifierMatch:
        // Modifier scores add up, starting from the 0 that Get returns while unset: 1.0 and 0.5
        // make 1.5.
        features->Set(kModifierScoreMatchFraction,
                      features->Get(kModifierScoreMatchFraction) +
                          result.score);
        break;
      case kPhraseMatch:
        // Keeps the best phrase. The Has test lets the first phrase in even if its score is 0 or
        // below.
        if (!features->Has(kPhraseScoreMatchFraction) ||
            features->Get(kPhraseScoreMatchFraction) < result.score) {
          features->Set(kPhraseScoreMatchFraction, result.score);
        }
        break;
    }
  }
}

// Takes the list by value because it sorts it; the ValueMatch pointers inside still refer to the
// caller's arena.
void AppendSelectedMatches(std::vector<ScoredMatch> scored,
                           const MatchArena& arena,
                           const std::vector<std::string>& terms,
                           int32_t thread_types,
                           proto::autocomplete::Results_Result_Entry* out) {
  std::stable_sort(scored.begin(), scored.end(),
                   [](const ScoredMatch& a, const ScoredMatch& b) {
                     if (a.match->match_type != b.match->match_type) {
                       return a.match->match_type < b.match->match_type;
                     }
                     // NaN compares false with everything, which would break the strict ordering
                     // the sort requires. Mapping it to minus infinity puts such matches last
                     // within their type.
                     const float sa = std::isnan(a.score) ? -HUGE_VALF : a.score;
                     const float sb = std::isnan(b.score) ? -HUGE_VALF : b.score;
                     if (sa != sb) return sa > sb;
                     return *a.match->text < *b.match->text;
                   });
  // A repeated term still earns a listing when it is long enough to mean
  // something, except in chats, whose values are names.
  const bool chat = (thread_types & (kGroupChat | kTwoPersonChat)) != 0;
  // A thread lists a few matches of a few terms: short lists beat sets.
  std::vector<std::string_view> seen_terms;
  // Owned strings, since the folded text is local to one loop pass; the term views can point into
  // `terms`, which outlives the loop.
  std::vector<std::string> seen_values;
  auto seen = [](const auto& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
  };
  for (const ScoredMatch& scored_match : scored) {
    const ValueMatch& match = *scored_match.match;
    int mark = 0;
    for (int32_t r = match.first_record; r >= 0; r = arena.records[r].next) {
      const std::string& term = terms[arena.records[r].term];
      if (!seen(seen_terms, term)) {
        seen_terms.push_back(term);
        mark = 2;
      } else if (match.match_type != kPhraseMatch && term.size() > 2 && !chat) {
        mark = 1;
      }
    }
    // If an earlier match already covered "plan", a phrase match on "plan" alone ends here.
    if (mark == 0) continue;
    std::string folded = FoldText(*match.text);
    // Drops a repeat whose folded text is already listed, such as one name reached both as author
    // and as modifier.
    if (mark == 1 && seen(seen_values, folded)) continue;
    if (!seen(seen_values, folded)) seen_values.push_back(std::move(folded));
    proto::autocomplete::Match* listed = out->add_matches();
    // The cast checks nothing, so the match type numbers have to agree with the message's enum.
    listed->set_type(
        static_cast<proto::autocomplete::Match::Type>(match.match_type));
    listed->set_value(*match.text);
    for (int32_t r = match.first_record; r >= 0; r = arena.records[r].next) {
      listed->add_query_matches(terms[arena.records[r].term]);
    }
    listed->set_query_token_match_fraction(scored_match.token_match_fraction);
    listed->set_score(scored_match.score);
  }
}

}  // namespace autocomplete_internal
}  // namespace syncer

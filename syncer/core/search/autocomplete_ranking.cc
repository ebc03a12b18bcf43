/*
 * Turns a search candidate into a sparse set of numeric features and adds them, with fixed
 * weights, into one ranking score. An entry is scored from its kind, its own score and the share
 * of its title the query covers. For a thread, ThreadMatcher collects the values the terms match,
 * SetThreadFeatures makes features and scored matches of them, and AppendSelectedMatches picks
 * those to report. Scored matches point into the matcher's results, so they must be used before
 * its next Match. ThreadScoreBound runs the same weighting on less data, so changes to thread
 * features must keep it at or above the real score.
 */
#include "syncer/core/search/autocomplete_ranking.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "autocomplete.pb.h"
#include "syncer/core/base/log.h"

namespace syncer {
namespace autocomplete_internal {
namespace {

using FeatureVector = proto::autocomplete::MatchFeatureVector;

// Each named feature returns from its own case, so a new feature needs a case here as well as a
// weight in kWeights.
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
  // Reached by kFeatureLimit or by a number with no case, such as the gaps 2, 9 and 26. CopyTo
  // walks over those gaps too, but skips them as long as nobody sets a feature under such a
  // number.
  CHECK(false);
}

}  // namespace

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
  // Values such as 0.7 have no exact binary form, and the float 0.7 differs from the double 0.7,
  // so applying these weights in single precision would change the low bits of scores.
  double wide = 0;
  bool is_wide = false;
};

// Indexed directly by feature number. The slots without a feature (0, 2, 9 and 26) keep weight 0,
// and so would a new feature that is not given a weight here.
constexpr auto kWeights = [] {
  std::array<Weight, kFeatureLimit> w{};
  auto single = [&](Feature f, float weight) { w[f] = Weight{weight, 0, false}; };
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
  // With weight 0 a feature is still reported, but a finite value does not move the score;
  // kIsTwoPersonChat works the same way.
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

// Float addition is not associative, so both the order of the terms and the points of rounding are
// part of the result. The user's own contact without a title match adds 50 and then 5, giving 55.
float WeightedScore(const MatchFeatures& f) {
  // The terms are added in feature order, the last-open time a second time
  // right after the phrase score. An unset feature would add 0, which leaves
  // the sum as it is (the sum is never -0), so only set ones are visited.
  float s = 0;
  auto add = [&](int feature) {
    const Weight& weight = kWeights[feature];
    const float value = f.Get(static_cast<Feature>(feature));
    if (weight.is_wide) {
      // A channel thread whose sum stands at 15 gets 15 + 0.7 worked out in double, and only the
      // result is rounded to float.
      s = static_cast<float>(static_cast<double>(s) +
                             static_cast<double>(value) * weight.wide);
    } else {
      s += value * weight.single;
    }
  };
  const uint32_t present = f.present();
  const bool open_again = f.Has(kSelfLastOpenWeeksNexp);
  // (2 << 8) - 1 is 511, a mask of bits 0 to 8, so the first loop ends with the phrase score and
  // the second starts after it.
  const uint32_t through_phrase = (2u << kPhraseScoreMatchFraction) - 1;
  // The lowest set bit gives the next feature number and m &= m - 1 clears it, so features come in
  // rising order. The m != 0 test also protects __builtin_ctz, whose result is undefined for 0.
  for (uint32_t m = present & through_phrase; m != 0; m &= m - 1) {
    add(__builtin_ctz(m));
  }
  // Together with its turn in the first loop this gives last-open time a total weight of 10.
  // Folding both into one term of weight 10 could round differently.
  if (open_again) add(kSelfLastOpenWeeksNexp);
  for (uint32_t m = present & ~through_phrase; m != 0; m &= m - 1) {
    add(__builtin_ctz(m));
  }
  return s;
}

void SetTitlePrefixFeatures(std::string_view folded_query,
                            std::string_view folded_title,
                            MatchFeatures* features) {
  // Any title begins with an empty query, so that case is turned away first. It also means the
  // title has at least one byte when its size becomes the divisor.
  if (folded_query.empty() || !StartsWith(folded_title, folded_query)) return;
  SetTitlePrefixFeatures(folded_query.size(), folded_title.size(), features);
}

void SetTitlePrefixFeatures(size_t query_size, size_t title_size,
                            MatchFeatures* features) {
  // The caller guarantees a title that is not empty. A 3-byte query on a 12-byte title gives a
  // fraction of 0.25, worth 11.25 points at weight 45; a query equal to the whole title gives 1
  // and earns all 45.
  features->Set(kQueryMatchesTitlePrefix, 1.0f);
  features->Set(kQueryMatchesTitlePrefixFraction,
                static_cast<float>(query_size) /
                    static_cast<float>(title_size));
}

bool TitleMayBegin(const QueryPlan& plan, uint64_t title_key,
                   size_t title_size) {
  // The size test keeps the prefix fraction at or below 1 for callers that go on to set it. The
  // masked key covers only the head of the query: a 10-byte query can pass on a title that differs
  // from it in the ninth byte.
  return !plan.folded_query.empty() &&
         title_size >= plan.folded_query.size() &&
         (title_key & plan.folded_head.mask) == plan.folded_head.key;
}

namespace {

// Seven days in microseconds: 7 * 86400 * 1000000.
constexpr double kWeekUsec = 604800000000.0;

// Server times can be anything: the difference is taken in double, where it
// cannot overflow.
float WeeksNexp(int64_t usec, int64_t now_usec) {
  // Decays with age: a time equal to now gives 1, one week ago about 0.37, two weeks ago about
  // 0.14. A time in the future gives more than 1.
  return static_cast<float>(std::exp(
      (static_cast<double>(usec) - static_cast<double>(now_usec)) / kWeekUsec));
}

float Log1p(double value) { return static_cast<float>(std::log1p(value)); }

// The features of a thread that do not depend on which values matched.
void SetThreadFacts(const ThreadFacts& facts, int64_t now_usec,
                    MatchFeatures* f) {
  f->Set(kThreadScoreLog1p, facts.score_log1p);
  // Fragments get neither a type feature nor the 15 points of kIsThread. The switch compares the
  // whole type, so a value with several bits set matches no case but still counts as a thread.
  if ((facts.type & kFragment) == 0) {
    switch (facts.type) {
      case kDocument:
        f->Set(kIsDocument, 1);
        break;
      case kChannel:
        f->Set(kIsChannel, 1);
        break;
      case kGroupChat:
        f->Set(kIsGroupChat, 1);
        break;
      case kTwoPersonChat:
        f->Set(kIsTwoPersonChat, 1);
        break;
    }
    f->Set(kIsThread, 1);
  }
  // A time of 0 means there is none, and the feature stays absent. HasSelfTimes tests the same two
  // fields to tell callers whether now_usec matters, so a further use of the clock here must be
  // added there.
  if (facts.self_last_modify_usec != 0) {
    f->Set(kSelfModifyWeeksNexp,
           WeeksNexp(facts.self_last_modify_usec, now_usec));
  }
  if (facts.self_last_opened_usec != 0) {
    f->Set(kSelfLastOpenWeeksNexp,
           WeeksNexp(facts.self_last_opened_usec, now_usec));
  }
}

// Orders by term, then word, then entry id. The words are dereferenced when the terms are equal,
// so both matches must come from links; stored values leave these pointers null.
bool FirstRecordBefore(const ValueMatch& a, const ValueMatch& b) {
  if (a.first_term != b.first_term) return a.first_term < b.first_term;
  if (*a.first_word != *b.first_word) return *a.first_word < *b.first_word;
  return *a.entry_id < *b.entry_id;
}

// The features of an entry's kind, for an entry found under `bits`.
void SetEntryKindFeatures(int32_t bits, bool is_user, double score,
                          MatchFeatures* features) {
  MatchFeatures& f = *features;
  // Compares the whole of `bits`, not single flags: a combination of kinds falls to the default
  // and earns no kind feature.
  switch (bits) {
    case kContact:
      f.Set(kIsContact, 1);
      if (is_user) {
        f.Set(kIsSelfContact, 1);
      } else if (score > 0) {
        // Zero affinity leaves a contact at 5 points. An affinity of 1 gives 5 + 15.8 + 7 * ln 2,
        // about 25.65.
        f.Set(kIsNonzeroAffinityContact, 1);
        f.Set(kContactAffinityLog1p, Log1p(score));
      }
      break;
    case kFolder:
      f.Set(kIsFolder, 1);
      // Set even for a score of 0, where log1p gives 0: the sum is unchanged, but the feature
      // shows as present in the reported vector.
      f.Set(kFolderScoreLog1p, Log1p(score));
      break;
    case kWorkgroup:
      f.Set(kIsWorkgroup, 1);
      break;
    case kAddressBookContact:
      if (score > 0) {
        f.Set(kAddressBookAffinityLog1p, Log1p(score));
      }
      break;
    case kCompanyMember:
      f.Set(kIsCompanyMember, 1);
      break;
    case kInvitedCompanyMember:
      f.Set(kIsInvitedCompanyMember, 1);
      break;
    case kElementConfig:
      f.Set(kIsElementConfig, 1);
      break;
    default:
      break;
  }
}

}  // namespace

// Gives the full vector for reporting, while EntryScore below gives just the number. Both go
// through SetEntryKindFeatures, which keeps them in step; a feature added to only one of them
// would make the reported vector disagree with the ranking.
void SetEntryFeatures(std::string_view folded_query, int32_t bits,
                      const Autocomplete::Entry& entry,
                      const std::string& user_id, MatchFeatures* features) {
  SetTitlePrefixFeatures(folded_query, entry.folded_text, features);
  SetEntryKindFeatures(bits, entry.id == user_id, entry.score, features);
}

float EntryScore(const QueryPlan& plan, const EntryCandidate& candidate,
                 const EntryFacts& facts) {
  MatchFeatures f;
  // Up to eight bytes the key test is already exact. For a longer query it only rules titles out,
  // so the folded text has to confirm the rest, and the cheap test runs first to avoid reading
  // that text.
  if (TitleMayBegin(plan, facts.text_key, facts.text_size) &&
      (plan.folded_query.size() <= 8 ||
       StartsWith(candidate.entry->folded_text, plan.folded_query))) {
    SetTitlePrefixFeatures(plan.folded_query.size(), facts.text_size, &f);
  }
  SetEntryKindFeatures(candidate.bits, facts.is_user, facts.score, &f);
  return WeightedScore(f);
}

// Reserves a zeroed run of one counter per term and returns its index, not a pointer, because a
// later resize may move the array. With three terms the second match starts at 3, and its count
// for term 1 is counts_[4].
uint32_t ThreadMatcher::NewCounts(size_t terms) {
  const uint32_t first = static_cast<uint32_t>(counts_.size());
  counts_.resize(counts_.size() + terms, 0);
  return first;
}

// Stored values go in first, then links, then all are sorted. Sorting leaves the slots in
// match_of_value_ stale, but each match carries its own start in counts_, so Count still works
// afterwards.
const std::vector<ValueMatch>& ThreadMatcher::Match(
    const Autocomplete::ThreadEntry& thread, const ThreadFacts& facts,
    const QueryPlan& plan) {
  matches_.clear();
  counts_.clear();
  MatchStoredValues(thread, facts, plan);
  if (plan.links_allowed() && facts.has_linked_entries) {
    MatchLinks(thread, plan);
  }
  std::sort(matches_.begin(), matches_.end(),
            [](const ValueMatch& a, const ValueMatch& b) {
              if (a.match_type != b.match_type) {
                return a.match_type < b.match_type;
              }
              return *a.text < *b.text;
            });
  return matches_;
}

// Works in two passes over the thread's words. The first creates the matches and counts every pair
// of word and term, the second adds word weights. With the terms "pro" and "proj", the word
// "project" is recorded twice but its weight is added once.
void ThreadMatcher::MatchStoredValues(const Autocomplete::ThreadEntry& thread,
                                      const ThreadFacts& facts,
                                      const QueryPlan& plan) {
  match_of_value_.assign(thread.values.size(), -1);
  const size_t terms = plan.terms.size();
  for (uint32_t w = 0; w < facts.word_count; ++w) {
    const ThreadWord& word = thread.words[w];
    if (word.match_type > plan.max_match_type) continue;
    for (size_t t = 0; t < terms; ++t) {
      if (!plan.terms[t].Begins(facts.word_keys[w],
                                [&]() -> const std::string& { return word.text(); })) continue;
      // A reference, so the assignment below files the new match under its value and later words
      // of that value find it. Slots are indexes because emplace_back may move the matches.
      int32_t& slot = match_of_value_[word.value];
      if (slot < 0) {
        const Autocomplete::Value& value = *thread.values[word.value];
        slot = static_cast<int32_t>(matches_.size());
        ValueMatch& match = matches_.emplace_back();
        match.match_type = value.match_type;
        // Points into the thread's own value, so the thread must outlive the match. The entry_id
        // is left null, which is how MatchLinks tells stored values from linked ones.
        match.text = &value.text;
        match.score = value.score;
        match.token_count = value.token_count;
        match.counts = NewCounts(terms);
      }
      ValueMatch& match = matches_[slot];
      ++counts_[match.counts + t];
      ++match.recorded;
    }
  }
  // Each distinct word the terms began adds its weight once; a value's words
  // are filed in word order, the order the weights add up in.
  for (uint32_t w = 0; w < facts.word_count; ++w) {
    const ThreadWord& word = thread.words[w];
    const int32_t slot = word.match_type > plan.max_match_type
                             ? -1
                             : match_of_value_[word.value];
    if (slot < 0) continue;
    for (size_t t = 0; t < terms; ++t) {
      if (plan.terms[t].Begins(facts.word_keys[w],
                                [&]() -> const std::string& { return word.text(); })) {
        matches_[slot].weight_sum += word.weight;
        // Stops at the first term that begins the word; a second one must not add the weight
        // again.
        break;
      }
    }
  }
}

// Builds one match per link in `made`, with its counts in the scratch array link_counts_, and then
// either files it as new or folds it into an earlier link match of the same type and text.
void ThreadMatcher::MatchLinks(const Autocomplete::ThreadEntry& thread,
                               const QueryPlan& plan) {
  const size_t terms = plan.terms.size();
  for (const auto& link : thread.links) {
    const Autocomplete::Entry* entry = link->entry;
    if (link->match_type > plan.max_match_type || entry == nullptr) continue;
    // The terms' records through this entry's words, and the first of them
    // in the order of the word walk: term, then word, then entry id.
    link_counts_.assign(terms, 0);
    ValueMatch made;
    // -1 means no record yet. The default 0 would read as a record of the first term, with no word
    // to compare against.
    made.first_term = -1;
    for (const Filing& filing : entry->words) {
      for (size_t t = 0; t < terms; ++t) {
        if (!plan.terms[t].Begins(filing.key, filing.word->first)) continue;
        ++link_counts_[t];
        ++made.recorded;
        const int32_t term = static_cast<int32_t>(t);
        // Keeps the smallest pair of term and word whatever order the entry's words come in. If
        // term 1 begins "bob" and term 0 then begins "al", the first record becomes term 0 with
        // "al".
        if (made.first_term < 0 || term < made.first_term ||
            (term == made.first_term && filing.word->first < *made.first_word)) {
          made.first_term = term;
          made.first_word = &filing.word->first;
        }
      }
    }
    if (made.recorded == 0) continue;
    // The weight_sum stays 0 for link matches, so SetThreadFeatures falls back to records divided
    // by tokens for them.
    made.match_type = link->match_type;
    made.text = &entry->text;
    made.score = link->score;
    made.token_count = entry->token_count;
    made.entry_id = &entry->id;
    // Linked entries with the same text make one value.
    ValueMatch* same = nullptr;
    for (ValueMatch& match : matches_) {
      // The entry_id test leaves stored values out, so a linked entry is not merged into a stored
      // value that happens to have the same text.
      if (match.entry_id != nullptr && match.match_type == made.match_type &&
          *match.text == *made.text) {
        same = &match;
        break;
      }
    }
    if (same == nullptr) {
      made.counts = NewCounts(terms);
      for (size_t t = 0; t < terms; ++t) counts_[made.counts + t] = link_counts_[t];
      matches_.push_back(made);
      continue;
    }
    // Counts add up over all merged links, while score and token count come from a single one.
    for (size_t t = 0; t < terms; ++t) counts_[same->counts + t] += link_counts_[t];
    same->recorded += made.recorded;
    // The link with the earliest first record supplies these fields, so the outcome does not hang
    // on the order of thread.links.
    if (FirstRecordBefore(made, *same)) {
      same->score = made.score;
      same->token_count = made.token_count;
      same->first_term = made.first_term;
      same->first_word = made.first_word;
      same->entry_id = made.entry_id;
    }
  }
}

void SetThreadFeatures(std::string_view folded_query,
                       const Autocomplete::ThreadEntry& thread,
                       const ThreadFacts& facts,
                       const std::vector<ValueMatch>& matches,
                       int32_t term_count, int64_t now_usec,
                       std::vector<ScoredMatch>* scored,
                       MatchFeatures* features) {
  SetTitlePrefixFeatures(folded_query, thread.folded_title, features);
  SetThreadFacts(facts, now_usec, features);
  for (const ValueMatch& match : matches) {
    const float terms = static_cast<float>(match.recorded);
    ScoredMatch result;
    result.match = &match;
    // Divides by the number of query terms, which must not be 0. If one of two terms begins one
    // title word, the fraction is 0.5, worth 5 points at weight 10.
    result.token_match_fraction = terms / static_cast<float>(term_count);
    // Word weights take precedence when they sum to more than 0. Otherwise the share is records
    // over tokens: one record in a value of four tokens gives 0.25.
    const float fraction = match.weight_sum > 0
                               ? match.weight_sum
                               : terms / static_cast<float>(match.token_count);
    // A score of 0 counts as 1, so the match is rated by its fraction alone and does not vanish.
    const double value_score = match.score == 0 ? 1.0 : match.score;
    result.score = static_cast<float>(value_score * fraction);
    // Keeps the address of an element of `matches`, so that vector must stay unchanged while
    // `scored` is in use.
    if (scored != nullptr) scored->push_back(result);
    switch (match.match_type) {
      case kTitleMatch:
        features->Set(kTitleQueryTokenMatchFraction,
                      result.token_match_fraction);
        break;
      case kAuthorMatch:
        features->Set(kAuthorScoreMatchFraction, result.score);
        break;
      case kModifierMatch:
        // Modifier scores add up, starting from the 0 that Get returns for an unset feature. The
        // sum is in float, so it relies on the fixed order Match sorts into.
        features->Set(kModifierScoreMatchFraction,
                      features->Get(kModifierScoreMatchFraction) +
                          result.score);
        break;
      case kPhraseMatch:
        // Keeps the highest phrase score. The Has test lets a first score below 0 be stored, which
        // a comparison with the unset 0 would refuse.
        if (!features->Has(kPhraseScoreMatchFraction) ||
            features->Get(kPhraseScoreMatchFraction) < result.score) {
          features->Set(kPhraseScoreMatchFraction, result.score);
        }
        break;
    }
  }
}

// Sets features from the facts and walk results alone, without running the matcher. It may come
// out too high but must not come out too low, or a thread could be passed over that deserved a
// place.
float ThreadScoreBound(const ThreadCandidate& candidate,
                       const ThreadFacts& facts, const QueryPlan& plan,
                       int64_t now_usec) {
  if (candidate.via_link) return HUGE_VALF;
  MatchFeatures f;
  // For queries over eight bytes this may credit a prefix the title does not have, which is fine
  // for an upper bound.
  if (TitleMayBegin(plan, facts.title_key(), facts.title_size)) {
    SetTitlePrefixFeatures(plan.folded_query.size(), facts.title_size, &f);
  }
  SetThreadFacts(facts, now_usec, &f);
  const float terms = static_cast<float>(plan.terms.size());
  if (candidate.title_hits > 0) {
    f.Set(kTitleQueryTokenMatchFraction,
          static_cast<float>(candidate.title_hits) / terms);
  }
  if (plan.max_match_type >= kPhraseMatch && facts.phrase_bound > 0) {
    // Each word of a phrase can be recorded once per term, so the match fraction can grow with the
    // number of terms and the bound is scaled by it.
    f.Set(kPhraseScoreMatchFraction, facts.phrase_bound * terms);
  }
  const float bound = WeightedScore(f);
  // A bound that is not a number bounds nothing.
  return std::isnan(bound) ? HUGE_VALF : bound;
}

// Takes `scored` by value because it sorts it. Matches are then visited by type and, within a
// type, from the best score down, so the first listing of a term goes to the earliest type and its
// best value.
void AppendSelectedMatches(std::vector<ScoredMatch> scored,
                           const ThreadMatcher& matcher,
                           const std::vector<std::string>& terms,
                           int32_t thread_types,
                           proto::autocomplete::Results_Result_Entry* out) {
  std::stable_sort(scored.begin(), scored.end(),
                   [](const ScoredMatch& a, const ScoredMatch& b) {
                     if (a.match->match_type != b.match->match_type) {
                       return a.match->match_type < b.match->match_type;
                     }
                     // NaN compares false with everything, which would break the strict ordering
                     // the sort requires, so it ranks as the lowest score.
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
  std::vector<std::string> seen_values;
  auto seen = [](const auto& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
  };
  for (const ScoredMatch& scored_match : scored) {
    const ValueMatch& match = *scored_match.match;
    // 0 drops the match, 2 means a term was seen for the first time, 1 that a repeated term
    // qualified. The last assignment stands: a new term recorded twice can set 2 and then 1.
    int mark = 0;
    for (size_t t = 0; t < terms.size(); ++t) {
      for (uint32_t n = matcher.Count(match, t); n > 0; --n) {
        if (!seen(seen_terms, terms[t])) {
          seen_terms.push_back(terms[t]);
          mark = 2;
        } else if (match.match_type != kPhraseMatch && terms[t].size() > 2 &&
                   !chat) {
          mark = 1;
        }
      }
    }
    if (mark == 0) continue;
    std::string folded = FoldText(*match.text);
    // A match that rests on a repeated term is listed only if its folded text is new; one marked 2
    // is listed even when that text already appeared.
    if (mark == 1 && seen(seen_values, folded)) continue;
    if (!seen(seen_values, folded)) seen_values.push_back(std::move(folded));
    proto::autocomplete::Match* listed = out->add_matches();
    // The cast requires the match type numbers to equal those of the proto enum.
    listed->set_type(
        static_cast<proto::autocomplete::Match::Type>(match.match_type));
    listed->set_value(*match.text);
    for (size_t t = 0; t < terms.size(); ++t) {
      // Adds a term as many times as it was recorded, so a term that begins two words of the value
      // appears twice.
      for (uint32_t n = matcher.Count(match, t); n > 0; --n) {
        listed->add_query_matches(terms[t]);
      }
    }
    listed->set_query_token_match_fraction(scored_match.token_match_fraction);
    listed->set_score(scored_match.score);
  }
}

}  // namespace autocomplete_internal
}  // namespace syncer

// The query side of the search index: candidates by prefix walks of the word
// vocabulary, then features, scores, order and the reported results.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "autocomplete.pb.h"
#include "handlers.pb.h"
#include "syncer/core/autocomplete.h"
#include "syncer/core/autocomplete_indexes.h"
#include "syncer/core/autocomplete_ranking.h"
#include "syncer/core/clock.h"
#include "syncer/core/log.h"
#include "threads_common.pb.h"

namespace syncer {

using namespace autocomplete_internal;

namespace {

constexpr double kWeekUsec = 604800000000.0;

// How far ahead loops over scattered records ask for the next ones.
constexpr size_t kAhead = 8;

// An entry candidate: the bits it was found under, and the entry.
struct EntryKey {
  int32_t types;
  const Autocomplete::Entry* entry;
  bool operator==(const EntryKey& other) const {
    return types == other.types && entry == other.entry;
  }
  bool operator<(const EntryKey& other) const {
    return entry != other.entry ? std::less<>()(entry, other.entry)
                                : types < other.types;
  }
};

struct EntryKeyHash {
  size_t operator()(const EntryKey& key) const {
    return std::hash<const void*>()(key.entry) * 31 +
           static_cast<size_t>(key.types);
  }
};

// Server times can be anything: the difference is taken in double, where it
// cannot overflow.
float WeeksNexp(int64_t usec, int64_t now_usec) {
  return static_cast<float>(std::exp(
      (static_cast<double>(usec) - static_cast<double>(now_usec)) / kWeekUsec));
}

float Log1p(double value) { return static_cast<float>(std::log1p(value)); }

// Kept small, as every match becomes one: the features are made again for
// the reported few only, from the same inputs.
struct Candidate {
  double score = 0;
  int32_t type = 0;  // the reported type
  IdPrefix id_prefix;  // of `id`, to order ties without reading it
  const std::string* id = nullptr;
  const Autocomplete::Entry* entry = nullptr;  // or
  const ThreadMatches* thread = nullptr;
  int64_t now_usec = 0;  // the clock the thread's features were read at
};

// The features of an entry found under token type `type`.
void SetEntryFeatures(std::string_view folded_query, int32_t type,
                      const Autocomplete::Entry& entry,
                      const std::string& user_id, MatchFeatures* features) {
  MatchFeatures& f = *features;
  SetTitlePrefixFeatures(folded_query, entry.folded_text, &f);
  switch (type) {
    case kContact:
      f.Set(kIsContact, 1);
      if (entry.id == user_id) {
        f.Set(kIsSelfContact, 1);
      } else if (entry.score > 0) {
        f.Set(kIsNonzeroAffinityContact, 1);
        f.Set(kContactAffinityLog1p, Log1p(entry.score));
      }
      break;
    case kFolder:
      f.Set(kIsFolder, 1);
      f.Set(kFolderScoreLog1p, Log1p(entry.score));
      break;
    case kWorkgroup:
      f.Set(kIsWorkgroup, 1);
      break;
    case kAddressBookContact:
      if (entry.score > 0) {
        f.Set(kAddressBookAffinityLog1p, Log1p(entry.score));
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

// The features of a thread candidate, its time features read at `now_usec`;
// appends its scored value matches to `scored` when that is not null.
void SetThreadFeatures(std::string_view folded_query,
                       const ThreadMatches& matches, const ThreadFacts& thread,
                       const MatchArena& arena, int32_t term_count,
                       int64_t now_usec, std::vector<ScoredMatch>* scored,
                       MatchFeatures* features) {
  MatchFeatures& f = *features;
  const bool fragment = (thread.type & kFragment) != 0;
  // The facts settle most titles; the text is read when they cannot.
  if (!folded_query.empty() && thread.title_size >= folded_query.size() &&
      thread.title_head == folded_query[0] &&
      (folded_query.size() == 1 ||
       StartsWith(matches.thread->folded_title, folded_query))) {
    f.Set(kQueryMatchesTitlePrefix, 1.0f);
    f.Set(kQueryMatchesTitlePrefixFraction,
          static_cast<float>(folded_query.size()) /
              static_cast<float>(thread.title_size));
  }
  f.Set(kThreadScoreLog1p, thread.score_log1p);
  if (!fragment) {
    switch (thread.type) {
      case kDocument:
        f.Set(kIsDocument, 1);
        break;
      case kChannel:
        f.Set(kIsChannel, 1);
        break;
      case kGroupChat:
        f.Set(kIsGroupChat, 1);
        break;
      case kTwoPersonChat:
        f.Set(kIsTwoPersonChat, 1);
        break;
    }
    f.Set(kIsThread, 1);
  }
  if (thread.self_last_modify_usec != 0) {
    f.Set(kSelfModifyWeeksNexp,
          WeeksNexp(thread.self_last_modify_usec, now_usec));
  }
  if (thread.self_last_opened_usec != 0) {
    f.Set(kSelfLastOpenWeeksNexp,
          WeeksNexp(thread.self_last_opened_usec, now_usec));
  }
  ScoreThreadMatches(matches, arena, term_count, scored, &f);
}

}  // namespace

// The state of one search, built anew by every call.
struct Autocomplete::Query {
  int32_t types = 0;
  int max_match_type = kTitleMatch;
  bool first_term = true;
  int32_t term_count = 0;
  std::vector<std::string> terms;

  // Entry candidates, each (types, entry) once.
  std::vector<EntryKey> entries;
  // Thread candidates, as slots of `pool`. A thread reached by the current
  // term carries its stamp; one carrying the previous term's stamp was a
  // candidate of the previous step, whose record of it (and so its values'
  // matches) the current step takes over.
  std::vector<uint32_t> threads;
  std::vector<ThreadMatches> pool;
  MatchArena arena;
  uint64_t previous_stamp = 0;
  // Scratch of RunTermLocked, kept for its capacity.
  std::vector<EntryKey> new_entries;
  std::vector<uint32_t> new_threads;
  std::vector<EntryKey> previous_entries;  // sorted
  std::vector<uint64_t> previous_threads;  // all clear between terms
  std::vector<WordMap::iterator> words;    // the term's words
  std::unordered_set<EntryKey, EntryKeyHash> extra_types;

  void Reset() {
    types = 0;
    max_match_type = kTitleMatch;
    first_term = true;
    term_count = 0;
    terms.clear();
    entries.clear();
    threads.clear();
    pool.clear();
    arena.values.clear();
    arena.records.clear();
    previous_stamp = 0;
  }
};

bool Autocomplete::DoesTypesMatch(int32_t wanted, int32_t types,
                                  const std::string& id) const {
  if ((wanted & types) == 0) return false;
  // The first byte settles almost every comparison with the user's id.
  if ((wanted & kSelf) == 0 && !id.empty() && !user_id_.empty() &&
      id[0] == user_id_[0] && id == user_id_) {
    return false;
  }
  if ((wanted & kWithTables) != 0) {
    auto it = indexes_->thread_has_table.find(id);
    if (it == indexes_->thread_has_table.end() || !it->second) return false;
  }
  if ((wanted & kNonMemberWorkgroups) != 0 && (types & kWorkgroup) != 0) {
    auto it = indexes_->non_member_workgroup.find(id);
    if (it == indexes_->non_member_workgroup.end() || !it->second) {
      return false;
    }
  }
  return true;
}

void Autocomplete::RunTermLocked(std::string_view term, int32_t term_index,
                                 Query* q) const {
  Indexes& ix = *indexes_;
  const uint64_t stamp = ++ix.query_stamps;
  std::vector<EntryKey>& new_entries = q->new_entries;
  std::vector<uint32_t>& new_threads = q->new_threads;
  new_entries.clear();
  new_threads.clear();
  q->extra_types.clear();
  q->previous_entries.assign(q->entries.begin(), q->entries.end());
  std::sort(q->previous_entries.begin(), q->previous_entries.end());
  auto was_candidate = [q](const EntryKey& key) {
    return std::binary_search(q->previous_entries.begin(),
                              q->previous_entries.end(), key);
  };
  // Adds the key unless this term has it already. The stamp and first type
  // settle all but an entry reached under another token type, which the set
  // holds.
  auto add_entry = [&](const EntryKey& key, uint32_t ordinal) {
    EntryMark& mark = ix.entry_marks[ordinal];
    if (mark.stamp != stamp) {
      mark.stamp = stamp;
      mark.type = key.types;
    } else if (mark.type == key.types ||
               !q->extra_types.insert(key).second) {
      return;
    }
    new_entries.push_back(key);
  };

  // DoesTypesMatch for a thread: the id is read only when its first byte is
  // the user's or a map has to be asked.
  const bool id_free = (q->types & (kWithTables | kNonMemberWorkgroups)) == 0;
  const bool self_allowed = (q->types & kSelf) != 0 || user_id_.empty();
  auto thread_types_match = [&](int32_t type, char id_head,
                                uint32_t ordinal) {
    if ((q->types & type) == 0) return false;
    if (id_free && (self_allowed || id_head != user_id_.front())) return true;
    return DoesTypesMatch(q->types, type, ix.threads[ordinal]->id);
  };
  auto entry_types_match = [&](const Token& token) {
    if ((q->types & token.type) == 0) return false;
    if (id_free && (self_allowed || token.entry_id_head != user_id_.front() ||
                    token.entry_id_tail != user_id_.back())) {
      return true;
    }
    return DoesTypesMatch(q->types, token.type, token.entry->id);
  };

  // Records a value match of thread `ordinal`: a stored value, or (stored
  // null) one made from a link, known by its match type and text.
  auto record = [&](uint32_t ordinal, const Value* stored, int match_type,
                    const std::string* text, double score,
                    int32_t token_count, bool has_weights,
                    const std::string* word, bool weighted, float weight) {
    ThreadFacts& mark = ix.thread_facts[ordinal];
    uint32_t slot;
    if (mark.query_stamp == stamp) {
      slot = mark.query_slot;
    } else if (q->previous_stamp != 0 &&
               mark.query_stamp == q->previous_stamp) {
      slot = mark.query_slot;
      mark.query_stamp = stamp;
      new_threads.push_back(slot);
    } else {
      if (!q->first_term) return;
      slot = static_cast<uint32_t>(q->pool.size());
      q->pool.push_back(ThreadMatches{ix.threads[ordinal], ordinal, -1});
      mark.query_stamp = stamp;
      mark.query_slot = slot;
      new_threads.push_back(slot);
    }
    MatchArena& arena = q->arena;
    int32_t value = q->pool[slot].first_value;
    int32_t last = -1;
    for (; value >= 0; value = arena.values[value].next_value) {
      const ValueMatch& match = arena.values[value];
      if (stored != nullptr ? match.stored == stored
                            : match.stored == nullptr &&
                                  match.match_type == match_type &&
                                  *match.text == *text) {
        break;
      }
      last = value;
    }
    if (value < 0) {
      value = static_cast<int32_t>(arena.values.size());
      ValueMatch& match = arena.values.emplace_back();
      match.stored = stored;
      match.match_type = match_type;
      match.text = text;
      match.score = score;
      match.token_count = token_count;
      match.has_weights = has_weights;
      if (last < 0) {
        q->pool[slot].first_value = value;
      } else {
        arena.values[last].next_value = value;
      }
    }
    arena.AddTerm(value, term_index, word, weighted, weight);
  };

  // The previous term's threads as bits by ordinal: a later term tests its
  // tokens against these few cache lines rather than the scattered marks.
  std::vector<uint64_t>& previous = q->previous_threads;
  if (!q->first_term) {
    previous.resize(std::max(previous.size(), (ix.threads.size() + 63) / 64));
    for (uint32_t slot : q->threads) {
      const uint32_t ordinal = q->pool[slot].ordinal;
      previous[ordinal >> 6] |= uint64_t{1} << (ordinal & 63);
    }
  }

  // Links only ever carry AUTHOR or MODIFIER: below that they cannot match.
  const bool links_allowed =
      q->max_match_type >= kAuthorMatch && !ix.links_by_entry.empty();
  // After the first term an entry token matters only through its links or
  // as a candidate of the previous term.
  const bool entries_can_match = q->first_term || links_allowed;
  // First the term's words, then a request for each one's record and token
  // lists, then the tokens: the requests of all words are under way at once.
  std::vector<WordMap::iterator>& words = q->words;
  words.clear();
  if (term.size() >= 2) {
    auto head = ix.words_by_head.find(Indexes::HeadOf(term));
    if (head != ix.words_by_head.end()) {
      const std::vector<HeadWord>& list = head->second;
      if (term.size() == 2) {
        // Every word of the list begins with the term.
        for (const HeadWord& word : list) words.push_back(word.word);
      } else {
        for (auto it = std::lower_bound(list.begin(), list.end(), term,
                                        HeadWordBefore);
             it != list.end() && StartsWith(it->word->first, term); ++it) {
          words.push_back(it->word);
        }
      }
    }
  } else {
    for (auto word_it = ix.words.lower_bound(term);
         word_it != ix.words.end() && StartsWith(word_it->first, term);
         ++word_it) {
      words.push_back(word_it);
    }
  }
  for (WordMap::iterator word_it : words) {
    __builtin_prefetch(&word_it->second);
  }
  for (WordMap::iterator word_it : words) {
    const WordPostings& postings = word_it->second;
    __builtin_prefetch(postings.value_threads.data());
    __builtin_prefetch(postings.entries.data());
    if (q->first_term) __builtin_prefetch(postings.values.data());
  }
  for (WordMap::iterator word_it : words) {
    const std::string* word = &word_it->first;
    const std::vector<Token>& entry_tokens = word_it->second.entries;
    if (entries_can_match || !q->previous_entries.empty()) {
      for (size_t i = 0; i < entry_tokens.size(); ++i) {
        const Token& token = entry_tokens[i];
        const EntryKey key{token.type, token.entry};
        if (links_allowed && token.entry_has_links) {
          const Entry* entry = token.entry;
          auto links_it = ix.links_by_entry.find(entry->id);
          CHECK(links_it != ix.links_by_entry.end());
          for (const LinkedEntryValue* link : links_it->second) {
            if (link->match_type > q->max_match_type) continue;
            const ThreadEntry* thread = link->thread;
            if (q->first_term &&
                !thread_types_match(thread->type,
                                    thread->id.empty() ? 0 : thread->id[0],
                                    thread->ordinal)) {
              continue;
            }
            record(thread->ordinal, nullptr, link->match_type, &entry->text,
                   link->score, entry->token_count, false, word, false, 0);
          }
        }
        // Candidates of the previous term passed the type filter already.
        if (q->first_term ? entry_types_match(token) : was_candidate(key)) {
          add_entry(key, token.entry_ordinal);
        }
      }
    }
    const std::vector<ValueToken>& value_tokens = word_it->second.values;
    const std::vector<uint32_t>& value_threads = word_it->second.value_threads;
    for (size_t i = 0; i < value_tokens.size(); ++i) {
      const uint32_t ordinal = value_threads[i];
      if (q->first_term) {
        if (i + kAhead < value_tokens.size()) {
          __builtin_prefetch(&ix.thread_facts[value_threads[i + kAhead]]);
        }
      } else if (((previous[ordinal >> 6] >> (ordinal & 63)) & 1) == 0) {
        continue;  // only candidates of the previous term go on
      }
      const ValueToken& token = value_tokens[i];
      if (token.match_type > q->max_match_type) continue;
      if (q->first_term &&
          !thread_types_match(token.thread_type, token.thread_id_head,
                              ordinal)) {
        continue;
      }
      record(ordinal, token.value, token.match_type, &token.value->text,
             token.score, token.token_count, token.has_weights, word,
             token.weighted, token.weight);
    }
  }

  for (uint32_t slot : q->threads) {
    const uint32_t ordinal = q->pool[slot].ordinal;
    previous[ordinal >> 6] &= ~(uint64_t{1} << (ordinal & 63));
  }
  std::swap(q->entries, new_entries);
  std::swap(q->threads, new_threads);
  q->previous_stamp = stamp;
  q->first_term = false;
  ++q->term_count;
}

void Autocomplete::FindCandidatesLocked(
    const std::string& query, int32_t types,
    const proto::threads::ThreadQuery* thread_query,
    const std::vector<proto::autocomplete::Match_Type>* match_types,
    Query* q) const {
  const Indexes& ix = *indexes_;
  if (query.empty()) {
    types &= ~kCompanyMember;
    for (const auto& [id, entry] : ix.entries) {
      if (!entry->hidden && (entry->type & types) != 0) {
        q->entries.push_back(EntryKey{entry->type, entry.get()});
      }
    }
    for (const auto& [id, thread] : ix.thread_entries) {
      if (!thread->hidden && (thread->type & types) != 0) {
        q->threads.push_back(static_cast<uint32_t>(q->pool.size()));
        q->pool.push_back(ThreadMatches{thread.get(), thread->ordinal, -1});
      }
    }
    return;
  }

  q->types = types;
  q->max_match_type = kTitleMatch;
  if (thread_query != nullptr && thread_query->has_child_contents_size() > 0) {
    q->max_match_type = kPhraseMatch;
  }
  if (match_types != nullptr && !match_types->empty()) {
    q->max_match_type = *std::max_element(match_types->begin(),
                                          match_types->end());
  }
  Tokenize(query, [q](std::string_view term) {
    q->terms.emplace_back(term);
  });
  for (size_t i = 0; i < q->terms.size(); ++i) {
    RunTermLocked(q->terms[i], static_cast<int32_t>(i), q);
  }
}

void Autocomplete::Search(
    const std::string& query, proto::autocomplete::Results* out,
    int32_t types, int32_t limit,
    const proto::threads::ThreadQuery* thread_query,
    const std::vector<proto::autocomplete::Match_Type>* match_types) {
  MutexLock lock(&mu_);
  // The arrays of a search keep their capacity for the next one on this
  // thread: a large query would otherwise fault fresh pages in every time.
  thread_local Query q;
  thread_local std::vector<Candidate> candidates;
  q.Reset();
  candidates.clear();
  FindCandidatesLocked(query, types, thread_query, match_types, &q);
  if (q.entries.empty() && q.threads.empty()) return;

  const std::string folded_query = FoldText(query);

  auto better = [](const Candidate& a, const Candidate& b) {
    // A NaN score (from a negative affinity below -1) sorts last, so the
    // order stays a strict weak order.
    const double sa = std::isnan(a.score) ? -HUGE_VAL : a.score;
    const double sb = std::isnan(b.score) ? -HUGE_VAL : b.score;
    if (sa != sb) return sa > sb;
    if (a.type != b.type) return a.type < b.type;
    const int head = std::memcmp(a.id_prefix.data(), b.id_prefix.data(),
                                 a.id_prefix.size());
    if (head != 0) return head < 0;
    return *a.id < *b.id;
  };
  // With a limit only the best so far are kept, in a heap whose top is the
  // worst of them: most candidates are turned away on their score alone.
  const size_t kept = limit > 0 ? static_cast<size_t>(limit) : 0;
  if (kept == 0) candidates.reserve(q.entries.size() + q.threads.size());
  auto offer = [&](const Candidate& c) {
    if (kept == 0) {
      candidates.push_back(c);
    } else if (candidates.size() < kept) {
      candidates.push_back(c);
      std::push_heap(candidates.begin(), candidates.end(), better);
    } else if (better(c, candidates.front())) {
      std::pop_heap(candidates.begin(), candidates.end(), better);
      candidates.back() = c;
      std::push_heap(candidates.begin(), candidates.end(), better);
    }
  };

  // The candidates' records lie all over memory, in no useful order: each
  // loop asks for the record a few candidates ahead while it scores this one.
  for (size_t i = 0; i < q.entries.size(); ++i) {
    if (i + kAhead < q.entries.size()) {
      const Entry* ahead = q.entries[i + kAhead].entry;
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead->folded_text.data());
    }
    const EntryKey& key = q.entries[i];
    const Entry* entry = key.entry;
    Candidate c;
    c.type = key.types;
    c.id = &entry->id;
    c.id_prefix = MakeIdPrefix(entry->id);
    c.entry = entry;
    MatchFeatures f;
    SetEntryFeatures(folded_query, key.types, *entry, user_id_, &f);
    c.score = WeightedScore(f);
    offer(c);
  }

  const std::vector<ThreadFacts>& facts = indexes_->thread_facts;
  for (size_t i = 0; i < q.threads.size(); ++i) {
    if (i + kAhead < q.threads.size()) {
      __builtin_prefetch(&facts[q.pool[q.threads[i + kAhead]].ordinal]);
    }
    const ThreadMatches& matches = q.pool[q.threads[i]];
    const ThreadFacts& thread = facts[matches.ordinal];
    Candidate c;
    const bool fragment = (thread.type & kFragment) != 0;
    c.type = fragment ? kFragment : thread.type;
    c.id = &matches.thread->id;
    c.id_prefix = thread.id_prefix;
    c.thread = &matches;
    if (thread.self_last_modify_usec != 0 ||
        thread.self_last_opened_usec != 0) {
      c.now_usec = clock_->NowMicros();
    }
    MatchFeatures f;
    SetThreadFeatures(folded_query, matches, thread, q.arena, q.term_count,
                      c.now_usec, nullptr, &f);
    c.score = WeightedScore(f);
    offer(c);
  }

  if (kept == 0) {
    std::sort(candidates.begin(), candidates.end(), better);
  } else {
    std::sort_heap(candidates.begin(), candidates.end(), better);
  }
  const size_t count = candidates.size();

  proto::autocomplete::Results::Result* group = out->add_results();
  for (size_t i = 0; i < count; ++i) {
    const Candidate& c = candidates[i];
    proto::autocomplete::Results::Result::Entry* result = group->add_entries();
    result->set_id(*c.id);
    result->set_type(static_cast<proto::autocomplete::Type>(c.type));
    // The features again, from the inputs that gave the score.
    MatchFeatures f;
    if (c.entry != nullptr) {
      SetEntryFeatures(folded_query, c.type, *c.entry, user_id_, &f);
      if (c.type == kOrrimantleRecord) {
        result->set_fragment_type(proto::autocomplete::ORRIMANTLE_RECORD);
        result->set_fragment_title(c.entry->text);
      }
    } else {
      const ThreadEntry* thread = c.thread->thread;
      if ((thread->type & kFragment) != 0) {
        result->set_fragment_type(
            static_cast<proto::autocomplete::Type>(thread->type & ~kFragment));
        result->set_fragment_title(thread->title);
        result->set_fragment_mention_path(thread->secondary_text);
      }
      std::vector<ScoredMatch> matches;
      SetThreadFeatures(folded_query, *c.thread, facts[c.thread->ordinal],
                        q.arena, q.term_count, c.now_usec, &matches, &f);
      AppendSelectedMatches(std::move(matches), q.arena, q.terms,
                            thread->type, result);
    }
    f.CopyTo(result->mutable_match_vector());
    result->set_score(c.score);
  }
}

int32_t Autocomplete::CountSearchResults(const std::string& query,
                                         int32_t types) {
  MutexLock lock(&mu_);
  Query q;
  FindCandidatesLocked(query, types, nullptr, nullptr, &q);
  return static_cast<int32_t>(q.entries.size() + q.threads.size());
}

void Autocomplete::FindMatches(
    const std::string& text,
    proto::handlers::AutocompleteFindMatches_Response* response,
    int32_t types) {
  if (text.empty()) return;
  MutexLock lock(&mu_);
  Tokenize(text, [&](std::string_view word) {
    WordMap::iterator found;
    if (!indexes_->word_lookup.Find(word, &found)) return;
    for (const Token& token : found->second.entries) {
      if (DoesTypesMatch(types, token.type, token.entry->id)) {
        response->add_matches(std::string(word));
        return;
      }
    }
  });
}

}  // namespace syncer

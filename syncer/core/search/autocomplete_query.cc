// The query side of the search index. A search runs in four steps:
// 1. FindCandidatesLocked: the rarest term's words are read from the sorted
//    lists of words by their first bytes, and what their tokens name
//    (entries, threads, and threads linked to the entries) become the
//    candidates;
// 2. the other terms keep only the candidates whose own words (or linked
//    entries' words) they begin;
// 3. RankLocked scores the candidates; with a limit, a thread whose score
//    bound cannot reach the best so far is never scored;
// 4. ReportLocked makes the features and matches of the reported few again.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "autocomplete.pb.h"
#include "handlers.pb.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/prefetch.h"
#include "syncer/core/search/autocomplete.h"
#include "syncer/core/search/autocomplete_indexes.h"
#include "syncer/core/search/autocomplete_query.h"
#include "syncer/core/search/autocomplete_ranking.h"
#include "threads_common.pb.h"

namespace syncer {

using namespace autocomplete_internal;

namespace {

// How far ahead loops over scattered records ask for the next ones.
constexpr size_t kAhead = 8;

// A later term whose words hold fewer tokens than this per thread candidate
// is walked rather than tested on each candidate.
constexpr uint64_t kWalkedTokensPerCandidate = 16;

// Above this many candidates a search gives its arrays back afterwards.
constexpr size_t kScratchKept = 1 << 16;

// The mask covers a term's first `size` bytes, counted from the top of the key: size 2 gives
// 0xFFFF000000000000 and size 0 gives 0. Sizes from 8 up take the other branch because shifting a
// 64-bit value by 64 bits is undefined.
uint64_t TermMask(size_t size) {
  return size >= 8 ? ~uint64_t{0} : ~(~uint64_t{0} >> (8 * size));
}

// How many of the thread's title words the term begins (the title's words
// come first among the thread's words).
uint32_t TitleHits(const TermKey& term, const ThreadFacts& facts,
                   const Autocomplete::ThreadEntry& thread) {
  // Adds for a tested candidate what the token walks add as they meet title tokens, so that
  // title_hits means the same whichever way a term was handled.
  uint32_t hits = 0;
  const uint32_t title_words = facts.title_word_count();
  for (uint32_t w = 0; w < title_words; ++w) {
    // Begins yields a bool, so each title word adds 0 or 1. The lambda runs only for terms over
    // eight bytes whose key already agreed.
    hits += term.Begins(facts.word_keys[w], [&]() -> const std::string& {
      return thread.words[w].text();
    });
  }
  return hits;
}

// Asks for the facts and words of the candidates a little ahead of `i`.
void PrefetchThreadAhead(const std::vector<ThreadCandidate>& threads, size_t i,
                         const std::vector<ThreadFacts>& facts) {
  // Two distances are needed: the facts are asked for 16 candidates ahead, so that they have
  // likely arrived when, at 8 ahead, `word_keys` is read from them to find the words.
  if (i + 2 * kAhead < threads.size()) {
    Prefetch(&facts[threads[i + 2 * kAhead].ordinal]);
  }
  if (i + kAhead < threads.size()) {
    const ThreadFacts& ahead = facts[threads[i + kAhead].ordinal];
    // A thread's words span a few lines; ask for them all.
    const char* begin = reinterpret_cast<const char*>(ahead.word_keys - 1);
    const char* end =
        reinterpret_cast<const char*>(ahead.word_keys + ahead.word_count);
    // At most eight steps of 64 bytes are asked for, so one thread with very many words cannot
    // push out the lines wanted for its neighbours.
    for (const char* line = begin; line < end && line < begin + 512; line += 64) {
      Prefetch(line);
    }
  }
}

// Asks for the token lists of the words a little ahead of `w`: a prefix
// has many words with short lists, each a fresh miss.
void PrefetchWordAhead(const std::vector<WordMap::iterator>& words, size_t w) {
  // The same two steps as for threads: first the postings record, then, once it is near, the
  // arrays it points to.
  if (w + 2 * kAhead < words.size()) Prefetch(&words[w + 2 * kAhead]->second);
  if (w + kAhead < words.size()) {
    const WordPostings& ahead = words[w + kAhead]->second;
    Prefetch(ahead.entries.data());
    Prefetch(ahead.values.data());
  }
}

// A score as the order sees it: a NaN after every number.
double OrderedScore(double score) {
  // Sorting and heaps need a consistent order, which raw NaN comparisons would break. A NaN
  // therefore ties with minus infinity, and type and id then decide.
  return std::isnan(score) ? -HUGE_VAL : score;
}

// Higher score first, then smaller type, then smaller id.
bool Better(const RankedCandidate& a, const RankedCandidate& b) {
  // This one order serves the heap in RankLocked, its entry test and the final sort in Search.
  // They must agree, or a limited search would keep other candidates than the first ones of an
  // unlimited one.
  const double sa = OrderedScore(a.score);
  const double sb = OrderedScore(b.score);
  if (sa != sb) return sa > sb;
  if (a.type != b.type) return a.type < b.type;
  const int head =
      std::memcmp(a.id_prefix.data(), b.id_prefix.data(), a.id_prefix.size());
  if (head != 0) return head < 0;
  // Only candidates equal in score, type and id prefix follow the pointers to the whole ids, so
  // `id` must be set on both.
  return *a.id < *b.id;
}

}  // namespace

namespace autocomplete_internal {

// Begins compares the masked word key with the whole `key`, so `key` must have no bits set outside
// `mask`. The text is copied, so the view passed in may end afterwards.
TermKey::TermKey(std::string_view term)
    : text(term), key(HeadKey(term)), mask(TermMask(term.size())) {}

// The filter keeps references to the user id and the indexes, so both must outlive it. With no
// user id there is nobody to leave out, and self counts as allowed.
TypeFilter::TypeFilter(int32_t wanted, const std::string& user_id,
                       const Autocomplete::Indexes& indexes)
    : wanted_(wanted),
      user_id_(user_id),
      indexes_(indexes),
      self_allowed_((wanted & kSelf) != 0 || user_id.empty()),
      reads_no_map_((wanted & (kWithTables | kNonMemberWorkgroups)) == 0),
      user_head_(user_id.empty() ? 0 : user_id.front()),
      user_tail_(user_id.empty() ? 0 : user_id.back()) {}

// Passes has already checked that a wanted bit is present. What remains here are the checks that
// need the whole id.
bool TypeFilter::PassesSlowly(int32_t bits, const std::string& id) const {
  // First and last bytes can agree for different ids, as with "a12c" and "a98c", so only the full
  // comparison may refuse a candidate as the user.
  if (!self_allowed_ && id == user_id_) return false;
  if ((wanted_ & kWithTables) != 0) {
    // An id missing from the map is refused just like one stored as false. This holds for whatever
    // candidate is asked about, entries included.
    auto it = indexes_.thread_has_table.find(id);
    if (it == indexes_.thread_has_table.end() || !it->second) return false;
  }
  // Only candidates carrying the workgroup bit are looked up, and these pass only when the map
  // says true. Others are unaffected by the flag.
  if ((wanted_ & kNonMemberWorkgroups) != 0 && (bits & kWorkgroup) != 0) {
    auto it = indexes_.non_member_workgroup.find(id);
    if (it == indexes_.non_member_workgroup.end() || !it->second) return false;
  }
  return true;
}

// A new stamp makes all old marks stale at once, without touching the arrays. Zero is what a
// default Mark carries, so it is never handed out: after 0xFFFFFFFF the counter wraps to 0, the
// marks are wiped and 1 is returned.
uint32_t SearchScratch::NextStamp() {
  if (++stamp == 0) {
    // The stamps went round: forget every mark.
    entry_marks.assign(entry_marks.size(), Mark());
    thread_marks.assign(thread_marks.size(), Mark());
    stamp = 1;
  }
  return stamp;
}

// Resizing keeps old marks, which is harmless: they carry earlier stamps, and added ones carry 0.
// The candidate lists are emptied but keep their memory. `words` is not cleared here because
// CollectWordsLocked does that itself.
void SearchScratch::Begin(size_t entry_count, size_t thread_count) {
  NextStamp();
  entry_marks.resize(entry_count);
  thread_marks.resize(thread_count);
  entries.clear();
  threads.clear();
  ranked.clear();
  bounds.clear();
}

// Call this only when the candidates are no longer needed, as a trimmed list loses its contents.
// The mark arrays are left alone: their size follows the index, not the breadth of a search.
void SearchScratch::Trim() {
  auto trim = [](auto& items) {
    // clear() would keep the capacity. Swapping with an empty temporary hands the old buffer to
    // it, and the buffer is freed when the temporary dies.
    if (items.capacity() > kScratchKept) std::decay_t<decltype(items)>().swap(items);
  };
  trim(entries);
  trim(threads);
  trim(ranked);
  trim(bounds);
  trim(words);
}

}  // namespace autocomplete_internal

// --- Candidates ----------------------------------------------------------------

uint64_t Autocomplete::EstimateTokensLocked(const TermKey& term) {
  // The estimate decides which term is walked first and how the others are tested. It affects the
  // cost, while the matching itself is done by the walks and tests.
  Indexes& ix = *indexes_;
  const std::string& text = term.text;
  if (text.size() == 1) return ix.tokens_by_first_byte[static_cast<uint8_t>(text[0])];
  const uint64_t head_count = ix.tokens_by_head[Indexes::HeadOf(text)];
  // Returning on zero also protects the dereference below, which relies on every head with tokens
  // having a word list.
  if (text.size() == 2 || head_count == 0) return head_count;
  // Longer terms count their own words' tokens, unless they have many.
  const std::vector<HeadWord>& list = *ix.WordsByHead(Indexes::HeadOf(text));
  uint64_t count = 0;
  size_t words = 0;
  // In a sorted list the words beginning with the text stand together, so the scan starts at the
  // first word not before it and ends at the first that does not begin with it.
  for (auto it = std::lower_bound(list.begin(), list.end(), text, HeadWordBefore);
       it != list.end() && StartsWith(it->word->first, text); ++it) {
    // The 65th word ends the count, and the coarser count of the whole two-byte head is used
    // instead. This bounds the work spent on estimating a very common beginning.
    if (++words > 64) return head_count;
    count += it->word->second.entries.size() + it->word->second.values.size();
  }
  return count;
}

void Autocomplete::CollectWordsLocked(const std::string& term,
                                      std::vector<WordMap::iterator>* words) {
  // The collected iterators point into the word map, so they are good only while the index stays
  // unchanged under the lock.
  Indexes& ix = *indexes_;
  words->clear();
  if (term.size() == 1) {
    // The word of that one byte, then the lists of each two-byte head.
    WordMap::iterator alone;
    if (ix.word_lookup.Find(term, &alone)) words->push_back(alone);
    // For "a" (0x61) this gives 0x6100, and the loop asks for heads 0x6100 to 0x61FF. Going
    // through uint8_t keeps bytes above 0x7F from being sign-extended.
    const uint16_t first = static_cast<uint16_t>(static_cast<uint8_t>(term[0]) << 8);
    for (uint16_t second = 0; second < 256; ++second) {
      const std::vector<HeadWord>* list = ix.WordsByHead(first | second);
      if (list == nullptr) continue;
      for (const HeadWord& word : *list) words->push_back(word.word);
    }
    return;
  }
  const std::vector<HeadWord>* sorted = ix.WordsByHead(Indexes::HeadOf(term));
  if (sorted == nullptr) return;
  const std::vector<HeadWord>& list = *sorted;
  // All words in the list share the two-byte head, so a two-byte term starts at the beginning and
  // takes them all. A longer one must first be searched for.
  auto it = term.size() == 2 ? list.begin()
                             : std::lower_bound(list.begin(), list.end(), term,
                                                HeadWordBefore);
  for (; it != list.end() && StartsWith(it->word->first, term); ++it) {
    words->push_back(it->word);
  }
}

void Autocomplete::WalkTermLocked(const std::string& term,
                                  const QueryPlan& plan,
                                  const TypeFilter& filter) {
  Indexes& ix = *indexes_;
  SearchScratch& s = *scratch_;
  // The marks are compared with the stamp set by Begin, so Begin must have run for this search and
  // sized the mark arrays.
  const uint32_t stamp = s.stamp;
  auto add_thread = [&](uint32_t ordinal, bool title_hit, bool via_link) {
    SearchScratch::Mark& mark = s.thread_marks[ordinal];
    if (mark.stamp != stamp) {
      // The slot is the list's size before the push, which is the index the new candidate gets.
      // Later hits on the same thread update that candidate instead of adding another.
      mark = {stamp, static_cast<uint32_t>(s.threads.size())};
      s.threads.push_back(ThreadCandidate{ordinal, 0, false});
    }
    ThreadCandidate& candidate = s.threads[mark.slot];
    candidate.title_hits += title_hit;
    candidate.via_link = candidate.via_link || via_link;
  };
  // The bits an entry was first found under sit in its candidate; an entry
  // found under other bits as well (rare) goes through the set.
  std::unordered_set<uint64_t> other_bits;
  auto add_entry = [&](uint32_t ordinal, const Entry* entry, int32_t bits) {
    // An entry gets one candidate for each distinct set of bits. Reached under bits 1, 2 and 2
    // again, it is first marked, then added through the set, then skipped. The mark keeps pointing
    // at the first candidate.
    SearchScratch::Mark& mark = s.entry_marks[ordinal];
    if (mark.stamp != stamp) {
      mark = {stamp, static_cast<uint32_t>(s.entries.size())};
    } else if (s.entries[mark.slot].bits == bits ||
               !other_bits.insert(uint64_t{ordinal} << 32 |
                                  static_cast<uint32_t>(bits)).second) {
      return;
    }
    s.entries.push_back(EntryCandidate{entry, bits, ordinal});
  };

  CollectWordsLocked(term, &s.words);
  const bool links_allowed = plan.links_allowed() && !ix.links_by_entry.empty();
  for (size_t w = 0; w < s.words.size(); ++w) {
    PrefetchWordAhead(s.words, w);
    const WordMap::iterator word = s.words[w];
    for (const Token& token : word->second.entries) {
      const Entry* entry = token.entry;
      // An entry leads to its linked threads before its own filter check, so one that the filter
      // refuses can still bring in threads. The at() call relies on `entry_has_links` being set
      // only for entries that have a row in the map.
      if (links_allowed && token.entry_has_links) {
        for (const LinkedEntryValue* link : ix.links_by_entry.at(entry->id)) {
          const ThreadEntry& thread = *link->thread;
          if (link->match_type > plan.max_match_type ||
              !filter.Passes(thread.type, IdHead(thread.id), IdTail(thread.id),
                             [&]() -> const std::string& { return thread.id; })) {
            continue;
          }
          add_thread(thread.ordinal, false, true);
        }
      }
      if (filter.Passes(token.type, token.entry_id_head, token.entry_id_tail,
                        [&]() -> const std::string& { return entry->id; })) {
        add_entry(token.entry_ordinal, entry, token.type);
      }
    }
    // Value tokens carry the thread's type and id bytes, so most are filtered without reading the
    // thread. Only a title match counts towards title_hits.
    for (const ValueToken& token : word->second.values) {
      if (token.match_type > plan.max_match_type ||
          !filter.Passes(token.thread_type, token.thread_id_head,
                         token.thread_id_tail, [&]() -> const std::string& {
                           return ix.threads[token.thread_ordinal]->id;
                         })) {
        continue;
      }
      add_thread(token.thread_ordinal, token.match_type == kTitleMatch, false);
    }
  }
}

bool Autocomplete::ThreadHasTermLocked(const TermKey& term,
                                       const QueryPlan& plan,
                                       ThreadCandidate* candidate) const {
  const ThreadFacts& facts = indexes_->thread_facts[candidate->ordinal];
  const ThreadEntry& thread = *indexes_->threads[candidate->ordinal];
  // Stored values are titles and phrases: below phrases only the title's
  // words count.
  const uint32_t words = plan.max_match_type >= kPhraseMatch
                             ? facts.word_count
                             : facts.title_word_count();
  bool found = false;
  // One matching word is enough here, so the loop stops at the first. The caller counts the title
  // words separately.
  for (uint32_t w = 0; w < words && !found; ++w) {
    found = term.Begins(facts.word_keys[w], [&]() -> const std::string& {
      return thread.words[w].text();
    });
  }
  if (!plan.links_allowed() || !facts.has_linked_entries) return found;
  // Links are checked even when a word already matched, because `via_link` feeds the score bound.
  // Stopping early could leave the flag unset for a thread that also matches through a link.
  for (const auto& link : indexes_->threads[candidate->ordinal]->links) {
    if (link->match_type > plan.max_match_type || link->entry == nullptr) {
      continue;
    }
    for (const Filing& filing : link->entry->words) {
      if (term.Begins(filing.key, filing.word->first)) {
        found = true;
        candidate->via_link = true;
        break;
      }
    }
  }
  return found;
}

void Autocomplete::KeepMatchingThreadsLocked(const TermKey& term,
                                             const QueryPlan& plan) {
  SearchScratch& s = *scratch_;
  const std::vector<ThreadFacts>& facts = indexes_->thread_facts;
  size_t kept = 0;
  for (size_t i = 0; i < s.threads.size(); ++i) {
    PrefetchThreadAhead(s.threads, i, facts);
    // The candidate is copied, changed and written back at `kept`, which never passes `i`, so no
    // candidate still to be read is overwritten.
    ThreadCandidate candidate = s.threads[i];
    if (ThreadHasTermLocked(term, plan, &candidate)) {
      candidate.title_hits += TitleHits(term, facts[candidate.ordinal],
                                        *indexes_->threads[candidate.ordinal]);
      s.threads[kept++] = candidate;
    }
  }
  s.threads.resize(kept);
}

void Autocomplete::KeepThreadsReachedLocked(const std::string& term,
                                            const QueryPlan& plan) {
  Indexes& ix = *indexes_;
  SearchScratch& s = *scratch_;
  // Earlier steps may have moved candidates to other slots, so the old marks cannot be used. A new
  // stamp voids them, and the loop records each remaining candidate's present slot.
  const uint32_t stamp = s.NextStamp();
  for (uint32_t slot = 0; slot < s.threads.size(); ++slot) {
    s.thread_marks[s.threads[slot].ordinal] = {stamp, slot};
    s.threads[slot].hit = false;
  }
  auto reach = [&](uint32_t ordinal, bool title, bool via_link) {
    const SearchScratch::Mark& mark = s.thread_marks[ordinal];
    // Threads that are not candidates any more are ignored. The type filter is not asked again, as
    // each candidate passed it in the first walk.
    if (mark.stamp != stamp) return;
    ThreadCandidate& candidate = s.threads[mark.slot];
    candidate.hit = true;
    candidate.title_hits += title;
    candidate.via_link = candidate.via_link || via_link;
  };
  CollectWordsLocked(term, &s.words);
  const bool links_allowed = plan.links_allowed() && !ix.links_by_entry.empty();
  for (size_t w = 0; w < s.words.size(); ++w) {
    PrefetchWordAhead(s.words, w);
    const WordMap::iterator word = s.words[w];
    // Entry tokens matter here only for the threads they link to. The entries themselves are
    // tested by KeepMatchingEntriesLocked.
    if (links_allowed) {
      for (const Token& token : word->second.entries) {
        if (!token.entry_has_links) continue;
        for (const LinkedEntryValue* link :
             ix.links_by_entry.at(token.entry->id)) {
          if (link->match_type <= plan.max_match_type) {
            reach(link->thread->ordinal, false, true);
          }
        }
      }
    }
    for (const ValueToken& token : word->second.values) {
      if (token.match_type <= plan.max_match_type) {
        reach(token.thread_ordinal, token.match_type == kTitleMatch, false);
      }
    }
  }
  // The kept candidates move forward in place while the loop reads on. The list is shortened only
  // after the loop, as its iterators must stay valid.
  size_t kept = 0;
  for (const ThreadCandidate& candidate : s.threads) {
    if (candidate.hit) s.threads[kept++] = candidate;
  }
  s.threads.resize(kept);
}

void Autocomplete::KeepMatchingEntriesLocked(const TermKey& term) {
  SearchScratch& s = *scratch_;
  size_t kept = 0;
  for (const EntryCandidate& candidate : s.entries) {
    for (const Filing& filing : candidate.entry->words) {
      // A later term must begin a word filed under the same bits that the candidate was found
      // under. A match under other bits counts only for the entry's candidate with those bits, if
      // it has one.
      if (filing.type == candidate.bits &&
          term.Begins(filing.key, filing.word->first)) {
        s.entries[kept++] = candidate;
        break;
      }
    }
  }
  s.entries.resize(kept);
}

void Autocomplete::ListEverythingLocked(int32_t types) {
  SearchScratch& s = *scratch_;
  // Something whose only wanted bit is kCompanyMember is not listed for an empty query, but
  // another wanted bit still lets it in. The change is to a local copy, so `plan->types` keeps the
  // bit.
  types &= ~kCompanyMember;
  // TypeFilter is not used on this path: only the hidden flag and the type bits decide. No marks
  // are needed either, as the loops run over the records themselves rather than over tokens.
  for (Entry* entry : indexes_->entries_by_ordinal) {
    if (!entry->hidden && (entry->type & types) != 0) {
      s.entries.push_back(EntryCandidate{entry, entry->type, entry->ordinal});
    }
  }
  for (const ThreadEntry* thread : indexes_->threads) {
    if (!thread->hidden && (thread->type & types) != 0) {
      s.threads.push_back(ThreadCandidate{thread->ordinal, 0, false});
    }
  }
}

void Autocomplete::FindCandidatesLocked(
    const std::string& query, int32_t types,
    const proto::threads::ThreadQuery* thread_query,
    const std::vector<proto::autocomplete::Match_Type>* match_types,
    QueryPlan* plan) {
  // This must come before any walk, because the walks index the mark arrays by ordinal.
  scratch_->Begin(indexes_->entries_by_ordinal.size(),
                  indexes_->threads.size());
  plan->types = types;
  if (query.empty()) {
    ListEverythingLocked(types);
    return;
  }
  plan->max_match_type = kTitleMatch;
  if (thread_query != nullptr && thread_query->has_child_contents_size() > 0) {
    plan->max_match_type = kPhraseMatch;
  }
  // An explicit list overrides both defaults above. Only its largest value is kept and later tests
  // use <=, so a list holding just kPhraseMatch admits title matches too.
  if (match_types != nullptr && !match_types->empty()) {
    plan->max_match_type =
        *std::max_element(match_types->begin(), match_types->end());
  }
  // Both lists copy the term and grow together, so the same index means the same term in each.
  Tokenize(query, [plan](std::string_view term) {
    plan->term_texts.emplace_back(term);
    plan->terms.emplace_back(term);
  });
  // A query that is not empty but yields no terms finds nothing, whereas an empty one lists
  // everything.
  if (plan->terms.empty()) return;

  // Every term must match, so the candidates come from the rarest one and
  // the others only test them.
  std::vector<std::pair<uint64_t, size_t>> order;
  for (size_t t = 0; t < plan->terms.size(); ++t) {
    order.emplace_back(EstimateTokensLocked(plan->terms[t]), t);
  }
  // Pairs sort by estimate and then by position, so of equally rare terms the earlier one is
  // walked.
  std::sort(order.begin(), order.end());
  const TypeFilter filter(types, user_id_, *indexes_);
  WalkTermLocked(plan->terms[order[0].second].text, *plan, filter);
  for (size_t i = 1; i < order.size(); ++i) {
    const TermKey& term = plan->terms[order[i].second];
    KeepMatchingEntriesLocked(term);
    // Testing a candidate reads a few scattered lines, walking a token a
    // fraction of one: a term with few tokens per candidate is walked.
    if (order[i].first < kWalkedTokensPerCandidate * scratch_->threads.size()) {
      // With 10 thread candidates the limit is 160 tokens: a term estimated at 159 is walked, one
      // at 160 is tested on each candidate. With no threads left the other branch runs and its
      // loop ends at once.
      KeepThreadsReachedLocked(term.text, *plan);
    } else {
      KeepMatchingThreadsLocked(term, *plan);
    }
  }
}

// --- Ranking and results -------------------------------------------------------

int64_t Autocomplete::NowLocked(int64_t* now) const {
  // Read once per search, when a thread first needs it.
  if (*now == INT64_MIN) *now = clock_->NowMicros();
  // Search passes the same variable to ranking and reporting, so the features made again for the
  // report use the same time as the scores.
  return *now;
}

void Autocomplete::RankLocked(const std::string& folded_query,
                              const QueryPlan& plan, int32_t limit,
                              int64_t* now) {
  SearchScratch& s = *scratch_;
  const Indexes& ix = *indexes_;
  std::vector<RankedCandidate>& ranked = s.ranked;
  // With a limit only the best so far are kept, in a heap whose top is the
  // worst of them.
  const size_t kept = limit > 0 ? static_cast<size_t>(limit) : 0;
  // Whether a candidate of this score may enter the kept ones: most cannot,
  // and are dropped before their records are read.
  auto may_enter = [&](double score) {
    // Equal scores are let through because type or id may still win the tie. Only offer() makes
    // the final decision.
    return kept == 0 || ranked.size() < kept ||
           OrderedScore(score) >= OrderedScore(ranked.front().score);
  };
  auto offer = [&](const RankedCandidate& c) {
    if (kept == 0) {
      ranked.push_back(c);
    } else if (ranked.size() < kept) {
      ranked.push_back(c);
      // Standard heaps keep the greatest element on top. With Better in the place of "less", the
      // greatest is the one that the others are better than, so the worst ends up in front.
      std::push_heap(ranked.begin(), ranked.end(), Better);
    } else if (Better(c, ranked.front())) {
      // The worst moves to the back, is overwritten and the heap is restored, so the size stays at
      // the limit. With limit 2 and scores 0.9 and 0.5 kept, offering 0.7 drops 0.5.
      std::pop_heap(ranked.begin(), ranked.end(), Better);
      ranked.back() = c;
      std::push_heap(ranked.begin(), ranked.end(), Better);
    }
  };

  for (size_t i = 0; i < s.entries.size(); ++i) {
    if (i + 2 * kAhead < s.entries.size()) {
      Prefetch(&ix.entry_facts[s.entries[i + 2 * kAhead].ordinal]);
    }
    const EntryCandidate& candidate = s.entries[i];
    const double score =
        EntryScore(plan, candidate, ix.entry_facts[candidate.ordinal]);
    if (!may_enter(score)) continue;
    RankedCandidate c;
    c.score = score;
    c.type = candidate.bits;
    c.id = &candidate.entry->id;
    c.id_prefix = MakeIdPrefix(candidate.entry->id);
    // ReportLocked finds the entry again by this index, so `s.entries` must not be reordered or
    // trimmed in between.
    c.entry = static_cast<int32_t>(i);
    offer(c);
  }

  auto score_thread = [&](uint32_t slot) {
    const ThreadCandidate& candidate = s.threads[slot];
    const ThreadFacts& facts = ix.thread_facts[candidate.ordinal];
    const ThreadEntry& thread = *ix.threads[candidate.ordinal];
    RankedCandidate c;
    // Any thread with the fragment bit is ranked as plain kFragment, and this also decides score
    // ties. ReportLocked takes the remaining bits from the thread itself.
    c.type = (facts.type & kFragment) != 0 ? kFragment : facts.type;
    c.id = &thread.id;
    c.id_prefix = facts.id_prefix;
    c.thread = static_cast<int32_t>(slot);
    MatchFeatures f;
    // Threads without times of their own get 0, so a search that meets only such threads never
    // reads the clock.
    const int64_t now_usec = HasSelfTimes(facts) ? NowLocked(now) : 0;
    SetThreadFeatures(folded_query, thread, facts,
                      matcher_->Match(thread, facts, plan),
                      static_cast<int32_t>(plan.terms.size()), now_usec,
                      nullptr, &f);
    c.score = WeightedScore(f);
    offer(c);
  };
  if (kept == 0) {
    // Without a limit every thread is reported, so bounds would save nothing.
    for (uint32_t slot = 0; slot < s.threads.size(); ++slot) score_thread(slot);
    return;
  }
  // Threads by their score bound, best first: once the heap is full and the
  // next bound falls below its worst, no thread left can enter it.
  for (uint32_t slot = 0; slot < s.threads.size(); ++slot) {
    if (slot + 2 * kAhead < s.threads.size()) {
      Prefetch(&ix.thread_facts[s.threads[slot + 2 * kAhead].ordinal]);
    }
    const ThreadCandidate& candidate = s.threads[slot];
    const ThreadFacts& facts = ix.thread_facts[candidate.ordinal];
    const int64_t now_usec = HasSelfTimes(facts) ? NowLocked(now) : 0;
    // Leaving threads out is correct only if a bound is never below the score that WeightedScore
    // later gives, even after rounding to float. A change to the scoring must keep this true.
    s.bounds.emplace_back(
        ThreadScoreBound(candidate, facts, plan, now_usec),
        slot);
  }
  // Building the heap takes linear time and only the bounds actually popped cost more, which is
  // cheaper than sorting them all when the loop ends early.
  std::make_heap(s.bounds.begin(), s.bounds.end());
  while (!s.bounds.empty()) {
    std::pop_heap(s.bounds.begin(), s.bounds.end());
    const auto [bound, slot] = s.bounds.back();
    s.bounds.pop_back();
    // The comparison is strict: if the worst kept score is 0.5, a bound of 0.4 ends the loop, but
    // one of exactly 0.5 is still scored, since it may win the tie by type or id.
    if (ranked.size() == kept &&
        static_cast<double>(bound) < OrderedScore(ranked.front().score)) {
      break;
    }
    score_thread(slot);
  }
}

void Autocomplete::ReportLocked(const std::string& folded_query,
                                const QueryPlan& plan, int64_t* now,
                                proto::autocomplete::Results* out) {
  // Results are written in the order of `s.ranked`, so Search must sort it first. They all go into
  // a single group.
  SearchScratch& s = *scratch_;
  const Indexes& ix = *indexes_;
  proto::autocomplete::Results::Result* group = out->add_results();
  for (const RankedCandidate& c : s.ranked) {
    proto::autocomplete::Results::Result::Entry* result = group->add_entries();
    result->set_id(*c.id);
    result->set_type(static_cast<proto::autocomplete::Type>(c.type));
    MatchFeatures f;
    // Exactly one of `entry` and `thread` is set by RankLocked, and the other stays -1.
    if (c.entry >= 0) {
      const Entry& entry = *s.entries[c.entry].entry;
      SetEntryFeatures(folded_query, c.type, entry, user_id_, &f);
      if (c.type == kOrrimantleRecord) {
        result->set_fragment_type(proto::autocomplete::ORRIMANTLE_RECORD);
        result->set_fragment_title(entry.text);
      }
    } else {
      const uint32_t ordinal = s.threads[c.thread].ordinal;
      const ThreadFacts& facts = ix.thread_facts[ordinal];
      const ThreadEntry& thread = *ix.threads[ordinal];
      if ((thread.type & kFragment) != 0) {
        result->set_fragment_type(
            static_cast<proto::autocomplete::Type>(thread.type & ~kFragment));
        result->set_fragment_title(thread.title);
        result->set_fragment_mention_path(thread.secondary_text);
      }
      std::vector<ScoredMatch> matches;
      const int64_t now_usec = HasSelfTimes(facts) ? NowLocked(now) : 0;
      // This repeats the call made in ranking, but now passes `matches` to be filled as well.
      // Ranking passes null there, so the matches are collected only for reported threads.
      SetThreadFeatures(folded_query, thread, facts,
                        matcher_->Match(thread, facts, plan),
                        static_cast<int32_t>(plan.terms.size()), now_usec,
                        &matches, &f);
      AppendSelectedMatches(std::move(matches), *matcher_, plan.term_texts,
                            thread.type, result);
    }
    f.CopyTo(result->mutable_match_vector());
    // The score comes from ranking and is not computed again from `f`.
    result->set_score(c.score);
  }
}

void Autocomplete::Search(
    const std::string& query, proto::autocomplete::Results* out,
    int32_t types, int32_t limit,
    const proto::threads::ThreadQuery* thread_query,
    const std::vector<proto::autocomplete::Match_Type>* match_types) {
  // The lock is held to the end because the scratch is shared between searches and the candidates
  // point into the index.
  MutexLock lock(&mu_);
  QueryPlan plan;
  FindCandidatesLocked(query, types, thread_query, match_types, &plan);
  SearchScratch& s = *scratch_;
  // With no candidates `out` is left untouched, without even an empty group.
  if (s.entries.empty() && s.threads.empty()) return;
  plan.folded_query = FoldText(query);
  // Cutting to eight bytes keeps this term within what the key alone can settle, so Begins never
  // asks for a word's text. The folded query must be set first.
  plan.folded_head = TermKey(std::string_view(plan.folded_query).substr(0, 8));
  const std::string& folded_query = plan.folded_query;
  int64_t now = INT64_MIN;
  RankLocked(folded_query, plan, limit, &now);
  // RankLocked leaves a heap or an unsorted list, depending on the limit. Sorting gives both the
  // reported order, best first.
  std::sort(s.ranked.begin(), s.ranked.end(), Better);
  ReportLocked(folded_query, plan, &now, out);
  s.Trim();
}

int32_t Autocomplete::CountSearchResults(const std::string& query,
                                         int32_t types) {
  MutexLock lock(&mu_);
  QueryPlan plan;
  FindCandidatesLocked(query, types, nullptr, nullptr, &plan);
  // These are candidates, not distinct entries: one found under two sets of bits counts twice.
  // Ranking is skipped, as it would not change the number when there is no limit.
  const size_t count = scratch_->entries.size() + scratch_->threads.size();
  scratch_->Trim();
  return static_cast<int32_t>(count);
}

void Autocomplete::FindMatches(
    const std::string& text,
    proto::handlers::AutocompleteFindMatches_Response* response,
    int32_t types) {
  if (text.empty()) return;
  MutexLock lock(&mu_);
  const TypeFilter filter(types, user_id_, *indexes_);
  // Words are looked up whole, not as beginnings, and only entry tokens are considered, so a word
  // found just in thread titles is not reported.
  Tokenize(text, [&](std::string_view word) {
    WordMap::iterator found;
    if (!indexes_->word_lookup.Find(word, &found)) return;
    for (const Token& token : found->second.entries) {
      if (filter.Passes(token.type, token.entry_id_head, token.entry_id_tail,
                        [&]() -> const std::string& { return token.entry->id; })) {
        response->add_matches(std::string(word));
        // Returning leaves only the lambda, so a word is added at most once per call and Tokenize
        // goes on with the next.
        return;
      }
    }
  });
}

}  // namespace syncer

// Upkeep of the word postings of the search index (autocomplete_indexes.h).

#include "syncer/core/search/autocomplete_indexes.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

#include "syncer/core/base/log.h"
#include "syncer/core/base/prefetch.h"

namespace syncer {

using autocomplete_internal::Filing;
using autocomplete_internal::WordMap;

// Keeps the lists that lead from a word to the entries and thread values containing it, and the
// compact facts kept beside them. Every token in a word's list and its filing in the owner's word
// list hold each other's position, so a token can be removed in constant time by moving the last
// one into its place and correcting that one's owner. A word lives as long as it has a token, and
// is then taken out of the lookup table, its head list and the word list. Changes to a thread's
// words must be followed by RebuildThreadWords, which restores their order and the keys and bound
// derived from them. Entries and threads are numbered by ordinals that index the parallel fact
// arrays.
uint64_t autocomplete_internal::HeadKey(std::string_view text) {
  uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i) {
    key = key << 8 | (i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
  }
  return key;
}

// HeadKey packs the first eight bytes with the first byte highest and zeros after a short text, so
// "ab" becomes 0x6162000000000000. Comparing keys as numbers thus agrees with comparing the bytes,
// and the word's text is read only when the keys are equal, as for "autocomplete" and
// "autocompletion".
bool autocomplete_internal::HeadWordBefore(const HeadWord& word,
                                           std::string_view text) {
  const uint64_t key = HeadKey(text);
  if (word.key != key) return word.key < key;
  return word.word->first < text;
}

namespace autocomplete_internal {

// Places run on from the inline array into the overflow: 0 to kFew - 1 lie in few_, and kFew + i
// means more_[i]. Erase relies on this numbering to tell the two apart.
size_t SourceSet::PlaceOf(uint32_t source) const {
  for (size_t i = 0; i < few_size_; ++i) {
    if (few_[i] == source) return i;
  }
  for (size_t i = 0; i < more_.size(); ++i) {
    if (more_[i] == source) return kFew + i;
  }
  return npos;
}

// Adding a source twice has no effect, so a single Erase is enough to remove it.
void SourceSet::Insert(uint32_t source) {
  if (PlaceOf(source) != npos) return;
  if (few_size_ < kFew) {
    few_[few_size_++] = source;
  } else {
    more_.push_back(source);
  }
}

// Order is not kept: the hole is filled by a last element. Erasing an absent source does nothing.
void SourceSet::Erase(uint32_t source) {
  const size_t place = PlaceOf(source);
  if (place == npos) return;
  if (place >= kFew) {
    more_[place - kFew] = more_.back();
    more_.pop_back();
    return;
  }
  // Keep few_ full while more_ has any.
  if (!more_.empty()) {
    // The replacement comes from more_ rather than from few_, because Insert and PlaceOf count on
    // few_ being full whenever more_ is in use.
    few_[place] = more_.back();
    more_.pop_back();
  } else {
    few_[place] = few_[--few_size_];
  }
}

namespace {
// Above this many words a filing gives its arrays back afterwards.
constexpr size_t kFilingKept = 4096;
}  // namespace

// Folds into the next string not yet used since Clear, so its capacity is used again. The view
// returned points into that string and holds only until the scratch is cleared, trimmed or the
// string is written anew.
std::string_view FilingScratch::Fold(std::string_view text) {
  if (folded_used == folded.size()) folded.emplace_back();
  std::string& out = folded[folded_used++];
  FoldText(text, &out);
  return out;
}

// Resets the count of used strings but leaves the strings themselves, whose memory the next filing
// takes over.
void FilingScratch::Clear() {
  folded_used = 0;
  texts.clear();
  ends.clear();
}

void FilingScratch::Trim() {
  size_t bytes = 0;
  // Capacity is counted over all the strings, used or not, since that is the memory being held.
  // The limit is 16 * 4096 = 65536 bytes.
  for (const std::string& text : folded) bytes += text.capacity();
  if (texts.capacity() <= kFilingKept && bytes <= 16 * kFilingKept &&
      thread_words.capacity() <= kFilingKept) {
    return;
  }
  *this = FilingScratch();
}

}  // namespace autocomplete_internal

// An id longer than the prefix is cut off and a shorter one is padded with zeros. No terminator is
// added, so the result must not be read as a C string.
autocomplete_internal::IdPrefix autocomplete_internal::MakeIdPrefix(
    std::string_view id) {
  IdPrefix prefix{};
  id.copy(prefix.data(), prefix.size());
  return prefix;
}

// Computes an upper bound for what a phrase value of the thread can score: the largest product of
// a value's absolute score and its summed positive weights. A score of 0 counts as 1, and so does
// a sum below 1. Score -3 with weights 0.5, 2 and -1 gives 3 * 2.5 = 7.5. The words must already
// be in order and word_keys[0] set.
float autocomplete_internal::PhraseBound(
    const Autocomplete::ThreadEntry& thread) {
  double bound = 0;
  // Past the title's, the words go by value in the values' order.
  const std::vector<ThreadWord>& words = thread.words;
  // Slot 0 holds the number of title words, which is also the index of the first word after them.
  size_t w = thread.word_keys[0];
  for (size_t v = 0; v < thread.values.size(); ++v) {
    const Autocomplete::Value& value = *thread.values[v];
    if (value.match_type == kTitleMatch) continue;
    double positive = 0;
    // Runs for values that are not phrases too: w has to move past their words, or the next value
    // would find none of its own.
    for (; w < words.size() && words[w].value == v; ++w) {
      positive += std::max(0.0f, words[w].weight);
    }
    if (value.match_type != kPhraseMatch) continue;
    const double score = value.score == 0 ? 1.0 : std::fabs(value.score);
    bound = std::max(bound, score * std::max(1.0, positive));
  }
  // Float rounding of the match score stays far inside this margin.
  bound = bound * (1 + 1e-6);
  // A bound too large for comfort becomes infinity, which is still a valid upper bound.
  return std::isfinite(bound) && bound < 1e30 ? static_cast<float>(bound)
                                               : HUGE_VALF;
}

WordMap::iterator Autocomplete::Indexes::FindOrAddWord(std::string_view word) {
  WordMap::iterator found;
  if (word_lookup.Find(word, &found)) return found;
  return AddWord(word);
}

// Does not check for an existing word; the caller must have looked it up first, or the word would
// be held twice. The iterator returned is kept in the lookup table, the head list and the filings,
// so it has to stay valid until EraseWordIfUnused.
WordMap::iterator Autocomplete::Indexes::AddWord(std::string_view word) {
  WordMap::iterator it =
      words.emplace(words.end(), std::string(word),
                    autocomplete_internal::WordPostings());
  word_lookup.Insert(it);
  // One-byte words have no two-byte head and are in no head list; the same test guards the removal
  // and the counting.
  if (word.size() >= 2) {
    HeadList& list = words_by_head[HeadOf(word)];
    const autocomplete_internal::HeadWord added{
        autocomplete_internal::HeadKey(word), it};
    // Appending keeps the list sorted only if the new word follows the last one. After "ab" and
    // "ac", adding "abc" clears the flag, and WordsByHead sorts when the list is next needed, so a
    // run of additions costs one sort.
    list.sorted = list.sorted && (list.words.empty() ||
                                  list.words.back().word->first < word);
    list.words.push_back(added);
  }
  return it;
}

// Returns null when no word has this head. The pointer is good only until a word with the head is
// added or erased.
const std::vector<autocomplete_internal::HeadWord>*
Autocomplete::Indexes::WordsByHead(uint16_t head) {
  auto it = words_by_head.find(head);
  if (it == words_by_head.end()) return nullptr;
  HeadList& list = it->second;
  if (!list.sorted) {
    std::sort(list.words.begin(), list.words.end(),
              [](const autocomplete_internal::HeadWord& a,
                 const autocomplete_internal::HeadWord& b) {
                if (a.key != b.key) return a.key < b.key;
                return a.word->first < b.word->first;
              });
    list.sorted = true;
  }
  return &list.words;
}

// Finds or creates the word for each text in filing.texts and leaves the iterators in
// filing.found, in the same order. A new text that occurs twice is added once, since the second
// lookup comes after the first one's insertion. File the tokens before dropping others: a drop may
// erase a word that found still points to.
void Autocomplete::Indexes::FindOrAddFilingWords() {
  const std::vector<std::string_view>& batch = filing.texts;
  std::vector<WordMap::iterator>& out = filing.found;
  std::vector<uint64_t>& hashes = filing.hashes;
  out.clear();
  hashes.clear();
  // Two passes: ask for every first slot, then look up, finding that memory
  // at hand.
  for (std::string_view word : batch) {
    hashes.push_back(autocomplete_internal::WordTable::Hash(word));
    word_lookup.PrefetchSlot(hashes.back());
  }
  for (size_t i = 0; i < batch.size(); ++i) {
    WordMap::iterator found;
    if (!word_lookup.Find(batch[i], hashes[i], &found)) {
      found = AddWord(batch[i]);
    }
    out.push_back(found);
  }
  // What filing the words reads next: the end of their token lists.
  for (WordMap::iterator word : out) {
    const auto& postings = word->second;
    // The address is one past the last token, where the next will be written; it is only
    // prefetched, not read.
    Prefetch(postings.values.data() + postings.values.size());
    Prefetch(postings.entries.data() + postings.entries.size());
  }
}

// Does nothing while either list still has a token. Otherwise the word is gone afterwards, and
// every copy of the iterator with it.
void Autocomplete::Indexes::EraseWordIfUnused(WordMap::iterator it) {
  if (!it->second.entries.empty() || !it->second.values.empty()) return;
  word_lookup.Erase(it->first);
  if (it->first.size() >= 2) {
    const uint16_t head = HeadOf(it->first);
    // Called for its sorting: the binary search below would miss the word in a list that is out of
    // order.
    const std::vector<autocomplete_internal::HeadWord>* sorted =
        WordsByHead(head);
    CHECK(sorted != nullptr);
    std::vector<autocomplete_internal::HeadWord>& list =
        words_by_head[head].words;
    auto place = std::lower_bound(list.begin(), list.end(), it->first,
                                  autocomplete_internal::HeadWordBefore);
    CHECK(place != list.end() && place->word == it);
    list.erase(place);
    // No empty list is left behind, so WordsByHead answers null for a head without words.
    if (list.empty()) words_by_head.erase(head);
  }
  // Must come last, because the steps above still read the word's text through the iterator.
  words.erase(it);
}

// Takes +1 or -1 for each token filed or dropped. The word must not be empty, as its first byte is
// read; "go" counts under both "g" and its head, "g" only under its first byte.
void Autocomplete::Indexes::CountToken(std::string_view word, int delta) {
  tokens_by_first_byte[static_cast<uint8_t>(word[0])] += delta;
  if (word.size() >= 2) tokens_by_head[HeadOf(word)] += delta;
}

// Files each word for the entry at most once. Words the entry already has are skipped and keep the
// type bits they were first filed with, even if types differs now.
void Autocomplete::Indexes::AddEntryTokens(
    int32_t types, Entry* entry, const std::vector<WordMap::iterator>& words) {
  autocomplete_internal::KeySlots<const autocomplete_internal::WordPostings*>
      has;
  for (const Filing& filing : entry->words) has.Insert(&filing.word->second);
  const bool has_links = links_by_entry.count(entry->id) != 0;
  for (WordMap::iterator word : words) {
    if (!has.Insert(&word->second)) continue;
    auto& postings = word->second.entries;
    autocomplete_internal::Token& token = postings.emplace_back();
    token.entry = entry;
    token.type = types;
    // Taken before the filing is appended, so it is the index the filing is about to get. Together
    // with the position stored in the filing it links the two both ways.
    token.filing = static_cast<uint32_t>(entry->words.size());
    token.entry_ordinal = entry->ordinal;
    token.entry_id_head = entry->id.empty() ? 0 : entry->id.front();
    token.entry_id_tail = entry->id.empty() ? 0 : entry->id.back();
    token.entry_has_links = has_links;
    entry->words.push_back(
        Filing{word, static_cast<uint32_t>(postings.size() - 1), types,
               autocomplete_internal::HeadKey(word->first)});
    CountToken(word->first, 1);
  }
}

void Autocomplete::Indexes::DropEntryTokens(Entry* entry) {
  for (const Filing& filing : entry->words) {
    auto& postings = filing.word->second.entries;
    const autocomplete_internal::Token moved = postings.back();
    postings[filing.position] = moved;
    postings.pop_back();
    // An entry has one token per word, so if the last token is this entry's, it is the dropped one
    // itself and nothing moved. Otherwise the other entry's filing must learn the token's new
    // position.
    if (moved.entry != entry) {
      moved.entry->words[moved.filing].position = filing.position;
    }
    // Counted before the word may be erased, since the count reads its text.
    CountToken(filing.word->first, -1);
    EraseWordIfUnused(filing.word);
  }
  entry->words.clear();
}

// The entry may not exist yet; link->entry is then null until AddEntry fills it in. Only the first
// link to an id has to mark the entry's tokens.
void Autocomplete::Indexes::AddLink(LinkedEntryValue* link) {
  auto [it, is_new] = links_by_entry.try_emplace(link->entry_id);
  link->place = static_cast<uint32_t>(it->second.size());
  it->second.push_back(link);
  auto entry = entries.find(link->entry_id);
  link->entry = entry == entries.end() ? nullptr : &entry->second;
  if (is_new) SetEntryHasLinks(link->entry_id, true);
}

void Autocomplete::Indexes::RemoveLink(LinkedEntryValue* link) {
  auto it = links_by_entry.find(link->entry_id);
  CHECK(it != links_by_entry.end());
  std::vector<LinkedEntryValue*>& links = it->second;
  CHECK(link->place < links.size() && links[link->place] == link);
  // The last link takes the freed place and is told so; if the removed link is the last, this
  // changes nothing.
  links[link->place] = links.back();
  links[link->place]->place = link->place;
  links.pop_back();
  if (!links.empty()) return;
  // The list goes away with its last link, because AddEntryTokens takes the mere presence of a
  // list to mean that the entry has links.
  links_by_entry.erase(it);
  SetEntryHasLinks(link->entry_id, false);
}

// Updates the copies of the flag held in the tokens, reaching each through its filing. An unknown
// entry is skipped; its tokens get the flag when they are filed.
void Autocomplete::Indexes::SetEntryHasLinks(const std::string& entry_id,
                                             bool has_links) {
  auto it = entries.find(entry_id);
  if (it == entries.end()) return;
  for (const Filing& filing : it->second.words) {
    filing.word->second.entries[filing.position].entry_has_links = has_links;
  }
}

// Meant for an id that has no entry yet: an existing one would be given a second ordinal. The
// ordinal is the index in both entries_by_ordinal and entry_facts, so the two must grow together.
Autocomplete::Entry* Autocomplete::Indexes::AddEntry(const std::string& id,
                                                     bool is_user) {
  Entry* entry = &entries.try_emplace(id).first->second;
  entry->id = id;
  entry->ordinal = static_cast<uint32_t>(entries_by_ordinal.size());
  entries_by_ordinal.push_back(entry);
  entry_facts.emplace_back().is_user = is_user;
  // Links made before the entry existed learn of it.
  auto links = links_by_entry.find(id);
  if (links != links_by_entry.end()) {
    for (LinkedEntryValue* link : links->second) {
      link->entry = entry;
      thread_facts[link->thread->ordinal].has_linked_entries = true;
    }
  }
  return entry;
}

// The facts are copies, so this has to run again whenever the entry's score or folded text
// changes.
void Autocomplete::Indexes::RefreshEntryFacts(const Entry& entry) {
  autocomplete_internal::EntryFacts& facts = entry_facts[entry.ordinal];
  facts.score = entry.score;
  facts.text_key = autocomplete_internal::HeadKey(entry.folded_text);
  facts.text_size = static_cast<uint32_t>(entry.folded_text.size());
}

void Autocomplete::Indexes::UpdateSources(ObjectRecord* record, bool removed,
                                          std::string_view source) {
  auto it = source_numbers.find(source);
  if (it == source_numbers.end()) {
    // Removing a source that was never numbered changes nothing, and must not use up a number.
    if (removed) return;
    // Numbers are handed out in order of first use: 0, 1, 2 and so on.
    it = source_numbers.emplace(source, source_numbers.size()).first;
  }
  if (removed) {
    record->sources.Erase(it->second);
  } else {
    record->sources.Insert(it->second);
  }
}

// An object can be on record without being a thread, so both cases give null.
Autocomplete::ThreadEntry* Autocomplete::Indexes::FindThread(
    const std::string& id) {
  auto it = objects.find(id);
  if (it == objects.end() || !it->second.thread) return nullptr;
  return &*it->second.thread;
}

Autocomplete::ThreadEntry* Autocomplete::Indexes::AddThreadEntry(
    const std::string& id, ObjectRecord* record) {
  ThreadEntry* entry = &record->thread.emplace();
  entry->id = id;
  // The ordinal indexes threads and thread_facts alike. The pointer put in threads is followed
  // later, so the record must not move.
  entry->ordinal = static_cast<uint32_t>(threads.size());
  threads.push_back(entry);
  thread_facts.emplace_back();
  RefreshThreadFacts(*entry);
  return entry;
}

// Renews the facts copied from the thread's own fields. Those that depend on its words are left to
// RebuildThreadWords.
void Autocomplete::Indexes::RefreshThreadFacts(const ThreadEntry& entry) {
  autocomplete_internal::ThreadFacts& facts = thread_facts[entry.ordinal];
  // The type is also copied into every token of the thread, so those are rewritten, but only when
  // it really changed.
  if (facts.type != entry.type) {
    for (const autocomplete_internal::ThreadWord& word : entry.words) {
      word.word->second.values[word.position].thread_type = entry.type;
    }
  }
  facts.type = entry.type;
  const uint64_t title_key = autocomplete_internal::HeadKey(entry.folded_title);
  // The eight-byte key is stored as two halves: for "abcdefgh" the high one holds "abcd" and the
  // low one "efgh".
  facts.title_key_high = static_cast<uint32_t>(title_key >> 32);
  facts.title_key_low = static_cast<uint32_t>(title_key);
  facts.title_size = static_cast<uint32_t>(entry.folded_title.size());
  facts.score_log1p = static_cast<float>(std::log1p(entry.score));
  bool has_linked_entries = false;
  for (const auto& link : entry.links) {
    has_linked_entries = has_linked_entries || link->entry != nullptr;
  }
  facts.has_linked_entries = has_linked_entries;
  facts.id_prefix = autocomplete_internal::MakeIdPrefix(entry.id);
}

namespace {

// Whether the words are in their order already: nothing removed, the title's
// first, then by value (new threads file theirs so).
bool ThreadWordsInOrder(const Autocomplete::ThreadEntry& entry) {
  // Ranks: the title's words by value, then the others by value.
  int64_t last = -1;
  for (const autocomplete_internal::ThreadWord& word : entry.words) {
    if (word.value == autocomplete_internal::kRemovedValue) return false;
    // Adding 2^32 puts every other value after all title values. A title word of value 1 has rank
    // 1 and a later word of value 0 has rank 4294967296, so they are in order. Equal ranks are
    // fine: they are words of one value.
    const int64_t rank =
        (word.match_type == autocomplete_internal::kTitleMatch ? 0
                                                              : int64_t{1} << 32) +
        word.value;
    if (rank < last) return false;
    last = rank;
  }
  return true;
}

}  // namespace

// Has to run after words are added or removed and before the thread is matched again. For two
// title words and one other, word_keys becomes the count 2 followed by three keys.
void Autocomplete::Indexes::RebuildThreadWords(ThreadEntry* entry) {
  std::vector<autocomplete_internal::ThreadWord>& words = entry->words;
  if (!ThreadWordsInOrder(*entry)) SortThreadWords(entry);
  // The title's words first: a query can test them alone.
  uint32_t title_words = 0;
  while (title_words < words.size() &&
         words[title_words].match_type == autocomplete_internal::kTitleMatch) {
    ++title_words;
  }
  entry->word_keys.resize(words.size() + 1);
  entry->word_keys[0] = title_words;
  for (size_t w = 0; w < words.size(); ++w) {
    entry->word_keys[w + 1] = autocomplete_internal::HeadKey(words[w].text());
  }
  autocomplete_internal::ThreadFacts& facts = thread_facts[entry->ordinal];
  // Points into the entry's own array, past the count, so it is set only after the resize, which
  // may have moved the array.
  facts.word_keys = entry->word_keys.data() + 1;
  facts.word_count = static_cast<uint32_t>(words.size());
  // Comes after the sort and the count, as the bound is computed from both.
  facts.phrase_bound = autocomplete_internal::PhraseBound(*entry);
}

// A counting sort that also squeezes out removed words. If value 0 is a phrase of two words and
// value 1 a title of three, the counts {2, 3} become the starts {3, 0}, and five words are kept.
void Autocomplete::Indexes::SortThreadWords(ThreadEntry* entry) {
  std::vector<autocomplete_internal::ThreadWord>& words = entry->words;
  const size_t values = entry->values.size();
  // Where each value's words start: the title values' first, each group in
  // the values' order; a value's own words keep theirs.
  std::vector<uint32_t>& starts = filing.value_places;
  starts.assign(values, 0);
  for (const autocomplete_internal::ThreadWord& word : words) {
    if (word.value != autocomplete_internal::kRemovedValue) ++starts[word.value];
  }
  uint32_t next = 0;
  for (bool title : {true, false}) {
    for (size_t v = 0; v < values; ++v) {
      if ((entry->values[v]->match_type == autocomplete_internal::kTitleMatch) !=
          title) {
        continue;
      }
      const uint32_t count = starts[v];
      starts[v] = next;
      next += count;
    }
  }
  std::vector<autocomplete_internal::ThreadWord>& sorted = filing.thread_words;
  sorted.resize(next);
  for (const autocomplete_internal::ThreadWord& word : words) {
    if (word.value != autocomplete_internal::kRemovedValue) {
      sorted[starts[word.value]++] = word;
    }
  }
  words.assign(sorted.begin(), sorted.end());
  for (uint32_t w = 0; w < words.size(); ++w) {
    // Each token names its word by index, so the new indexes must be written back or later
    // removals would correct the wrong word.
    words[w].word->second.values[words[w].position].filing = w;
  }
  // May replace the whole scratch, so nothing in filing can be relied on after this call.
  filing.Trim();
}

// index is the value's place in thread.values. Unlike entry words, the same word may be filed
// again for another value of the thread. It is appended at the end, so the order has to be
// restored afterwards.
void Autocomplete::Indexes::AddValueToken(const Value& value, uint32_t index,
                                          WordMap::iterator word,
                                          float weight) {
  auto& postings = word->second.values;
  ThreadEntry& thread = *value.thread;
  autocomplete_internal::ValueToken& token = postings.emplace_back();
  token.filing = static_cast<uint32_t>(thread.words.size());
  token.thread_ordinal = thread.ordinal;
  token.thread_type = thread.type;
  token.match_type = static_cast<uint8_t>(value.match_type);
  token.thread_id_head = thread.id.empty() ? 0 : thread.id.front();
  token.thread_id_tail = thread.id.empty() ? 0 : thread.id.back();
  thread.words.push_back(autocomplete_internal::ThreadWord{
      word, static_cast<uint32_t>(postings.size() - 1), weight, index,
      static_cast<uint8_t>(value.match_type)});
  CountToken(word->first, 1);
}

// Destroys the given values and their tokens. The dropped words stay in thread->words, marked as
// removed, because the other tokens refer to that list by index; RebuildThreadWords closes the
// gaps.
void Autocomplete::Indexes::RemoveValues(std::vector<Value*> removed) {
  std::sort(removed.begin(), removed.end());
  // The values of at most two threads: the updated one and its temp entry.
  std::vector<ThreadEntry*> owners;
  for (const Value* value : removed) {
    // All owners are collected before any value is destroyed, since value->thread cannot be read
    // after that.
    if (std::find(owners.begin(), owners.end(), value->thread) == owners.end()) {
      owners.push_back(value->thread);
    }
  }
  auto is_removed = [&removed](const std::unique_ptr<Value>& value) {
    return std::binary_search(removed.begin(), removed.end(), value.get());
  };
  for (ThreadEntry* thread : owners) {
    // The kept values' places once the removed ones are gone.
    std::vector<uint32_t>& places = filing.value_places;
    places.resize(thread->values.size());
    uint32_t kept = 0;
    for (size_t v = 0; v < thread->values.size(); ++v) {
      // Removing the second of three values gives the places 0, kRemovedValue and 1, so words of
      // the third change from 2 to 1. This matches the order that erase_if leaves.
      places[v] = is_removed(thread->values[v])
                      ? autocomplete_internal::kRemovedValue
                      : kept++;
    }
    for (autocomplete_internal::ThreadWord& word : thread->words) {
      // Left from an earlier removal: its token is already gone and its mark is no valid index
      // into places.
      if (word.value == autocomplete_internal::kRemovedValue) continue;
      word.value = places[word.value];
      if (word.value == autocomplete_internal::kRemovedValue) {
        DropValueToken(word);
      }
    }
    std::erase_if(thread->values, is_removed);
  }
}

// The caller must not follow word.word afterwards, as the word may have been erased with its last
// token.
void Autocomplete::Indexes::DropValueToken(
    const autocomplete_internal::ThreadWord& word) {
  auto& postings = word.word->second.values;
  const autocomplete_internal::ValueToken moved = postings.back();
  postings[word.position] = moved;
  postings.pop_back();
  // Done without asking whose token moved: a thread can have several tokens under one word, so
  // even one of the same thread needs its position corrected.
  threads[moved.thread_ordinal]->words[moved.filing].position = word.position;
  CountToken(word.word->first, -1);
  EraseWordIfUnused(word.word);
}

}  // namespace syncer

// Upkeep of the word postings of the search index (autocomplete_indexes.h).

#include "syncer/core/autocomplete_indexes.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "syncer/core/log.h"

namespace syncer {

using autocomplete_internal::Filing;
using autocomplete_internal::WordMap;

uint64_t autocomplete_internal::HeadKey(std::string_view text) {
  uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i) {
    // The first byte lands in the highest place, so comparing keys as numbers compares the texts
    // byte by byte: "ab" gives 0x6162000000000000. The cast to uint8_t keeps bytes above 127 from
    // being sign-extended over the earlier ones.
    key = key << 8 | (i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
  }
  return key;
}

bool autocomplete_internal::HeadWordBefore(const HeadWord& word,
                                           std::string_view text) {
  const uint64_t key = HeadKey(text);
  if (word.key != key) return word.key < key;
  // Equal keys say nothing about order, as with "conference" and "conferences", which share their
  // first eight bytes, so the full texts decide.
  return word.word->first < text;
}

autocomplete_internal::IdPrefix autocomplete_internal::MakeIdPrefix(
    std::string_view id) {
  IdPrefix prefix{};
  // Copies at most 16 bytes; for a shorter id the rest keep the zeros set above.
  id.copy(prefix.data(), prefix.size());
  return prefix;
}

namespace {

// Points the filing of `word` in `filings` at its new place.
void Refile(std::vector<Filing>* filings, WordMap::iterator word,
            uint32_t position) {
  for (Filing& filing : *filings) {
    // Comparing iterators is enough to compare words, because the vocabulary holds each word once.
    if (filing.word == word) {
      filing.position = position;
      return;
    }
  }
}

bool HasWord(const std::vector<Filing>& filings, WordMap::iterator word) {
  for (const Filing& filing : filings) {
    if (filing.word == word) return true;
  }
  return false;
}

}  // namespace

WordMap::iterator Autocomplete::Indexes::FindOrAddWord(std::string_view word) {
  WordMap::iterator found;
  if (word_lookup.Find(word, &found)) return found;
  return AddWord(word);
}

// The word must not be in the vocabulary yet, or its head list would get it twice. Map iterators
// survive other insertions and erasures, so the lookup table, the head lists and the filings can
// all keep them.
WordMap::iterator Autocomplete::Indexes::AddWord(std::string_view word) {
  WordMap::iterator it =
      words.emplace(std::string(word), autocomplete_internal::WordPostings())
          .first;
  word_lookup.Insert(it);
  // HeadOf reads two bytes, so one-byte words stay out of the head lists; EraseWordIfUnused makes
  // the same distinction.
  if (word.size() >= 2) {
    auto& list = words_by_head[HeadOf(word)];
    list.insert(std::lower_bound(list.begin(), list.end(), word,
                                 autocomplete_internal::HeadWordBefore),
                autocomplete_internal::HeadWord{
                    autocomplete_internal::HeadKey(word), it});
  }
  return it;
}

void Autocomplete::Indexes::FindOrAddWords(
    const std::vector<std::string_view>& batch,
    std::vector<WordMap::iterator>* out) {
  // Three passes: ask for every first slot, then for the nodes they name,
  // then look up; each pass finds the previous one's memory at hand.
  thread_local std::vector<uint64_t> hashes;
  // The vector keeps its capacity between calls on a thread, and so also its old contents until
  // cleared.
  hashes.clear();
  for (std::string_view word : batch) {
    hashes.push_back(autocomplete_internal::WordTable::Hash(word));
    word_lookup.PrefetchSlot(hashes.back());
  }
  for (uint64_t hash : hashes) word_lookup.PrefetchNode(hash);
  for (size_t i = 0; i < batch.size(); ++i) {
    WordMap::iterator found;
    // A word that occurs twice in the batch is added once: the earlier passes only prefetch, so
    // the second lookup finds what the first one added.
    if (!word_lookup.Find(batch[i], hashes[i], &found)) {
      found = AddWord(batch[i]);
    }
    out->push_back(found);
  }
}

// Call it after the token has left the postings. When it erases, `it` and its key become invalid,
// which is why the vocabulary node goes last, after both lookups have used its text.
void Autocomplete::Indexes::EraseWordIfUnused(WordMap::iterator it) {
  if (!it->second.entries.empty() || !it->second.values.empty()) return;
  word_lookup.Erase(it->first);
  if (it->first.size() >= 2) {
    auto head = words_by_head.find(HeadOf(it->first));
    CHECK(head != words_by_head.end());
    auto& list = head->second;
    auto place = std::lower_bound(list.begin(), list.end(), it->first,
                                  autocomplete_internal::HeadWordBefore);
    CHECK(place != list.end() && place->word == it);
    list.erase(place);
    if (list.empty()) words_by_head.erase(head);
  }
  words.erase(it);
}

void Autocomplete::Indexes::AddEntryToken(int32_t types, Entry* entry,
                                          WordMap::iterator word) {
  // Keeps one token per entry and word, which Refile relies on when it stops at the first match. A
  // repeated call leaves the type bits of the first one in place.
  if (HasWord(entry->words, word)) return;
  auto& postings = word->second.entries;
  entry->words.push_back(Filing{word, static_cast<uint32_t>(postings.size())});
  autocomplete_internal::Token& token = postings.emplace_back();
  token.entry = entry;
  token.type = types;
  token.entry_ordinal = entry->ordinal;
  token.entry_id_head = entry->id.empty() ? 0 : entry->id.front();
  token.entry_id_tail = entry->id.empty() ? 0 : entry->id.back();
  // Picks up links filed before this token existed; SetEntryHasLinks keeps the flag current
  // afterwards.
  token.entry_has_links = links_by_entry.count(entry->id) != 0;
}

void Autocomplete::Indexes::DropEntryTokens(Entry* entry) {
  for (const Filing& filing : entry->words) {
    auto& postings = filing.word->second.entries;
    // Fills the gap with the last token. With tokens A, B, C, dropping A at 0 moves C there and
    // changes C's filing from 2 to 0. If the dropped token is itself last, nothing needs refiling.
    autocomplete_internal::Token moved = postings.back();
    postings[filing.position] = moved;
    postings.pop_back();
    if (moved.entry != entry) Refile(&moved.entry->words, filing.word, filing.position);
    EraseWordIfUnused(filing.word);
  }
  entry->words.clear();
}

void Autocomplete::Indexes::AddLink(LinkedEntryValue* link) {
  auto [it, is_new] = links_by_entry.try_emplace(link->entry_id);
  it->second.insert(link);
  // Only the first link for an entry id changes the flag, so further links skip the walk over the
  // entry's tokens.
  if (is_new) SetEntryHasLinks(link->entry_id, true);
}

void Autocomplete::Indexes::RemoveLink(LinkedEntryValue* link) {
  auto it = links_by_entry.find(link->entry_id);
  // The link's entry_id must still be the one it was filed under. Only the pointer is dropped
  // here; the link itself is not destroyed.
  CHECK(it != links_by_entry.end());
  it->second.erase(link);
  if (!it->second.empty()) return;
  links_by_entry.erase(it);
  SetEntryHasLinks(link->entry_id, false);
}

void Autocomplete::Indexes::SetEntryHasLinks(const std::string& entry_id,
                                             bool has_links) {
  auto it = entries.find(entry_id);
  // A link may name an entry that does not exist yet; its tokens read the flag when they are
  // filed.
  if (it == entries.end()) return;
  for (const Filing& filing : it->second->words) {
    filing.word->second.entries[filing.position].entry_has_links = has_links;
  }
}

Autocomplete::Entry* Autocomplete::Indexes::AddEntry(const std::string& id) {
  auto owned = std::make_unique<Entry>();
  Entry* entry = owned.get();
  entry->id = id;
  // The size before the append is the new ordinal, so entry_marks must grow by one for each entry.
  // The id must be new, since emplace keeps an existing record.
  entry->ordinal = static_cast<uint32_t>(entry_marks.size());
  entry_marks.emplace_back();
  entries.emplace(id, std::move(owned));
  return entry;
}

Autocomplete::ThreadEntry* Autocomplete::Indexes::AddThreadEntry(
    const std::string& id) {
  auto owned = std::make_unique<ThreadEntry>();
  ThreadEntry* entry = owned.get();
  entry->id = id;
  entry->ordinal = static_cast<uint32_t>(threads.size());
  threads.push_back(entry);
  thread_facts.emplace_back();
  thread_entries.emplace(id, std::move(owned));
  // Needs the facts slot appended above, because it writes to thread_facts at the entry's ordinal.
  RefreshThreadFacts(*entry);
  return entry;
}

void Autocomplete::Indexes::RefreshThreadFacts(const ThreadEntry& entry) {
  autocomplete_internal::ThreadFacts& facts = thread_facts[entry.ordinal];
  // Tokens copy only the type from the thread, so changes of title or score need no walk over
  // them. The comparison has to come before facts.type is overwritten.
  if (facts.type != entry.type) {
    for (const auto& value : entry.values) {
      for (const Filing& filing : value->words) {
        filing.word->second.values[filing.position].thread_type = entry.type;
      }
    }
  }
  facts.type = entry.type;
  facts.title_head = entry.folded_title.empty() ? 0 : entry.folded_title[0];
  facts.title_size = static_cast<uint32_t>(entry.folded_title.size());
  facts.score_log1p = static_cast<float>(std::log1p(entry.score));
  facts.id_prefix = autocomplete_internal::MakeIdPrefix(entry.id);
}

void Autocomplete::Indexes::AddValueToken(Value* value, WordMap::iterator word,
                                          bool weighted, float weight) {
  auto& postings = word->second.values;
  value->words.push_back(Filing{word, static_cast<uint32_t>(postings.size())});
  autocomplete_internal::ValueToken& token = postings.emplace_back();
  token.value = value;
  token.score = value->score;
  const ThreadEntry& thread = *value->thread;
  // Appended together with the value token, so one filing position serves both arrays.
  word->second.value_threads.push_back(thread.ordinal);
  token.thread_type = thread.type;
  token.thread_id_head = thread.id.empty() ? 0 : thread.id[0];
  token.token_count = value->token_count;
  token.match_type = static_cast<uint8_t>(value->match_type);
  token.has_weights = !value->weights.empty();
  token.weighted = weighted;
  token.weight = weight;
}

void Autocomplete::Indexes::DropValueTokens(Value* value) {
  for (const Filing& filing : value->words) {
    auto& postings = filing.word->second.values;
    const autocomplete_internal::ValueToken moved = postings.back();
    postings[filing.position] = moved;
    postings.pop_back();
    auto& threads = filing.word->second.value_threads;
    // Repeats the swap made in the postings; otherwise a position would pair one value's token
    // with another thread's ordinal.
    threads[filing.position] = threads.back();
    threads.pop_back();
    if (moved.value != value) {
      Refile(&moved.value->words, filing.word, filing.position);
    }
    EraseWordIfUnused(filing.word);
  }
  value->words.clear();
}

void Autocomplete::Indexes::RefreshValueScore(Value* value, double score) {
  value->score = score;
  for (const Filing& filing : value->words) {
    // Written in place: tokens are not ordered by score, so no position changes.
    filing.word->second.values[filing.position].score = score;
  }
}

}  // namespace syncer

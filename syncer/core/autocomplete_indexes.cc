// Upkeep of the word postings of the search index (autocomplete_indexes.h).

#include "syncer/core/autocomplete_indexes.h"

#include <string>

namespace syncer {

using autocomplete_internal::Filing;
using autocomplete_internal::WordMap;

namespace {

// Points the filing of `word` in `filings` at its new place.
void Refile(std::vector<Filing>* filings, WordMap::iterator word,
            uint32_t position) {
  for (Filing& filing : *filings) {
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
  auto found = word_lookup.find(word);
  if (found != word_lookup.end()) return found->second;
  WordMap::iterator it =
      words.emplace(std::string(word), autocomplete_internal::WordPostings())
          .first;
  word_lookup.emplace(std::string_view(it->first), it);
  return it;
}

void Autocomplete::Indexes::EraseWordIfUnused(WordMap::iterator it) {
  if (!it->second.entries.empty() || !it->second.values.empty()) return;
  word_lookup.erase(std::string_view(it->first));
  words.erase(it);
}

void Autocomplete::Indexes::AddEntryToken(int32_t types, Entry* entry,
                                          WordMap::iterator word) {
  if (HasWord(entry->words, word)) return;
  auto& postings = word->second.entries;
  entry->words.push_back(Filing{word, static_cast<uint32_t>(postings.size())});
  postings.push_back(autocomplete_internal::Token{types, entry});
}

void Autocomplete::Indexes::DropEntryTokens(Entry* entry) {
  for (const Filing& filing : entry->words) {
    auto& postings = filing.word->second.entries;
    autocomplete_internal::Token moved = postings.back();
    postings[filing.position] = moved;
    postings.pop_back();
    if (moved.entry != entry) Refile(&moved.entry->words, filing.word, filing.position);
    EraseWordIfUnused(filing.word);
  }
  entry->words.clear();
}

void Autocomplete::Indexes::AddValueToken(Value* value, WordMap::iterator word) {
  if (HasWord(value->words, word)) return;
  auto& postings = word->second.values;
  value->words.push_back(Filing{word, static_cast<uint32_t>(postings.size())});
  postings.push_back(value);
}

void Autocomplete::Indexes::DropValueTokens(Value* value) {
  for (const Filing& filing : value->words) {
    auto& postings = filing.word->second.values;
    Value* moved = postings.back();
    postings[filing.position] = moved;
    postings.pop_back();
    if (moved != value) Refile(&moved->words, filing.word, filing.position);
    EraseWordIfUnused(filing.word);
  }
  value->words.clear();
}

}  // namespace syncer

// Exact lookup of vocabulary words for the search index: an open-addressing
// hash table (linear probing, backward-shift erase) from a word to its node
// in the vocabulary. Every indexed word passes through it, and the
// probe sequence stays within one or two cache lines where a chained table
// would chase a node per step. Each slot keeps the word's length and first
// eight bytes, so a word of up to eight bytes is found without reading its
// node.
//
// Not thread-safe; the index guards it with its mutex.

#ifndef SYNCER_CORE_SEARCH_AUTOCOMPLETE_WORD_TABLE_H_
#define SYNCER_CORE_SEARCH_AUTOCOMPLETE_WORD_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "syncer/core/base/prefetch.h"

namespace syncer {
namespace autocomplete_internal {

struct WordPostings;
using WordMap = std::list<std::pair<const std::string, WordPostings>>;

class WordTable {
 public:
  WordTable();

  // The word's vocabulary node; false when the table does not hold it.
  bool Find(std::string_view word, WordMap::iterator* out) const {
    return Find(word, Hash(word), out);
  }
  bool Find(std::string_view word, uint64_t hash,
            WordMap::iterator* out) const;

  // For lookups in a batch: the hash Find takes, and a request for the
  // memory a lookup of it will read first, made ahead so that the misses of
  // several words overlap.
  static uint64_t Hash(std::string_view word);
  void PrefetchSlot(uint64_t hash) const {
    Prefetch(&slots_[Home(hash)]);
  }
  // Holds `it` under its key, which the table does not hold yet.
  void Insert(WordMap::iterator it);
  // Forgets the word, if held.
  void Erase(std::string_view word);

  size_t size() const { return size_; }

 private:
  struct Slot {
    uint64_t hash = 0;  // 0: empty
    uint64_t head = 0;  // the word's first eight bytes (HeadKey)
    size_t size = 0;    // the word's length
    WordMap::iterator it;
  };

  size_t Home(uint64_t hash) const { return hash & mask_; }
  void Grow();

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

}  // namespace autocomplete_internal
}  // namespace syncer

#endif  // SYNCER_CORE_SEARCH_AUTOCOMPLETE_WORD_TABLE_H_

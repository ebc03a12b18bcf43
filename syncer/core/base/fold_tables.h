// Per-character folding tables of the search index: simple lowercase of
// capital letters, and the base character of canonically decomposable ones.
// Both are fixed data generated from the Unicode 8.0 character database by
// tools/gen_fold_tables. Immutable; safe from any thread.

#ifndef SYNCER_CORE_BASE_FOLD_TABLES_H_
#define SYNCER_CORE_BASE_FOLD_TABLES_H_

#include <cstdint>
#include <span>

namespace syncer {
namespace unicode_inl {

struct FoldPair {
  uint32_t from;
  uint32_t to;
};

// Every pair of each table, sorted by `from`.
extern const std::span<const FoldPair> kToLowerPairs;
extern const std::span<const FoldPair> kToPlainPairs;

// The lowercase form of a capital letter; any other code point unchanged.
uint32_t to_lower(uint32_t c);

// The first code point of a canonical decomposition (Hangul syllables
// excepted); any other code point unchanged.
uint32_t to_plain(uint32_t c);

}  // namespace unicode_inl
}  // namespace syncer

#endif  // SYNCER_CORE_BASE_FOLD_TABLES_H_

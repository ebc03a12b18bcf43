// Text folding for the search index: every indexed text and every query goes
// through Normalize, so that words compare without regard to case or accents
// and hyphenated or slashed names split into words. Stateless; safe from any
// thread.

#ifndef SYNCER_CORE_BASE_NORMALIZE_H_
#define SYNCER_CORE_BASE_NORMALIZE_H_

#include <iosfwd>
#include <string>
#include <string_view>

namespace syncer {

// Appends the folded form of `text` (UTF-8) to `out`: lowercase, diacritics
// stripped, and '-', '/' and the no-break space turned into spaces. Text that
// is not valid UTF-8 appends nothing and logs an error.
void Normalize(std::string_view text, std::ostream* out);
// The same, appended to a string.
void Normalize(std::string_view text, std::string* out);

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_NORMALIZE_H_

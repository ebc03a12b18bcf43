// Strict UTF-8 validation, for bytes that must be text before the shell shows
// them or the logger formats them.
//
// Thread-safe: stateless.

#ifndef SYNCER_CORE_BASE_UTF8_H_
#define SYNCER_CORE_BASE_UTF8_H_

#include <string_view>

namespace syncer {

// True when `bytes` is well-formed UTF-8: no overlong form, no surrogate,
// nothing above U+10FFFF, no sequence cut short. NUL is a character like any
// other; callers that refuse it test for it themselves.
bool IsValidUtf8(std::string_view bytes);

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_UTF8_H_

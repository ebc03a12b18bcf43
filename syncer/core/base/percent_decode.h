// Decoding of %XX escapes in URL paths and query components, shared by the
// shell and the web processes' request claims (which build this file alone).
//
// Thread-safe: stateless.

#ifndef SYNCER_CORE_BASE_PERCENT_DECODE_H_
#define SYNCER_CORE_BASE_PERCENT_DECODE_H_

#include <optional>
#include <string>
#include <string_view>

namespace syncer {

// `text` with every "%XX" (hex digits of either case) replaced by its byte;
// nothing when a "%" is not followed by two hex digits. "+" stays "+". The
// bytes are not checked to be UTF-8: callers that need text check it.
std::optional<std::string> PercentDecode(std::string_view text);

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_PERCENT_DECODE_H_

// Standard base64 (RFC 4648, section 4): the alphabet A-Z a-z 0-9 + /, "="
// padding to a multiple of 4 characters, no line breaks. Used for the script
// literals of messages sent to the web views.
//
// Thread-safe: stateless.

#ifndef SYNCER_CORE_BASE64_H_
#define SYNCER_CORE_BASE64_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace syncer {

// Replaces the bytes of `*s` by their base64 text: 4 characters for every
// started group of 3 bytes.
void modp_b64_encode(std::string* s);

// Decodes the `len` characters at `src` into `dest`, which needs room for 3
// bytes per 4 characters. Returns the number of bytes written, or -1 when the
// text is not padded base64 (length not a multiple of 4, a character outside
// the alphabet, "=" anywhere but the last two places). On failure `dest` may
// hold part of the output.
int64_t modp_b64_decode(char* dest, const char* src, size_t len);

}  // namespace syncer

#endif  // SYNCER_CORE_BASE64_H_

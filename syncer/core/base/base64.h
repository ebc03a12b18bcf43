// Standard base64 (RFC 4648, section 4): the alphabet A-Z a-z 0-9 + /, "="
// padding to a multiple of 4 characters, no line breaks. Used for the script
// literals of messages sent to the web views, whose answers to handler calls
// carry whole change sets: the encoder works in place, with vector
// instructions where the processor has them.
//
// Thread-safe: stateless.

#ifndef SYNCER_CORE_BASE_BASE64_H_
#define SYNCER_CORE_BASE_BASE64_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace syncer {

// The length of the base64 text of `size` bytes: 4 characters for every
// started group of 3 bytes.
inline size_t Base64EncodedSize(size_t size) { return (size + 2) / 3 * 4; }

// Replaces the `size` bytes at the start of `buffer` by their base64 text,
// which takes Base64EncodedSize(size) bytes of it.
void Base64EncodeInPlace(char* buffer, size_t size);

// Replaces the bytes of `*s` by their base64 text.
void modp_b64_encode(std::string* s);

// Decodes the `len` characters at `src` into `dest`, which needs room for 3
// bytes per 4 characters. Returns the number of bytes written, or -1 when the
// text is not padded base64 (length not a multiple of 4, a character outside
// the alphabet, "=" anywhere but the last two places). On failure `dest` may
// hold part of the output.
int64_t modp_b64_decode(char* dest, const char* src, size_t len);

namespace base64_internal {
// Base64EncodeInPlace with or without the vector path, for tests that
// compare both with a plain encoder. `vector` is ignored where the
// processor has no such path.
void EncodeInPlace(char* buffer, size_t size, bool vector);
bool HasVectorPath();
}  // namespace base64_internal

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_BASE64_H_

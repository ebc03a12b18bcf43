/*
 * Walks the bytes one sequence at a time: the lead byte sets the length and the smallest code
 * point allowed, then the continuation bytes are checked and folded into the code point.
 */
#include "syncer/core/base/utf8.h"

#include <cstdint>

namespace syncer {

bool IsValidUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = s + bytes.size();
  while (s < end) {
    const unsigned char c = *s;
    int extra;
    uint32_t code;
    uint32_t min;
    if (c < 0x80) {
      ++s;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, code = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, code = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, code = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // Keeps s[i] in bounds: a lone C3 leaves 1 byte with extra 1, so it fails.
    if (end - s <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((s[i] & 0xC0) != 0x80) return false;
      code = (code << 6) | (s[i] & 0x3F);
    }
    // C0 AF rebuilds to 0x2F, below its min of 0x80, so it is rejected as overlong.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    s += extra + 1;
  }
  return true;
}

}  // namespace syncer

/*
 * Folds text along one of two paths. Pure ASCII is appended to the output and folded there in
 * place. A single byte of 0x80 or more sends the whole text through code points instead: decode,
 * fold each one, encode into a temporary, and append only when every step succeeded. Both paths
 * must treat ASCII alike, so a change to the separators or to lowercasing belongs in both.
 */
#include "syncer/core/base/normalize.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "syncer/core/base/fold_tables.h"
#include "syncer/core/base/log.h"

namespace syncer {
namespace {

constexpr uint32_t kNoBreakSpace = 0xA0;
constexpr uint32_t kMaxCodePoint = 0x10FFFF;

bool IsSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool DecodeUtf8(std::string_view text, std::vector<uint32_t>* out) {
  size_t i = 0;
  while (i < text.size()) {
    uint8_t lead = static_cast<uint8_t>(text[i]);
    size_t length;
    uint32_t c;
    if (lead < 0x80) {
      length = 1;
      c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      c = lead & 0x07;
    } else {
      return false;
    }
    // Checked before the continuation bytes are read, so a sequence cut off at the end never reads
    // past the text.
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      uint8_t next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 =
      // 0xE9.
      c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms show up as values too small for their length: E0 80 AF gives 0x2F, below
    // 0x800. Two-byte forms need no such test, because a lead of at least C2 already means 0x80 or
    // more.
    if ((length == 3 && c < 0x800) || (length == 4 && c < 0x10000) ||
        c > kMaxCodePoint || IsSurrogate(c)) {
      return false;
    }
    out->push_back(c);
    i += length;
  }
  return true;
}

bool EncodeUtf8(const std::vector<uint32_t>& code_points, std::string* out) {
  for (uint32_t c : code_points) {
    // Characters before the bad one are already in the output by now, so the caller must discard
    // it on failure.
    if (c > kMaxCodePoint || IsSurrogate(c)) return false;
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

// "\x" and the value in lowercase hexadecimal, without leading zeros.
void AppendHexEscape(uint32_t value, std::string* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Eight hexadecimal digits hold any 32-bit value. They are produced lowest first and then
  // written out in reverse.
  char buffer[8];
  int n = 0;
  // The body runs at least once, so zero still gives the digit 0.
  do {
    buffer[n++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  out->append("\\x");
  while (n > 0) out->push_back(buffer[--n]);
}

uint32_t FoldCodePoint(uint32_t c) {
  if (c == '-' || c == '/' || c == kNoBreakSpace) c = ' ';
  // Lowercasing comes first, so U+00C9 becomes U+00E9 and then 'e'; the other order would leave a
  // capital 'E'.
  return unicode_inl::to_plain(unicode_inl::to_lower(c));
}

void NormalizeUtf8(std::string_view text, std::string* out) {
  std::vector<uint32_t> code_points;
  // Every code point takes at least one byte, so the byte count is always enough.
  code_points.reserve(text.size());
  if (!DecodeUtf8(text, &code_points)) {
    std::string bytes;
    // Without the cast, a signed char such as 0xFF would widen to ffffffff.
    for (char byte : text) AppendHexEscape(static_cast<uint8_t>(byte), &bytes);
    LOG(ERROR) << "Error converting UTF-8 to UTF-32: " << bytes;
    return;
  }
  for (uint32_t& c : code_points) c = FoldCodePoint(c);
  std::string folded;
  folded.reserve(text.size());
  if (!EncodeUtf8(code_points, &folded)) {
    std::string escaped;
    for (uint32_t c : code_points) AppendHexEscape(c, &escaped);
    LOG(ERROR) << "Error converting UTF-32 to UTF-8: " << escaped;
    return;
  }
  out->append(folded);
}

}  // namespace

void Normalize(std::string_view text, std::string* out) {
  if (text.empty()) return;
  for (char byte : text) {
    if (static_cast<uint8_t>(byte) >= 0x80) {
      NormalizeUtf8(text, out);
      return;
    }
  }
  // Most texts are plain ASCII; they need no conversion at all.
  const size_t start = out->size();
  out->append(text);
  // Starts at the old end, so what the caller already had in the string stays untouched.
  for (size_t i = start; i < out->size(); ++i) {
    char& byte = (*out)[i];
    if (byte == '-' || byte == '/') byte = ' ';
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
  }
}

void Normalize(std::string_view text, std::ostream* out) {
  std::string folded;
  Normalize(text, &folded);
  // When folding failed the string is empty and nothing is written.
  out->write(folded.data(), static_cast<std::streamsize>(folded.size()));
}

}  // namespace syncer

/*
 * Converts bytes to base64 text and back, matching three bytes with four characters of 6 bits
 * each. The encoder rewrites its string in place and pads a short tail, while the decoder strips
 * that padding first and then handles the tail apart from the full groups. Both rely on the same
 * alphabet, the decoder through a 256-entry reverse table built from it at compile time.
 */
#include "syncer/core/base64.h"

#include <array>
#include <utility>

namespace syncer {

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> table{};
  // Zero is the valid value of 'A', so characters outside the alphabet need a mark of their own.
  for (auto& entry : table) entry = kInvalid;
  for (uint8_t i = 0; i < 64; ++i) {
    table[static_cast<uint8_t>(kAlphabet[i])] = i;
  }
  return table;
}

constexpr std::array<uint8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

void modp_b64_encode(std::string* s) {
  const std::string in = std::move(*s);
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // The casts to uint8_t keep a negative char from spreading its sign bits over the other bytes
    // of v.
    const uint32_t v = static_cast<uint8_t>(in[i]) << 16 |
                       static_cast<uint8_t>(in[i + 1]) << 8 |
                       static_cast<uint8_t>(in[i + 2]);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 0x3F]);
    out.push_back(kAlphabet[(v >> 6) & 0x3F]);
    out.push_back(kAlphabet[v & 0x3F]);
  }
  const size_t rest = in.size() - i;
  if (rest > 0) {
    // For the tail "fo", v is 0x666F00, whose leading 6-bit values 25, 38 and 60 give "Zm8",
    // followed by one "=".
    uint32_t v = static_cast<uint8_t>(in[i]) << 16;
    if (rest == 2) v |= static_cast<uint8_t>(in[i + 1]) << 8;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 0x3F]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=');
    out.push_back('=');
  }
  *s = std::move(out);
}

int64_t modp_b64_decode(char* dest, const char* src, size_t len) {
  if (len == 0) return 0;
  if (len < 4 || len % 4 != 0) return -1;
  if (src[len - 1] == '=') {
    --len;
    if (src[len - 1] == '=') --len;
  }

  int64_t written = 0;
  size_t i = 0;
  for (; i + 4 <= len; i += 4) {
    const uint8_t a = kDecode[static_cast<uint8_t>(src[i])];
    const uint8_t b = kDecode[static_cast<uint8_t>(src[i + 1])];
    const uint8_t c = kDecode[static_cast<uint8_t>(src[i + 2])];
    const uint8_t d = kDecode[static_cast<uint8_t>(src[i + 3])];
    // Valid values are at most 0x3F, so the OR can reach 0xFF only if a character was invalid.
    if ((a | b | c | d) == kInvalid) return -1;
    const uint32_t v = a << 18 | b << 12 | c << 6 | d;
    dest[written++] = static_cast<char>(v >> 16);
    dest[written++] = static_cast<char>(v >> 8);
    dest[written++] = static_cast<char>(v);
  }

  // After dropping the padding, a final group of 2 or 3 characters is left
  // (never 1). Its spare low bits are ignored.
  const size_t rest = len - i;
  if (rest > 0) {
    const uint8_t a = kDecode[static_cast<uint8_t>(src[i])];
    const uint8_t b = kDecode[static_cast<uint8_t>(src[i + 1])];
    const uint8_t c = rest == 3 ? kDecode[static_cast<uint8_t>(src[i + 2])] : 0;
    if ((a | b | c) == kInvalid) return -1;
    const uint32_t v = a << 18 | b << 12 | c << 6;
    dest[written++] = static_cast<char>(v >> 16);
    if (rest == 3) dest[written++] = static_cast<char>(v >> 8);
  }
  return written;
}

}  // namespace syncer

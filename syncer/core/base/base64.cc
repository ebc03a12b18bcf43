#include "syncer/core/base/base64.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace syncer {

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (uint8_t i = 0; i < 64; ++i) {
    table[static_cast<uint8_t>(kAlphabet[i])] = i;
  }
  return table;
}

constexpr std::array<uint8_t, 256> kDecode = MakeDecodeTable();

// The two characters of every 12-bit value, so that a group of three bytes
// takes two lookups.
constexpr std::array<std::array<char, 2>, 4096> MakePairs() {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (int i = 0; i < 4096; ++i) pairs[i] = {kAlphabet[i >> 6], kAlphabet[i & 0x3F]};
  return pairs;
}

constexpr std::array<std::array<char, 2>, 4096> kPairs = MakePairs();

// Encoding in place runs from the last group to the first: a group's text
// only overwrites bytes of its own group (read before) and of later groups
// (already encoded).

// The 1 or 2 bytes after the last whole group, padded with "=".
void EncodeLastGroup(uint8_t* data, size_t in, size_t rest, size_t out) {
  const uint32_t v = data[in] << 16 | (rest == 2 ? data[in + 1] << 8 : 0);
  data[out] = kAlphabet[v >> 18];
  data[out + 1] = kAlphabet[(v >> 12) & 0x3F];
  data[out + 2] = rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
  data[out + 3] = '=';
}

// Whole groups `first` to `end` - 1.
void EncodeGroups(uint8_t* data, size_t first, size_t end) {
  for (size_t group = end; group > first;) {
    --group;
    const uint8_t* in = data + group * 3;
    const uint32_t v = in[0] << 16 | in[1] << 8 | in[2];
    uint8_t* out = data + group * 4;
    std::memcpy(out, kPairs[v >> 12].data(), 2);
    std::memcpy(out + 2, kPairs[v & 0xFFF].data(), 2);
  }
}

#if defined(__x86_64__)

bool CpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// Blocks of 24 bytes (8 groups) into 32 characters, `blocks` of them from
// the start; reads 4 bytes past the last block. Each 32-bit lane takes one
// group: its bytes spread so that two multiplies place the four 6-bit
// values in bytes of their own, which a lookup by range turns into
// characters.
__attribute__((target("avx2"))) void EncodeBlocksAvx2(uint8_t* data, size_t blocks) {
  // Bytes 1 0 2 1 of each group: as 16-bit words, aaaaaabb bbbbcccc and
  // bbbbcccc ccdddddd.
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  // What to add to a 6-bit value, by its range: 13 for A-Z, 0 for a-z, 1 to
  // 10 for the digits, 11 for "+", 12 for "/".
  const __m256i offsets = _mm256_setr_epi8(
      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  for (size_t block = blocks; block > 0;) {
    --block;
    const uint8_t* in = data + block * 24;
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12)), 1);
    const __m256i v = _mm256_shuffle_epi8(bytes, spread);
    // a and c: masked, then shifted down by the high half of a multiply.
    const __m256i ac = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00)),
                                          _mm256_set1_epi32(0x04000040));
    // b and d: masked, then shifted up into the odd bytes.
    const __m256i bd = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0)),
                                          _mm256_set1_epi32(0x01000010));
    const __m256i values = _mm256_or_si256(ac, bd);
    __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
    range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
    const __m256i text = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + block * 32), text);
  }
}

#endif  // defined(__x86_64__)

}  // namespace

namespace base64_internal {

bool HasVectorPath() {
#if defined(__x86_64__)
  static const bool has_avx2 = CpuHasAvx2();
  return has_avx2;
#else
  return false;
#endif
}

void EncodeInPlace(char* buffer, size_t size, bool vector) {
  auto* data = reinterpret_cast<uint8_t*>(buffer);
  const size_t groups = size / 3;
  if (size > groups * 3) EncodeLastGroup(data, groups * 3, size - groups * 3, groups * 4);
  // The vector blocks read 4 bytes past their last group, so they stop
  // where fewer than 4 bytes follow.
  const size_t blocks = vector && size >= 28 && HasVectorPath() ? (size - 4) / 24 : 0;
  EncodeGroups(data, blocks * 8, groups);
#if defined(__x86_64__)
  if (blocks > 0) EncodeBlocksAvx2(data, blocks);
#endif
}

}  // namespace base64_internal

void Base64EncodeInPlace(char* buffer, size_t size) {
  base64_internal::EncodeInPlace(buffer, size, true);
}

void modp_b64_encode(std::string* s) {
  const size_t size = s->size();
  s->resize(Base64EncodedSize(size));
  Base64EncodeInPlace(s->data(), size);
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

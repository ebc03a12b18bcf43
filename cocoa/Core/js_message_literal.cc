#include "cocoa/Core/js_message_literal.h"

#include <google/protobuf/message_lite.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value, so that a group of three bytes
// takes two lookups.
constexpr std::array<std::array<char, 2>, 4096> MakePairs() {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (int i = 0; i < 4096; ++i) pairs[i] = {kAlphabet[i >> 6], kAlphabet[i & 0x3F]};
  return pairs;
}
constexpr std::array<std::array<char, 2>, 4096> kPairs = MakePairs();

size_t EncodedSize(size_t size) { return (size + 2) / 3 * 4; }

// Replaces the `size` bytes at `buffer` by their base64 text, which needs
// EncodedSize(size) bytes there. Groups are encoded from the last to the
// first: a group's text only overwrites bytes of its own group (read
// before) and of later groups (already encoded), so no second buffer is
// needed.
void EncodeInPlace(char* buffer, size_t size) {
  auto* data = reinterpret_cast<uint8_t*>(buffer);
  size_t groups = size / 3;
  const size_t rest = size - groups * 3;
  if (rest > 0) {
    const size_t in = groups * 3;
    const uint32_t v = data[in] << 16 | (rest == 2 ? data[in + 1] << 8 : 0);
    char* out = buffer + groups * 4;
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 0x3F];
    out[2] = rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
    out[3] = '=';
  }
  while (groups > 0) {
    --groups;
    const size_t in = groups * 3;
    const uint32_t v = data[in] << 16 | data[in + 1] << 8 | data[in + 2];
    char* out = buffer + groups * 4;
    std::memcpy(out, kPairs[v >> 12].data(), 2);
    std::memcpy(out + 2, kPairs[v & 0xFFF].data(), 2);
  }
}

}  // namespace

void AppendBase64(std::string_view bytes, std::string* out) {
  const size_t start = out->size();
  out->resize(start + EncodedSize(bytes.size()));
  if (!bytes.empty()) std::memcpy(out->data() + start, bytes.data(), bytes.size());
  EncodeInPlace(out->data() + start, bytes.size());
}

bool AppendMessageLiteral(const google::protobuf::MessageLite& message, std::string* out) {
  const size_t size = message.ByteSizeLong();
  if (size > INT_MAX) return false;
  const size_t start = out->size();
  const size_t encoded = EncodedSize(size);
  // The message is serialized straight into the space of its text and
  // encoded there. Unset required fields are not checked, as for every
  // message the bridge sends.
  out->resize(start + encoded + 2);
  char* literal = out->data() + start;
  literal[0] = '"';
  message.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(literal + 1));
  EncodeInPlace(literal + 1, size);
  literal[encoded + 1] = '"';
  return true;
}

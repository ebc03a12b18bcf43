#include "syncer/core/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace syncer {
namespace {

std::string Encode(std::string bytes) {
  modp_b64_encode(&bytes);
  return bytes;
}

// Decodes into a buffer of exactly the documented size, so that an overrun
// shows up under AddressSanitizer. Returns false on -1.
bool Decode(const std::string& text, std::string* out) {
  std::vector<char> buffer((text.size() + 3) / 4 * 3);
  const int64_t n = modp_b64_decode(buffer.data(), text.data(), text.size());
  if (n < 0) {
    EXPECT_EQ(n, -1);
    return false;
  }
  EXPECT_LE(static_cast<size_t>(n), buffer.size());
  out->assign(buffer.data(), static_cast<size_t>(n));
  return true;
}

struct Vector {
  std::string bytes;
  std::string text;
};

// RFC 4648 test vectors, plus high bytes (sign extension) and the two
// characters outside the letters and digits.
const Vector kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {std::string(1, '\0'), "AA=="},
    {std::string(3, '\0'), "AAAA"},
    {"\xff", "/w=="},
    {"\xfb\xff", "+/8="},
    {"\xfb\xef\xbe", "++++"},
    {"\xff\xff\xff", "////"},
};

TEST(Base64Test, EncodesVectors) {
  for (const Vector& v : kVectors) {
    EXPECT_EQ(Encode(v.bytes), v.text) << v.text;
  }
}

TEST(Base64Test, DecodesVectors) {
  for (const Vector& v : kVectors) {
    std::string bytes;
    ASSERT_TRUE(Decode(v.text, &bytes)) << v.text;
    EXPECT_EQ(bytes, v.bytes) << v.text;
  }
}

TEST(Base64Test, RoundTripsEveryByteAtEveryTailLength) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  for (size_t len = 0; len <= all.size(); ++len) {
    const std::string bytes = all.substr(all.size() - len);
    const std::string text = Encode(bytes);
    ASSERT_EQ(text.size(), (len + 2) / 3 * 4);
    std::string decoded;
    ASSERT_TRUE(Decode(text, &decoded)) << text;
    EXPECT_EQ(decoded, bytes);
  }
}

TEST(Base64Test, DecodeIgnoresSpareBitsOfTheLastGroup) {
  // "Zh==" and "Zm9=" carry nonzero bits past the last whole byte.
  std::string bytes;
  ASSERT_TRUE(Decode("Zh==", &bytes));
  EXPECT_EQ(bytes, "f");
  ASSERT_TRUE(Decode("Zm9=", &bytes));
  EXPECT_EQ(bytes, "fo");
}

TEST(Base64Test, DecodeRejectsMalformedText) {
  const std::string kBad[] = {
      "Z",           // shorter than 4
      "Zm8",         // 3 characters
      "Zg=",         // 3 characters, padded
      "Zm9vY",       // not a multiple of 4
      "Zm9v\nZg==",  // line break (and length 9)
      "Zm9\n",       // line break in a group of 4
      "Zm9v\r\nZg",  // line break, length a multiple of 4
      "Zm 9",        // space
      "Zm-_",        // URL-safe alphabet
      "Z=9v",        // "=" inside
      "Zg=a",        // "=" before the last character
      "Z===",        // three "="
      "====",        // only padding
      "Zm9v====",    // too much padding
      "Zg==Zm8=",    // padding inside
      std::string("Zm\0v", 4),
      "Zm\x80v",  // byte outside ASCII
  };
  for (const std::string& text : kBad) {
    std::string bytes;
    EXPECT_FALSE(Decode(text, &bytes)) << text;
  }
}

TEST(Base64Test, DecodeOfEmptyTextIsZero) {
  EXPECT_EQ(modp_b64_decode(nullptr, "", 0), 0);
}

}  // namespace
}  // namespace syncer

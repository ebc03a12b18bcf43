#include "syncer/core/base/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "syncer/core/base/random.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

// The plain encoder, as the RFC states it: the input as a stream of bits,
// 6 of them to a character, zero bits to fill the last one, "=" to a
// multiple of 4 characters.
std::string PlainEncode(const std::string& bytes) {
  constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const size_t bits = bytes.size() * 8;
  std::string text;
  for (size_t first = 0; first < bits; first += 6) {
    int value = 0;
    for (size_t bit = first; bit < first + 6; ++bit) {
      const bool set = bit < bits && (static_cast<uint8_t>(bytes[bit / 8]) >> (7 - bit % 8)) & 1;
      value = value << 1 | (set ? 1 : 0);
    }
    text.push_back(kAlphabet[value]);
  }
  while (text.size() % 4 != 0) text.push_back('=');
  return text;
}

std::string RandomBytes(size_t length) {
  std::string bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>(rand_uint32_in_range(0, 255));
  return bytes;
}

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
    EXPECT_EQ(PlainEncode(v.bytes), v.text) << v.text;
    EXPECT_EQ(Encode(v.bytes), v.text) << v.text;
  }
}

// Every length up to a few vector blocks and then some random ones, on both
// the vector and the scalar path, in a buffer of exactly the text's size so
// that a read or write past it shows up under AddressSanitizer.
TEST(Base64Test, InPlaceEncoderMatchesThePlainOne) {
  SeedRandomForTesting(4648);
  std::vector<size_t> lengths;
  for (size_t length = 0; length <= 200; ++length) lengths.push_back(length);
  for (int i = 0; i < 200; ++i) lengths.push_back(rand_uint32_in_range(201, 20000));
  for (size_t length : lengths) {
    const std::string bytes = RandomBytes(length);
    const std::string expected = PlainEncode(bytes);
    ASSERT_EQ(Base64EncodedSize(length), expected.size()) << length;
    for (bool vector : {true, false}) {
      std::unique_ptr<char[]> buffer(new char[expected.size()]);
      std::memcpy(buffer.get(), bytes.data(), length);
      base64_internal::EncodeInPlace(buffer.get(), length, vector);
      ASSERT_EQ(std::string(buffer.get(), expected.size()), expected)
          << length << (vector ? " vector" : " scalar");
    }
    ASSERT_EQ(Encode(bytes), expected) << length;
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

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

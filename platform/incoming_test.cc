/*
 * Tests the message format in both directions, the sorting of command lines and the check on
 * incoming URLs. Bodies for the decoder are built by hand with Be32 rather than with the encoder,
 * so a mistake shared by encoder and decoder would still show.
 */
#include "platform/incoming.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace platform {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;

// Written apart from the code under test, so that the expected byte order does not come from it.
std::string Be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
          static_cast<char>(v >> 8), static_cast<char>(v)};
}

TEST(IncomingTest, RoundTrip) {
  const IncomingMessage messages[] = {
      {IncomingKind::kOpenUrls, {"drux://AAAAAAAAAAA?user=x", "https://drux.example/a"}},
      {IncomingKind::kOpenFiles, {"/home/ann/ä.pdf"}},
      {IncomingKind::kReopen, {}},
      {IncomingKind::kActivity, {"NSUserActivityTypeBrowsingWeb", "", "https://x/y"}},
  };
  for (const IncomingMessage& message : messages) {
    std::optional<std::string> framed = EncodeIncomingMessage(message);
    ASSERT_TRUE(framed);
    IncomingMessage decoded;
    // Skips the four bytes of the length prefix, which the decoder does not take.
    ASSERT_TRUE(DecodeIncomingMessage(std::string_view(*framed).substr(4), &decoded));
    EXPECT_EQ(decoded, message);
  }
  // The value alone just meets the limit of 65536 bytes; the kind, count and length fields add
  // nine, and the body of 65545 is refused.
  EXPECT_FALSE(EncodeIncomingMessage(
      {IncomingKind::kOpenUrls, {std::string(kMaxIncomingMessageBytes, 'a')}}));
}

TEST(IncomingTest, DecodingIsStrict) {
  const std::string url = "drux://AAAAAAAAAAA";
  const std::string good = "\x01" + Be32(1) + Be32(url.size()) + url;
  IncomingMessage message;
  // Shows that the sample is accepted, so that the "trailing bytes" case below fails for its one
  // extra byte and nothing else.
  ASSERT_TRUE(DecodeIncomingMessage(good, &message));

  // Each body is meant to break one rule. With a count of 0xFFFFFFFF and four bytes left, 4 / 4
  // allows one value at most, so the decoder refuses before its loop starts.
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"empty", ""},
      {"unknown kind", "\x09" + Be32(0)},
      {"kind zero", std::string(1, '\0') + Be32(0)},
      {"truncated count", "\x01\x00\x00"},
      {"truncated value", "\x01" + Be32(1) + Be32(url.size()) + url.substr(1)},
      {"trailing bytes", good + "x"},
      {"count beyond the body", "\x01" + Be32(0xFFFFFFFF) + Be32(0)},
      {"value length beyond the body", "\x01" + Be32(1) + Be32(0x7FFFFFFF) + url},
      {"NUL in a value", "\x01" + Be32(1) + Be32(3) + std::string("a\0b", 3)},
      {"not UTF-8", "\x01" + Be32(1) + Be32(2) + "\xC3\x28"},
      {"overlong UTF-8", "\x01" + Be32(1) + Be32(2) + "\xC0\xAF"},
      {"reopen with values", "\x03" + Be32(1) + Be32(1) + "a"},
      {"activity of two values", "\x04" + Be32(2) + Be32(1) + "a" + Be32(1) + "b"},
      {"no URLs", "\x01" + Be32(0)},
      {"over the limit", "\x01" + Be32(1) + Be32(kMaxIncomingMessageBytes) +
                             std::string(kMaxIncomingMessageBytes, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds a value beforehand to show that a refused body leaves the caller's message alone, even
    // when decoding fails after some values were read.
    IncomingMessage untouched{IncomingKind::kReopen, {"kept"}};
    EXPECT_FALSE(DecodeIncomingMessage(c.body, &untouched));
    EXPECT_THAT(untouched.values, ElementsAre("kept"));
  }
}

TEST(IncomingTest, CommandLine) {
  EXPECT_THAT(MessagesFromCommandLine({}, "/home/ann"),
              ElementsAre(IncomingMessage{IncomingKind::kReopen, {}}));
  // The option is dropped, and "mailto:x@y" shows that a scheme needs no slashes after its colon.
  EXPECT_THAT(
      MessagesFromCommandLine({"--verbose", "drux://AAAAAAAAAAA", "a.pdf",
                               "../b.txt", "/abs/c.doc", "mailto:x@y"},
                              "/home/ann/docs"),
      ElementsAre(IncomingMessage{IncomingKind::kOpenUrls,
                                  {"drux://AAAAAAAAAAA", "mailto:x@y"}},
                  IncomingMessage{IncomingKind::kOpenFiles,
                                  {"/home/ann/docs/a.pdf", "/home/ann/b.txt",
                                   "/abs/c.doc"}}));
  // Files handed over as URLs, as the desktop entry's launcher does.
  EXPECT_THAT(
      MessagesFromCommandLine({"file:///home/ann/My%20Plans.pdf", "FILE://localhost/tmp/a.txt",
                               "file://elsewhere/x.pdf", "file:///bad%zz", "file:relative"},
                              "/home/ann"),
      ElementsAre(IncomingMessage{IncomingKind::kOpenUrls, {"file:relative"}},
                  IncomingMessage{IncomingKind::kOpenFiles,
                                  {"/home/ann/My Plans.pdf", "/tmp/a.txt"}}));
  EXPECT_TRUE(ParseIncomingUrl("drux://AAAAAAAAAAA"));
  // Refused for its first character, since a scheme must start with a letter.
  EXPECT_FALSE(ParseIncomingUrl("1drux://x"));
  EXPECT_FALSE(ParseIncomingUrl("drux:"));
  // The space comes after the scheme and is valid UTF-8, so this refusal comes from Url::Parse.
  EXPECT_FALSE(ParseIncomingUrl("drux://a b"));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace platform

/*
 * Tests URLCoding, mostly through tables of inputs and expected results that one loop runs,
 * printing the input when a case fails. Decoding and query splitting come first, then encoding,
 * then the conversion of JSON values, which the dictionary test at the end combines with encoding.
 */
#include "cocoa/Core/url_coding.h"

#include <nlohmann/json.hpp>

#include "gtest/gtest.h"
#include "platform/url.h"

namespace {
namespace DRUX_UNITY_ID {

// "%E2%82%AC" is three escapes for one character, so the UTF-8 check has to look at the whole
// decoded text and not at each escape. Empty text decodes to empty text, which is different from
// none.
TEST(URLCodingTest, URLDecode) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  } cases[] = {
      {"a+b%20c", "a+b c"},       {"%41%62", "Ab"},
      {"%E2%82%AC", "\xE2\x82\xAC"}, {"", ""},
      {"%", std::nullopt},        {"%4", std::nullopt},
      {"%G1", std::nullopt},      {"ok%zz", std::nullopt},
      {"%FF", std::nullopt},  // not UTF-8
  };
  for (const Case& c : cases) {
    EXPECT_EQ(URLCoding::URLDecode(c.text), c.expected) << c.text;
  }
}

// In "a=1&b&c=2=3&a=4", a is first 1; "b" has no "=" and "c=2=3" has two, so both drop out; the
// last part then sets a to 4.
TEST(URLCodingTest, ParseQueryString) {
  struct Case {
    const char* query;
    QueryDictionary expected;
  } cases[] = {
      {"a=1&b&c=2=3&a=4", {{"a", "4"}}},
      {"name=J%C3%B6rg&x=a%20b", {{"name", "J\xC3\xB6rg"}, {"x", "a b"}}},
      {"a=1&a=%ZZ", {}},           // a value that does not decode removes it
      {"%ZZ=1&b=2", {{"b", "2"}}},  // a name that does not decode is skipped
      {"=empty&k=", {{"", "empty"}, {"k", ""}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(URLCoding::ParseQueryString(c.query), c.expected) << c.query;
  }
  // The fragment "#x" must not end up in the value.
  EXPECT_EQ(URLCoding::ParsedQueryString(
                *platform::Url::Parse("drux://open?id=abc#x")),
            (QueryDictionary{{"id", "abc"}}));
  EXPECT_FALSE(
      URLCoding::ParsedQueryString(*platform::Url::Parse("drux://open"))
          .has_value());
}

TEST(URLCodingTest, URLEncodeKeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(URLCoding::URLEncode("a b&c=d~e"), "a%20b%26c%3Dd~e");
  EXPECT_EQ(URLCoding::URLEncode("-._~AZaz09"), "-._~AZaz09");
  // The last character is the two bytes C3 A9 and so becomes two escapes.
  EXPECT_EQ(URLCoding::URLEncode("\"%+/?#\xC3\xA9"),
            "%22%25%2B%2F%3F%23%C3%A9");
  // Goes through every byte value, so a byte allowed by mistake shows up even if no sample text
  // contains it. The total is 66.
  int unencoded = 0;
  for (int c = 0; c < 256; ++c) unencoded += URLCoding::IsAllowedUnencoded(c);
  EXPECT_EQ(unencoded, 26 + 26 + 10 + 4);
}

TEST(URLCodingTest, StringForValueAndDictionaries) {
  struct Case {
    nlohmann::json value;
    // A null pointer marks the cases where StringForValue must return false.
    const char* expected;  // null: refused
  } cases[] = {
      {"text", "text"},   {1, "1"},         {true, "1"},
      {false, "0"},       {2.5, "2.5"},     {nlohmann::json::array({1, "a"}), "[1,\"a\"]"},
      {{{"k", 1}}, "{\"k\":1}"},            {nullptr, nullptr},
  };
  for (const Case& c : cases) {
    std::string out, error;
    const bool ok = URLCoding::StringForValue(c.value, &out, &error);
    if (c.expected == nullptr) {
      EXPECT_FALSE(ok) << c.value.dump();
      EXPECT_EQ(error, "Unrecognized value of type 'null'");
    } else {
      EXPECT_TRUE(ok) << c.value.dump();
      EXPECT_EQ(out, c.expected);
    }
  }

  std::string out, error;
  ASSERT_TRUE(URLCoding::URLEncodeDictionary(
      {{"n", 1}, {"list", {1, 2}}, {"a b", "x&y"}}, &out, &error));
  // The entries come out sorted by name, not as written above, because the JSON object keeps its
  // keys in order. The list first becomes "[1,2]", whose brackets and comma are then encoded.
  EXPECT_EQ(out, "a%20b=x%26y&list=%5B1%2C2%5D&n=1");
  // One refused value fails the whole dictionary.
  EXPECT_FALSE(URLCoding::URLEncodeDictionary({{"bad", nullptr}}, &out, &error));
  EXPECT_FALSE(URLCoding::URLEncodeDictionary(nlohmann::json::array(), &out,
                                              &error));
}

}  // namespace DRUX_UNITY_ID
}  // namespace

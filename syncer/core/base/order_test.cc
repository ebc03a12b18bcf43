#include "syncer/core/base/order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

// Checks what every key placed between two neighbours must satisfy.
void ExpectPlaceable(const std::string& before, const std::string& key,
                     const std::string& after) {
  ASSERT_FALSE(key.empty());
  EXPECT_NE(key.back(), 'A') << key;
  for (char c : key) {
    EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) << key;
  }
  if (!before.empty()) {
    EXPECT_LT(before, key);
  }
  if (!after.empty()) {
    EXPECT_LT(key, after);
  }
}

struct GenerateCase {
  const char* before;
  const char* after;
  const char* expected;
};

TEST(OrderTest, GenerateGivesTheFixedKeys) {
  const GenerateCase kCases[] = {
      {"", "", "aaa"},
      {"aaa", "", "aab"},
      {"az", "", "bB"},
      {"aZ", "", "aa"},
      {"zz", "", "zzaaaa"},
      {"", "aaa", "aaZ"},
      {"", "b", "a"},
      {"", "B", "Aaaaaaa"},
      {"a", "c", "b"},
      {"a", "b", "aaaaa"},
      {"aaa", "aab", "aaaaaaa"},
      {"x", "xB", "xAaaaaaa"},
      {"aa", "aaa", "aaZ"},
      // Neighbours out of order, or equal.
      {"b", "a", "aaa"},
      {"b", "b", "aaa"},
      // The walks carry past rolled-over characters.
      {"", "aB", "Zz"},
      {"Azz", "", "BBB"},
  };
  for (const GenerateCase& c : kCases) {
    EXPECT_EQ(Order::Generate(c.before, c.after), c.expected)
        << "before=" << c.before << " after=" << c.after;
  }
}

// Neighbours that no key of the generator forms (a trailing 'A') arrive from
// synced data; anything that fits between them must still be found.
TEST(OrderTest, GenerateBetweenForeignNeighbours) {
  const GenerateCase kCases[] = {
      {"", "BA", "Aaaaaaa"},
      {"x", "xBA", "xAaaaaaa"},
      {"x", "xABA", "xAAaaaaaa"},
  };
  for (const GenerateCase& c : kCases) {
    const std::string key = Order::Generate(c.before, c.after);
    EXPECT_EQ(key, c.expected);
    ExpectPlaceable(c.before, key, c.after);
  }
  // No string of letters lies between these; the answer is the default key.
  EXPECT_EQ(Order::Generate("x", "xA"), "aaa");
  EXPECT_EQ(Order::Generate("x", "xAA"), "aaa");
  EXPECT_EQ(Order::Generate("", "A"), "aaa");
}

TEST(OrderTest, Ok) {
  struct {
    const char* before;
    const char* candidate;
    const char* after;
    bool ok;
  } const kCases[] = {
      {"", "", "", false},
      {"", "a", "", true},
      {"a", "b", "c", true},
      {"a", "a", "", false},   // not strictly after before
      {"b", "a", "", false},
      {"", "c", "c", false},   // not strictly before after
      {"a", "aA", "", false},  // before + "A"
      {"a", "aAa", "", true},
      {"a", "aB", "", true},
      {"", "A", "", true},     // no before: a trailing 'A' is not judged
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Ok(c.before, c.candidate, c.after), c.ok)
        << c.before << " " << c.candidate << " " << c.after;
  }
}

TEST(OrderTest, Inverse) {
  EXPECT_EQ(Order::Inverse("aaa"), "ZZZ~");
  EXPECT_EQ(Order::Inverse(""), "~");
  EXPECT_EQ(Order::Inverse("AZaz"), "zaZA~");
  EXPECT_EQ(Order::Inverse("a1-~"), "Zaaa~");

  // Reverses the order of keys, extensions of a key included.
  std::vector<std::string> keys = {"a",  "aB", "aBa", "aa", "ab",
                                   "Ab", "Z",  "zz",  "zzz", "B"};
  std::sort(keys.begin(), keys.end());
  for (size_t i = 0; i + 1 < keys.size(); ++i) {
    EXPECT_GT(Order::Inverse(keys[i]), Order::Inverse(keys[i + 1]))
        << keys[i] << " " << keys[i + 1];
  }
}

TEST(OrderTest, RepeatedAppendAndPrepend) {
  std::string last = Order::Generate("", "");
  std::string first = last;
  for (int i = 0; i < 3000; ++i) {
    const std::string next = Order::Generate(last, "");
    ExpectPlaceable(last, next, "");
    last = next;
    const std::string previous = Order::Generate("", first);
    ExpectPlaceable("", previous, first);
    first = previous;
    if (HasFailure()) return;
  }
}

// Inserting at random places keeps every key strictly between its neighbours,
// so the list stays sorted without rewriting any key.
TEST(OrderTest, RandomInsertionsStayOrdered) {
  std::mt19937 random(20240611);
  std::vector<std::string> keys;
  for (int i = 0; i < 5000; ++i) {
    const size_t at = std::uniform_int_distribution<size_t>(0, keys.size())(random);
    const std::string before = at > 0 ? keys[at - 1] : "";
    const std::string after = at < keys.size() ? keys[at] : "";
    const std::string key = Order::Generate(before, after);
    ExpectPlaceable(before, key, after);
    if (HasFailure()) return;
    keys.insert(keys.begin() + at, key);
  }
  EXPECT_TRUE(std::adjacent_find(keys.begin(), keys.end(),
                                 std::greater_equal<>()) == keys.end());
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

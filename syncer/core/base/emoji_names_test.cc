/*
 * Pins the emoji vocabulary to exact figures: its size and uniqueness, the names at chosen
 * positions, and the spelling of each name with totals per kind of character. The tests only read
 * the one shared vector and need no order among themselves. An intended change to the vocabulary
 * means updating the expected numbers here.
 */
#include "syncer/core/base/emoji_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

TEST(EmojiNamesTest, HasEveryNameOnce) {
  EXPECT_EQ(kEmojiNames.size(), 1726u);
  // A set drops duplicates, so equal sizes prove that no name repeats.
  const std::set<std::string> unique(kEmojiNames.begin(), kEmojiNames.end());
  EXPECT_EQ(unique.size(), kEmojiNames.size());
  for (const char* name : {"rocket", "steam_locomotive", "thumbsup"}) {
    EXPECT_TRUE(unique.count(name)) << name;
  }
}

// Group boundaries, 1-based as the vocabulary is listed: a name dropped or
// added anywhere shifts one of them.
TEST(EmojiNamesTest, NamesSitAtTheirPositions) {
  struct {
    size_t position;
    const char* name;
  } const kCases[] = {
      {1, "grinning"},
      {17, "smiling_face_with_3_hearts"},
      {444, "bald"},
      {445, "dog"},
      {628, "fog"},
      {629, "green_apple"},
      {742, "salt"},
      {743, "soccer"},
      {854, "jigsaw"},
      {855, "red_car"},
      {979, "foggy"},
      {980, "watch"},
      {1181, "unlock"},
      {1182, "heart"},
      {1458, "medical_symbol"},
      {1459, "flag_white"},
      {1726, "united_nations"},
  };
  // Fatal on a mismatch, because the last case reads index 1725 and a shorter vector would be read
  // past its end.
  ASSERT_EQ(kEmojiNames.size(), 1726u);
  for (const auto& c : kCases) {
    EXPECT_EQ(kEmojiNames[c.position - 1], c.name) << c.position;
  }
}

TEST(EmojiNamesTest, NamesAreShortLowercaseWords) {
  size_t longest = 0;
  int with_underscore = 0;
  int with_digit = 0;
  int with_hyphen = 0;
  for (const std::string& name : kEmojiNames) {
    ASSERT_FALSE(name.empty());
    for (char c : name) {
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-')
          << name;
    }
    longest = std::max(longest, name.size());
    // Each comparison adds 0 or 1, so a name counts once however often the character occurs:
    // smiling_face_with_3_hearts adds one here and one to the digit total.
    with_underscore += name.find('_') != std::string::npos;
    with_digit += name.find_first_of("0123456789") != std::string::npos;
    with_hyphen += name.find('-') != std::string::npos;
  }
  EXPECT_EQ(longest, 49u);
  EXPECT_EQ(with_underscore, 1008);
  EXPECT_EQ(with_digit, 58);
  EXPECT_EQ(with_hyphen, 7);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

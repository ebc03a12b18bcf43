#include "syncer/core/base/utf8.h"

#include <string>

#include "gtest/gtest.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

TEST(Utf8Test, IsValidUtf8) {
  const struct {
    std::string bytes;
    bool valid;
  } kCases[] = {
      {"", true},
      {std::string("a\0b", 3), true},  // NUL is a character
      {"\xC3\xA9", true},
      {"caf\xC3\xA9 %@", true},
      {"\xEF\xBF\xBF", true},  // U+FFFF, the last of three bytes
      {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},         // U+10FFFF
      {"\xC3", false},                    // cut short at the end
      {"bad \xC3 %@", false},             // cut short by the next character
      {std::string("\xC3\0", 2), false},  // cut short by a NUL
      {"\xF0\x9F\x98", false},            // four-byte form cut short
      {"\xC0\xAF", false},                // overlong '/'
      {"\xE0\x80\xAF", false},            // overlong in three bytes
      {"\xED\xA0\x80", false},            // surrogate
      {"\xF4\x90\x80\x80", false},        // beyond U+10FFFF
      {"\x80", false},                    // continuation without a lead
      {"bad \xFF %@", false},             // never a lead byte
      {"\xF8\x88\x80\x80\x80", false},    // five-byte form
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsValidUtf8(c.bytes), c.valid)
        << ::testing::PrintToString(c.bytes);
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

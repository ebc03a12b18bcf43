/*
 * Runs a table of inputs through PercentDecode, covering digits of either case, a NUL and a
 * non-ASCII byte, and escapes cut short or holding a bad digit.
 */
#include "syncer/core/base/percent_decode.h"

#include <optional>
#include <string>

#include "gtest/gtest.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

TEST(PercentDecodeTest, EscapesAndMalformedOnes) {
  const struct {
    const char* text;
    std::optional<std::string> decoded;
  } kCases[] = {
      {"", ""},
      {"plain/path+x", "plain/path+x"},
      {"a%20b", "a b"},
      {"%2e%2E%2f", "../"},
      {"%00", std::string(1, '\0')},
      {"%ff", "\xff"},
      {"%", std::nullopt},
      {"%2", std::nullopt},
      {"ab%2", std::nullopt},
      {"%g0", std::nullopt},
      {"%0g", std::nullopt},
  };
  for (const auto& c : kCases) {
    // Adds the input to a failure, which the compared results alone would not show.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PercentDecode(c.text), c.decoded);
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

#include "syncer/core/base/normalize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "syncer.pb.h"
#include "syncer/core/base/fold_tables.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/mutex.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using unicode_inl::FoldPair;
using unicode_inl::kToLowerPairs;
using unicode_inl::kToPlainPairs;

std::string Fold(std::string_view text) {
  std::ostringstream out;
  Normalize(text, &out);
  return out.str();
}

struct Range {
  uint32_t first;
  uint32_t last;
  size_t pairs;
};

size_t PairsIn(std::span<const FoldPair> table, const Range& range) {
  return std::count_if(table.begin(), table.end(), [&](const FoldPair& p) {
    return p.from >= range.first && p.from <= range.last;
  });
}

void ExpectRanges(std::span<const FoldPair> table,
                  const std::vector<Range>& ranges) {
  size_t covered = 0;
  for (const Range& range : ranges) {
    SCOPED_TRACE(testing::Message() << std::hex << "U+" << range.first
                                    << " to U+" << range.last);
    size_t in_range = PairsIn(table, range);
    EXPECT_EQ(in_range, range.pairs);
    covered += in_range;
  }
  // The ranges account for every pair, so nothing lies outside them.
  EXPECT_EQ(covered, table.size());
}

TEST(FoldTablesTest, LowerTableCoversCapitalsOfUnicode8) {
  EXPECT_EQ(kToLowerPairs.size(), 1160u);
  ExpectRanges(kToLowerPairs, {{0x0041, 0x005A, 26},    {0x00C0, 0x00DE, 30},
                               {0x0100, 0x024E, 166},   {0x0370, 0x03FF, 57},
                               {0x0400, 0x052E, 148},   {0x0531, 0x0556, 38},
                               {0x10A0, 0x10CD, 40},    {0x13A0, 0x13F5, 86},
                               {0x1E00, 0x1EFE, 124},   {0x1F08, 0x1FFB, 69},
                               {0x2126, 0x2183, 5},     {0x2C00, 0x2CF2, 115},
                               {0xA640, 0xA7B6, 107},   {0xFF21, 0xFF3A, 26},
                               {0x10400, 0x118BF, 123}});
}

TEST(FoldTablesTest, PlainTableCoversCanonicalDecompositionsOfUnicode8) {
  EXPECT_EQ(kToPlainPairs.size(), 2060u);
  ExpectRanges(kToPlainPairs, {{0x00C0, 0x00FF, 53},    {0x0100, 0x0233, 199},
                               {0x0340, 0x0344, 4},     {0x0374, 0x03D4, 26},
                               {0x0400, 0x04F9, 52},    {0x0622, 0x06D3, 8},
                               {0x0929, 0x0DDE, 44},    {0x0F43, 0x1026, 18},
                               {0x1B06, 0x1B43, 11},    {0x1E00, 0x1EF9, 245},
                               {0x1F00, 0x1FFD, 229},   {0x2000, 0x2ADC, 52},
                               {0x304C, 0x30FE, 58},    {0xF900, 0xFAD9, 460},
                               {0xFB1D, 0xFB4E, 34},    {0x1109A, 0x1D1C0, 25},
                               {0x2F800, 0x2FA1D, 542}});
}

// The lookups binary-search the tables, so each must be strictly ascending
// and list no identity pair.
TEST(FoldTablesTest, TablesAreSortedWithoutIdentityPairs) {
  for (auto table : {kToLowerPairs, kToPlainPairs}) {
    for (size_t i = 0; i < table.size(); ++i) {
      EXPECT_NE(table[i].from, table[i].to) << i;
      if (i > 0) {
        EXPECT_LT(table[i - 1].from, table[i].from) << i;
      }
    }
  }
}

TEST(FoldTablesTest, ToLower) {
  const FoldPair kCases[] = {
      {0x0041, 0x0061},   {0x005A, 0x007A},
      {0x0130, 0x0069},   // capital I with dot above
      {0x1E9E, 0x00DF},   // capital sharp s
      {0x03A3, 0x03C3},   // never the final sigma
      {0x2126, 0x03C9},   {0x212A, 0x006B}, {0x212B, 0x00E5},
      {0x13A0, 0xAB70},   // Cherokee
      {0xFF21, 0xFF41},   // fullwidth stays fullwidth
      {0x10400, 0x10428}, {0x118BF, 0x118DF},
      // Not capital letters, or not in Unicode 8.0: unchanged.
      {0x0061, 0x0061},   {0x00DF, 0x00DF}, {0x01C5, 0x01C5},
      {0x2160, 0x2160},   {0x216F, 0x216F}, {0x24B6, 0x24B6},
      {0x24CF, 0x24CF},   {0x0000, 0x0000},
      {0x1C90, 0x1C90},   // a capital only since Unicode 11
      {0x10FFFF, 0x10FFFF}, {0x110000, 0x110000},
  };
  for (const FoldPair& c : kCases) {
    EXPECT_EQ(unicode_inl::to_lower(c.from), c.to) << std::hex << c.from;
  }
}

TEST(FoldTablesTest, ToPlain) {
  const FoldPair kCases[] = {
      {0x00C0, 'A'},      {0x00E9, 'e'},    {0x00FF, 'y'},
      {0x1E09, 'c'},      // two marks removed at once
      {0x0439, 0x0438},   {0x0451, 0x0435}, {0x03AC, 0x03B1},
      {0x304C, 0x304B},   // voiced kana to unvoiced
      {0x212B, 'A'},      {0x037E, ';'},    {0x2000, 0x2002},
      {0x2001, 0x2003},
      {0xF900, 0x8C48},   {0x2FA1D, 0x2A600},
      // No canonical decomposition, or Hangul: unchanged.
      {'a', 'a'},         {0xFB01, 0xFB01}, {0xFF21, 0xFF21},
      {0x00B2, 0x00B2},   {0x01C5, 0x01C5}, {0x00DF, 0x00DF},
      {0xAC00, 0xAC00},   {0xD7A3, 0xD7A3}, {0x2003, 0x2003},
      {0x11938, 0x11938},  // decomposes, but only since Unicode 13
      {0x110000, 0x110000},
  };
  for (const FoldPair& c : kCases) {
    EXPECT_EQ(unicode_inl::to_plain(c.from), c.to) << std::hex << c.from;
  }
}

TEST(NormalizeTest, FoldsText) {
  struct Case {
    const char* text;
    const char* folded;
  };
  const Case kCases[] = {
      {"", ""},
      {"Foo-Bar/Baz", "foo bar baz"},
      {"Ünïcode-Test/ABC", "unicode test abc"},
      {"ÀÉÎÕÜ Ça", "aeiou ca"},
      {"Йошкар-Ола Ёлка", "иошкар ола елка"},
      {"がぎ", "かき"},
      {"\u2126 \u212B \u0130", "\u03C9 a i"},
      // Ligature, fullwidth, sharp s and titlecase keep their form.
      {"\uFB01 \uFF21\uFF42 ß \u01C5", "\uFB01 \uFF41\uFF42 ß \u01C5"},
      // Lowering comes first: a titlecase letter is not lowered, so the
      // capital base of its decomposition survives.
      {"\u1F88", "\u0391"},
      {"a\u00A0b", "a b"},
      {"a\u2000b\u2003c\u3000d", "a\u2002b\u2003c\u3000d"},
      {"\uFEFFx", "\uFEFFx"},  // a byte-order mark is an ordinary character
      {"한국어 텍스트", "한국어 텍스트"},
      {"\U00010400\U0001D15E", "\U00010428\U0001D157"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Fold(c.text), c.folded) << c.text;
  }
  // An embedded NUL is an ordinary byte on both paths.
  EXPECT_EQ(Fold(std::string_view("A\0B", 3)), std::string("a\0b", 3));
  EXPECT_EQ(Fold(std::string_view("A\0\xC3\x89", 4)),
            std::string("a\0e", 3));
}

// Both paths must give the same result for every ASCII character.
TEST(NormalizeTest, AsciiPathAgreesWithUtf8Path) {
  for (int byte = 1; byte < 0x80; ++byte) {
    std::string ascii(1, static_cast<char>(byte));
    std::string fast = Fold(ascii);
    std::string slow = Fold(ascii + "\u00E9");  // forces the UTF-8 path
    EXPECT_EQ(fast + "e", slow) << "byte " << byte;
  }
}

// Channels cannot be removed, so one capturing channel serves every test.
class CapturingChannel : public Log::Channel {
 public:
  static CapturingChannel* Get() {
    static CapturingChannel* channel = [] {
      auto shared = std::make_shared<CapturingChannel>();
      Log::instance()->AddChannel(shared);
      return shared.get();
    }();
    return channel;
  }

  void AddMessage(const LogMessage& message) override {
    MutexLock lock(&mu_);
    messages_.push_back(message);
  }

  std::vector<LogMessage> Take() {
    MutexLock lock(&mu_);
    return std::exchange(messages_, {});
  }

 private:
  Mutex mu_;
  std::vector<LogMessage> messages_;
};

TEST(NormalizeTest, InvalidUtf8AppendsNothingAndLogsItsBytes) {
  struct Case {
    std::string_view text;
    const char* log;
  };
  const Case kCases[] = {
      {"\xFF", "\\xff"},
      {"A\x05\xC3", "\\x41\\x5\\xc3"},            // truncated sequence
      {"\xC0\xAF", "\\xc0\\xaf"},                // overlong '/'
      {"\xE0\x80\xAF", "\\xe0\\x80\\xaf"},       // overlong '/'
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},       // surrogate
      {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
      {"\xC3\xA9\x80", "\\xc3\\xa9\\x80"},       // stray continuation
  };
  CapturingChannel* channel = CapturingChannel::Get();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.log);
    channel->Take();
    std::ostringstream out;
    out << "kept";
    Normalize(c.text, &out);
    EXPECT_EQ(out.str(), "kept");
    std::vector<LogMessage> logged = channel->Take();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level(), LogMessage::ERROR);
    EXPECT_EQ(logged[0].message(),
              std::string("Error converting UTF-8 to UTF-32: ") + c.log);
    EXPECT_NE(logged[0].function().find("NormalizeUtf8"), std::string::npos)
        << logged[0].function();
    // The same into a string.
    std::string appended = "kept";
    Normalize(c.text, &appended);
    EXPECT_EQ(appended, "kept");
    EXPECT_EQ(channel->Take().size(), 1u);
  }
  // Valid text logs nothing.
  EXPECT_EQ(Fold("\xF4\x8F\xBF\xBF\xEF\xBF\xBF"), "\xF4\x8F\xBF\xBF\xEF\xBF\xBF");
  EXPECT_TRUE(channel->Take().empty());
}

TEST(NormalizeTest, AppendsToWhatTheStreamOrStringHolds) {
  std::ostringstream out;
  out << "x ";
  Normalize("Déjà-Vu", &out);
  Normalize("!", &out);
  EXPECT_EQ(out.str(), "x deja vu!");
  std::string text = "X ";
  Normalize("Déjà-Vu", &text);
  Normalize("A-b", &text);
  EXPECT_EQ(text, "X deja vua b");
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

/*
 * Tests StringsFile::Parse on texts written out in the tests. The first test parses one accepted
 * text that mixes comments, escapes and a repeated key, then an empty text into the same table.
 * The second walks a list of refused texts, each with the exact error it must give.
 */
#include "cocoa/Core/strings_file.h"

#include "gtest/gtest.h"

namespace {
namespace DRUX_UNITY_ID {

TEST(StringsFileTest, ParsesEntriesCommentsAndEscapes) {
  StringsTable table;
  std::string error;
  // The literal is broken after \x96 because a hex escape in C++ takes in every hex digit that
  // follows, and the "ff" of "ffnen" would be read as part of it.
  ASSERT_TRUE(StringsFile::Parse(
      "\xEF\xBB\xBF/* header */\n"
      "\"Open [menu]\" = \"\xC3\x96" "ffnen\";  // trailing\n"
      "\"Quote \\\"x\\\"\"=\"Line\\nTab\\t\\\\\";\n"
      "\"Emoji\" = \"\\UD83D\\UDE00 \\U00e9\";\n"
      "\"Open [menu]\" = \"later wins\";",
      &table, &error))
      << error;
  EXPECT_EQ(table, (StringsTable{{"Open [menu]", "later wins"},
                                 {"Quote \"x\"", "Line\nTab\t\\"},
                                 {"Emoji", "\xF0\x9F\x98\x80 \xC3\xA9"}}));
  // The table still holds three entries at this point, so finding it empty shows that Parse drops
  // old ones.
  EXPECT_TRUE(StringsFile::Parse("", &table, &error));
  EXPECT_TRUE(table.empty());
}

TEST(StringsFileTest, RefusesWhatDoesNotParse) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"\"a\" = \"b\"", "expected \";\" on line 1"},
      {"\n\n\"a\" \"b\";", "expected \"=\" on line 3"},
      {"a = \"b\";", "expected a quoted key on line 1"},
      {"\"a\" = b;", "expected a quoted value on line 1"},
      {"\"a\" = \"\\q\";", "expected a quoted value on line 1"},
      {"\"a\" = \"\\UD83D\";", "expected a quoted value on line 1"},
      {"/* never closed", "unterminated comment on line 1"},
      {"\"a\" = \"open", "expected a quoted value on line 1"},
  };
  for (const Case& c : cases) {
    // Filled beforehand, so that the empty table checked below can only come from Parse.
    StringsTable table = {{"stale", "entry"}};
    std::string error;
    EXPECT_FALSE(StringsFile::Parse(c.text, &table, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_TRUE(table.empty()) << c.text;
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace

/*
 * Compares Fill's whole output with expected text, for both occurrence modes and for values that
 * look like template or escape syntax. One template serves all the table's cases, so they also
 * show that a fill leaves nothing behind for the next.
 */
#include "syncer/app/handlers/frame_template.h"

#include <string>

#include "gtest/gtest.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using Occurrences = FrameTemplate::Occurrences;

TEST(FrameTemplateTest, FillsLiterallyInOnePass) {
  // "$AB" also starts with "$A", so it tests that the longer name wins, and "$C" is no name given
  // here, so it stays in each expected text.
  const FrameTemplate page("<$A|$AB|$B|$A|$C>", {"A", "AB", "B"});
  struct Case {
    const char* name;
    std::string a, ab, b;
    Occurrences occurrences;
    std::string expected;
  } cases[] = {
      {"first occurrence", "1", "2", "3", Occurrences::kFirst,
       "<1|2|3|$A|$C>"},
      {"every occurrence", "1", "2", "3", Occurrences::kEvery,
       "<1|2|3|1|$C>"},
      // Inserted text is never searched again, and no rewrite rules apply.
      {"placeholder in a value", "$B", "$A", "x", Occurrences::kEvery,
       "<$B|$A|x|$B|$C>"},
      {"backslashes", "\\0", "\\1", "\\q\\\\", Occurrences::kFirst,
       "<\\0|\\1|\\q\\\\|$A|$C>"},
      {"dollar signs", "$", "$$", "", Occurrences::kEvery, "<$|$$||$|$C>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameTemplate::Values values = page.NoValues();
    values[0] = c.a;
    values[1] = c.ab;
    values[2] = c.b;
    EXPECT_EQ(page.Fill(values, c.occurrences), c.expected);
  }
}

TEST(FrameTemplateTest, AnUnsetPlaceholderStays) {
  // The last "$" has nothing after it and so must come out as text.
  const FrameTemplate page("$A-$B$", {"A", "B"});
  FrameTemplate::Values values = page.NoValues();
  values[1] = "b";
  EXPECT_EQ(page.Fill(values, Occurrences::kEvery), "$A-b$");
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

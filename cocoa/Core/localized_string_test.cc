/*
 * Checks placeholder filling, list wording and byte sizes with tables of cases. The list tests
 * pass their own Localization objects, so they depend on neither a bundle nor the shared instance.
 */
#include "cocoa/Core/localized_string.h"

#include "cocoa/Core/localization.h"
#include "gtest/gtest.h"

namespace {
namespace DRUX_UNITY_ID {

// The "chained" case fixes the order of filling: the value of "a" brings in "%(b)s", which the
// later entry "b" then replaces. The "50%%" case shows that "%%" is reduced after the values are
// in, so it changes inside them too.
TEST(LocalizedStringTest, ReplaceNamedPlaceholders) {
  struct Case {
    const char* text;
    Placeholders values;
    const char* expected;
  } cases[] = {
      {"%(name)s has %(count)s files, 100%%", {{"name", "Ann"}, {"count", 3}},
       "Ann has 3 files, 100%"},
      {"%(a)s %(a)s %(missing)s", {{"a", "x"}}, "x x %(missing)s"},
      {"%(v)s", {{"v", "50%%"}}, "50%"},  // values are filled in first
      {"%(f)s %(b)s %(n)s", {{"f", 2.5}, {"b", true}, {"n", -4}},
       "2.5 1 -4"},
      {"%(a)s", {{"a", "%(b)s"}, {"b", "chained"}}, "chained"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocalizedString::ReplaceNamedPlaceholders(c.text, c.values),
              c.expected)
        << c.text;
  }
}

TEST(LocalizedStringTest, LocalizedList) {
  // An empty table makes Translate return its key, which is the English pattern itself.
  const Localization english{StringsTable()};
  // Only the "and" pattern is translated; the German case shows that the pattern is looked up
  // whole, placeholders included.
  const Localization german(StringsTable{
      {"%(comma_list)s and %(last_item)s", "%(comma_list)s und %(last_item)s"}});
  const std::vector<std::string> three = {"a", "b", "c"};
  // A maximum of 1 with a total of 1 still shows all three items, since nothing is shortened
  // unless the maximum is below the total. An empty list with a total of 4 joins to nothing and
  // leaves " + 4".
  struct Case {
    std::vector<std::string> items;
    size_t max;
    size_t total;
    bool or_not_and;
    const Localization* localization;
    const char* expected;
  } cases[] = {
      {three, 2, 5, false, &english, "a, b + 3"},
      {three, 5, 5, false, &english, "a, b and c"},
      {three, 3, 3, true, &english, "a, b or c"},
      {three, 1, 1, false, &english, "a, b and c"},  // all shown
      {three, 3, 3, false, &german, "a, b und c"},
      {{"only"}, 1, 1, false, &english, "only"},
      {{}, 0, 0, false, &english, ""},
      {{}, 0, 4, false, &english, " + 4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocalizedString::LocalizedList(c.items, c.max, c.total,
                                             c.or_not_and, *c.localization),
              c.expected);
  }
}

TEST(LocalizedStringDeathTest, ListShorterThanItsCountIsAProgrammingError) {
  const Localization english{StringsTable()};
  // A maximum of 2 below a total of 3 takes the shortened form, which needs two items but gets
  // one.
  EXPECT_DEATH(
      LocalizedString::LocalizedList({"a"}, 2, 3, false, english),
      "CHECK failed");
}

TEST(LocalizedStringTest, SizeForBytes) {
  // The cases sit on both sides of each limit, where unit or rounding changes: 999 and 1000, 10239
  // and 10240, 1023999 and 1024000. The largest value shows that MB is the last unit, however long
  // the number grows.
  struct Case {
    uint64_t bytes;
    const char* expected;
  } cases[] = {
      {0, ""},
      {1, "1B"},
      {999, "999B"},
      {1000, "1.0KB"},
      {1536, "1.5KB"},
      {10239, "10.0KB"},
      {10240, "10KB"},
      {1023999, "999KB"},
      {1024000, "1.0MB"},
      {10239999, "10.0MB"},
      {10240000, "10MB"},
      {UINT64_MAX, "18014398509481MB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocalizedString::SizeForBytes(c.bytes), c.expected) << c.bytes;
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace

#include "syncer/core/search/autocomplete_word_table.h"

#include <random>
#include <set>
#include <string>

#include "gtest/gtest.h"
#include "syncer/core/search/autocomplete_indexes.h"

namespace syncer::autocomplete_internal {
namespace {
namespace DRUX_UNITY_ID {

// Random inserts and erases over a small alphabet, so that runs of probes
// collide, wrap around the end and are cut by erases; every word's presence
// is checked against an ordered set after each step.
TEST(WordTableTest, AgreesWithAnOrderedSetUnderInsertsAndErases) {
  WordMap words;
  WordTable table;
  std::set<std::string> expected;
  std::mt19937 random(11);
  std::uniform_int_distribution<int> length(1, 3);
  std::uniform_int_distribution<int> letter('a', 'e');
  auto word = [&] {
    std::string out;
    for (int n = length(random); n > 0; --n) {
      out.push_back(static_cast<char>(letter(random)));
    }
    return out;
  };
  for (int step = 0; step < 20000; ++step) {
    const std::string w = word();
    WordMap::iterator found;
    const bool held = table.Find(w, &found);
    ASSERT_EQ(held, expected.count(w) != 0) << w;
    if (held) {
      ASSERT_EQ(found->first, w);
      if (step % 3 != 0) {
        table.Erase(w);
        words.erase(found);
        expected.erase(w);
      }
    } else if (step % 2 == 0) {
      table.Insert(words.emplace(words.end(), w, WordPostings()));
      expected.insert(w);
    }
    ASSERT_EQ(table.size(), expected.size());
  }
  for (const std::string& w : expected) {
    WordMap::iterator found;
    ASSERT_TRUE(table.Find(w, &found)) << w;
    EXPECT_EQ(found->first, w);
  }
  // Erasing a word that is not held changes nothing.
  table.Erase("zzzz");
  EXPECT_EQ(table.size(), expected.size());
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer::autocomplete_internal

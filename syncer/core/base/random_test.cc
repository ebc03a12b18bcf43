#include "syncer/core/base/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "syncer/core/base/mutex.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

constexpr uint32_t kSeed = 77;

TEST(RandomTest, SeededDrawsFollowTheTwister) {
  SeedRandomForTesting(kSeed);
  std::mt19937 expected(kSeed);
  EXPECT_EQ(rand_uint32(), expected());
  std::vector<uint32_t> values(5);
  rand_uint32(&values);
  for (uint32_t value : values) EXPECT_EQ(value, expected());
  {
    // twister() is the same generator, reached under the mutex.
    MutexLock lock(&mutex);
    EXPECT_EQ(twister()(), expected());
  }
  EXPECT_EQ(rand_uint32(), expected());
}

TEST(RandomTest, RangeBounds) {
  SeedRandomForTesting(kSeed);
  std::mt19937 expected(kSeed);
  // The full range takes every draw as it comes.
  EXPECT_EQ(rand_uint32_in_range(0, 0xffffffff), expected());
  EXPECT_EQ(rand_uint32_in_range(7, 7), 7u);
  EXPECT_EQ(rand_uint32_in_range(0xffffffff, 0xffffffff), 0xffffffffu);

  std::vector<int> seen(3);
  for (int i = 0; i < 300; ++i) {
    const uint32_t value = rand_uint32_in_range(10, 12);
    ASSERT_GE(value, 10u);
    ASSERT_LE(value, 12u);
    ++seen[value - 10];
  }
  for (int count : seen) EXPECT_GT(count, 0);
}

// With a span of 3 * 2^30, taking draws modulo the span would make the lowest
// third twice as likely as the others (one half instead of one third).
TEST(RandomTest, RangeHasNoModuloBias) {
  SeedRandomForTesting(kSeed);
  constexpr uint32_t kHigh = 3u * (1u << 30) - 1;
  constexpr int kDraws = 6000;
  int low = 0;
  for (int i = 0; i < kDraws; ++i) {
    if (rand_uint32_in_range(0, kHigh) < (1u << 30)) ++low;
  }
  EXPECT_NEAR(static_cast<double>(low) / kDraws, 1.0 / 3, 0.05);
}

TEST(RandomTest, RandStr) {
  SeedRandomForTesting(kSeed);
  std::mt19937 expected(kSeed);
  const char kAlphabet[] =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string want;
  for (int i = 0; i < 40; ++i) want += kAlphabet[expected() % 62];
  EXPECT_EQ(rand_str(40), want);
  EXPECT_EQ(rand_str(0), "");
}

TEST(RandomDeathTest, InvertedRangeIsFatal) {
  EXPECT_DEATH(rand_uint32_in_range(5, 4), "CHECK failed: low <= high");
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

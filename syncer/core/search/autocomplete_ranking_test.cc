/*
 * Checks the production score, which visits only the features that are set, against a plain sum
 * that visits all of them. Random feature sets mix absent, ordinary and extreme values, and the
 * two results must have the same bits unless both are NaN. Weights and order are written out a
 * second time here, so a change to the ranking has to be made in both places.
 */
#include "syncer/core/search/autocomplete_ranking.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace syncer::autocomplete_internal {
namespace {
namespace DRUX_UNITY_ID {

// The score written out term by term, every feature visited, in the order
// and precision of the ranking model.
float ReferenceScore(const MatchFeatures& f) {
  // Starts at +0, as WeightedScore does; a different start could show up in the sign of a zero
  // result.
  float s = 0;
  auto add = [&](Feature feature, float weight) {
    s += f.Get(feature) * weight;
  };
  auto add_wide = [&](Feature feature, double weight) {
    s = static_cast<float>(static_cast<double>(s) +
                           static_cast<double>(f.Get(feature)) * weight);
  };
  add(kTitleQueryTokenMatchFraction, 10);
  add(kThreadScoreLog1p, 5);
  add(kSelfModifyWeeksNexp, 5);
  add(kSelfLastOpenWeeksNexp, 5);
  add(kAuthorScoreMatchFraction, 3);
  add(kModifierScoreMatchFraction, 2);
  add(kPhraseScoreMatchFraction, 1);
  // The second helping of last-open time must sit exactly here, since moving it changes the
  // rounding.
  add(kSelfLastOpenWeeksNexp, 5);
  add(kIsSelfContact, 50);
  add(kIsContact, 5);
  add(kIsFolder, 25);
  add(kIsThread, 15);
  add_wide(kIsNonzeroAffinityContact, 15.8);
  add(kQueryMatchesTitlePrefix, 0);
  add(kQueryMatchesTitlePrefixFraction, 45);
  add(kIsWorkgroup, 45);
  add(kIsDocument, 1);
  add_wide(kIsChannel, 0.7);
  add_wide(kIsGroupChat, 0.5);
  add(kIsTwoPersonChat, 0);
  add_wide(kAddressBookAffinityLog1p, 0.1);
  add(kContactAffinityLog1p, 7);
  add(kFolderScoreLog1p, 5);
  add_wide(kIsCompanyMember, 0.7);
  add_wide(kIsInvitedCompanyMember, 0.7);
  add(kIsElementConfig, 5);
  return s;
}

// Compares bytes because == treats 0 and -0 as equal and would hide a lost sign.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The score visits only the features that are set; it must agree bit for
// bit with the full sum, for values that round, cancel, are zero of either
// sign, infinite or not a number.
TEST(WeightedScoreTest, EqualsTheFullSumBitForBit) {
  // A feature missing from this list is never set, so its weight would go untested.
  const std::vector<Feature> features = {
      kTitleQueryTokenMatchFraction, kThreadScoreLog1p,
      kSelfModifyWeeksNexp, kSelfLastOpenWeeksNexp,
      kAuthorScoreMatchFraction, kModifierScoreMatchFraction,
      kPhraseScoreMatchFraction, kIsSelfContact, kIsContact, kIsFolder,
      kIsThread, kIsNonzeroAffinityContact, kQueryMatchesTitlePrefix,
      kQueryMatchesTitlePrefixFraction, kIsWorkgroup, kIsDocument, kIsChannel,
      kIsGroupChat, kIsTwoPersonChat, kAddressBookAffinityLog1p,
      kContactAffinityLog1p, kFolderScoreLog1p, kIsCompanyMember,
      kIsInvitedCompanyMember, kIsElementConfig};
  // 3.4e38 is near the float maximum, so most weights push it to infinity, while 1e-8 disappears
  // when added to 1. Infinities of opposite sign, or infinity times a weight of 0, give NaN.
  const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e-8f, 3.4e38f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(5);
  std::uniform_real_distribution<float> value(-3.0f, 3.0f);
  for (int round = 0; round < 20000; ++round) {
    MatchFeatures f;
    for (Feature feature : features) {
      // About a quarter of the features stay unset, a quarter take a special value and half a
      // random one.
      switch (random() % 4) {
        case 0:
          break;  // unset
        case 1:
          f.Set(feature, specials[random() % std::size(specials)]);
          break;
        default:
          f.Set(feature, value(random));
      }
    }
    const float expected = ReferenceScore(f);
    const float actual = WeightedScore(f);
    // NaN can carry different bits, so two NaN results count as equal.
    ASSERT_TRUE(SameBits(expected, actual) ||
                (std::isnan(expected) && std::isnan(actual)))
        << "round " << round << ": " << expected << " vs " << actual;
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer::autocomplete_internal

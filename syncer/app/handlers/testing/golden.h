// Checked-in expected texts of the tests, under syncer/app/handlers/testing/golden/.
// With DRUX_UPDATE_GOLDENS=1 in the environment the files are written from
// the actual texts instead (and the comparison then passes).
//
// Thread contract: the test's thread.

#ifndef SYNCER_APP_HANDLERS_TESTING_GOLDEN_H_
#define SYNCER_APP_HANDLERS_TESTING_GOLDEN_H_

#include <string>

#include "gtest/gtest.h"

namespace syncer::testing {

// Success when `actual` equals the golden file `name`.
::testing::AssertionResult MatchesGolden(const std::string& name,
                                         const std::string& actual);

}  // namespace syncer::testing

#endif  // SYNCER_APP_HANDLERS_TESTING_GOLDEN_H_

/*
 * Compares a test's text byte for byte with a file in the source tree, or overwrites that file
 * with the text in update mode. Both paths use binary streams, so line endings are not translated.
 */
#include "syncer/app/handlers/testing/golden.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace syncer::testing {

namespace {

std::string GoldenPath(const std::string& name) {
  return std::string(DRUX_SOURCE_DIR) + "/syncer/app/handlers/testing/golden/" + name;
}

bool Updating() {
  const char* update = std::getenv("DRUX_UPDATE_GOLDENS");
  // Only the exact value 1 switches to writing.
  return update != nullptr && std::strcmp(update, "1") == 0;
}

}  // namespace

::testing::AssertionResult MatchesGolden(const std::string& name,
                                         const std::string& actual) {
  const std::string path = GoldenPath(name);
  if (Updating()) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << actual;
    // Flushing pushes out buffered bytes so that a write error shows here; a failed open is caught
    // too, as the stream is already in a failed state.
    if (!out.flush()) {
      return ::testing::AssertionFailure() << "could not write " << path;
    }
    return ::testing::AssertionSuccess();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return ::testing::AssertionFailure() << "no golden file " << path;
  std::stringstream expected;
  expected << in.rdbuf();
  if (expected.str() == actual) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << name << " differs from its golden file.\nexpected: "
         << expected.str() << "\n  actual: " << actual;
}

}  // namespace syncer::testing

/*
 * Builds one record from the build's strings on the first call and returns the same one ever
 * after.
 */
#include "platform/bundle_info.h"

// The build defines these (platform/CMakeLists.txt).
#ifndef DRUX_BUNDLE_SHORT_VERSION
#error "DRUX_BUNDLE_SHORT_VERSION must come from the build configuration"
#endif

const BundleInfo& MainBundleInfo() {
  // Never deleted, so references stay valid during static destruction.
  static const BundleInfo* const info = new BundleInfo{
      DRUX_BUNDLE_SHORT_VERSION, DRUX_BUNDLE_VERSION,
      DRUX_BUILD_AUTOINCREMENT,  DRUX_BUNDLE_DISPLAY_NAME,
      DRUX_BUNDLE_NAME,          DRUX_BUNDLE_IDENTIFIER,
  };
  return *info;
}

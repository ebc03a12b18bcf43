// What the program knows about its own build: the values a macOS bundle keeps
// in its information dictionary, taken here from the build configuration.
//
// Thread contract: MainBundleInfo is immutable and safe from any thread.

#ifndef PLATFORM_BUNDLE_INFO_H_
#define PLATFORM_BUNDLE_INFO_H_

#include <string>

struct BundleInfo {
  std::string short_version;       // "CFBundleShortVersionString"
  std::string version;             // "CFBundleVersion"
  std::string build_autoincrement;  // "BuildAutoincrement"; empty: absent
  std::string display_name;        // "CFBundleDisplayName"; empty: absent
  std::string name;                // "CFBundleName"; empty: absent
  std::string identifier;          // "CFBundleIdentifier"
};

// The running program's values.
const BundleInfo& MainBundleInfo();

#endif  // PLATFORM_BUNDLE_INFO_H_

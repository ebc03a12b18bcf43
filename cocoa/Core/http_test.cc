/*
 * Checks how the user agent text is put together, first from bundle data given by hand and then
 * from the running system. The second test changes process-wide settings and puts them back.
 */
#include "cocoa/Core/http.h"

#include "api.pb.h"
#include "platform/bundle_info.h"
#include "cocoa/Core/environment.h"
#include "gtest/gtest.h"

namespace {
namespace DRUX_UNITY_ID {

// The display name wins over the name, and "Unknown" stands in when both are empty. The bytes CE
// 94 are the Greek letter delta in UTF-8 and come out as "-Debug". A modifier follows a space,
// while a suffix is joined on directly: "beta" and "+x" give "beta+x".
TEST(HTTPTest, ApplicationName) {
  struct Case {
    const char* display_name;
    const char* name;
    std::optional<std::string> modifier;
    std::optional<std::string> suffix;
    const char* expected;
  } cases[] = {
      {"Drux", "Other", std::nullopt, std::nullopt, "Drux/Mac v1.2.3"},
      {"", "Other", std::nullopt, std::nullopt, "Other/Mac v1.2.3"},
      {"", "", std::nullopt, std::nullopt, "Unknown/Mac v1.2.3"},
      {"Drux\xCE\x94", "", std::nullopt, std::nullopt,
       "Drux-Debug/Mac v1.2.3"},
      {"Drux", "", "beta", std::nullopt, "Drux/Mac v1.2.3 beta"},
      {"Drux", "", "beta", "+x", "Drux/Mac v1.2.3 beta+x"},
  };
  for (const Case& c : cases) {
    BundleInfo info;
    info.display_name = c.display_name;
    info.name = c.name;
    info.version = "1.2.3";
    EXPECT_EQ(HTTP::ApplicationNameForUserAgentOf(info, c.modifier, c.suffix),
              c.expected);
  }
}

TEST(HTTPTest, UserAgentNamesSystemAndMachine) {
  const auto& device = Environment::DeviceVersionTemplate();
  const std::string expected = HTTP::ApplicationNameForUserAgent() +
                               " (Mac OS X " + device.system_version() + "; " +
                               device.device_hardware() + ")";
  EXPECT_EQ(HTTP::UserAgent(), expected);
  EXPECT_EQ(HTTP::UserAgentWithModifier("Web"), expected + " Web");

  HTTP::SetApplicationNameForUserAgentModifier("mod");
  HTTP::SetUserAgentSuffix("/sfx");
  EXPECT_EQ(HTTP::ApplicationNameForUserAgent(),
            HTTP::ApplicationNameForUserAgentOf(MainBundleInfo(), "mod", "/sfx"));
  // Cleared again because the settings outlive the test; the last check proves nothing of them
  // remains.
  HTTP::SetApplicationNameForUserAgentModifier(std::nullopt);
  HTTP::SetUserAgentSuffix(std::nullopt);
  EXPECT_EQ(HTTP::UserAgent(), expected);
}

}  // namespace DRUX_UNITY_ID
}  // namespace

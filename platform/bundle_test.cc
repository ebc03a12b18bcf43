/*
 * Checks how a bundle turns a name, type, subfolder and localization into a resource path. A fake
 * platform gets two locales and a few resources, and a table of lookups then runs against its
 * bundle. The table covers the order of languages as well as requests that must find nothing.
 */
#include "platform/bundle.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/fake/fake_platform.h"

namespace platform {
namespace {
namespace DRUX_UNITY_ID {

TEST(BundleTest, FindsResourcesInSearchOrder) {
  FakePlatform platform({"pt_BR.UTF-8", "fr"});
  platform.AddResource("Web/desktop.html", "shared");
  platform.AddResource("Web/thumbnail.css", "shared css");
  platform.AddResource("pt.lproj/Localizable.strings", "pt");
  platform.AddResource("fr.lproj/Localizable.strings", "fr");
  platform.AddResource("en.lproj/Localizable.strings", "en");
  platform.AddResource("en.lproj/Only.strings", "en only");
  // German is in neither of the user's locales, so only a lookup that names de finds this one.
  platform.AddResource("de.lproj/Localizable.strings", "de");
  const Bundle& bundle = platform.bundle();
  const std::string root = bundle.resource_path() + "/";

  // The codeset is dropped, pt_BR is followed by its bare language pt, and en and Base close the
  // list.
  EXPECT_EQ(bundle.search_localizations(),
            (std::vector<std::string>{"pt_BR", "pt", "fr", "en", "Base"}));
  // An empty localization searches the whole list: Only.strings is absent from pt and fr and is
  // found in en. A named one does not fall back, so ja finds nothing although pt has the file.
  struct Case {
    const char* name;
    const char* type;
    const char* subfolder;
    const char* localization;
    const char* expected;  // relative to the resources; null: not found
  } cases[] = {
      {"desktop", "html", "Web", "", "Web/desktop.html"},
      {"thumbnail", "css", "Web/", "", "Web/thumbnail.css"},
      {"Localizable", "strings", "", "", "pt.lproj/Localizable.strings"},
      {"Only", "strings", "", "", "en.lproj/Only.strings"},
      {"Localizable", "strings", "", "de", "de.lproj/Localizable.strings"},
      {"Localizable", "strings", "", "ja", nullptr},
      {"missing", "html", "Web", "", nullptr},
      {"Web", "", "", "", nullptr},  // a folder is not a resource
      {"../Resources/Web/desktop", "html", "", "", nullptr},
      {"desktop", "html", "Web/..", "", nullptr},
      {"desktop", "html", "/etc", "", nullptr},
      {"Localizable", "strings", "", "../en", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> found =
        bundle.PathForResource(c.name, c.type, c.subfolder, c.localization);
    if (c.expected == nullptr) {
      EXPECT_FALSE(found.has_value()) << c.name << " in " << c.subfolder;
    } else {
      EXPECT_EQ(found, root + c.expected) << c.name;
    }
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace platform

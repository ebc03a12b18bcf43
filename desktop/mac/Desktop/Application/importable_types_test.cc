/*
 * Checks Parse() on short entries written out here, then on the real entry file that the build
 * names in DRUX_DESKTOP_ENTRY. Current() is not called, so no platform or bundle has to be set up.
 */
#include "desktop/mac/Desktop/Application/importable_types.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {
namespace DRUX_UNITY_ID {

using Types = std::vector<std::string>;

TEST(ImportableTypesTest, ReadsTheEntrysMimeList) {
  struct Case {
    const char* name;
    std::string entry;
    Types types;
  };
  // In the CRLF case the last item is cut from "text/html\r", so it matches only if the carriage
  // return is trimmed.
  const Case cases[] = {
      {"list", "[Desktop Entry]\nName=X\nMimeType=application/pdf;text/plain;\n",
       {"application/pdf", "text/plain"}},
      {"no trailing separator, CRLF", "[Desktop Entry]\r\nMimeType=text/csv;text/html\r\n",
       {"text/csv", "text/html"}},
      {"scheme handlers are not files",
       "[Desktop Entry]\nMimeType=x-scheme-handler/drux;application/pdf;\n",
       {"application/pdf"}},
      {"other groups do not count",
       "[Desktop Action New]\nMimeType=text/plain;\n[Desktop Entry]\nName=X\n", {}},
      {"no list", "[Desktop Entry]\nName=X\n", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ImportableTypes::Parse(c.entry), c.types) << c.name;
  }
}

TEST(ImportableTypesTest, TheShippedEntryDeclaresDocuments) {
  std::ifstream in(DRUX_DESKTOP_ENTRY);
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  const Types types = ImportableTypes::Parse(text.str());
  // Only these types are looked up, so the entry may gain others freely, while dropping one of
  // these fails the test.
  for (const char* type : {"application/pdf", "text/plain", "text/csv",
                           "application/vnd.openxmlformats-officedocument.wordprocessingml.document"}) {
    EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace

#include "cocoa/Core/mime_types.h"

#include "gtest/gtest.h"

namespace {
namespace DRUX_UNITY_ID {

TEST(MimeTypesTest, ByExtensionOfTheLastComponent) {
  struct Case {
    const char* file_name;
    const char* expected;
  } cases[] = {
      {"report.pdf", "application/pdf"},
      {"REPORT.PDF", "application/pdf"},
      {"sheet.xlsx",
       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"notes.md", "text/markdown"},
      {"photo.JPEG", "image/jpeg"},
      {"archive.tar.gz", "application/gzip"},
      {"/a.pdf/readme", "application/octet-stream"},
      {"noextension", "application/octet-stream"},
      {".bashrc", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"odd.xyz", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MimeTypes::ForFileName(c.file_name), c.expected) << c.file_name;
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace

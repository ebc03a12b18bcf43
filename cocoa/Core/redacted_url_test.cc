#include "cocoa/Core/redacted_url.h"

#include "gtest/gtest.h"

namespace {
namespace DRUX_UNITY_ID {

TEST(RedactedUrlTest, KeepsPlaceDropsValues) {
  struct Case {
    const char* url;
    const char* expected;
  } cases[] = {
      {"https://api.example/2/blob/T/B?s=SECRET#noloop",
       "https://api.example/2/blob/T/B?s=\xE2\x80\xA6"},
      {"https://api.example/2/pdf/D?s=S&table_id=T&flag",
       "https://api.example/2/pdf/D?s=\xE2\x80\xA6&table_id=\xE2\x80\xA6&flag"},
      {"http://127.0.0.1:8080/x?", "http://127.0.0.1:8080/x?"},
      {"https://user:password@host.example/p", "https://host.example/p"},
      {"https://host.example", "https://host.example"},
      {"file:///Users/someone/file.pdf", "file:///Users/someone/file.pdf"},
      {"not a url", "<unparsable URL>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RedactedUrl(c.url), c.expected) << c.url;
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace

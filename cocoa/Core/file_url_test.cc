/*
 * Checks that local paths survive the trip through a URL, and that URLs without a usable local
 * path are refused.
 */
#include "cocoa/Core/file_url.h"

#include "gtest/gtest.h"

namespace {
namespace DRUX_UNITY_ID {

TEST(FileUrlTest, PathsRoundTrip) {
  // The paths hold a space, non-ASCII bytes and the characters "?", "#" and "%", which would
  // change the URL's meaning if left unescaped; "/" has only empty segments.
  for (const char* path : {"/tmp/a.pdf", "/tmp/with space/r\xC3\xA9sum\xC3\xA9.docx",
                           "/q?#%.txt", "/"}) {
    const auto url = FileUrl::ForPath(path);
    ASSERT_TRUE(url) << path;
    EXPECT_EQ(url->scheme(), "file");
    EXPECT_EQ(FileUrl::PathOf(*url), path);
  }
  EXPECT_EQ(FileUrl::ForPath("/tmp/with space")->spec(),
            "file:///tmp/with%20space");
  EXPECT_FALSE(FileUrl::ForPath("relative/path"));
}

TEST(FileUrlTest, OnlyLocalFileUrlsHaveAPath) {
  struct Case {
    const char* url;
    const char* path;  // null: none
  } cases[] = {
      {"file:///etc/hosts", "/etc/hosts"},
      {"file://localhost/etc/hosts", "/etc/hosts"},
      {"file://server/share/x", nullptr},
      {"https://host/etc/hosts", nullptr},
      {"file:///a%00b", nullptr},
      {"file:///bad%zz", nullptr},
  };
  for (const Case& c : cases) {
    // The parse result is used unchecked, so each URL in the table must parse, even those PathOf
    // refuses.
    const auto path = FileUrl::PathOf(*platform::Url::Parse(c.url));
    if (c.path == nullptr) {
      EXPECT_FALSE(path) << c.url;
    } else {
      EXPECT_EQ(path, c.path) << c.url;
    }
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace

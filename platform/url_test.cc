/*
 * Checks URL parsing from both sides: a table of specs with the parts each must yield, and a list
 * of specs that must be refused. In the table a null pointer stands for an absent part and "" for
 * a present, empty one, and the comparisons keep the two apart.
 */
#include "platform/url.h"

#include "gtest/gtest.h"

namespace platform {
namespace {
namespace DRUX_UNITY_ID {

TEST(UrlTest, SplitsAndJoinsItsParts) {
  // The file URL has an authority with an empty host; the mailto one has no "//", so its "@" stays
  // in the path.
  struct Case {
    const char* spec;
    const char* scheme;
    const char* host;
    const char* port;  // null: none
    const char* path;
    const char* query;     // null: none
    const char* fragment;  // null: none
  } cases[] = {
      {"https://api.example.com/2/sync?a=1&b=2#top", "https", "api.example.com",
       nullptr, "/2/sync", "a=1&b=2", "top"},
      {"HTTP://user:pw@[::1]:8080/x", "http", "[::1]", "8080", "/x", nullptr,
       nullptr},
      {"https://example.com", "https", "example.com", nullptr, "", nullptr,
       nullptr},
      {"https://example.com?", "https", "example.com", nullptr, "", "", nullptr},
      {"file:///usr/share/drux/Web/desktop.html", "file", "", nullptr,
       "/usr/share/drux/Web/desktop.html", nullptr, nullptr},
      {"mailto:someone@example.com", "mailto", "", nullptr,
       "someone@example.com", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<Url> url = Url::Parse(c.spec);
    // Fatal, unlike the EXPECT lines, because the checks below dereference the result.
    ASSERT_TRUE(url.has_value()) << c.spec;
    EXPECT_EQ(url->scheme(), c.scheme) << c.spec;
    EXPECT_EQ(url->host(), c.host) << c.spec;
    // Null is turned into nullopt by hand, since building a std::string from a null pointer is
    // undefined.
    EXPECT_EQ(url->port(), c.port ? std::optional<std::string>(c.port)
                                  : std::nullopt)
        << c.spec;
    EXPECT_EQ(url->path(), c.path) << c.spec;
    EXPECT_EQ(url->query(), c.query ? std::optional<std::string>(c.query)
                                    : std::nullopt)
        << c.spec;
    EXPECT_EQ(url->fragment(), c.fragment
                                   ? std::optional<std::string>(c.fragment)
                                   : std::nullopt)
        << c.spec;
  }
  // Only the scheme's case changes on the way through.
  EXPECT_EQ(Url::Parse("HTTP://user:pw@[::1]:8080/x")->spec(),
            "http://user:pw@[::1]:8080/x");
}

TEST(UrlTest, RefusesWhatIsNotAnAbsoluteUrl) {
  // Among the reasons: no colon ("/abs"), a digit first ("1http"), a port that is not all digits
  // ("80a"), an unclosed bracket, an empty scheme.
  for (const char* spec :
       {"", "relative/path", "/abs", "1http://x", "https://a b", "https://x\n",
        "https://x:80a/", "https://[::1/", ":nothing"}) {
    EXPECT_FALSE(Url::Parse(spec).has_value()) << spec;
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace platform

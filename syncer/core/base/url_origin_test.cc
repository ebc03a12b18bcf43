/*
 * Checks the two URL decisions, permission to fetch and equality of origin, against tables of
 * URLs. Each row is parsed afresh, and a failure prints the URLs involved.
 */
#include "syncer/core/base/url_origin.h"

#include "gtest/gtest.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

// The upper-case row passes because scheme and host are lower-cased before comparison. Among the
// plain http rows, a first byte of 128 falls just outside the loopback block, and a DNS name that
// merely begins like a loopback address is not an IPv4 literal.
TEST(UrlOriginTest, OnlyHttpsOrLoopbackHttpIsPermitted) {
  struct Case {
    const char* url;
    bool permitted;
  } cases[] = {
      {"https://api.example.com/2/partial", true},
      {"HTTPS://API.EXAMPLE.COM/x", true},
      {"http://127.0.0.1:8080/2/partial", true},
      {"http://127.1.2.3/x", true},
      {"http://localhost:9/x", true},
      {"http://[::1]:9/x", true},
      {"http://api.example.com/2/partial", false},
      {"http://128.0.0.1/x", false},
      {"http://127.0.0.1.example.com/x", false},
      {"ftp://127.0.0.1/x", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPermittedUrl(c.url), c.permitted) << c.url;
  }
}

// Path, query and fragment do not count, and an explicit port 443 equals the https default. Text
// before an @ in the authority is user info, so the host is what follows it; an @ after the first
// slash is only part of the path.
TEST(UrlOriginTest, SameOriginComparesSchemeHostAndPort) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"https://api.example.com", "https://api.example.com/bulk/1?x#y", true},
      {"https://api.example.com", "https://API.Example.com:443/p", true},
      {"https://api.example.com", "http://api.example.com/p", false},
      {"https://api.example.com", "https://api.example.com:8443/p", false},
      {"https://api.example.com", "https://cdn.example.com/p", false},
      {"https://api.example.com", "https://api.example.com.evil.test/p", false},
      {"https://api.example.com", "https://evil.test/@api.example.com", false},
      {"https://api.example.com", "https://api.example.com@evil.test/", false},
      {"http://127.0.0.1:80", "http://127.0.0.1/p", true},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8081/p", false},
      {"https://api.example.com", "garbage", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSameOrigin(c.a, c.b), c.same) << c.a << " vs " << c.b;
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

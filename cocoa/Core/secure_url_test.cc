#include "cocoa/Core/secure_url.h"

#include "gtest/gtest.h"

namespace {
namespace DRUX_UNITY_ID {

TEST(SecureUrlTest, PlainSchemesOnlyToLoopbackInDevelopmentBuilds) {
  struct Case {
    const char* url;
    bool https_release;
    bool https_development;
  } cases[] = {
      {"https://api.drux.example", true, true},
      {"HTTPS://api.drux.example/x", true, true},
      {"https://api.drux.example:8443/path?q#f", true, true},
      {"http://api.drux.example", false, false},
      {"http://localhost:10000", false, true},
      {"http://LOCALHOST", false, true},
      {"http://drux.localhost", false, true},
      {"http://127.0.0.1:8080", false, true},
      {"http://127.255.0.9", false, true},
      {"http://[::1]:80", false, true},
      {"http://localhost.evil.example", false, false},
      {"http://127.0.0.1.evil.example", false, false},
      {"http://128.0.0.1", false, false},
      {"http://127.0.0", false, false},
      {"http://127.0.0.256", false, false},
      {"http://evil.example/localhost", false, false},
      {"https:", false, false},
      {"https:///path", false, false},
      {"https:path", false, false},
      {"ftp://localhost", false, false},
      {"not a url", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SecureUrl::IsHttps(c.url, false), c.https_release) << c.url;
    EXPECT_EQ(SecureUrl::IsHttps(c.url, true), c.https_development) << c.url;
  }
}

TEST(SecureUrlTest, WebSocketsFollowTheSameRule) {
  struct Case {
    const char* url;
    bool release;
    bool development;
  } cases[] = {
      {"wss://listen1.drux.example/listen/abc", true, true},
      {"ws://listen1.drux.example/listen/abc", false, false},
      {"ws://localhost:10000/listen/abc", false, true},
      {"https://listen1.drux.example/listen/abc", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SecureUrl::IsWss(c.url, false), c.release) << c.url;
    EXPECT_EQ(SecureUrl::IsWss(c.url, true), c.development) << c.url;
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace

/*
 * Tests the URL mapping, the choice among claims and the text form of the routing state. Two small
 * predicates are registered during static initialisation, and the tests name them in states built
 * by hand. No HttpRouting is involved, so the functions are checked without tasks or handlers.
 */
#include "platform/http_claims.h"

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace platform {
namespace {
namespace DRUX_UNITY_ID {

// Takes requests to the hosts listed under "hosts".
bool ClaimsListedHost(const WebRequest& request, const ClaimData& data) {
  const auto it = data.find("hosts");
  if (it == data.end()) return false;
  for (const std::string& host : it->second) {
    // The whole origin is compared, so listing "cdn.example.com" does not take plain http requests
    // to that host.
    if (UrlOrigin(request.url) == "https://" + host) return true;
  }
  return false;
}
DRUX_REGISTER_HTTP_CLAIM("claims-test-hosts", &ClaimsListedHost);

// Takes any request that asks for css.
bool ClaimsCss(const WebRequest& request, const ClaimData&) {
  // The requests below spell the field "Accept", so the css expectation relies on FindHeader
  // ignoring case.
  const std::optional<std::string> accept = FindHeader(request.headers, "accept");
  return accept && accept->find("text/css") != std::string::npos;
}
DRUX_REGISTER_HTTP_CLAIM("claims-test-css", &ClaimsCss);

TEST(HttpClaimsTest, InterceptUrlKeepsTheUrlAndComesBackWhole) {
  const struct Case {
    const char* url;
    std::optional<std::string> internal;
  } cases[] = {
      {"https://cdn.example.com/abc?extension=png#noloop",
       "drux-intercept://https.cdn.example.com/abc?extension=png#noloop"},
      {"http://web.example:8080/-/x/blob/t/h?s=1",
       "drux-intercept://http.web.example:8080/-/x/blob/t/h?s=1"},
      {"HTTPS://Host.example", "drux-intercept://https.Host.example"},
      // Left to the network: other schemes, user information, IP literals.
      {"ftp://host.example/a", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"https://user:pw@host.example/", std::nullopt},
      {"https://[::1]:8443/", std::nullopt},
      {"https:relative", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(InterceptUrl(c.url), c.internal);
    if (c.internal) {
      // The one case that does not return letter for letter: the scheme comes back in lower case
      // while the host keeps its capital.
      const std::string expected =
          std::string(c.url).starts_with("HTTPS") ? "https://Host.example" : c.url;
      EXPECT_EQ(OriginalUrl(*c.internal), expected);
    }
  }
  // What a page could name itself that is not of the form.
  for (const char* url : {"drux-intercept://ftp.host/x", "drux-intercept://https./x",
                          "drux-intercept://https/x", "drux-intercept://a@https.h/x",
                          "drux-intercept:https.h/x", "https://https.h/x"}) {
    SCOPED_TRACE(url);
    // In order: a scheme other than http(s), nothing after the dot, no dot, user information, no
    // authority, and a scheme that is not the internal one.
    EXPECT_EQ(OriginalUrl(url), std::nullopt);
  }
}

TEST(HttpClaimsTest, FirstClaimThatTakesTheRequestWins) {
  RoutingState state;
  state.claims_http = true;
  // The css request satisfies both registered claims, so its result shows that list order decides.
  // The unregistered name stands first to show that it does not end the search.
  state.claims = {"claims-test-unregistered", "claims-test-css", "claims-test-hosts"};
  state.data["hosts"] = {"cdn.example.com"};

  WebRequest css{"https://cdn.example.com/a.css", "GET", {{"Accept", "text/css,*/*"}}, ""};
  WebRequest image{"https://cdn.example.com/a.png", "GET", {{"Accept", "image/png"}}, ""};
  WebRequest other{"https://other.example/a.png", "GET", {}, ""};
  // Its header would satisfy the css predicate, so only the scheme test keeps it out.
  WebRequest not_http{"drux-app://cdn.example.com/a.css", "GET", {{"Accept", "text/css"}}, ""};
  EXPECT_EQ(FindClaim(state, css), "claims-test-css");
  EXPECT_EQ(FindClaim(state, image), "claims-test-hosts");
  EXPECT_EQ(FindClaim(state, other), std::nullopt);
  EXPECT_EQ(FindClaim(state, not_http), std::nullopt);

  state.claims_http = false;
  EXPECT_EQ(FindClaim(state, image), std::nullopt);
}

TEST(HttpClaimsTest, RoutingStateTravelsWholeAndBrokenTextIsRefused) {
  RoutingState state;
  state.claims_http = true;
  state.claims = {"claims-test-css", "claims-test-hosts"};
  // An empty value, and one holding separators, a newline and something like a length prefix. The
  // last is written as "7:" and its bytes, so its content is never scanned.
  state.data["hosts"] = {"a.example", "", "b:c\n12:"};
  state.data["empty"] = {};
  const std::string text = state.Serialize();
  EXPECT_EQ(RoutingState::Parse(text), state);
  EXPECT_EQ(RoutingState::Parse(RoutingState().Serialize()), RoutingState());

  // Every cut is refused, as is anything after the end.
  for (size_t length = 0; length < text.size(); ++length) {
    // A cut always shows, because each count and length is written ahead of what it covers.
    EXPECT_EQ(RoutingState::Parse(text.substr(0, length)), std::nullopt) << length;
  }
  EXPECT_EQ(RoutingState::Parse(text + "1:x"), std::nullopt);
  // A count larger than the text could hold, and other forgeries.
  for (const char* forged : {"1:110:99999999991:x", "1:21:x", "1:11:-", "x", "1:11:01:a0:",
                             "99999999999999999999999:1"}) {
    // In the first, the count token reads 9999999999 while only the three bytes "1:x" remain. The
    // others have a flag of "2", a count of "-", no length, a key count of "a", and a length too
    // large for size_t.
    EXPECT_EQ(RoutingState::Parse(forged), std::nullopt) << forged;
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace platform

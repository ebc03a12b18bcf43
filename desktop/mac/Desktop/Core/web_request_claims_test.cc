/*
 * Checks which web requests WebRequestClaims takes and which it leaves, judged by URL, headers and
 * main document. The tests are tables: Data gives the hosts, origins, accounts and pages to match
 * against, Request builds a request, and a loop compares the answer with the row's expected value.
 * The functions under test take their input as arguments, so a row needs no other set-up.
 */
#include "desktop/mac/Desktop/Core/web_request_claims.h"

#include <string>

#include "gtest/gtest.h"
#include "platform/http_claims.h"
#include "platform/url.h"

namespace {
namespace DRUX_UNITY_ID {

constexpr char kWeb[] = "https://drux.test";
constexpr char kCdn[] = "https://cdn.drux.test";
constexpr char kPage[] = "file:///opt/drux/share/drux/Web/tools/desktop.html";

// Builds fresh lists on each call, so a case may alter its own copy. The second web base URL
// carries port 8443 and is missing from the proxy origins: a blob there can be claimed, a proxy
// request is outside the list.
platform::ClaimData Data() {
  return {
      {WebRequestClaims::kElementsHosts, {"elements.drux.test"}},
      {WebRequestClaims::kWebBaseUrls, {kWeb, "https://other.drux.test:8443"}},
      {WebRequestClaims::kCdnBaseUrls, {kCdn}},
      {WebRequestClaims::kUserIds, {"abcAEuser01", "defAEuser02"}},
      {WebRequestClaims::kProxyWebOrigins, {kWeb}},
      {WebRequestClaims::kAppPages, {kPage, "https://corp.test/tools/desktop.html?resources-mode=2"}},
  };
}

platform::WebRequest Request(std::string url, platform::HttpHeaders headers = {},
                             std::string page = kPage) {
  platform::WebRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.main_document_url = std::move(page);
  return request;
}

TEST(WebRequestClaimsTest, BlobRulesInOrder) {
  // The root slash counts as a component in the case names: this path is "/", "-", "blob",
  // "abcAAthread1" and "hash1", five with blob third, and "/more" makes it six, which loses the
  // claim. On the CDN host "/hash1" has two components and "/a/hash1" three.
  const std::string blob = std::string(kWeb) + "/-/blob/abcAAthread1/hash1";
  const struct {
    const char* name;
    platform::WebRequest request;
    bool claimed;
    // Each row owns its lists: the default applies unless the row gives a fourth value, as the one
    // without accounts does.
    platform::ClaimData data = Data();
  } kCases[] = {
      {"1: the cache's own fetch", Request(blob + "#noloop"), false},
      {"1: another fragment", Request(blob + "#x"), true},
      {"2: a file URL", Request("file:///-/blob/t/h"), false},
      {"3: mp4 is left to the network", Request(blob + "?extension=mp4"), false},
      {"4: a blob on a web host", Request(blob + "?s=secret&name=a.svg&user_id=abcAEuser01"), true},
      {"4: on the second web host, with its port",
       Request("https://other.drux.test:8443/-/blob/t/h"), true},
      {"4: a web host's port must match", Request("https://drux.test:444/-/blob/t/h"), false},
      {"4: blob third of six components", Request(blob + "/more"), false},
      {"4: not third", Request(std::string(kWeb) + "/blob/-/t/h"), false},
      {"4: an encoded component", Request(std::string(kWeb) + "/-/bl%6Fb/t/h"), true},
      {"5: a cdn file", Request(std::string(kCdn) + "/hash1"), true},
      {"5: for a named account", Request(std::string(kCdn) + "/hash1?user_id=defAEuser02"), true},
      {"5: for an account not signed in", Request(std::string(kCdn) + "/hash1?user_id=zzz"), false},
      {"5: no account signed in", Request(std::string(kCdn) + "/hash1"), false,
       [] {
         // Called on the spot to make this row's lists. Without user ids the CDN URL claimed above
         // is left alone, though it names no account itself.
         platform::ClaimData data = Data();
         data[WebRequestClaims::kUserIds] = {};
         return data;
       }()},
      {"5: another origin", Request("https://cdn2.drux.test/hash1"), false},
      {"5: http is another origin", Request("http://cdn.drux.test/hash1"), false},
      {"6: three components", Request(std::string(kCdn) + "/a/hash1"), false},
      {"6: the root", Request(std::string(kCdn) + "/"), false},
      {"7: /macosx_", Request(std::string(kCdn) + "/macosx_icon"), false},
      {"8: a style sheet", Request(std::string(kCdn) + "/hash1", {{"accept", "text/css,*/*"}}), false},
      {"8: an image", Request(std::string(kCdn) + "/hash1", {{"Accept", "image/*"}}), true},
      {"9: webp is served", Request(std::string(kCdn) + "/hash1?extension=webp"), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WebRequestClaims::ClaimsBlobRequest(c.request, c.data), c.claimed);
  }
}

// A claim needs the marker in the query, an origin from the proxy list, a main document among the
// app pages and no header of a re-issued request. The rows that expect false break one of these or
// ask for a blob, which is not claimed here even with the marker. Port 443 is the https default,
// yet spelling it out is enough to miss the listed origin.
TEST(WebRequestClaimsTest, ProxyOnlyFromTheAppsPages) {
  const std::string api = std::string(kWeb) + "/-/api/thing?proxy_request_in_native&a=1";
  const struct {
    const char* name;
    platform::WebRequest request;
    bool claimed;
  } kCases[] = {
      {"marked, from the main page", Request(api), true},
      {"from the main page with a fragment", Request(api, {}, std::string(kPage) + "#/inbox"), true},
      {"from the corp page", Request(api, {}, "https://corp.test/tools/desktop.html?resources-mode=2"),
       true},
      {"from another page", Request(api, {}, "https://evil.test/"), false},
      {"from an unknown page", Request(api, {}, ""), false},
      {"the marker in the path only",
       Request(std::string(kWeb) + "/proxy_request_in_native/x", {}), false},
      {"no query", Request(std::string(kWeb) + "/-/api/thing"), false},
      {"another origin", Request("https://drux2.test/x?proxy_request_in_native"), false},
      {"the port named", Request("https://drux.test:443/x?proxy_request_in_native"), false},
      {"already re-issued", Request(api, {{"x-drux-api-request", "1"}}), false},
      {"a blob", Request(std::string(kWeb) + "/-/blob/t/h?proxy_request_in_native"), false},
      {"a double slash path", Request(std::string(kWeb) + "//evil.test/x?proxy_request_in_native"),
       true},  // claimed, then refused by the protocol
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WebRequestClaims::ClaimsProxyRequest(c.request, Data()), c.claimed);
  }
}

TEST(WebRequestClaimsTest, ElementRequestsOnTheLiveAppHost) {
  const struct {
    const char* url;
    bool claimed;
  } kCases[] = {
      {"https://elements.drux.test/-/element/view-frame?element_config_id=x", true},
      {"http://elements.drux.test/-/element/resource/abcAjconf01/1/a.js", true},
      {"https://app1.elements.drux.test/-/element/api/js", true},
      {"https://badelements.drux.test/-/element/api/js", false},
      {"https://elements.drux.test:8443/-/element/api/js", false},
      {"https://elements.drux.test/-/element/api/../js", false},
      {"https://elements.drux.test/-/other/api/js", false},
      {"https://drux.test/-/element/api/js", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(WebRequestClaims::ClaimsElementRequest(Request(c.url), Data()), c.claimed);
  }
}

// Keys and values are percent-decoded, so user%5Fid=a%62c reads as user_id=abc, and the last of
// repeated keys wins. A second "=", a broken escape, or %FF, whose byte is not valid UTF-8, yields
// no value rather than a partial one.
TEST(WebRequestClaimsTest, QueryValuesAsTheShellsParserReadsThem) {
  const struct {
    const char* query;
    std::optional<std::string> user_id;
  } kCases[] = {
      {"user_id=abc", "abc"},
      {"a=1&user_id=abc&b", "abc"},
      {"user_id=abc&user_id=def", "def"},
      {"user%5Fid=a%62c", "abc"},
      {"user_id=a=b", std::nullopt},
      {"user_id=%zz", std::nullopt},
      {"user_id=%FF", std::nullopt},
      {"user_id", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query);
    const std::optional<platform::Url> url =
        platform::Url::Parse(std::string("https://drux.test/x?") + c.query);
    // Has to end the test on failure, as the next line dereferences the URL. Parse must therefore
    // accept even %zz and leave its refusal to QueryValue.
    ASSERT_TRUE(url);
    EXPECT_EQ(WebRequestClaims::QueryValue(*url, "user_id"), c.user_id);
  }
}

// What the engine puts in "Origin": the page's own fetches name the page's
// origin ("file://" for the installed page), a frame names its own, a
// sandboxed or data frame "null", images and navigations nothing.
TEST(WebRequestClaimsTest, ARequestActsOnlyForItsOwnPage) {
  const std::string api = std::string(kWeb) + "/-/api/x?proxy_request_in_native";
  // The header's name counts in either case. A missing Origin passes; a present one must be the
  // main document's origin, port included. Equal text is not enough: "null" for an about:blank
  // page still fails, because an opaque origin matches no other.
  const struct {
    const char* name;
    platform::WebRequest request;
    bool own;
  } kCases[] = {
      {"no origin", Request(api), true},
      {"the installed page's fetch", Request(api, {{"Origin", "file://"}}), true},
      {"a served page's fetch", Request(api, {{"origin", "https://corp.test"}},
                                        "https://corp.test/tools/desktop.html?resources-mode=2"),
       true},
      {"another port", Request(api, {{"Origin", "https://corp.test:444"}},
                               "https://corp.test/tools/desktop.html"),
       false},
      {"a frame of another origin", Request(api, {{"Origin", "http://127.0.0.1:8123"}}), false},
      {"a sandboxed frame", Request(api, {{"Origin", "null"}}), false},
      {"no main document", Request(api, {{"Origin", "file://"}}, ""), false},
      {"a main document of no origin", Request(api, {{"Origin", "null"}}, "about:blank"), false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(WebRequestClaims::FromOwnPage(c.request), c.own) << c.name;
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace

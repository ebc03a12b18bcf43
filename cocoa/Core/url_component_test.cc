/*
 * Checks both rewrites on a URL that has every part, so each expected text also shows that port,
 * query and fragment come through unchanged, then checks inputs that give none.
 */
#include "cocoa/Core/url_component.h"

#include "gtest/gtest.h"

namespace {
namespace DRUX_UNITY_ID {

TEST(URLComponentTest, RewritesOnePart) {
  const platform::Url url =
      *platform::Url::Parse("https://example.com:8443/a/b?q=1#f");
  EXPECT_EQ(URLComponent::URLWithSubdomain(url, "api")->spec(),
            "https://api.example.com:8443/a/b?q=1#f");
  EXPECT_EQ(URLComponent::URLWithPath(url, "/2/sync")->spec(),
            "https://example.com:8443/2/sync?q=1#f");
  // An empty path is accepted, and the query then follows the port directly.
  EXPECT_EQ(URLComponent::URLWithPath(url, "")->spec(),
            "https://example.com:8443?q=1#f");
  // After a host a path must start with "/", and a "?" inside it would begin the query.
  EXPECT_FALSE(URLComponent::URLWithPath(url, "relative").has_value());
  EXPECT_FALSE(URLComponent::URLWithPath(url, "/a?b").has_value());
  EXPECT_FALSE(URLComponent::URLWithSubdomain(url, "a/b").has_value());
  EXPECT_FALSE(URLComponent::URLWithSubdomain(
                   *platform::Url::Parse("mailto:x@example.com"), "api")
                   .has_value());
}

}  // namespace DRUX_UNITY_ID
}  // namespace

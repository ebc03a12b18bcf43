/*
 * Checks the feed address in two tables: one varies the API base and expects either that base or
 * the production one, the other holds the base fixed and varies the query. The fixture pins both
 * edition domains, so the expected hosts do not depend on the deployment in use.
 */
#include "desktop/mac/Desktop/Watchers/update_feed_url.h"

#include <optional>
#include <string>
#include <vector>

#include "cocoa/Core/host.h"
#include "gtest/gtest.h"
#include "platform/fake/fake_platform.h"
#include "syncer/core/base/testing/log_capture.h"

namespace {
namespace DRUX_UNITY_ID {

class UpdateFeedUrlTest : public ::testing::Test {
 protected:
  UpdateFeedUrlTest() {
    deployment_.main_edition.domain = "drux.example";
    deployment_.alternate_edition.domain = "other-drux.example";
  }

  // Derived through the same Host call as the fallback itself, so the expectation follows whatever
  // base the deployment yields.
  std::string Production() const {
    return Host::WithLocal(false, deployment_).api_base_url() + kUpdateFeedPath + "?manual=0";
  }

  platform::FakePlatform platform_;
  Deployment deployment_ = Deployment::Current();
};

// The host came from sign-in data: its API base serves only on a
// production domain.
TEST_F(UpdateFeedUrlTest, TheFeedStaysOnProductionDomains) {
  struct Case {
    std::optional<std::string> api_base;
    bool kept;
  };
  // The refused hosts each break one rule: "api.drux.example.evil.net" has the domain but not at
  // its end, and "evildrux.example" ends with it but has no dot before it.
  const Case cases[] = {
      {"https://api.drux.example", true},
      {"https://drux.example", true},
      {"https://API.Drux.Example/", true},
      {"https://api.other-drux.example", true},
      {"https://api.drux.example:443", true},
      {std::nullopt, false},
      {"", false},
      {"https://evil.example", false},
      {"https://api.drux.example.evil.net", false},
      {"https://evildrux.example", false},
      {"http://api.drux.example", false},
      {"https://user@api.drux.example", false},
      {"https://evil.example\\@api.drux.example", false},
      {"https://api.drux.example:8443", false},
      {"not a url", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.api_base.value_or("(none)"));
    syncer::testing::ScopedLogCapture capture;
    const std::string url = UpdateFeedUrl(c.api_base, false, std::nullopt, deployment_);
    if (c.kept) {
      // The base keeps its own spelling, capitals included, because lower-casing serves only the
      // comparison; just the trailing slash goes.
      std::string base = *c.api_base;
      if (base.back() == '/') base.pop_back();
      EXPECT_EQ(url, base + kUpdateFeedPath + "?manual=0");
    } else {
      EXPECT_EQ(url, Production());
    }
    // The fallback line must appear for a missing or empty base as well as for a refused one, and
    // never for a kept one.
    EXPECT_EQ(capture.Contains(syncer::LogLevel::WARN,
                               "Could not get API base URL for updates, assuming prod."),
              !c.kept);
  }
}

TEST_F(UpdateFeedUrlTest, EmployeeAndUserIds) {
  struct Case {
    bool employee;
    std::optional<std::vector<std::string>> user_ids;
    std::string query;
  };
  // The employee part comes before the ids, and either can be left out without moving the other.
  const Case cases[] = {
      {false, std::nullopt, "?manual=0"},
      {true, std::nullopt, "?manual=0&employee=1"},
      {false, std::vector<std::string>{"abcAEuser01"}, "?manual=0&user_ids=abcAEuser01"},
      {true, std::vector<std::string>{"abcAEuser01", "defAEuser02"},
       "?manual=0&employee=1&user_ids=abcAEuser01,defAEuser02"},
      // Stored ids are not trusted to be query-safe.
      {false, std::vector<std::string>{"a&b=c"}, "?manual=0&user_ids=a%26b%3Dc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(UpdateFeedUrl("https://api.drux.example", c.employee, c.user_ids, deployment_),
              std::string("https://api.drux.example") + kUpdateFeedPath + c.query);
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace

/*
 * Sends a table of domains through the cookie call, against a host whose API, web and CDN
 * addresses differ. For each domain it checks the return value, what reached the store and how
 * many error lines were logged. The log capture spans the whole table, so the last checks cover
 * each case at once.
 */
#include "cocoa/Core/http_cookie_manager.h"

#include <vector>

#include "cocoa/Core/host.h"
#include "gtest/gtest.h"
#include "platform/fake/fake_platform.h"
#include "syncer.pb.h"
#include "syncer/core/base/testing/log_capture.h"

namespace {
namespace DRUX_UNITY_ID {

using syncer::LogLevel;

TEST(HTTPCookieManagerTest, SessionCookieOnlyForTheAccountsWebHosts) {
  platform::FakePlatform platform;
  syncer::testing::ScopedLogCapture log;
  syncer::Host message;
  message.set_api_base_url("https://api.corp.example");
  message.set_web_base_url("https://corp.example");
  message.add_all_web_base_urls("https://corp.example");
  message.add_all_web_base_urls("https://staging.corp.example:8443/app");
  message.set_cdn_base_url("https://cdn.corp.example");
  message.set_mobile_document_import_base_url("https://corp.example");
  Deployment deployment = Deployment::Current();
  deployment.main_edition.domain = "corp.example";
  const Host host = Host::WithHost(message, deployment);

  // The second row matches the staging URL despite its port, path and letter case. The fourth is
  // refused for its leading dot: 13 characters against 12.
  struct Case {
    const char* domain;
    bool added;
  } cases[] = {
      {"corp.example", true},
      {"Staging.Corp.Example", true},
      {"api.corp.example", false},
      {".corp.example", false},
      {"corp.example.evil.example", false},
      {"evil.example", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    std::vector<HTTPCookie> added;
    // Earlier refusals stay in the capture, so each case is measured by the increase from here.
    const size_t errors = log.Texts(LogLevel::ERROR).size();
    EXPECT_EQ(HTTPCookieManager::AddApiSessionIntoCookieStore(
                  [&added](const HTTPCookie& cookie) { added.push_back(cookie); },
                  c.domain, "TOKEN-SECRET", host),
              c.added);
    EXPECT_EQ(log.Texts(LogLevel::ERROR).size(), errors + (c.added ? 0 : 1));
    if (!c.added) {
      EXPECT_TRUE(added.empty());
      continue;
    }
    ASSERT_EQ(added.size(), 1u);
    const HTTPCookie& cookie = added[0];
    EXPECT_EQ(cookie.name, "_api_session");
    EXPECT_EQ(cookie.value, "TOKEN-SECRET");
    EXPECT_EQ(cookie.path, "/");
    EXPECT_EQ(cookie.domain, c.domain);
    // Exact equality holds because the fake clock does not move between the call and this reading.
    EXPECT_EQ(cookie.expires_micros,
              platform.wall_clock()->NowMicros() + int64_t{3600} * 1000000);
    EXPECT_TRUE(cookie.secure);
    EXPECT_TRUE(cookie.http_only);
  }
  EXPECT_FALSE(log.ContainsAnywhere("TOKEN-SECRET"));
  EXPECT_FALSE(log.ContainsAnywhere("evil"));
}

}  // namespace DRUX_UNITY_ID
}  // namespace

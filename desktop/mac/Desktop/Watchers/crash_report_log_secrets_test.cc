// The crash report carries the recent log as logged, so nothing that logs
// on the way of a signed-in account's server calls or of a proxied page
// request may put a session token or a query value in a line.

#include <memory>
#include <string>
#include <vector>

#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/Core/testing/url_protocols_fixture.h"
#include "desktop/mac/Desktop/Watchers/crash_report_log_channel.h"
#include "gtest/gtest.h"
#include "platform/fake/fake_services.h"
#include "syncer/core/base/log.h"

namespace {
namespace DRUX_UNITY_ID {

using account_testing::UrlProtocolsFixture;
using syncer::testing::FakeHttpServer;

constexpr char kSecretToken[] = "tok-3f9a1c77e2b4d6";
constexpr char kSecretQueryValue[] = "qv-8d2e6b0a91f3";

// The logger keeps its channels for the life of the process, so the
// reporter they feed does too.
platform::FakeCrashReporter* ProcessCrashReporter() {
  static platform::FakeCrashReporter* const reporter = [] {
    auto* made = new platform::FakeCrashReporter;
    syncer::Log::instance()->AddChannel(std::make_shared<CrashReportLogChannel>(made));
    return made;
  }();
  return reporter;
}

class CrashReportLogSecretsTest : public UrlProtocolsFixture {};

TEST_F(CrashReportLogSecretsTest, NoTokenOrQueryValueReachesTheReport) {
  platform::FakeCrashReporter* reporter = ProcessCrashReporter();
  const size_t lines_before = reporter->lines().size();
  // The API answers nothing an engine can read, so its calls fail and log.
  // Proxied requests whose path says "hang-up" fail without an answer.
  api_server_.SetScript([](const FakeHttpServer::Request& request) {
    FakeHttpServer::Reply reply;
    reply.status = 500;
    reply.body = "failed " + request.target;
    if (request.target.find("hang-up") != std::string::npos) reply.raw = "";
    return reply;
  });

  std::shared_ptr<Syncer> syncer =
      MakeSyncer(Account(kUserA, kSecretToken, "desktopFold", "", "", "presence-a"));
  ASSERT_NE(syncer, nullptr);
  bool inbox_done = false;
  syncer->UpdateInbox([&inbox_done](bool) { inbox_done = true; });
  ASSERT_TRUE(RunUntil([&inbox_done] { return inbox_done; }));

  accounts_.syncers = {{kUserA, syncer}};
  accounts_.active_user_id = kUserA;
  accounts_.views[view()] = kUserA;
  protocols_.PublishClaimData();
  for (const char* path : {"/-/api/thing", "/-/api/hang-up"}) {
    platform::WebRequest request;
    request.url = std::string(kWeb) + path + "?proxy_request_in_native&secret=" +
                  kSecretQueryValue;
    request.headers = {{"Origin", "file://"}};
    const auto task = view()->SimulateRequest(request);
    ASSERT_TRUE(Answered(task)) << path;
  }

  const std::vector<std::string> lines = reporter->lines();
  ASSERT_GT(lines.size(), lines_before) << "the channel saw no line";
  for (size_t i = lines_before; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].find(kSecretToken), std::string::npos) << lines[i];
    EXPECT_EQ(lines[i].find(kSecretQueryValue), std::string::npos) << lines[i];
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace

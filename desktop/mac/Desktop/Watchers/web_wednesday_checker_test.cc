/*
 * Runs the checker on a fake platform, desktop and shell, with scripted alert answers and recorded
 * opens and terminations. The tests cover the local hours, the conditions that suppress the alert,
 * the hourly repeat and the choice of site. Make builds a checker on the fixture's fakes, and
 * AlertAt wraps one check at a chosen instant. TableTimeZone supplies zones from fixed offsets, so
 * only the last test depends on the process's TZ setting.
 */
#include "desktop/mac/Desktop/Watchers/web_wednesday_checker.h"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cocoa/Core/host.h"
#include "desktop/mac/Desktop/Watchers/local_time_zone.h"
#include "desktop/mac/Desktop/Watchers/testing/fake_shell_state.h"
#include "gtest/gtest.h"
#include "platform/application.h"
#include "platform/defaults.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_platform.h"
#include "platform/modal.h"
#include "syncer/core/base/testing/log_capture.h"

namespace {
namespace DRUX_UNITY_ID {

using watchers_testing::FakeShellState;

constexpr char kUser[] = "abcAAusr001";

// Instants (UTC) around one week of March 2026: Wednesday the 4th is in
// New York's standard time (UTC-5), Wednesday the 11th in its daylight
// time (UTC-4), which began on Sunday the 8th at 07:00 UTC.
constexpr int64_t kWed04_1200Utc = 1772625600;
constexpr int64_t kWed04_1300Utc = 1772629200;
// The instant at which kNewYork below switches from -5 to -4 hours.
constexpr int64_t kNewYorkDaylightStart = 1772953200;
constexpr int64_t kTue10_2300Utc = 1773183600;
constexpr int64_t kWed11_0759Utc = 1773215940;
constexpr int64_t kWed11_0800Utc = 1773216000;
constexpr int64_t kWed11_1200Utc = 1773230400;
constexpr int64_t kWed11_1759Utc = 1773251940;
constexpr int64_t kWed11_1800Utc = 1773252000;
constexpr int64_t kThu12_0800Utc = 1773302400;

// A zone given by its offsets from UTC since given instants.
class TableTimeZone : public LocalTimeZone {
 public:
  // (from this instant, offset in seconds), in order.
  explicit TableTimeZone(std::vector<std::pair<int64_t, int>> offsets)
      : offsets_(std::move(offsets)) {}

  // Shifts the instant by the offset in force and splits it into days and seconds. For Tuesday
  // 23:00 UTC in Tokyo, 1773183600 + 32400 gives day 20523 with 28800 s left: (20523 + 4) % 7 + 1
  // is 4, Wednesday, and the hour is 8.
  bool WeekdayAndHour(int64_t unix_seconds, int* weekday, int* hour) const override {
    int offset = 0;
    // The last entry that has begun wins, which is why the table must be in ascending order. An
    // instant before the first entry gets offset 0.
    for (const auto& [from, seconds] : offsets_) {
      if (unix_seconds >= from) offset = seconds;
    }
    const int64_t local = unix_seconds + offset;
    // Rounds down for negative times as well, where plain division would round toward zero: -1 s
    // belongs to day -1, not day 0.
    const int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    *weekday = static_cast<int>(((days + 4) % 7 + 7) % 7) + 1;  // 1970-01-01 was a Thursday
    *hour = static_cast<int>((local - days * 86400) / 3600);
    return true;
  }

 private:
  std::vector<std::pair<int64_t, int>> offsets_;
};

const TableTimeZone kUtc({{0, 0}});
const TableTimeZone kTokyo({{0, 9 * 3600}});
const TableTimeZone kNewYork({{0, -5 * 3600}, {kNewYorkDaylightStart, -4 * 3600}});

// Answers with whatever user_id holds at the time, so a test can change the user between checks.
// The weak factory is typed on the interface because that is the pointer set_delegate takes.
class UserIdDelegate : public WebWednesdayCheckerDelegate {
 public:
  std::optional<std::string> WebWednesdayCheckerUserId(WebWednesdayChecker*) override {
    return user_id;
  }
  std::optional<std::string> user_id = kUser;
  platform::WeakPtrFactory<WebWednesdayCheckerDelegate> weak_factory{this};
};

class WebWednesdayCheckerTest : public ::testing::Test {
 protected:
  WebWednesdayCheckerTest() {
    // The user starts out in the rollout, so a test that wants the alert withheld has to change
    // something.
    shell_.flags[kUser].set_web_wednesday(true);
    syncer::Host message;
    message.set_api_base_url("https://api.drux.example");
    message.set_web_base_url("https://drux.example");
    message.add_all_web_base_urls("https://drux.example");
    // This base has a path, which lets a test tell a URL under "/team" from one elsewhere on the
    // same host.
    message.add_all_web_base_urls("https://acme.drux.example/team");
    message.set_cdn_base_url("https://cdn.drux.example");
    message.set_mobile_document_import_base_url("https://drux.example");
    shell_.hosts[kUser] = Host::WithHost(message);
  }

  // The callbacks write to the fixture, so the checker must not outlive it.
  std::unique_ptr<WebWednesdayChecker> Make(const LocalTimeZone* zone) {
    WebWednesdayChecker::Services services;
    services.loop = platform_.main_loop();
    // The same fake clock that drives the loop also gives the time of day, so advancing the
    // platform moves both the timer and the local hour.
    services.wall_clock = platform_.clock();
    services.time_zone = zone;
    services.shell = &shell_;
    services.defaults = platform_.defaults();
    services.production_web_url = "https://drux.example";
    services.staging_web_url = "https://staging.drux.example";
    services.corporate_origin = "https://corp.drux.example";
    services.help_url = "https://corp.drux.example/web-wednesday";
    services.open_url = [this](const std::string& url) { opened_.push_back(url); };
    services.terminate = [this] { ++terminations_; };
    auto checker = std::make_unique<WebWednesdayChecker>(std::move(services));
    checker->set_delegate(delegate_.weak_factory.GetWeakPtr());
    return checker;
  }

  void At(int64_t unix_seconds) { platform_.clock()->SetMicros(unix_seconds * 1000000); }

  // Starts a checker at `unix_seconds` and says whether its first check
  // put the alert up.
  bool AlertAt(const LocalTimeZone& zone, int64_t unix_seconds) {
    At(unix_seconds);
    // The desktop keeps its alerts from earlier calls, so only growth in their number shows that
    // this check put one up.
    const size_t before = desktop_.alerts().size();
    // Scripted beforehand because the alert runs modally inside Check and needs its answer
    // waiting.
    desktop_.ScriptAlertAnswer(platform::kAlertSecondButtonReturn);
    std::unique_ptr<WebWednesdayChecker> checker = Make(&zone);
    // Calls Check directly, so no hourly timer is started that could add further alerts.
    checker->Check();
    platform_.RunUntilIdle();
    return desktop_.alerts().size() > before;
  }

  platform::FakePlatform platform_;
  platform::FakeDesktop desktop_;
  // Built on desktop_, so it has to be declared after it.
  platform::Application application_{&desktop_};
  FakeShellState shell_;
  UserIdDelegate delegate_;
  std::vector<std::string> opened_;
  int terminations_ = 0;
};

TEST_F(WebWednesdayCheckerTest, WednesdayWorkingHoursInLocalTime) {
  struct Case {
    const char* name;
    const LocalTimeZone* zone;
    int64_t at;
    bool shown;
  };
  // The rows sit on both edges of the window. The New York rows take 12:00 UTC on two Wednesdays:
  // it is 07:00 before the daylight change and 08:00 after it, so only the second shows the alert.
  const Case cases[] = {
      {"UTC Wednesday 07:59", &kUtc, kWed11_0759Utc, false},
      {"UTC Wednesday 08:00", &kUtc, kWed11_0800Utc, true},
      {"UTC Wednesday 17:59", &kUtc, kWed11_1759Utc, true},
      {"UTC Wednesday 18:00", &kUtc, kWed11_1800Utc, false},
      {"UTC Thursday 08:00", &kUtc, kThu12_0800Utc, false},
      {"Tokyo: Tuesday 23:00 UTC is Wednesday 08:00", &kTokyo, kTue10_2300Utc, true},
      {"Tokyo: Wednesday 12:00 UTC is 21:00", &kTokyo, kWed11_1200Utc, false},
      {"New York standard time: 12:00 UTC is 07:00", &kNewYork, kWed04_1200Utc, false},
      {"New York standard time: 13:00 UTC is 08:00", &kNewYork, kWed04_1300Utc, true},
      {"New York daylight time: 12:00 UTC is 08:00", &kNewYork, kWed11_1200Utc, true},
      {"New York daylight time: 07:59 UTC is Wednesday 03:59", &kNewYork, kWed11_0759Utc, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AlertAt(*c.zone, c.at), c.shown);
  }
  // The last row shows nothing, so this is the alert from the New York daylight row before it.
  const auto& alert = desktop_.alerts().back();
  EXPECT_EQ(alert.message_text, WebWednesdayChecker::kMessage);
  EXPECT_EQ(alert.informative_text, WebWednesdayChecker::kInformative);
  EXPECT_TRUE(alert.shows_help);
  EXPECT_EQ(alert.buttons, (std::vector<std::string>{WebWednesdayChecker::kQuitButton,
                                                     WebWednesdayChecker::kKeepButton}));
  // "Keep Using The App" neither opens nor quits.
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(terminations_, 0);
}

TEST_F(WebWednesdayCheckerTest, NothingShownForTheseUsers) {
  struct Case {
    const char* name;
    std::optional<std::string> user_id;
    bool has_owner;
    bool flag;
    bool disabled;
  };
  // Each row fails one condition and satisfies the others, at an hour that would otherwise show
  // the alert, so the silence can be put down to that condition.
  const Case cases[] = {
      {"no user", std::nullopt, true, true, false},
      {"no engine owner", kUser, false, true, false},
      {"flag off", kUser, true, false, false},
      {"opted out in the defaults", kUser, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_.user_id = c.user_id;
    shell_.flags.clear();
    // A row without an owner leaves the user out of the map altogether, which differs from an
    // entry whose flag is off.
    if (c.has_owner) shell_.flags[kUser].set_web_wednesday(c.flag);
    platform_.defaults()->SetBool(WebWednesdayChecker::kDisableKey, c.disabled);
    EXPECT_FALSE(AlertAt(kUtc, kWed11_1200Utc));
  }
}

// Declining keeps nothing: the next qualifying hourly tick asks again.
TEST_F(WebWednesdayCheckerTest, HourlyUntilTheHoursEnd) {
  // Starting at 08:30 puts every later tick on the half hour, away from the edges of the window.
  At(kWed11_0800Utc + 30 * 60);
  std::unique_ptr<WebWednesdayChecker> checker = Make(&kUtc);
  // One answer for each of the 12 ticks to come, more than the 10 alerts need.
  for (int i = 0; i < 12; ++i) desktop_.ScriptAlertAnswer(platform::kAlertSecondButtonReturn);
  checker->StartChecking();
  platform_.RunUntilIdle();
  EXPECT_EQ(desktop_.alerts().size(), 1u);
  // 09:30 ... 17:30 ask, 18:30 and later do not.
  platform_.AdvanceBy(12 * WebWednesdayChecker::kCheckIntervalSeconds);
  // One alert at the start plus nine from 09:30 to 17:30 make 10; the ticks at 18:30, 19:30 and
  // 20:30 add none.
  EXPECT_EQ(desktop_.alerts().size(), 10u);
}

TEST_F(WebWednesdayCheckerTest, QuittingOpensTheUsersSite) {
  struct Case {
    const char* name;
    std::optional<std::string> home;  // none: no stored user
    bool employee;
    std::string site;
    bool refused;
  };
  // Production and the host's own site are the same address in this fixture, so the refused column
  // is what tells a plain fallback from a rejected home URL.
  const Case cases[] = {
      {"no stored user: production", std::nullopt, false, "https://drux.example", false},
      {"own site on the host", "https://acme.drux.example/team/home", false,
       "https://acme.drux.example/team/home", false},
      {"corporate origin, employee: staging", "https://corp.drux.example", true,
       "https://staging.drux.example", false},
      {"corporate origin otherwise", "https://corp.drux.example", false,
       "https://corp.drux.example", false},
      {"another origin", "https://evil.example/drux.example", false, "https://drux.example", true},
      {"a look-alike host", "https://drux.example.evil.net", false, "https://drux.example", true},
      {"outside the host's path", "https://acme.drux.example/other", false,
       "https://drux.example", true},
      {"not https", "http://drux.example", false, "https://drux.example", true},
      {"another scheme", "file:///etc/passwd", false, "https://drux.example", true},
      {"not UTF-8", "https://drux.example/\xff", false, "https://drux.example", true},
  };
  At(kWed11_1200Utc);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell_.users.clear();
    // Without a home URL no user is stored at all, which takes the early return to the production
    // site and logs no error.
    if (c.home) {
      syncer::User user;
      user.set_id(kUser);
      user.set_account_home_url(*c.home);
      user.set_employee(c.employee);
      shell_.users[kUser] = user;
    }
    opened_.clear();
    terminations_ = 0;
    // A new capture for each row, so an error logged for one does not count for the next.
    syncer::testing::ScopedLogCapture capture;
    desktop_.ScriptAlertAnswer(platform::kAlertFirstButtonReturn);
    // The temporary checker lives until the end of this statement, which covers the whole modal
    // run, the open and the terminate call.
    Make(&kUtc)->Check();
    EXPECT_EQ(opened_, std::vector<std::string>{c.site});
    EXPECT_EQ(terminations_, 1);
    EXPECT_EQ(capture.Contains(syncer::LogLevel::ERROR, "account home URL"), c.refused);
    // Two rows have "evil" in their home URL, so this fails if the refused address is written to
    // the log at any level.
    EXPECT_FALSE(capture.ContainsAnywhere("evil"));
  }
}

// The program's zone: weekday numbering from Sunday and the daylight
// change, read from TZ.
TEST(SystemTimeZoneTest, ReadsTheProcessZone) {
  const char* saved = std::getenv("TZ");
  // Copied now because the pointer from getenv may no longer be valid once setenv has changed the
  // variable; later, saved is only compared with null.
  const std::string previous = saved != nullptr ? saved : "";
  setenv("TZ", "America/New_York", 1);
  // Makes the C library take up the new TZ before any local time is worked out.
  tzset();
  SystemTimeZone zone;
  struct Case {
    int64_t at;
    int weekday;
    int hour;
  };
  // The rows use UTC instants with New York results: 12:00 UTC is hour 7 on the 4th and hour 8 on
  // the 11th, and Thursday 08:00 UTC is hour 4 on weekday 5.
  for (const Case& c : {Case{kWed04_1200Utc, 4, 7}, Case{kWed11_1200Utc, 4, 8},
                        Case{kWed11_0759Utc, 4, 3}, Case{kThu12_0800Utc, 5, 4}}) {
    int weekday = 0;
    int hour = 0;
    ASSERT_TRUE(zone.WeekdayAndHour(c.at, &weekday, &hour));
    EXPECT_EQ(weekday, c.weekday) << c.at;
    EXPECT_EQ(hour, c.hour) << c.at;
  }
  // A variable that was not set is removed again, since an empty TZ does not mean the same as
  // none.
  if (saved != nullptr) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Needed once more so that later code in this process sees the restored zone.
  tzset();
}

}  // namespace DRUX_UNITY_ID
}  // namespace

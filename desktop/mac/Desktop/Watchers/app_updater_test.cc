/*
 * Drives the updater with a fake clock, main loop, desktop and framework, and checks what it
 * installs, shows, asks and reports. A typical test delivers an update through the framework's
 * fake updater, moves time with AdvanceBy so that timers fire, then reads the installs, the alerts
 * and the metrics kept by the recording delegate. The user's idle time is a plain number the tests
 * set. A dialog runs and ends inside the call that opens it, so its answer has to be scripted
 * beforehand.
 */
#include "desktop/mac/Desktop/Watchers/app_updater.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/application.h"
#include "platform/defaults.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_services.h"
#include "platform/modal.h"
#include "syncer/core/base/random.h"

namespace {
namespace DRUX_UNITY_ID {

using Args = AppUpdaterDelegate::MetricArgs;

constexpr char kProduction[] = "org.drux.Production";

// Records what the updater tells its delegate, metrics in order of arrival. The postpone question
// is answered inside the call with `editing`, or its callback is kept in `held` for the test to
// run later.
class RecordingDelegate : public AppUpdaterDelegate {
 public:
  struct Metric {
    std::string name;
    Args args;
    bool operator==(const Metric&) const = default;
  };

  void AppUpdaterDidDoSilentInstall(AppUpdater*) override {
    ++silent_installs;
    // Taken inside the call, so a test can tell when the install came even after AdvanceBy has
    // moved on.
    if (clock != nullptr) silent_install_micros = clock->NowMicros();
  }
  std::string AppUpdaterFeedUrlString(AppUpdater*) override { return "https://feed.example"; }
  void AppUpdaterRecordMetric(AppUpdater*, const std::string& name, const Args& args) override {
    metrics.push_back({name, args});
  }
  void AppUpdaterCanUserPostponeUpdate(AppUpdater*, std::function<void(bool)> callback) override {
    ++postpone_questions;
    if (hold_answer) {
      held = std::move(callback);
      return;
    }
    callback(editing);
  }

  // For tests that run several cases on one fixture. `clock` stays, because the fixture sets it
  // just once.
  void Reset() {
    editing = false;
    silent_installs = 0;
    postpone_questions = 0;
    metrics.clear();
    hold_answer = false;
    held = nullptr;
  }

  // The windows answer later.
  bool hold_answer = false;
  std::function<void(bool)> held;

  const syncer::Clock* clock = nullptr;
  bool editing = false;
  int silent_installs = 0;
  int64_t silent_install_micros = 0;
  int postpone_questions = 0;
  std::vector<Metric> metrics;
  platform::WeakPtrFactory<AppUpdaterDelegate> weak_factory{this};
};

platform::UpdateItem Ready(std::string version) {
  platform::UpdateItem item;
  item.display_version = std::move(version);
  item.file_url = "https://downloads.example/drux.tar";
  return item;
}

class AppUpdaterTest : public ::testing::Test {
 protected:
  AppUpdaterTest() {
    // The time behind the hourly limit is static and outlives a fixture; one left by an earlier
    // test, read from that test's own clock, would count here.
    AppUpdater::ResetInformationUiForTesting();
    delegate_.clock = platform_.clock();
    updater_ = Make(kProduction);
  }

  std::unique_ptr<AppUpdater> Make(std::string bundle_identifier) {
    AppUpdater::Services services;
    services.loop = platform_.main_loop();
    services.clock = platform_.clock();
    services.defaults = platform_.defaults();
    services.bundle_identifier = std::move(bundle_identifier);
    services.production_bundle_identifier = kProduction;
    services.current_version = "1.0";
    services.new_updater = [] { return platform::Desktop::Current()->NewSoftwareUpdater(); };
    // Reads the member at each call, so a test can change `idle_` while an update is waiting.
    services.idle_seconds = [this] { return idle_; };
    services.user_agent = "Drux/Mac v1 Updater";
    return std::make_unique<AppUpdater>(std::move(services),
                                        delegate_.weak_factory.GetWeakPtr());
  }

  // The framework's updater, made by a first background check.
  platform::FakeSoftwareUpdater* Framework() {
    // Checks only if no framework updater exists yet. A test that starts with Framework()
    // therefore finds background_checks() at 1, and later calls add nothing to it.
    if (updater_->updater() == nullptr) updater_->CheckForUpdates(false);
    return static_cast<platform::FakeSoftwareUpdater*>(updater_->updater());
  }

  std::vector<Args> Recorded(const std::string& name) const {
    std::vector<Args> found;
    for (const auto& metric : delegate_.metrics) {
      if (metric.name == name) found.push_back(metric.args);
    }
    return found;
  }

  // Members are destroyed in reverse order: `updater_` goes first, while the clock, loop, defaults
  // and delegate it uses still exist, and `application_` goes before the desktop it points to.
  platform::FakePlatform platform_;
  platform::FakeDesktop desktop_;
  platform::Application application_{&desktop_};
  RecordingDelegate delegate_;
  double idle_ = 0;
  std::unique_ptr<AppUpdater> updater_;
};

TEST_F(AppUpdaterTest, TheFrameworkIsSetUpOnTheFirstCheck) {
  EXPECT_EQ(updater_->updater(), nullptr);
  platform::FakeSoftwareUpdater* framework = Framework();
  ASSERT_NE(framework, nullptr);
  EXPECT_TRUE(framework->automatic_checks());
  EXPECT_TRUE(framework->automatic_downloads());
  EXPECT_EQ(framework->user_agent(), "Drux/Mac v1 Updater");
  EXPECT_EQ(framework->FeedUrl(), "https://feed.example");
  EXPECT_EQ(framework->background_checks(), 1);
}

// Which checks happen, by who asked, the build and "disable-update-checks".
TEST_F(AppUpdaterTest, WhoMayCheck) {
  struct Case {
    const char* name;
    const char* bundle_identifier;
    bool disabled;
    int background_checks;  // one periodic and one start-up check
    int user_checks;
  };
  const Case cases[] = {
      {"production build", kProduction, false, 2, 1},
      {"checks disabled: only the user's", kProduction, true, 0, 1},
      {"another bundle identifier: never", "org.drux.Other", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The passes share one set of defaults, so the flag is written each time; otherwise the third
    // case would run with the second's setting.
    platform_.defaults()->SetBool(AppUpdater::kDisableUpdateChecksKey, c.disabled);
    delegate_.metrics.clear();
    std::unique_ptr<AppUpdater> updater = Make(c.bundle_identifier);
    updater->ScheduleAutoUpdate();
    // These 4500 s are past the longest delay of 4499 s, so one periodic check has run. The next
    // follows at least 2700 s later, at 5400 s or after, so there is exactly one.
    platform_.AdvanceBy(AppUpdater::kScheduleBaseSeconds + AppUpdater::kScheduleJitterSeconds);
    updater->CheckForUpdates(false);
    updater->CheckForUpdates();
    auto* framework = static_cast<platform::FakeSoftwareUpdater*>(updater->updater());
    if (c.user_checks == 0) {
      EXPECT_EQ(framework, nullptr);
      EXPECT_TRUE(delegate_.metrics.empty());
      continue;
    }
    ASSERT_NE(framework, nullptr);
    EXPECT_EQ(framework->background_checks(), c.background_checks);
    EXPECT_EQ(framework->user_checks(), c.user_checks);
    // One entry, though the production case ran three checks: only the check the user asked for is
    // reported.
    EXPECT_EQ(Recorded(AppUpdater::kCheckMetric), std::vector<Args>({{{"is_silent", "false"}}}));
  }
}

// 45 to 75 minutes, drawn from the shared random source, rescheduled after
// each check.
TEST_F(AppUpdaterTest, PeriodicScheduleStaysWithinItsBounds) {
  syncer::SeedRandomForTesting(50);
  double shortest = 1e9;
  double longest = 0;
  // If whole seconds are drawn evenly from the 1800 possible ones, 3000 draws miss the ten
  // shortest delays with a chance below one in ten million, and likewise the ten longest.
  for (int draw = 0; draw < 3000; ++draw) {
    // Each call has to replace the pending timer. If old timers stayed, NextDueMicros would keep
    // giving the earliest, and `longest` could never grow past the first draw.
    updater_->ScheduleAutoUpdate();
    const double delay =
        static_cast<double>(*platform_.fake_main_loop()->NextDueMicros() -
                            platform_.clock()->NowMicros()) / 1e6;
    shortest = std::min(shortest, delay);
    longest = std::max(longest, delay);
  }
  EXPECT_GE(shortest, 2700);
  EXPECT_LE(longest, 4499);
  // The whole range is used.
  EXPECT_LT(shortest, 2710);
  EXPECT_GT(longest, 4489);

  // The timer's check schedules the next one.
  platform::FakeSoftwareUpdater* framework = Framework();
  updater_->ScheduleAutoUpdate();
  // One delay fits into 4499 s, but two take at least 5400 s, so the count goes from Framework()'s
  // 1 to 2.
  platform_.AdvanceBy(4499);
  EXPECT_EQ(framework->background_checks(), 2);
  platform_.AdvanceBy(4499);
  EXPECT_EQ(framework->background_checks(), 3);
}

// The framework's window tells of an update it cannot install, at most
// hourly; installable updates never open it.
TEST_F(AppUpdaterTest, InformationOnlyUpdatesShownAtMostHourly) {
  platform::FakeSoftwareUpdater* framework = Framework();
  platform::UpdateItem info;
  info.display_version = "2.0";
  info.info_url = "https://drux.example/releases";
  struct Step {
    const char* name;
    double advance;
    bool installable;
    // A running total: the framework's window opens through a user check, though nobody asked for
    // one.
    int user_checks_after;
  };
  // Each pass adds 0.1 s of its own. The third delivery comes 3600.2 s after the first, past the
  // hour, so it is the download and not the limit that keeps the window shut. The fourth comes at
  // 3601.3 s.
  const Step steps[] = {
      {"first: shown 0.1 s later", 0, false, 1},
      {"again within the hour: not shown", 1800, false, 1},
      {"an installable update: not shown", 1800, true, 1},
      {"over an hour after the first: shown", 1, false, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    platform_.AdvanceBy(step.advance);
    const int before = framework->user_checks();
    framework->DeliverFound(step.installable ? Ready("2.0") : info);
    // Half of the 0.1 s delay: the window must not open from within the framework's callback.
    platform_.AdvanceBy(0.05);
    EXPECT_EQ(framework->user_checks(), before);
    platform_.AdvanceBy(0.05);
    EXPECT_EQ(framework->user_checks(), step.user_checks_after);
  }
}

TEST_F(AppUpdaterTest, ReadyUpdateInstallsSilentlyOnlyAfterFiveIdleMinutes) {
  struct Case {
    double idle;
    bool installed;
  };
  // The idle time has to exceed 300 s, so 301 installs and exactly 300 waits.
  for (const Case& c : {Case{301, true}, Case{300, false}}) {
    SCOPED_TRACE(c.idle);
    delegate_.Reset();
    // A new updater gets a framework updater of its own, with no installs and no waiting update
    // from the pass before.
    updater_ = Make(kProduction);
    idle_ = c.idle;
    platform::FakeSoftwareUpdater* framework = Framework();
    framework->DeliverReady(Ready("1.5"));
    EXPECT_EQ(framework->installs().size(), c.installed ? 1u : 0u);
    EXPECT_EQ(delegate_.silent_installs, c.installed ? 1 : 0);
    if (c.installed) {
      EXPECT_EQ(Recorded(AppUpdater::kCompleteMetric),
                std::vector<Args>({{{"is_silent", "true"}, {"build_autoincrement", "1.5"}}}));
    } else {
      EXPECT_TRUE(delegate_.metrics.empty());
    }
  }
}

// Waiting: retries every 5 minutes; the first that finds the user away
// installs and tells how long it waited.
TEST_F(AppUpdaterTest, AwayBeforeTwelveHoursInstallsAtTheNextRetry) {
  platform::FakeSoftwareUpdater* framework = Framework();
  framework->DeliverReady(Ready("1.5"));
  platform_.AdvanceBy(3 * AppUpdater::kRetryInstallSeconds);
  EXPECT_TRUE(framework->installs().empty());
  idle_ = 301;
  // Going idle starts nothing by itself. At 1199 s the update still waits; the retry at 1200 s,
  // the fourth, installs it, and that is the interval reported below.
  platform_.AdvanceBy(AppUpdater::kRetryInstallSeconds - 1);
  EXPECT_TRUE(framework->installs().empty());
  platform_.AdvanceBy(1);
  EXPECT_EQ(framework->installs(), std::vector<std::string>{"1.5"});
  EXPECT_EQ(Recorded(AppUpdater::kCompleteMetric),
            std::vector<Args>({{{"is_silent", "true"},
                                {"build_autoincrement", "1.5"},
                                {"postponement_interval", "1200"}}}));
  EXPECT_EQ(delegate_.silent_installs, 1);
  EXPECT_TRUE(desktop_.alerts().empty());
}

// A background check while waiting runs the ready steps again rather than
// checking.
TEST_F(AppUpdaterTest, ABackgroundCheckWhileWaitingRetriesTheInstall) {
  platform::FakeSoftwareUpdater* framework = Framework();
  framework->DeliverReady(Ready("1.5"));
  idle_ = 400;
  // No time has passed since the delivery, so the install comes from this call and not from the
  // retry timer. The check count stays at Framework()'s 1.
  updater_->CheckForUpdates(false);
  EXPECT_EQ(framework->background_checks(), 1);
  EXPECT_EQ(framework->installs(), std::vector<std::string>{"1.5"});
}

// After twelve hours the user is asked; how the dialog ends.
TEST_F(AppUpdaterTest, TheTwelveHourPrompt) {
  struct Case {
    const char* name;
    bool editing;
    std::optional<int> answer;  // none: left unanswered
    std::vector<std::string> buttons;
    bool installed;
    // An unanswered dialog counts as a silent install for the delegate, although its metric has
    // "is_silent" as "false".
    int silent_installs;
    // Compared in order: the button pressed comes before the completed update, and without a
    // button there is no modal metric.
    std::vector<RecordingDelegate::Metric> metrics;
  };
  const std::vector<std::string> both = {"Install and Restart", "Remind Me Later"};
  const std::vector<std::string> install_only = {"Install and Restart"};
  const Args complete = {{"is_silent", "false"}, {"build_autoincrement", "1.5"}};
  const Case cases[] = {
      {"no window editing: install only", false, platform::kAlertFirstButtonReturn,
       install_only, true, 0,
       {{AppUpdater::kModalMetric, {{"is_silent", "false"}, {"action", "intall_and_restart"}}},
        {AppUpdater::kCompleteMetric, complete}}},
      {"editing: remind me later", true, platform::kAlertSecondButtonReturn, both, false, 0,
       {{AppUpdater::kModalMetric, {{"is_silent", "false"}, {"action", "remind_me_later"}}}}},
      {"unanswered for 540 s: installs", true, std::nullopt, both, true, 1,
       {{AppUpdater::kCompleteMetric, complete}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_.Reset();
    delegate_.editing = c.editing;
    updater_ = Make(kProduction);
    // The desktop keeps its alerts from pass to pass, so new ones are counted from here.
    const size_t alerts_before = desktop_.alerts().size();
    platform::FakeSoftwareUpdater* framework = Framework();
    framework->DeliverReady(Ready("1.5"));
    // Working all along: nothing until twelve hours have passed.
    platform_.AdvanceBy(AppUpdater::kPromptAfterSeconds - 1);
    EXPECT_EQ(desktop_.alerts().size(), alerts_before);
    if (c.answer) desktop_.ScriptAlertAnswer(*c.answer);
    // Taken 1 s before the dialog opens, hence the 541 s expected when nobody answers.
    const int64_t before = platform_.clock()->NowMicros();
    // 43200 is 144 times 300, so a retry falls on the very second the twelve hours are over. The
    // dialog opens and ends within this call.
    platform_.AdvanceBy(1);
    ASSERT_EQ(desktop_.alerts().size(), alerts_before + 1);
    const auto& alert = desktop_.alerts().back();
    EXPECT_EQ(alert.message_text, "Update Available");
    EXPECT_EQ(alert.informative_text, "Drux 1.5 is now available \u2014 you have 1.0.");
    EXPECT_EQ(alert.buttons, c.buttons);
    if (!c.answer) {
      // The modal run's own timer ended it, 540 s after it began.
      EXPECT_EQ(delegate_.silent_install_micros - before,
                static_cast<int64_t>((1 + AppUpdater::kDialogAbortSeconds) * 1e6));
    }
    EXPECT_EQ(framework->installs().size(), c.installed ? 1u : 0u);
    EXPECT_EQ(delegate_.silent_installs, c.silent_installs);
    EXPECT_EQ(delegate_.metrics, c.metrics);
  }
}

// "Remind Me Later" starts the twelve hours again.
TEST_F(AppUpdaterTest, RemindMeLaterAsksAgainTwelveHoursLater) {
  delegate_.editing = true;
  platform::FakeSoftwareUpdater* framework = Framework();
  framework->DeliverReady(Ready("1.5"));
  desktop_.ScriptAlertAnswer(platform::kAlertSecondButtonReturn);
  platform_.AdvanceBy(AppUpdater::kPromptAfterSeconds);
  ASSERT_EQ(desktop_.alerts().size(), 1u);
  // Reaches 86100 s, one retry short of the second twelve hours; the retries on the way must not
  // ask.
  platform_.AdvanceBy(AppUpdater::kPromptAfterSeconds - AppUpdater::kRetryInstallSeconds);
  EXPECT_EQ(desktop_.alerts().size(), 1u);
  desktop_.ScriptAlertAnswer(platform::kAlertFirstButtonReturn);
  platform_.AdvanceBy(AppUpdater::kRetryInstallSeconds);
  EXPECT_EQ(desktop_.alerts().size(), 2u);
  EXPECT_EQ(framework->installs(), std::vector<std::string>{"1.5"});
}

// Asking the windows whether the user may postpone can take a while; the
// retries meanwhile do not ask again, so one dialog comes up.
TEST_F(AppUpdaterTest, OneQuestionAtATime) {
  delegate_.hold_answer = true;
  platform::FakeSoftwareUpdater* framework = Framework();
  framework->DeliverReady(Ready("1.5"));
  // The retries at 43200, 43500, 43800 and 44100 s all find the twelve hours over, while the first
  // question is still open.
  platform_.AdvanceBy(AppUpdater::kPromptAfterSeconds + 3 * AppUpdater::kRetryInstallSeconds);
  EXPECT_EQ(delegate_.postpone_questions, 1);
  ASSERT_TRUE(delegate_.held);
  desktop_.ScriptAlertAnswer(platform::kAlertFirstButtonReturn);
  // Moved out first, so that storing another callback in `held` during the call could not replace
  // the function while it runs.
  std::function<void(bool)> answer = std::move(delegate_.held);
  answer(false);
  EXPECT_EQ(desktop_.alerts().size(), 1u);
  EXPECT_EQ(framework->installs(), std::vector<std::string>{"1.5"});
}

TEST_F(AppUpdaterTest, SimulatedDialogShowsAMadeUpVersionAndInstallsNothing) {
  updater_->SimulateUpdateDialog();
  desktop_.ScriptAlertAnswer(platform::kAlertFirstButtonReturn);
  platform_.AdvanceBy(1.9);
  EXPECT_TRUE(desktop_.alerts().empty());
  platform_.AdvanceBy(0.1);
  ASSERT_EQ(desktop_.alerts().size(), 1u);
  EXPECT_EQ(desktop_.alerts()[0].informative_text,
            "Drux 99.99.99 is now available \u2014 you have 1.0.");
  // No update was delivered, yet the dialog reports completion as a real one would, with the
  // made-up version.
  EXPECT_EQ(Recorded(AppUpdater::kCompleteMetric),
            std::vector<Args>({{{"is_silent", "false"}, {"build_autoincrement", "99.99.99"}}}));
}

}  // namespace DRUX_UNITY_ID
}  // namespace

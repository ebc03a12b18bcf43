/*
 * Runs links through DebugURLOpener on a fake platform and a fake desktop, and checks the outcome,
 * the launched command and what the user sees. The fake desktop records launches and alerts and
 * lets a test choose the launcher's result. Those records grow over a test, so the loops compare
 * with a count taken before each link. An accepted link is answered only when the main loop runs,
 * so RunUntilIdle stands between handling it and reading the result.
 */
#include "desktop/mac/Desktop/Files/debug_url_opener.h"

#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/application.h"
#include "platform/defaults.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_platform.h"
#include "platform/url.h"
#include "platform/window.h"
#include "syncer/core/base/testing/log_capture.h"

namespace {
namespace DRUX_UNITY_ID {

using Outcome = DebugURLOpener::Outcome;
using Argv = std::vector<std::string>;

class DebugURLOpenerTest : public ::testing::Test {
 protected:
  // The outcome once the main loop has run; none when none came.
  std::optional<Outcome> Handle(const std::string& link, bool development = true) {
    std::optional<Outcome> outcome;
    // The opener is a temporary, gone at the end of this statement and before the main loop runs.
    // A launched case therefore also shows that the answer does not need the opener.
    DebugURLOpener(development, platform_.defaults(), desktop_.services())
        .HandleURL(*platform::Url::Parse(link),
                   [&outcome](Outcome told) { outcome = told; });
    platform_.RunUntilIdle();
    return outcome;
  }

  platform::FakePlatform platform_;
  platform::FakeDesktop desktop_;
  // Declared after desktop_, whose address it takes, so it is built later and destroyed earlier.
  platform::Application application_{&desktop_};
};

TEST_F(DebugURLOpenerTest, OnlyAllowedProgramsAndWebUrlsInDevelopmentBuilds) {
  struct Case {
    const char* name;
    std::string link;
    bool development;
    bool switch_on;
    Outcome outcome;
    Argv launched;  // empty: nothing started
  };
  const Case cases[] = {
      {"opens, decoded", "drux://dogfood/firefox#https%3A%2F%2Fx.example%2Fa+b%3Fq%3D1", true,
       true, Outcome::kOpened, {"gtk-launch", "firefox", "https://x.example/a b?q=1"}},
      {"http too", "drux://dogfood/org.gnome.Epiphany#http://x.example/", true, true,
       Outcome::kOpened, {"gtk-launch", "org.gnome.Epiphany", "http://x.example/"}},
      {"release build", "drux://dogfood/firefox#https://x.example/", false, true,
       Outcome::kDisabled, {}},
      {"switch off", "drux://dogfood/firefox#https://x.example/", true, false,
       Outcome::kDisabled, {}},
      {"unknown program", "drux://dogfood/xterm#https://x.example/", true, true,
       Outcome::kRefused, {}},
      {"a path into another program", "drux://dogfood/../bin/sh#https://x.example/", true,
       true, Outcome::kRefused, {}},
      {"file URL", "drux://dogfood/firefox#file:///etc/passwd", true, true,
       Outcome::kRefused, {}},
      {"program scheme", "drux://dogfood/firefox#javascript:alert(1)", true, true,
       Outcome::kRefused, {}},
      {"leading dash", "drux://dogfood/firefox#--new-instance", true, true, Outcome::kRefused,
       {}},
      {"encoded leading dash", "drux://dogfood/firefox#%2Dhttps://x.example/", true, true,
       Outcome::kRefused, {}},
      {"no fragment", "drux://dogfood/firefox", true, true, Outcome::kRefused, {}},
      {"empty name", "drux://dogfood/#https://x.example/", true, true,
       Outcome::kNoApplication, {}},
      {"no path", "drux://dogfood#https://x.example/", true, true, Outcome::kNoApplication,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.defaults()->SetBool(DebugURLOpener::kEnableDebugUiKey, c.switch_on);
    const size_t before = desktop_.services()->launched().size();
    EXPECT_EQ(Handle(c.link, c.development), c.outcome);
    const auto& launched = desktop_.services()->launched();
    if (c.launched.empty()) {
      EXPECT_EQ(launched.size(), before);
    } else {
      // Stops the test if nothing was launched, since back() on an empty list is undefined.
      ASSERT_EQ(launched.size(), before + 1);
      EXPECT_EQ(launched.back(), c.launched);
    }
  }
}

TEST_F(DebugURLOpenerTest, TellsTheMainWindow) {
  platform_.defaults()->SetBool(DebugURLOpener::kEnableDebugUiKey, true);
  // Captures the log over all the rows. The check after the loop expects a single ERROR, from the
  // link with an empty program name; a refusal and a failed launcher are logged as WARN.
  syncer::testing::ScopedLogCapture log;
  struct Case {
    const char* name;
    std::string link;
    // What the fake launcher will report. It is true in the last two rows, which never get as far
    // as the launcher, so their result comes from the checks alone.
    bool launches;
    bool sheet;
    bool closes;
  };
  const Case cases[] = {
      {"opened: the window closes", "drux://dogfood/firefox#https://x.example/", true, false,
       true},
      {"launcher ended with a failure: a sheet", "drux://dogfood/firefox#https://x.example/",
       false, true, false},
      {"refused: a sheet", "drux://dogfood/xterm#https://x.example/", true, true, false},
      {"no program: nothing", "drux://dogfood/#https://x.example/", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Window window(platform::MakeRect(0, 0, 800, 600), platform::kTitledWindowMask | platform::kClosableWindowMask);
    window.MakeKeyAndOrderFront();
    platform_.RunUntilIdle();
    // The opener looks up the main window when the outcome arrives; if this window were not it,
    // neither the sheet nor the closing could be seen.
    ASSERT_EQ(application_.main_window(), &window);
    desktop_.services()->set_launch_result(c.launches);
    const size_t alerts = desktop_.alerts().size();
    Handle(c.link);
    EXPECT_EQ(desktop_.alerts().size(), alerts + (c.sheet ? 1 : 0));
    if (c.sheet) {
      EXPECT_EQ(desktop_.alerts().back().message_text, "Failed opening dogfood URL");
      EXPECT_EQ(desktop_.alerts().back().informative_text,
                "Make sure the application is installed.");
      EXPECT_EQ(desktop_.alerts().back().sheet_window, window.window_number());
      // The alert is kept alive by its own sheet callback until it is answered, so the sheet is
      // ended here before its window closes.
      desktop_.AnswerAlert(desktop_.alerts().size() - 1, 1000);
      platform_.RunUntilIdle();
    }
    EXPECT_EQ(window.is_visible(), !c.closes);
    // The window is closed in every row, also where the link left it open, so that the next row's
    // window can become the main one.
    window.Close();
  }
  EXPECT_EQ(log.Texts(syncer::LogLevel::ERROR),
            std::vector<std::string>{"A dogfood link names no application; nothing opened"});
}

// The launcher's end decides, and the main loop is not held meanwhile:
// until it has ended the window stays and nothing is told.
TEST_F(DebugURLOpenerTest, TheAnswerWaitsForTheLauncherToEnd) {
  platform_.defaults()->SetBool(DebugURLOpener::kEnableDebugUiKey, true);
  for (const bool succeeds : {true, false}) {
    SCOPED_TRACE(succeeds ? "exit 0" : "exit 1");
    platform::Window window(platform::MakeRect(0, 0, 800, 600),
                            platform::kTitledWindowMask | platform::kClosableWindowMask);
    window.MakeKeyAndOrderFront();
    platform_.RunUntilIdle();
    desktop_.services()->set_launch_result(succeeds);
    const size_t alerts = desktop_.alerts().size();
    std::optional<Outcome> outcome;
    // Does not use Handle, which runs the main loop itself: the state between the call and the
    // launcher's end is what this test looks at.
    DebugURLOpener(true, platform_.defaults(), desktop_.services())
        .HandleURL(*platform::Url::Parse("drux://dogfood/firefox#https://x.example/"),
                   [&outcome](Outcome told) { outcome = told; });
    // The launch has been asked for but the loop has not run, so there must be no outcome, no
    // closed window and no alert, whichever way the launcher will end.
    EXPECT_FALSE(outcome);
    EXPECT_TRUE(window.is_visible());
    EXPECT_EQ(desktop_.alerts().size(), alerts);
    platform_.RunUntilIdle();
    EXPECT_EQ(outcome, succeeds ? Outcome::kOpened : Outcome::kFailed);
    EXPECT_EQ(window.is_visible(), !succeeds);
    // Success closes the window and adds no alert; failure does the reverse.
    EXPECT_EQ(desktop_.alerts().size(), alerts + (succeeds ? 0 : 1));
    if (!succeeds) {
      desktop_.AnswerAlert(desktop_.alerts().size() - 1, 1000);
      platform_.RunUntilIdle();
    }
    window.Close();
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace

// The hourly nudge toward the web site: for users in the "web_wednesday"
// rollout, on Wednesdays from 08:00 to 17:59 local time, an alert offers
// to quit the program and open the user's web site. One check at start,
// then one every 3600 s; nothing is remembered between checks, so the
// alert comes back every qualifying hour. "disable-web-wednesday-check"
// turns it off.
//
// The site is the production web site, or the user's own
// `account_home_url` when it is https on one of the host's web origins;
// the corporate origin opens the staging site for employees. Any other
// home URL (it is server data) is refused with an ERROR line and the
// host's web site opens instead.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_WATCHERS_WEB_WEDNESDAY_CHECKER_H_
#define DESKTOP_MAC_DESKTOP_WATCHERS_WEB_WEDNESDAY_CHECKER_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/main_loop.h"
#include "platform/weak_ptr.h"

class LocalTimeZone;
class ShellState;
class WebWednesdayChecker;

namespace platform {
class Defaults;
}  // namespace platform

namespace syncer {
class Clock;
}  // namespace syncer

class WebWednesdayCheckerDelegate {
 public:
  virtual ~WebWednesdayCheckerDelegate() = default;
  // The user to check for; none for nobody.
  virtual std::optional<std::string> WebWednesdayCheckerUserId(WebWednesdayChecker* checker) = 0;
};

class WebWednesdayChecker {
 public:
  static constexpr double kCheckIntervalSeconds = 3600;
  static constexpr int kWednesday = 4;  // Sunday = 1
  static constexpr int kFirstHour = 8;
  static constexpr int kLastHour = 17;
  static constexpr char kDisableKey[] = "disable-web-wednesday-check";
  static constexpr char kMessage[] = "It's Web Wednesday!";
  static constexpr char kInformative[] =
      "The majority of our users use the web version of Drux. Please consider using the web "
      "site today.";
  static constexpr char kQuitButton[] = "Quit The App And Open The Web Site";
  static constexpr char kKeepButton[] = "Keep Using The App";

  struct Services {
    platform::MainLoop* loop = nullptr;
    const syncer::Clock* wall_clock = nullptr;
    const LocalTimeZone* time_zone = nullptr;
    ShellState* shell = nullptr;
    platform::Defaults* defaults = nullptr;
    std::string production_web_url;
    std::string staging_web_url;
    std::string corporate_origin;
    std::string help_url;
    // Opens a URL in the default browser.
    std::function<void(const std::string&)> open_url;
    // The platform's terminate request.
    std::function<void()> terminate;
  };

  // The program's services, on `shell` and `time_zone` (both must outlive
  // the checker).
  static Services ProgramServices(ShellState* shell, const LocalTimeZone* time_zone);

  // Everything in `services` must outlive the checker.
  explicit WebWednesdayChecker(Services services);
  ~WebWednesdayChecker();

  WebWednesdayChecker(const WebWednesdayChecker&) = delete;
  WebWednesdayChecker& operator=(const WebWednesdayChecker&) = delete;

  void set_delegate(platform::WeakPtr<WebWednesdayCheckerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

  // Replaces a running timer and checks at once.
  void StartChecking();
  void StopChecking();
  void Check();

  // The site to open for `user_id`.
  std::string WebSiteFor(const std::string& user_id);

 private:
  bool IsWebWednesdayHour() const;
  void ShowHelp();

  Services services_;
  platform::WeakPtr<WebWednesdayCheckerDelegate> delegate_;
  std::unique_ptr<platform::Timer> check_timer_;
  platform::WeakPtrFactory<WebWednesdayChecker> weak_factory_{this};
};

#endif  // DESKTOP_MAC_DESKTOP_WATCHERS_WEB_WEDNESDAY_CHECKER_H_

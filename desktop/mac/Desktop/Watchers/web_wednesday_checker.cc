/*
 * Decides whether to show the Wednesday alert and acts on the answer. StartChecking and its hourly
 * timer both lead to Check, which asks the delegate for a user, applies the rollout, opt-out and
 * time conditions, and runs the alert modally. If the user chooses to quit, WebSiteFor picks the
 * address, open_url opens it and terminate follows. What the checker reaches outside itself comes
 * through the Services struct, which ProgramServices fills for the real program.
 */
#include "desktop/mac/Desktop/Watchers/web_wednesday_checker.h"

#include <utility>

#include "cocoa/Core/deployment.h"
#include "cocoa/Core/host.h"
#include "desktop/mac/Desktop/Watchers/local_time_zone.h"
#include "desktop/mac/Desktop/Watchers/shell_state.h"
#include "platform/alert.h"
#include "platform/application.h"
#include "platform/bundle_info.h"
#include "platform/defaults.h"
#include "platform/desktop.h"
#include "platform/modal.h"
#include "platform/platform.h"
#include "platform/system_services.h"
#include "platform/url.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/utf8.h"

namespace {

constexpr char kHelpPath[] = "/web-wednesday";

// Server data: only an https URL on one of the host's web origins.
bool IsHostWebUrl(const std::string& url, const Host& host) {
  const std::optional<platform::Url> parsed = platform::Url::Parse(url);
  return parsed && parsed->scheme() == "https" && host.HasValidWebBaseUrl(url);
}

}  // namespace

WebWednesdayChecker::Services WebWednesdayChecker::ProgramServices(
    ShellState* shell, const LocalTimeZone* time_zone) {
  const Deployment& deployment = Deployment::Current();
  // The staging address follows the edition this bundle belongs to, whereas the production address
  // comes from the non-local host.
  const std::string domain = deployment.EditionFor(MainBundleInfo().identifier).domain;
  platform::Platform* platform = platform::Platform::Current();
  Services services;
  services.loop = platform->main_loop();
  services.wall_clock = platform->wall_clock();
  services.time_zone = time_zone;
  services.shell = shell;
  services.defaults = platform->defaults();
  services.production_web_url = Host::WithLocal(false, deployment).web_base_url();
  services.staging_web_url = "https://staging." + domain;
  services.corporate_origin = deployment.corp_resource_origin;
  services.help_url = deployment.corp_resource_origin + kHelpPath;
  services.open_url = [](const std::string& url) {
    platform::Desktop::Current()->system_services()->OpenUrl(url);
  };
  services.terminate = [] { platform::Application::Shared()->Terminate(); };
  return services;
}

WebWednesdayChecker::WebWednesdayChecker(Services services) : services_(std::move(services)) {}

WebWednesdayChecker::~WebWednesdayChecker() = default;

void WebWednesdayChecker::StartChecking() {
  check_timer_.reset();
  // Default mode keeps the timer from firing during a modal run, so an alert left open does not
  // get a second one on top.
  check_timer_ = services_.loop->ScheduleTimer(
      kCheckIntervalSeconds, /*repeats=*/true, platform::TimerMode::kDefault,
      platform::BindWeak(weak_factory_.GetWeakPtr(),
                         [](WebWednesdayChecker* self) { self->Check(); }));
  // Runs inside this call, so StartChecking does not return until an alert it puts up has been
  // answered.
  Check();
}

void WebWednesdayChecker::StopChecking() { check_timer_.reset(); }

bool WebWednesdayChecker::IsWebWednesdayHour() const {
  int weekday = 0;
  int hour = 0;
  const int64_t now = services_.wall_clock->NowMicros() / 1000000;
  // A zone that cannot give the local time counts as outside the hours, so no alert appears.
  if (!services_.time_zone->WeekdayAndHour(now, &weekday, &hour)) return false;
  // The last hour is included whole: 17:59 has hour 17 and passes, 18:00 has hour 18 and does not.
  return weekday == kWednesday && hour >= kFirstHour && hour <= kLastHour;
}

// Each condition that fails ends the check silently, and the next tick starts again from the
// delegate's current user.
void WebWednesdayChecker::Check() {
  WebWednesdayCheckerDelegate* delegate = delegate_.get();
  const std::optional<std::string> user_id =
      delegate != nullptr ? delegate->WebWednesdayCheckerUserId(this) : std::nullopt;
  if (!user_id) return;
  proto::rollouts::RolloutState flags;
  // An account without an engine owner reads as unflagged.
  if (!services_.shell->GetRolloutState(*user_id, &flags) || !flags.web_wednesday()) return;
  if (services_.defaults->GetBool(kDisableKey)) return;
  if (!IsWebWednesdayHour()) return;

  platform::Alert alert;
  alert.message_text = kMessage;
  alert.informative_text = kInformative;
  alert.shows_help = true;
  alert.help_handler = platform::BindWeak(weak_factory_.GetWeakPtr(),
                                          [](WebWednesdayChecker* self) { self->ShowHelp(); });
  alert.AddButton(kQuitButton);
  alert.AddButton(kKeepButton);
  // Quit was added first and so is the first button; any other result leaves the program running.
  if (alert.RunModal() != platform::kAlertFirstButtonReturn) return;

  // The site is opened before the terminate request, since code after that request may not get to
  // run.
  services_.open_url(WebSiteFor(*user_id));
  services_.terminate();
}

std::string WebWednesdayChecker::WebSiteFor(const std::string& user_id) {
  syncer::User user;
  if (!services_.shell->LoadUser(user_id, &user) || !user.has_account_home_url()) {
    return services_.production_web_url;
  }
  // Bytes that are not UTF-8 are replaced by an empty string, so they never reach the URL checks
  // or the browser.
  const std::string home =
      syncer::IsValidUtf8(user.account_home_url()) ? user.account_home_url() : std::string();
  // The emptiness test keeps an empty home from equalling an unset corporate origin. The match is
  // exact, so a longer URL on that origin goes on to the host check instead.
  if (!services_.corporate_origin.empty() && home == services_.corporate_origin) {
    return user.employee() ? services_.staging_web_url : services_.corporate_origin;
  }
  Host host;
  // The host is only read when this is true; without one, a home URL cannot be accepted and the
  // production site is used.
  const bool has_host = services_.shell->HostForUser(user_id, &host);
  if (has_host && IsHostWebUrl(home, host)) return home;
  // Names the user but leaves out the refused URL, so server text does not get into the log.
  LOG(ERROR) << "The account home URL of user " << user_id
             << " is not an https URL on its host's web origins; opening the host's web site";
  const std::string host_web = has_host ? host.web_base_url() : std::string();
  return host_web.empty() ? services_.production_web_url : host_web;
}

void WebWednesdayChecker::ShowHelp() { services_.open_url(services_.help_url); }

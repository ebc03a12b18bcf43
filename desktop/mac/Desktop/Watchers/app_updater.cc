/*
 * Checks for program updates on a timer or on request, and decides when a ready update is
 * installed. A timed check goes through CheckForUpdates to the updater, whose callbacks lead to
 * UpdateReady. That method installs silently when the user is idle, otherwise remembers the update
 * and retries, and asks in a dialog once the wait has been long enough. The remembered item and
 * action, the start of the wait and `prompting_` carry this state between calls. Timers and
 * delayed work hold weak pointers to the object.
 */
#include "desktop/mac/Desktop/Watchers/app_updater.h"

#include <cstdio>
#include <utility>

#include "cocoa/Core/http.h"
#include "cocoa/Core/localization.h"
#include "cocoa/Core/localized_string.h"
#include "config/deployment_config.h"
#include "platform/alert.h"
#include "platform/bundle_info.h"
#include "platform/defaults.h"
#include "platform/desktop.h"
#include "platform/modal.h"
#include "platform/platform.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/random.h"

namespace {

// Text beyond 255 characters is cut off, not written past the buffer.
std::string Printf(const char* format, double a) {
  char text[256];
  std::snprintf(text, sizeof(text), format, a);
  return text;
}

std::string Printf(const char* format, double a, double b) {
  char text[256];
  std::snprintf(text, sizeof(text), format, a, b);
  return text;
}

std::string Translate(std::string_view key) {
  return Localization::instance()->Translate(key);
}

// 1.5 seconds become 1500000; a fraction of a microsecond is dropped.
int64_t Micros(double seconds) { return static_cast<int64_t>(seconds * 1e6); }

}  // namespace

// Shared by all instances, so the limit on showing information updates holds for the whole
// process.
std::optional<int64_t> AppUpdater::last_ui_shown_micros_;

AppUpdater::Services AppUpdater::ProgramServices(std::function<double()> idle_seconds) {
  platform::Platform* platform = platform::Platform::Current();
  Services services;
  services.loop = platform->main_loop();
  services.clock = platform->monotonic_clock();
  services.defaults = platform->defaults();
  services.bundle_identifier = MainBundleInfo().identifier;
  services.production_bundle_identifier = deployment_config::kProductionBundleIdentifier;
  services.current_version = MainBundleInfo().short_version;
  // A factory and not an updater, so that none is made until a check is really allowed.
  services.new_updater = [] { return platform::Desktop::Current()->NewSoftwareUpdater(); };
  services.idle_seconds = std::move(idle_seconds);
  services.user_agent = HTTP::UserAgentWithModifier(std::string("Updater"));
  return services;
}

AppUpdater::AppUpdater(Services services, platform::WeakPtr<AppUpdaterDelegate> delegate)
    : services_(std::move(services)), delegate_(std::move(delegate)) {}

AppUpdater::~AppUpdater() {
  // The updater was given a plain pointer to this object, which must not be called once it is
  // gone.
  if (updater_) updater_->SetDelegate(nullptr);
}

// --- Checks -------------------------------------------------------------------

void AppUpdater::ScheduleAutoUpdate() {
  const uint32_t jitter = syncer::rand_uint32_in_range(0, kScheduleJitterSeconds - 1);
  // A one-shot timer, so each round draws a new jitter. Assigning it replaces the timer of the
  // previous round.
  auto_update_timer_ = services_.loop->ScheduleTimer(
      kScheduleBaseSeconds + jitter, /*repeats=*/false, platform::TimerMode::kDefault,
      platform::BindWeak(weak_factory_.GetWeakPtr(), [](AppUpdater* self) { self->AutoUpdate(); }));
}

// The next round is set up even when the check returned early, so a switch turned back on takes
// effect without a restart.
void AppUpdater::AutoUpdate() {
  CheckForUpdates(false);
  ScheduleAutoUpdate();
}

bool AppUpdater::DisableChecks() const {
  return services_.defaults->GetBool(kDisableUpdateChecksKey);
}

void AppUpdater::CheckForUpdates(bool user_asked) {
  // Builds under another identifier never check, also when asked.
  if (services_.bundle_identifier != services_.production_bundle_identifier) return;
  // The switch stops timed checks only; a user who asks still gets one.
  if (!user_asked && DisableChecks()) return;
  // Made once, at the first check that gets this far, and set up fully before it is used.
  if (!updater_) {
    updater_ = services_.new_updater();
    updater_->SetAutomaticallyChecksForUpdates(true);
    updater_->SetAutomaticallyDownloadsUpdates(true);
    updater_->SetDelegate(this);
    updater_->SetUserAgent(services_.user_agent);
  }
  LOG(DATA) << "GET " << updater_->FeedUrl();
  if (!user_asked) {
    // An update that is already waiting is taken up again in place of a new background check.
    if (postponed_update_item_ && postponed_update_invocation_) {
      UpdateReady(*postponed_update_item_, postponed_update_invocation_);
    } else {
      updater_->CheckForUpdatesInBackground();
    }
    return;
  }
  updater_->CheckForUpdates();
  RecordMetric(kCheckMetric, {{"is_silent", "false"}});
}

std::string AppUpdater::FeedUrlString() {
  AppUpdaterDelegate* delegate = delegate_.get();
  return delegate != nullptr ? delegate->AppUpdaterFeedUrlString(this) : std::string();
}

void AppUpdater::DidFindValidUpdate(const platform::UpdateItem& item) {
  // Goes on only for an item that has an information link but no file to install.
  if (item.file_url || !item.info_url) return;
  const int64_t now = services_.clock->NowMicros();
  // Nothing recorded yet means the window may be shown. After that, more than the interval must
  // have passed; exactly the interval is still too soon.
  if (last_ui_shown_micros_ &&
      now - *last_ui_shown_micros_ <= Micros(kInformationUiIntervalSeconds)) {
    return;
  }
  // Recorded before the check is posted: that check may find the same item again, and within the
  // interval the find then stops above and does not post another.
  last_ui_shown_micros_ = now;
  // The framework's own window tells the user about it.
  services_.loop->PostDelayed(
      kInformationCheckDelaySeconds,
      platform::BindWeak(weak_factory_.GetWeakPtr(), [](AppUpdater* self) {
        if (self->updater_) self->updater_->CheckForUpdates();
      }));
}

// --- A ready update -----------------------------------------------------------

void AppUpdater::WillInstallUpdateOnQuit(
    const platform::UpdateItem& item, std::shared_ptr<platform::UpdateInstallAction> install) {
  UpdateReady(item, std::move(install));
}

// Reached from the updater, from a timed check and from the retry timer, so it must cope with
// being called repeatedly for the same update. Idleness is tested first, so the silent path is
// open at every stage of the wait.
void AppUpdater::UpdateReady(const platform::UpdateItem& item,
                             std::shared_ptr<platform::UpdateInstallAction> install) {
  const std::string version = item.display_version;
  const double idle = IdleSeconds();
  if (idle > kIdleInstallSeconds) {
    InstallSilently(version, idle, install);
    return;
  }
  // The first call with an active user starts the wait and the repeating retry timer. Later calls
  // find the start time set and do not create a second timer.
  if (!non_idle_update_check_start_micros_) {
    non_idle_update_check_start_micros_ = services_.clock->NowMicros();
    retry_install_monitor_timer_ = services_.loop->ScheduleTimer(
        kRetryInstallSeconds, /*repeats=*/true, platform::TimerMode::kDefault,
        platform::BindWeak(weak_factory_.GetWeakPtr(),
                           [](AppUpdater* self) { self->RetryInstall(); }));
    Remember(item, std::move(install));
    return;
  }
  // Still within the wait: the latest item and action replace the remembered ones, and the next
  // retry decides again.
  if (SecondsSince(*non_idle_update_check_start_micros_) < kPromptAfterSeconds) {
    Remember(item, std::move(install));
    return;
  }
  // One question at a time: the answer about postponing may come later.
  if (prompting_) return;
  // Set before the delegate is asked, because retries can arrive while its answer is pending. The
  // delegate has to run the callback; until the dialog has closed, no other prompt is opened.
  prompting_ = true;
  LOG(INFO) << Printf("Prompting update, time since last gesture event %f", idle);
  AppUpdaterDelegate* delegate = delegate_.get();
  // Item, version and action are captured by value, since the caller's references may be gone when
  // the answer comes.
  auto show = platform::BindWeak(
      weak_factory_.GetWeakPtr(),
      [version, item, install](AppUpdater* self, bool can_postpone) {
        self->ShowUpdateDialog(version, can_postpone, item, install);
        self->prompting_ = false;
      });
  // With no delegate to ask, the dialog is shown without the choice to postpone.
  if (delegate == nullptr) {
    show(false);
    return;
  }
  delegate->AppUpdaterCanUserPostponeUpdate(this, std::move(show));
}

void AppUpdater::InstallSilently(const std::string& version, double idle,
                                 const std::shared_ptr<platform::UpdateInstallAction>& install) {
  if (!non_idle_update_check_start_micros_) {
    LOG(INFO) << Printf(
        "Auto-update immediately and silently installed because the user is idle, time since "
        "last gesture event %f",
        idle);
    RecordMetric(kCompleteMetric, {{"is_silent", "true"}, {"build_autoincrement", version}});
  } else {
    // Whole seconds, rounded down: a start at 10000000 and a present time of 17900000 give 7.
    const int64_t waited =
        (services_.clock->NowMicros() - *non_idle_update_check_start_micros_) / 1000000;
    LOG(INFO) << Printf(
        "Auto-update eventually installed silently, with postponement interval %f, time since "
        "last gesture event %f",
        static_cast<double>(waited), idle);
    RecordMetric(kCompleteMetric, {{"is_silent", "true"},
                                   {"build_autoincrement", version},
                                   {"postponement_interval", std::to_string(waited)}});
  }
  // The delegate hears of the install before it is performed; nothing here depends on Perform
  // returning.
  if (AppUpdaterDelegate* delegate = delegate_.get()) {
    delegate->AppUpdaterDidDoSilentInstall(this);
  }
  if (install) install->Perform();
}

// The two belong together: retries and timed checks act only when both are set, so a null action
// leaves nothing to retry.
void AppUpdater::Remember(const platform::UpdateItem& item,
                          std::shared_ptr<platform::UpdateInstallAction> install) {
  postponed_update_item_ = item;
  postponed_update_invocation_ = std::move(install);
}

void AppUpdater::RetryInstall() {
  if (postponed_update_item_ && postponed_update_invocation_) {
    // Copies: the steps may replace what is remembered.
    const platform::UpdateItem item = *postponed_update_item_;
    UpdateReady(item, postponed_update_invocation_);
  }
}

// --- The dialog ---------------------------------------------------------------

void AppUpdater::ShowUpdateDialog(const std::optional<std::string>& version, bool can_postpone,
                                  const std::optional<platform::UpdateItem>& item,
                                  std::shared_ptr<platform::UpdateInstallAction> install) {
  // Blocks until the dialog closes. Postponing is the one outcome that returns early; the others,
  // the timeout included, fall through to the install at the end.
  platform::Alert alert;
  alert.message_text = Translate("Update Available");
  if (version) {
    alert.informative_text = LocalizedString::ReplaceNamedPlaceholders(
        Translate("Drux %(new_version)s is now available \u2014 you have %(current_version)s."),
        {{"new_version", *version}, {"current_version", services_.current_version}});
  } else {
    alert.informative_text = Translate("A new version of Drux is now available.");
  }
  // The order of the buttons matters, as the response is told apart by first and second button.
  alert.AddButton(Translate("Install and Restart"));
  if (can_postpone) alert.AddButton(Translate("Remind Me Later"));

  // Uses the modal panel mode because it has to fire while RunModal is running.
  std::unique_ptr<platform::Timer> abort_timer = services_.loop->ScheduleTimer(
      kDialogAbortSeconds, /*repeats=*/false, platform::TimerMode::kModalPanel,
      platform::BindWeak(weak_factory_.GetWeakPtr(),
                         [](AppUpdater* self) { self->UpdateModalDialogAbort(); }));
  const int response = alert.RunModal();
  // Dropped right after the dialog closes, so it cannot stop a later modal session.
  abort_timer.reset();

  if (response == platform::kAlertSecondButtonReturn && can_postpone) {
    LOG(INFO) << "User pressed \"Remind Me Later\"";
    RecordMetric(kModalMetric, {{"is_silent", "false"}, {"action", "remind_me_later"}});
    if (item) Remember(*item, std::move(install));
    // The wait starts over from now. The start time is reset and not cleared, so UpdateReady keeps
    // to its existing retry timer and prompts again only after another full wait.
    non_idle_update_check_start_micros_ = services_.clock->NowMicros();
    return;
  }
  if (response == platform::kAlertFirstButtonReturn) {
    LOG(INFO) << "User pressed \"Install and Restart\"";
    RecordMetric(kModalMetric, {{"is_silent", "false"}, {"action", "intall_and_restart"}});
  }
  RecordMetric(kCompleteMetric,
               {{"is_silent", "false"}, {"build_autoincrement", version.value_or("")}});
  // A simulated dialog passes no action, so nothing is installed.
  if (install) install->Perform();
}

// Runs when nobody answered in time. StopModal ends RunModal with the abort response, which
// matches neither button, so ShowUpdateDialog goes on to install.
void AppUpdater::UpdateModalDialogAbort() {
  LOG(INFO) << Printf("Prompting update aborted, time since last gesture event %f",
                      IdleSeconds());
  if (AppUpdaterDelegate* delegate = delegate_.get()) {
    delegate->AppUpdaterDidDoSilentInstall(this);
  }
  services_.loop->StopModal(platform::kModalResponseAbort);
}

void AppUpdater::SimulateUpdateDialog() {
  services_.loop->PostDelayed(
      kSimulatedDialogDelaySeconds,
      platform::BindWeak(weak_factory_.GetWeakPtr(), [](AppUpdater* self) {
        auto show = platform::BindWeak(self->weak_factory_.GetWeakPtr(),
                                       [](AppUpdater* updater, bool can_postpone) {
                                         // Neither item nor action is passed, so either button can
                                         // be tried without remembering or installing anything.
                                         updater->ShowUpdateDialog("99.99.99", can_postpone,
                                                                   std::nullopt, nullptr);
                                       });
        if (AppUpdaterDelegate* delegate = self->delegate_.get()) {
          delegate->AppUpdaterCanUserPostponeUpdate(self, std::move(show));
        } else {
          show(false);
        }
      }));
}

// --- Helpers ------------------------------------------------------------------

void AppUpdater::RecordMetric(const std::string& name, const AppUpdaterDelegate::MetricArgs& args) {
  // Metrics are dropped once the delegate is gone.
  if (AppUpdaterDelegate* delegate = delegate_.get()) {
    delegate->AppUpdaterRecordMetric(this, name, args);
  }
}

double AppUpdater::IdleSeconds() const {
  // Without an idle source the user counts as active just now.
  return services_.idle_seconds ? services_.idle_seconds() : 0;
}

double AppUpdater::SecondsSince(int64_t micros) const {
  // The difference is taken in whole microseconds and then scaled: 2500000 gives 2.5.
  return static_cast<double>(services_.clock->NowMicros() - micros) / 1e6;
}

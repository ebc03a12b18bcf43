/*
 * Keeps one Syncer for each account where creating it succeeded, in `syncers_` by user id, beside
 * the account list, and applies starts, stops and wipes to the whole set. The constructor creates
 * the Syncers but calls no start method on them; until one of the StartUpdating methods here runs,
 * window events change nothing. After that UpdateForegroundState moves the set between foreground
 * and background, with a timer delaying the second. StopUpdating comes before StopQueues, on
 * logout as in the destructor.
 */
#include "desktop/mac/Desktop/Core/application.h"

#include <sys/stat.h>

#include <filesystem>
#include <utility>

#include "desktop/mac/Desktop/Core/accounts_delegate.h"
#include "desktop/mac/Desktop/Core/persistent_settings.h"
#include "platform/application.h"
#include "platform/folders.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/main_thread.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/local_indexes.h"

namespace {

Application* running = nullptr;

Host StoredHost() {
  SecretSettingsStore secrets;
  return Host::LoadFromDisk(&secrets);
}

}  // namespace

Application::Application(MultiAccount multi_account,
                         std::optional<std::string> default_user_id,
                         bool wipe_database, Syncer::Services services)
    : Application(StoredHost(), std::move(multi_account),
                  std::move(default_user_id), wipe_database, services) {}

Application::Application(Host host, MultiAccount multi_account,
                         std::optional<std::string> default_user_id,
                         bool wipe_database, Syncer::Services services)
    : host_(std::move(host)),
      multi_account_(std::move(multi_account)),
      services_(services) {
  syncer::RegisterMainThread();
  std::error_code error;
  std::filesystem::create_directories(Directory(), error);

  // An id with no account is dropped, and the loop then takes the first account it meets: with
  // accounts A and B and a default of X, A becomes the default and its Syncer the active one.
  if (default_user_id && !multi_account_.AccountForUserId(*default_user_id)) {
    default_user_id.reset();
  }
  const std::shared_ptr<const MultiAccount::Accounts> accounts =
      multi_account_.accounts();
  for (const auto& [user_id, account] : *accounts) {
    if (!default_user_id) default_user_id = user_id;
    std::shared_ptr<Syncer> syncer =
        Syncer::Create(account, host_, wipe_database,
                       /*active=*/user_id == *default_user_id, services_);
    // A Syncer that could not be created leaves its account in the list without an entry here;
    // HasDatabaseLoadErrors looks for that gap.
    if (syncer != nullptr) syncers_.emplace(user_id, std::move(syncer));
  }
  default_user_id_ = std::move(default_user_id);

  if (services_.accounts_delegate != nullptr) {
    AccountsDelegate* accounts_delegate = services_.accounts_delegate;
    // Posted, so the badge is updated after the constructor has returned, and skipped if this
    // object is gone by then. The delegate is a plain pointer and has to live until the task runs.
    platform::Platform::Current()->main_loop()->Post(
        platform::BindWeak(weak_factory_.GetWeakPtr(),
                           [accounts_delegate](Application*) {
                             accounts_delegate->UpdateDockBadge();
                           }));
  }
  ObserveWindows();
}

Application::~Application() {
  // `observed_` is compared before it is used: if the shared application has been replaced or is
  // gone, the pointer may dangle and is left alone.
  if (observed_ != nullptr && platform::Application::SharedIfAny() == observed_) {
    observed_->RemoveWindowObserver(window_observer_);
  }
  // Windows and queued blocks may borrow an owner a while longer; its engine
  // stops now and its queue drains, so nothing outlives that borrowing.
  if (updating_) StopUpdating();
  StopQueues();
  if (wipe_database_on_close_) {
    for (auto& [user_id, syncer] : syncers_) {
      syncer->set_wipe_database_on_close(true);
    }
  }
  // Another instance may have been installed meanwhile, so the pointer is cleared only if it is
  // this one.
  if (running == this) running = nullptr;
}

// --- Class operations --------------------------------------------------------

Application* Application::instance() { return running; }

void Application::set_instance(Application* application) {
  running = application;
}

Host Application::HostInstance() {
  if (running != nullptr) return running->host();
  return StoredHost();
}

std::string Application::Directory() {
  return platform::Platform::Current()->folders().application_support;
}

// A session "abc" and window 2 give "abc/2".
std::string Application::PresenceSessionId(std::string_view presence_session_id,
                                           int64_t window_index) {
  return std::string(presence_session_id) + "/" + std::to_string(window_index);
}

// --- Accounts ----------------------------------------------------------------

Syncer* Application::SyncerForUserId(std::string_view user_id) const {
  // The pointer is borrowed and can dangle once the account is logged out; hold the shared one to
  // use it for longer.
  return SharedSyncerForUserId(user_id).get();
}

std::shared_ptr<Syncer> Application::SharedSyncerForUserId(
    std::string_view user_id) const {
  const auto it = syncers_.find(user_id);
  return it != syncers_.end() ? it->second : nullptr;
}

Syncer* Application::DefaultSyncer() const {
  return default_user_id_ ? SyncerForUserId(*default_user_id_) : nullptr;
}

void Application::AddAccount(const Account& account) {
  const std::string& user_id = account.user_id();
  // An existing Syncer is kept and not rebuilt from `account`. The id becomes the default below
  // even if creation fails.
  if (syncers_.find(user_id) == syncers_.end()) {
    std::shared_ptr<Syncer> syncer = Syncer::Create(
        account, host_, /*wipe_database=*/false, /*active=*/true, services_);
    if (syncer != nullptr) syncers_.emplace(user_id, std::move(syncer));
  }
  // The running set is the one saved: the account joins it under its id.
  multi_account_.AddAccount(account, multi_account_.multi_account_id());
  default_user_id_ = user_id;
}

void Application::UpdateDefaultUserId(const std::string& user_id) {
  if (multi_account_.AccountForUserId(user_id)) default_user_id_ = user_id;
}

// True if some account in the list has no Syncer: accounts A and B with a Syncer for A alone give
// true.
bool Application::HasDatabaseLoadErrors() const {
  for (const auto& [user_id, account] : *multi_account_.accounts()) {
    if (syncers_.find(user_id) == syncers_.end()) return true;
  }
  return false;
}

void Application::LogoutForUser(const std::string& user_id,
                                AccountsDelegate::Database database) {
  const auto it = syncers_.find(user_id);
  if (it != syncers_.end()) {
    // A copy of the shared pointer, so the Syncer outlives its erase from the map and is let go at
    // the end of this block.
    const std::shared_ptr<Syncer> syncer = it->second;
    // The indexer's queue stops (its running chunk finishes) before the
    // wipe, so no chunk writes the account's items back afterwards.
    syncer->StopUpdating();
    syncer->StopQueues();
    syncer->WipeSpotlight();
    syncer->set_wipe_database_on_close(database ==
                                       AccountsDelegate::Database::kWipe);
    // The owner is released (and its store wiped) once no window holds it.
    syncers_.erase(it);
  }
  // Done also for an account without a Syncer, so one that failed to load can be logged out.
  multi_account_.RemoveAccountForUser(user_id);
  if (default_user_id_ == user_id) {
    default_user_id_.reset();
    if (!syncers_.empty()) default_user_id_ = syncers_.begin()->first;
  }
}

uint64_t Application::TotalUnreadCount() const {
  uint64_t total = 0;
  for (const auto& [user_id, syncer] : syncers_) {
    // The name before :: is looked up among namespaces and types, so the loop variable `syncer`
    // does not hide the namespace.
    const syncer::LocalIndexes* indexes = syncer->database()->local_indexes();
    // Each count is widened before the sum. Two accounts with 2 + 3 and 1 + 0 give 6.
    total += static_cast<uint64_t>(indexes->SignalsNumUnseen()) +
             static_cast<uint64_t>(indexes->MessageThreadsNumUnread());
  }
  return total;
}

// --- Updating ----------------------------------------------------------------

void Application::StartUpdatingAndUpdateInbox(bool update_inbox) {
  CancelBackgroundTimer();
  updating_ = true;
  background_ = false;
  EnterForeground(update_inbox);
}

void Application::StartUpdatingInBackgroundMode() {
  CancelBackgroundTimer();
  updating_ = true;
  background_ = true;
  for (auto& [user_id, syncer] : syncers_) {
    syncer->StartUpdatingInBackgroundMode();
  }
}

void Application::StopUpdating() {
  CancelBackgroundTimer();
  updating_ = false;
  for (auto& [user_id, syncer] : syncers_) syncer->StopUpdating();
}

// Called for window events, and does nothing while updating is off. An active application with a
// window cancels a pending timer, so a window hidden and shown again within the delay causes no
// switch. `background_` is checked so that events in the foreground do not enter it again.
void Application::UpdateForegroundState() {
  if (!updating_) return;
  if (ActiveWithVisibleWindow()) {
    if (background_timer_pending()) {
      LOG(INFO) << "Application: clearing background timer.";
      CancelBackgroundTimer();
    }
    if (background_) EnterForeground(true);
    return;
  }
  // A timer already running is not restarted, so further events do not put off the switch.
  if (background_timer_pending()) return;
  LOG(INFO) << "Application: starting background timer.";
  background_timer_ = platform::Platform::Current()->main_loop()->ScheduleTimer(
      kBackgroundDelaySeconds, /*repeats=*/false, platform::TimerMode::kDefault,
      platform::BindWeak(weak_factory_.GetWeakPtr(),
                         [](Application* container) {
                           container->EnterBackground();
                         }));
}

void Application::EnterForeground(bool update_inbox) {
  LOG(INFO) << "Application: entering foreground.";
  background_ = false;
  for (auto& [user_id, syncer] : syncers_) syncer->EnterForeground(update_inbox);
}

void Application::EnterBackground() {
  LOG(INFO) << "Application: entering background.";
  // Tested here because the state may have changed since the timer was set; Syncers already in the
  // background are not told twice.
  if (!updating_ || background_) return;
  background_ = true;
  CancelBackgroundTimer();
  for (auto& [user_id, syncer] : syncers_) syncer->EnterBackground();
}

void Application::StopQueues() {
  for (auto& [user_id, syncer] : syncers_) syncer->StopQueues();
}

void Application::WipeSpotlight() {
  for (auto& [user_id, syncer] : syncers_) syncer->WipeSpotlight();
}

bool Application::background_timer_pending() const {
  // A timer that is no longer valid may still be held, so the pointer alone does not tell.
  return background_timer_ != nullptr && background_timer_->IsValid();
}

bool Application::ActiveWithVisibleWindow() {
  const platform::Application* application =
      platform::Application::SharedIfAny();
  return application != nullptr && application->is_active() &&
         !application->ordered_windows().empty();
}

void Application::CancelBackgroundTimer() {
  if (background_timer_ != nullptr) background_timer_->Invalidate();
  background_timer_.reset();
}

void Application::ObserveWindows() {
  observed_ = platform::Application::SharedIfAny();
  if (observed_ == nullptr) return;
  window_observer_ = observed_->AddWindowObserver(platform::BindWeak(
      weak_factory_.GetWeakPtr(),
      [](Application* container, platform::Window*,
         platform::Application::WindowEvent) {
        container->UpdateForegroundState();
      }));
}

// The account container: it runs the signed-in accounts of one account set
// against one server host, one engine owner (Syncer) per account, and moves
// them all between foreground, background and stopped. Three classes are
// named Application: this one (the shell's container of accounts),
// syncer::Application (the engine of one account, syncer/app/engine) and
// platform::Application (the platform's application object).
//
// Foreground and background: while updating, the program being inactive or
// showing no visible window starts a one-shot 300 s timer that moves every
// account to background mode (LISTEN closed, saving and the backlog poll
// only); the program becoming active with a visible window cancels the
// timer and, in background mode, brings every account back with an inbox
// update. Only the default account starts active (with its LISTEN socket);
// the others run in the background until a window of theirs opens.
//
// The class operations here work without a container: which container
// runs, the current host, the program's data folder and a window's presence
// session id.
//
// The container is made on the main loop's thread, which it registers as
// the engine's main thread: a server call made there fails a check.
//
// Thread contract: main thread only; no locks. The timer and the window
// notifications arrive on the main loop.

#ifndef DESKTOP_MAC_DESKTOP_CORE_APPLICATION_H_
#define DESKTOP_MAC_DESKTOP_CORE_APPLICATION_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cocoa/Core/account.h"
#include "cocoa/Core/host.h"
#include "desktop/mac/Desktop/Core/accounts_delegate.h"
#include "desktop/mac/Desktop/Core/multi_account.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "platform/weak_ptr.h"

namespace platform {
class Application;
class Timer;
}  // namespace platform

class Application {
 public:
  // How long the program may stay inactive, or without a visible window,
  // before the accounts go to background mode.
  static constexpr double kBackgroundDelaySeconds = 300;

  using Syncers = std::map<std::string, std::shared_ptr<Syncer>, std::less<>>;

  // One owner per account of `multi_account`, each wiping its store first
  // when `wipe_database`; the default user is `default_user_id` when the set
  // holds that account, else the first account. The host is the stored one.
  // An account whose store cannot be opened gets no owner
  // (HasDatabaseLoadErrors). Starts nothing.
  Application(MultiAccount multi_account,
              std::optional<std::string> default_user_id, bool wipe_database,
              Syncer::Services services);
  // The same against `host` instead of the stored one.
  Application(Host host, MultiAccount multi_account,
              std::optional<std::string> default_user_id, bool wipe_database,
              Syncer::Services services);
  // Every owner is stopped (engine and queues) and released; with
  // wipe_database_on_close, each wipes its store.
  ~Application();

  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The running container, or null when none runs.
  static Application* instance();
  // Set by the owner of the running container (the application delegate)
  // when it starts or drops one; not owned.
  static void set_instance(Application* application);

  // The running container's host; without one, the stored host, read anew
  // on every call.
  static Host HostInstance();
  // The program's data folder: the user's application-support folder named
  // after the program ("CFBundleName"). Not created here.
  static std::string Directory();
  // One window's presence session: "<presence session id>/<window index>".
  static std::string PresenceSessionId(std::string_view presence_session_id,
                                       int64_t window_index);

  // --- Accounts --------------------------------------------------------------

  // Null for an account that is not signed in (or has no owner).
  Syncer* SyncerForUserId(std::string_view user_id) const;
  std::shared_ptr<Syncer> SharedSyncerForUserId(std::string_view user_id) const;
  Syncer* DefaultSyncer() const;
  // Makes an active owner for a newly signed-in account unless it has one,
  // and makes it the default in any case. The account joins the set, which
  // is saved.
  void AddAccount(const Account& account);
  // Only to an account of the set.
  void UpdateDefaultUserId(const std::string& user_id);
  // Names the running set (saved); a set that has an id keeps it (false).
  bool SetMultiAccountId(std::string multi_account_id) {
    return multi_account_.SetMultiAccountId(std::move(multi_account_id));
  }
  // Some account of the set has no owner: its store could not be opened.
  bool HasDatabaseLoadErrors() const;
  // Signs one account out: its updating and queues stop, then its
  // Spotlight items go, it leaves the container and the set (saved), and its store is
  // wiped when the owner is released, unless `database` says kKeep. A
  // signed-out default user is replaced by the first remaining account.
  void LogoutForUser(const std::string& user_id,
                     AccountsDelegate::Database database =
                         AccountsDelegate::Database::kWipe);
  // Unseen notifications plus unread message threads, over every account.
  uint64_t TotalUnreadCount() const;

  // --- Updating ----------------------------------------------------------------

  void StartUpdatingAndUpdateInbox(bool update_inbox);
  void StartUpdatingInBackgroundMode();
  void StopUpdating();
  // Foreground, or the background timer, after the program's activation or
  // its windows changed.
  void UpdateForegroundState();
  void EnterForeground(bool update_inbox);
  // The background timer's end.
  void EnterBackground();
  void StopQueues();
  void WipeSpotlight();

  const Host& host() const { return host_; }
  const MultiAccount& multi_account() const { return multi_account_; }
  const Syncers& syncers() const { return syncers_; }
  bool updating() const { return updating_; }
  bool background() const { return background_; }
  bool background_timer_pending() const;
  const std::optional<std::string>& default_user_id() const {
    return default_user_id_;
  }
  void set_default_user_id(std::optional<std::string> user_id) {
    default_user_id_ = std::move(user_id);
  }
  bool wipe_database_on_close() const { return wipe_database_on_close_; }
  void set_wipe_database_on_close(bool wipe) { wipe_database_on_close_ = wipe; }

 private:
  // Whether the program is the active application with a visible window.
  static bool ActiveWithVisibleWindow();
  void CancelBackgroundTimer();
  void ObserveWindows();

  bool updating_ = false;
  std::unique_ptr<platform::Timer> background_timer_;
  Syncers syncers_;
  bool wipe_database_on_close_ = false;
  bool background_ = false;
  const Host host_;
  MultiAccount multi_account_;
  std::optional<std::string> default_user_id_;
  const Syncer::Services services_;
  // The platform application whose windows are observed, and the observer.
  platform::Application* observed_ = nullptr;
  int window_observer_ = 0;
  platform::WeakPtrFactory<Application> weak_factory_{this};
};

#endif  // DESKTOP_MAC_DESKTOP_CORE_APPLICATION_H_

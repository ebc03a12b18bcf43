// The application delegate's account-derived state: what follows from who is
// signed in (the crash reporter's identity and values, whether an
// employee's account is signed in, company subtitles), read from the
// default account's store on its queue and applied on the main loop.

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/multi_account.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "platform/crash_reporter.h"
#include "platform/desktop.h"
#include "platform/main_loop.h"
#include "platform/operation_queue.h"
#include "platform/platform.h"
#include "syncer.pb.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/log_channels.h"
#include "syncer/core/base/utf8.h"
#include "syncer/core/store/database.h"

// What the queue read for the main loop.
struct ApplicationDelegate::AccountDerivedState {
  // Holds only the users found in the store, in the order of the account map, so an index here can
  // differ from the account's position there.
  std::vector<syncer::User> users;
  bool employee = false;
  // user id -> company name
  std::vector<std::pair<std::string, std::string>> subtitles;
};

namespace {

using DerivedState = ApplicationDelegate::AccountDerivedState;

// The system-log sink stays for the rest of the process once added.
std::atomic<int> employee_log_channels_added{0};

// Text with a single invalid byte is dropped as a whole, not repaired.
std::string Utf8OrEmpty(const std::string& text) {
  return syncer::IsValidUtf8(text) ? text : std::string();
}

// Runs on the syncer's queue, so it works only on its arguments and returns everything by value;
// the delegate is not touched until the result is back on the main loop.
DerivedState ReadDerivedState(syncer::Database* database, const MultiAccount::Accounts& accounts) {
  DerivedState state;
  for (const auto& [user_id, account] : accounts) {
    syncer::User user;
    // An account whose user is not in this store is left out, and the rest are still read.
    if (!database->LoadObject(account.user_id(), &user, true)) continue;
    if (user.employee()) state.employee = true;
    // Counts the signed-in accounts, not the users read: with two accounts and one user not found,
    // the other still gets its subtitle.
    if (user.has_company_data() && accounts.size() > 1) {
      state.subtitles.emplace_back(user_id, Utf8OrEmpty(user.company_data().name()));
    }
    // Moved last, because the lines above still read from `user`.
    state.users.push_back(std::move(user));
  }
  return state;
}

// `users` must not be empty, since front() is undefined on an empty vector;
// ApplyAccountDerivedState returns before this call in that case. The first user is written both
// without a number and as "user_0".
void SetCrashReporterValues(platform::CrashReporter* reporter,
                            const std::vector<syncer::User>& users) {
  const syncer::User& first = users.front();
  reporter->SetCustomValue("user_name", Utf8OrEmpty(first.name()));
  if (first.emails_size() > 0) {
    reporter->SetCustomValue("user_email", Utf8OrEmpty(first.emails(0).address()));
  }
  for (size_t i = 0; i < users.size(); ++i) {
    const syncer::User& user = users[i];
    const std::string prefix = "user_" + std::to_string(i);
    reporter->SetCustomValue(prefix + "_id", Utf8OrEmpty(user.id()));
    reporter->SetCustomValue(prefix + "_name", Utf8OrEmpty(user.name()));
    if (user.emails_size() > 0) {
      reporter->SetCustomValue(prefix + "_email", Utf8OrEmpty(user.emails(0).address()));
    }
  }
}

// Every log line to the system log as well, added once per process.
void AddEmployeeReleaseLogChannel() {
  int expected = 0;
  // Swaps 0 for 1 for one caller only, even when threads race; a later call finds 1 and returns
  // without adding a second sink.
  if (!employee_log_channels_added.compare_exchange_strong(expected, 1)) return;
  syncer::Log::instance()->AddChannel(std::make_shared<syncer::NSLogLogChannel>());
}

}  // namespace

int ApplicationDelegate::EmployeeLogChannelsAdded() { return employee_log_channels_added.load(); }

// Sets the reporter's identifier at once, then reads the store on the default account's queue and
// posts the result back to the main loop. Without a syncer, queue or database it stops after the
// identifier, and the flag, menu and reporter values keep their earlier state.
void ApplicationDelegate::UpdateAccountDerivedState(const MultiAccount& multi_account) {
  platform::Desktop::Current()->crash_reporter()->SetUserId(
      multi_account.CrashReportIdentifier().value_or(""));
  Application* container = Application::instance();
  std::shared_ptr<Syncer> syncer =
      container && container->default_user_id()
          ? container->SharedSyncerForUserId(*container->default_user_id())
          : nullptr;
  platform::OperationQueue* queue = syncer ? syncer->operation_queue() : nullptr;
  if (!queue || !syncer->database()) {
    LOG(WARN) << "No default account to read the signed-in users from";
    return;
  }
  // Shared ownership keeps the account map alive for the queue, even if `multi_account`, which is
  // only a reference, is gone when the operation runs.
  std::shared_ptr<const MultiAccount::Accounts> accounts = multi_account.accounts();
  platform::MainLoop* main_loop = platform::Platform::Current()->main_loop();
  auto weak = weak_factory_.GetWeakPtr();
  // Capturing `syncer` keeps it alive until its database has been read. The delegate is captured
  // weakly, so pending work does not prolong its life.
  queue->AddOperation([syncer, accounts, main_loop, weak] {
    auto state = std::make_shared<DerivedState>(ReadDerivedState(syncer->database(), *accounts));
    main_loop->Post([weak, state] {
      // The delegate may have been destroyed since the read was queued; the result is then
      // dropped.
      if (ApplicationDelegate* delegate = weak.get()) delegate->ApplyAccountDerivedState(*state);
    });
  });
}

void ApplicationDelegate::ApplyAccountDerivedState(const AccountDerivedState& state) {
  if (Application* container = Application::instance()) {
    for (const auto& [user_id, subtitle] : state.subtitles) {
      // The lookup is made again here because the set of accounts may have changed while the read
      // was under way.
      if (Syncer* owner = container->SyncerForUserId(user_id)) owner->set_subtitle(subtitle);
    }
  }
  // Finding no user is not taken as "no employee": the flag, menu and reporter values stay as they
  // were, and no update check starts. Subtitles are empty in this case too, since each one comes
  // from a user that was read.
  if (state.users.empty()) return;
  SetCrashReporterValues(platform::Desktop::Current()->crash_reporter(), state.users);
  // Follows the latest read in both directions, whereas the menu and the log sink below are only
  // added here and not taken away.
  multi_account_has_employee_ = state.employee;
  if (state.employee) {
    AddDebugMenu();
    AddEmployeeReleaseLogChannel();
  }
  if (app_updater_) app_updater_->CheckForUpdates(false);
}

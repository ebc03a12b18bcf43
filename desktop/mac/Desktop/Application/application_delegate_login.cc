// Signing in: the sign-in window, the account it hands over joining the
// signed-in set or replacing it, and the first download of a new account.

#include <memory>
#include <utility>

#include "cocoa/Core/localization.h"
#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Browser/launch_state.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/multi_account.h"
#include "desktop/mac/Desktop/Core/persistent_settings.h"
#include "platform/alert.h"
#include "platform/main_loop.h"
#include "platform/modal.h"
#include "platform/operation_queue.h"
#include "platform/platform.h"
#include "syncer.pb.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/database.h"

namespace {

constexpr platform::Rect kLoginContentRect{{0, 0}, {900, 620}};

std::string Translate(std::string_view key) {
  return Localization::instance()->Translate(key);
}

// Production proper: a private cluster is flagged prod too, but its users
// need the network text that names their company's VPN.
std::string InitialDownloadFailureText(const Host& host) {
  if (host.local()) {
    return "We could not download your documents at this time. Make sure your local server is "
           "running.";
  }
  if (host.prod() && !host.any_private_cluster()) {
    return Translate(
        "We could not download your Drux documents at this time. There may be an issue with "
        "your internet connection, or there may be a temporary problem with the Drux service.");
  }
  return Translate(
      "We could not download your Drux documents at this time. Your company's instance of Drux "
      "may be protected by a VPN. Make sure your device is configured to have access to your "
      "company's VPN and try again.");
}

// Polled: a released engine goes on the main loop once its queues are idle,
// which takes as long as the block still running there.
constexpr double kReleasedEnginePollSeconds = 0.02;
constexpr int kReleasedEnginePolls = 3000;  // a minute

}  // namespace

void ApplicationDelegate::SetApplication(std::unique_ptr<Application> application) {
  if (application_ && Application::instance() == application_.get()) {
    Application::set_instance(nullptr);
  }
  application_ = std::move(application);
  if (application_) Application::set_instance(application_.get());
}

void ApplicationDelegate::ShowLoginForEmail(const OptionalString& email,
                                            const OptionalString& company_id) {
  // A new window each time: one left from before may be detached and
  // waiting for a first download.
  CloseLoginWindow();
  login_controller_ = std::make_unique<LoginController>(kLoginContentRect, this, login_options_);
  login_controller_->window()->MakeKeyAndOrderFront();
  login_controller_->ShowLoginScreen(email, company_id);
}

void ApplicationDelegate::AfterReleasedEnginesGone(std::function<void()> then) {
  WaitForReleasedEngines(std::move(then), kReleasedEnginePolls);
}

void ApplicationDelegate::WaitForReleasedEngines(std::function<void()> then, int polls_left) {
  const int own = application_ ? static_cast<int>(application_->syncers().size()) : 0;
  const int released = Syncer::EnginesAlive() - own;
  if (released <= 0) {
    then();
    return;
  }
  if (polls_left <= 0) {
    // Opening now fails visibly (the stores are held) instead of waiting
    // unseen for good.
    LOG(WARN) << released << " released engines still hold their stores; going on";
    then();
    return;
  }
  platform::Platform::Current()->main_loop()->PostDelayed(
      kReleasedEnginePollSeconds,
      [weak = weak_factory_.GetWeakPtr(), then = std::move(then), polls_left]() mutable {
        if (weak) weak->WaitForReleasedEngines(std::move(then), polls_left - 1);
      });
}

void ApplicationDelegate::LoginControllerReceivedAccount(const Account& account,
                                                         const OptionalString& multi_account_id,
                                                         const std::optional<Host>& host) {
  const bool has_id = multi_account_id && !multi_account_id->empty();
  if (application_ && has_id &&
      *multi_account_id == application_->multi_account().multi_account_id()) {
    SecretSettingsStore secrets;
    if (host && !host->SaveToDisk(&secrets)) LOG(ERROR) << "The signed-in host was not saved";
    application_->AddAccount(account);
    StartReceivedAccount(account);
    return;
  }
  // Another set: everything signed in before goes, the stored host with it.
  if (application_) LogoutAndClearCookies(true, true);
  // Closing the window from here on is no cancelled sign-in.
  if (login_controller_) login_controller_->set_delegate(nullptr);
  // The account may be one just signed out: its store opens again only
  // once the released engines have let go of it.
  AfterReleasedEnginesGone([weak = weak_factory_.GetWeakPtr(), account, multi_account_id, host] {
    if (weak) weak->StartSignedInAccount(account, multi_account_id, host);
  });
}

void ApplicationDelegate::StartSignedInAccount(const Account& account,
                                               const OptionalString& multi_account_id,
                                               const std::optional<Host>& host) {
  // Saved only now: a sign-out before empties the host store.
  SecretSettingsStore secrets;
  if (host && !host->SaveToDisk(&secrets)) {
    LOG(ERROR) << "The signed-in host was not saved; this run uses it all the same";
  }
  std::optional<MultiAccount> set;
  if (multi_account_id && !multi_account_id->empty()) {
    set = MultiAccount::LoadFromDisk();
    if (set) {
      set->AddAccount(account, *multi_account_id);
    } else {
      set.emplace(*multi_account_id, MultiAccount::Accounts{{account.user_id(), account}});
      set->SaveToDisk();
    }
  } else {
    MultiAccount::ClearDiskCache();
    set.emplace(account);
    set->SaveToDisk();
  }
  // The container runs on the received host even if the store refused it.
  auto container = host ? std::make_unique<Application>(*host, *set, account.user_id(), false,
                                                        account_services_)
                        : std::make_unique<Application>(*set, account.user_id(), false,
                                                        account_services_);
  SetApplication(std::move(container));
  StartReceivedAccount(account);
}

void ApplicationDelegate::StartReceivedAccount(const Account& account) {
  // Closing the window from here on is no cancelled sign-in.
  if (login_controller_) login_controller_->set_delegate(nullptr);
  Syncer* syncer = application_->SyncerForUserId(account.user_id());
  if (syncer == nullptr) {
    LOG(ERROR) << "No engine owner for the signed-in account " << account.user_id();
    ShowInitialDownloadFailure(true);
  } else if (syncer->empty()) {
    // The new account, not the main window's, is the one to download.
    InitialDownloadForUserId(account.user_id());
  } else {
    if (application_->updating()) {
      syncer->EnterForeground(true);
    } else {
      application_->StartUpdatingAndUpdateInbox(true);
    }
    if (user_id_to_restore_launch_state_on_next_login_ == account.user_id()) {
      user_id_to_restore_launch_state_on_next_login_.reset();
      LaunchState::CreateNewLaunchState();
      BrowserController::RestoreLaunchState();
      CreateInitialWindows(true);
    } else {
      NewWindow();
      // A first sign-in ends the start: what it was handed opens now.
      OpenPendingLaunchItems();
    }
    UpdateAccountDerivedState(application_->multi_account());
    CloseLoginWindow();
  }
  RecordMetricsAfterCrash();
}

void ApplicationDelegate::AddClonedAccount(const Account& account,
                                           const std::string& multi_account_id) {
  if (multi_account_id.empty() || !application_) return;
  if (!application_->multi_account().multi_account_id().empty()) {
    AddClonedAccountToSet(account, multi_account_id);
    return;
  }
  // A set taken over from a single account: the active user's record says
  // which set it belongs to.
  const OptionalString user_id = ActiveUserId();
  std::shared_ptr<Syncer> syncer =
      user_id ? application_->SharedSyncerForUserId(*user_id) : nullptr;
  if (!syncer || !syncer->operation_queue()) {
    LOG(WARN) << "Cloned account " << account.user_id() << " dropped: no active account to read";
    return;
  }
  syncer->operation_queue()->AddOperation([syncer, user = *user_id, account, multi_account_id,
                                           weak = weak_factory_.GetWeakPtr()] {
    syncer::User record;
    syncer::Database* database = syncer->database();
    const bool read = database != nullptr && database->LoadObject(user, &record, true);
    platform::Platform::Current()->main_loop()->Post(
        [weak, user, account, multi_account_id, read,
         record_set = record.multi_account_id()] {
          ApplicationDelegate* delegate = weak.get();
          if (!delegate || !delegate->application_) return;
          if (!read) {
            LOG(WARN) << "Cloned account " << account.user_id() << " dropped: the record of "
                      << user << " could not be read";
            return;
          }
          Application* container = delegate->application_.get();
          if (record_set == multi_account_id &&
              container->multi_account().multi_account_id().empty()) {
            container->SetMultiAccountId(multi_account_id);
          }
          delegate->AddClonedAccountToSet(account, multi_account_id);
        });
  });
}

void ApplicationDelegate::AddClonedAccountToSet(const Account& account,
                                                const std::string& multi_account_id) {
  const std::string& user_id = account.user_id();
  if (application_->multi_account().multi_account_id() != multi_account_id) {
    // Another set: the account alone under its id, stored, and started
    // with wiped stores. The start downloads or opens the first window
    // itself; nothing more is done for it here.
    MultiAccount set = application_->multi_account();
    set.AddAccount(account, multi_account_id);
    StartApplicationWithMultiAccount(set, true);
    return;
  }
  application_->AddAccount(account);
  Syncer* syncer = application_->SyncerForUserId(user_id);
  if (syncer == nullptr) {
    LOG(ERROR) << "No engine owner for the cloned account " << user_id;
    return;
  }
  if (syncer->empty()) {
    application_->UpdateDefaultUserId(user_id);
    InitialDownloadForUserId(user_id);
    return;
  }
  if (application_->updating()) {
    syncer->EnterForeground(true);
  } else {
    application_->StartUpdatingAndUpdateInbox(true);
  }
  NewWindow();
  UpdateAccountDerivedState(application_->multi_account());
}

void ApplicationDelegate::LoginControllerClosing() {
  if (application_) {
    // Forgotten on the next turn: the window is still closing.
    platform::Platform::Current()->main_loop()->Post([weak = weak_factory_.GetWeakPtr()] {
      if (weak && weak->login_controller_ && !weak->login_controller_->window()->is_visible()) {
        weak->login_controller_.reset();
      }
    });
    return;
  }
  if (platform::Application* app = platform::Application::SharedIfAny()) app->Terminate();
}

void ApplicationDelegate::CloseLoginWindow() {
  if (!login_controller_) return;
  login_controller_->set_delegate(nullptr);
  login_controller_->Close();
  login_controller_.reset();
}

void ApplicationDelegate::InitialDownload() {
  const OptionalString user_id = ActiveUserId();
  if (!user_id) {
    LOG(ERROR) << "No account for the first download";
    ShowInitialDownloadFailure(application_ != nullptr);
    return;
  }
  InitialDownloadForUserId(*user_id);
}

void ApplicationDelegate::InitialDownloadForUserId(const std::string& user_id) {
  if (login_controller_) {
    login_controller_->HideWindowButtons();
    login_controller_->SetLoading(true);
  }
  Syncer* syncer = application_ ? application_->SyncerForUserId(user_id) : nullptr;
  if (syncer == nullptr) {
    ShowInitialDownloadFailure(application_ != nullptr);
    return;
  }
  LOG(INFO) << "First download for " << user_id;
  std::weak_ptr<Syncer> asked = application_->SharedSyncerForUserId(user_id);
  syncer->UpdateInbox([weak = weak_factory_.GetWeakPtr(), user_id, asked](bool ok) {
    if (!weak) return;
    // The container asked was released since (a wipe, a sign-out, a
    // restart): its answer is no longer anyone's to show.
    const std::shared_ptr<Syncer> current =
        weak->application_ ? weak->application_->SharedSyncerForUserId(user_id) : nullptr;
    if (current == nullptr || current != asked.lock()) {
      LOG(INFO) << "First download answer of a released account " << user_id << " dropped";
      return;
    }
    if (!ok) {
      LOG(WARN) << "First download failed for " << user_id;
      weak->ShowInitialDownloadFailure(weak->application_ != nullptr);
      return;
    }
    if (weak->application_->updating()) {
      weak->application_->DefaultSyncer()->EnterForeground(false);
    } else {
      weak->application_->StartUpdatingAndUpdateInbox(false);
    }
    weak->NewWindowWithUserId(user_id);
    // A start that had to download first ends here: what it was handed
    // opens now.
    weak->OpenPendingLaunchItems();
    weak->UpdateAccountDerivedState(weak->application_->multi_account());
    weak->CloseLoginWindow();
  });
}

void ApplicationDelegate::ShowInitialDownloadFailure(bool had_container) {
  const Host host = application_ ? application_->host() : Application::HostInstance();
  alert_ = std::make_unique<platform::Alert>();
  alert_->style = platform::AlertStyle::kWarning;
  alert_->message_text = Translate("Service Error");
  alert_->informative_text = InitialDownloadFailureText(host);
  alert_->AddButton(Translate("Try Again"));
  alert_->AddButton(Translate("Sign Out"));
  alert_->AddButton(Translate("Close"));
  platform::Window* window = login_controller_ ? login_controller_->window() : nullptr;
  const auto answer = [weak = weak_factory_.GetWeakPtr(), had_container](int response) {
    // Acted on later: the alert may not go away in its own answer.
    platform::Platform::Current()->main_loop()->Post([weak, had_container, response] {
      if (weak) weak->AnswerInitialDownloadFailure(response, had_container);
    });
  };
  if (window != nullptr) {
    alert_->BeginSheetModal(window, answer);
  } else {
    answer(alert_->RunModal());
  }
}

void ApplicationDelegate::AnswerInitialDownloadFailure(int response, bool had_container) {
  alert_.reset();
  if (response == platform::kAlertFirstButtonReturn) {
    if (had_container && application_) {
      InitialDownload();
    } else {
      StartApplicationWithMultiAccount(std::nullopt, false);
    }
  } else if (response == platform::kAlertSecondButtonReturn) {
    Logout();
  } else if (platform::Application* app = platform::Application::SharedIfAny()) {
    app->Terminate();
  }
}

// Signing in: the sign-in window, the account it hands over joining the
// signed-in set or replacing it, and the first download of a new account.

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
#include "platform/platform.h"
#include "syncer/core/base/log.h"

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
  if (!login_controller_) {
    login_controller_ = std::make_unique<LoginController>(kLoginContentRect, this, login_options_);
  }
  login_controller_->window()->MakeKeyAndOrderFront();
  login_controller_->ShowLoginScreen(email, company_id);
}

void ApplicationDelegate::StartApplicationWithMultiAccount(
    const std::optional<MultiAccount>& multi_account, bool wipe_database) {
  SetApplication(nullptr);
  if (!multi_account || multi_account->accounts()->empty()) {
    ShowLogin();
    return;
  }
  SetApplication(std::make_unique<Application>(*multi_account, std::nullopt, wipe_database,
                                               account_services_));
  Syncer* syncer = application_->DefaultSyncer();
  if (syncer != nullptr && syncer->empty()) {
    if (!login_controller_) {
      login_controller_ =
          std::make_unique<LoginController>(kLoginContentRect, nullptr, login_options_);
      login_controller_->window()->MakeKeyAndOrderFront();
    }
    InitialDownload();
    return;
  }
  application_->StartUpdatingAndUpdateInbox(true);
}

void ApplicationDelegate::LoginControllerReceivedAccount(const Account& account,
                                                         const OptionalString& multi_account_id,
                                                         const std::optional<Host>& host) {
  const bool has_id = multi_account_id && !multi_account_id->empty();
  SecretSettingsStore secrets;
  if (application_) {
    if (has_id && *multi_account_id == application_->multi_account().multi_account_id()) {
      if (host && !host->SaveToDisk(&secrets)) LOG(ERROR) << "The signed-in host was not saved";
      MultiAccount set = application_->multi_account();
      set.AddAccount(account, *multi_account_id);
      application_->AddAccount(account);
    } else {
      // Another set: everything signed in before goes, the stored host with it.
      LogoutAndClearCookies(true, true);
    }
  }
  if (!application_) {
    // Saved only now: the tear-down above empties the host store.
    if (host && !host->SaveToDisk(&secrets)) {
      LOG(ERROR) << "The signed-in host was not saved; this run uses it all the same";
    }
    std::optional<MultiAccount> set;
    if (has_id) {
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
  }
  if (login_controller_) login_controller_->set_delegate(nullptr);

  Syncer* syncer = application_->SyncerForUserId(account.user_id());
  if (syncer == nullptr) {
    LOG(ERROR) << "No engine owner for the signed-in account " << account.user_id();
    ShowInitialDownloadFailure(true);
    return;
  }
  if (syncer->empty()) {
    // The new account, not the main window's, is the one to download.
    InitialDownloadForUserId(account.user_id());
    return;
  }
  if (application_->updating()) {
    syncer->EnterForeground(true);
  } else {
    application_->StartUpdatingAndUpdateInbox(true);
  }
  if (user_id_to_restore_launch_state_on_next_login_ == account.user_id()) {
    user_id_to_restore_launch_state_on_next_login_.reset();
    LaunchState::CreateNewLaunchState();
    BrowserController::RestoreLaunchState();
  } else {
    NewWindow();
  }
  CloseLoginWindow();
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
  syncer->UpdateInbox([weak = weak_factory_.GetWeakPtr(), user_id](bool ok) {
    if (!weak) return;
    if (!ok || !weak->application_) {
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
    if (had_container && application_ && application_->HasDatabaseLoadErrors()) {
      // A store still held by the owner signed out just before: start
      // again from the stored set once it is free.
      StartApplicationWithMultiAccount(MultiAccount::LoadFromDisk(), false);
    } else if (had_container && application_) {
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

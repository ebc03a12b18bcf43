#include "desktop/mac/Desktop/Core/delegate.h"

#include <string>
#include <utility>
#include <vector>

#include "api.pb.h"
#include "cocoa/Core/account.h"
#include "desktop/mac/Desktop/Core/account_notifications.h"
#include "desktop/mac/Desktop/Core/accounts_delegate.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/multi_account.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/Core/window_registry.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/user_notifications.h"
#include "syncer.pb.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"

// Changes::HasContent leaves out what is not an object (presence, temporary
// ids, the flags), so the serialized form decides.
bool Delegate::NothingForWindows(const syncer::ChangesData& data) {
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  data.GetReflection()->ListFields(data, &fields);
  for (const google::protobuf::FieldDescriptor* field : fields) {
    if (field->number() != syncer::ChangesData::kDataFieldNumber ||
        data.data().ByteSizeLong() != 0) {
      return false;
    }
  }
  return true;
}

namespace {

// The main loop's half of an applied change set.
void ApplyOnMain(const Syncer& owner, const syncer::ChangesData& data) {
  const std::string& user_id = owner.user_id();
  WindowRegistry* windows = owner.services().windows;
  AccountsDelegate* accounts = owner.services().accounts_delegate;
  if (windows != nullptr) {
    windows->UpdateFromNetwork(data, user_id);
    if (data.unread_count_changed()) windows->UpdateLinkedAccountData(user_id);
  }
  if (data.leveldb_write_error()) {
    LOG(ERROR) << "A store write of " << user_id << " failed";
    if (accounts != nullptr) accounts->DatabaseWriteErrorConfirm();
  }
  if (SpotlightIndexer* spotlight = owner.spotlight()) {
    spotlight->UpdateSpotlightFromChanges(data);
  }
  if (accounts != nullptr) {
    accounts->ClearSeenNotifications(data, user_id);
    accounts->UpdateDockBadge();
  }
}

// The accounts signed in together; one when no container runs.
size_t SignedInAccounts() {
  const Application* container = Application::instance();
  return container != nullptr ? container->multi_account().accounts()->size()
                              : 1;
}

// A recipient id as the log may carry it: an id, or only its length.
std::string RecipientForLog(const std::string& recipient_id) {
  if (Account::IsValidUserId(recipient_id)) return "account " + recipient_id;
  return "a recipient of " + std::to_string(recipient_id.size()) + " characters";
}

}  // namespace

Delegate::Delegate(std::weak_ptr<Syncer> owner, std::string user_id,
                   AccountsDelegate* accounts_delegate)
    : owner_(std::move(owner)),
      user_id_(std::move(user_id)),
      accounts_delegate_(accounts_delegate),
      main_loop_(platform::Platform::Current()->main_loop()) {}

void Delegate::ApplyChanges(const syncer::Changes& changes) {
  auto data = std::make_shared<syncer::ChangesData>();
  changes.SerializeForJs(data.get());
  if (NothingForWindows(*data)) return;
  // Weakly: a released owner's engine runs on until the owner goes, and a
  // strong reference taken here would keep it, and so the engine, alive.
  main_loop_->Post([owner = owner_, data = std::move(data)] {
    if (std::shared_ptr<Syncer> syncer = owner.lock()) ApplyOnMain(*syncer, *data);
  });
}

void Delegate::ClientShouldSignOut(proto::api::SignOutReason_Code reason,
                                   const std::string& user_id) {
  if (user_id != user_id_) {
    // Only the account this delegate belongs to can be signed out by it.
    LOG(ERROR) << "Sign-out asked for " << user_id << " by the engine of "
               << user_id_ << "; signing out " << user_id_;
  }
  main_loop_->Post([accounts = accounts_delegate_, reason, user = user_id_] {
    SignOut(accounts, reason, user, SignedInAccounts());
  });
}

void Delegate::SignOut(AccountsDelegate* accounts,
                       proto::api::SignOutReason_Code reason,
                       const std::string& user_id, size_t signed_in) {
  LOG(INFO) << "Signing out " << user_id << " for reason " << reason;
  if (accounts == nullptr) return;
  if (reason == proto::api::SignOutReason::EXPIRED_TOKEN) {
    accounts->SaveLaunchState();
    accounts->SetUserIdToRestoreLaunchStateOnNextLogin(user_id);
  }
  const bool wipe = reason == proto::api::SignOutReason::INVALID_TOKEN;
  if (signed_in > 1) {
    accounts->LogoutForUser(user_id, wipe ? AccountsDelegate::Database::kWipe
                                          : AccountsDelegate::Database::kKeep);
  } else {
    accounts->ApplicationShouldSignOutAndWipeDatabase(wipe);
  }
}

void Delegate::ShowNotifications(
    const google::protobuf::RepeatedPtrField<syncer::Notification>&
        notifications) {
  std::vector<platform::UserNotification> shown;
  shown.reserve(notifications.size());
  for (const syncer::Notification& notification : notifications) {
    // A notification opens and answers as its recipient: one this account
    // was not sent for would act as another account.
    if (notification.recipient_id() != user_id_) {
      LOG(WARN) << "A notification for " << RecipientForLog(notification.recipient_id())
                << " came to account " << user_id_ << "; dropped";
      continue;
    }
    shown.push_back(AccountNotifications::UserNotificationFor(notification));
  }
  if (shown.empty()) return;
  main_loop_->Post([owner = owner_, shown = std::move(shown)]() mutable {
    if (std::shared_ptr<Syncer> syncer = owner.lock()) {
      syncer->ShowNotifications(std::move(shown));
    }
  });
}

void Delegate::UpdateUnsavedChanges(const syncer::UnsavedChanges& unsaved) {
  auto copy = std::make_shared<syncer::UnsavedChanges>(unsaved);
  main_loop_->Post([owner = owner_, copy = std::move(copy)]() mutable {
    std::shared_ptr<Syncer> syncer = owner.lock();
    if (syncer == nullptr) return;
    syncer->UpdateUnsavedChanges(*copy);
    if (WindowRegistry* windows = syncer->services().windows) {
      windows->UpdateUnsavedChanges(*copy, syncer->user_id());
    }
    copy.reset();
  });
}

// The clean-up prompts: clearing unsynced edits (and settings) at start-up,
// wiping every store and starting again, and the account-error alert.

#include <filesystem>

#include "cocoa/Core/localization.h"
#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Application/cache_directory.h"
#include "desktop/mac/Desktop/Application/document_index_holder.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/guarded_delete.h"
#include "desktop/mac/Desktop/Core/multi_account.h"
#include "desktop/mac/Desktop/Core/spotlight_indexer.h"
#include "platform/alert.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/folders.h"
#include "platform/main_loop.h"
#include "platform/modal.h"
#include "platform/platform.h"
#include "syncer/core/base/log.h"

namespace {

std::string Translate(std::string_view key) {
  return Localization::instance()->Translate(key);
}

}  // namespace

bool ApplicationDelegate::PromptToWipeDatabaseOnStartup() {
  platform::Alert alert;
  alert.style = platform::AlertStyle::kWarning;
  alert.message_text = Translate("Clear Unsynced Edits?");
  alert.informative_text =
      Translate("Do you want to clear any unsynced edits? Any changes you made while offline "
                "will be lost.") +
      "\n\n" +
      Translate("(By the way, you're seeing this because you held down the command key while "
                "Drux was launching. If you didn't mean to do that, just select "
                "\u201cDon\u2019t Clear.\u201d)");
  alert.AddButton(Translate("Don\u2019t Clear"));
  alert.AddButton(Translate("Clear Edits"));
  alert.AddButton(Translate("Clear Edits and Settings"));
  const int response = alert.RunModal();
  if (response == platform::kAlertThirdButtonReturn) ClearEditsAndSettings();
  return response == platform::kAlertSecondButtonReturn ||
         response == platform::kAlertThirdButtonReturn;
}

void ApplicationDelegate::ClearEditsAndSettings() {
  LOG(INFO) << "Wiping local directories and settings";
  platform::Platform* platform = platform::Platform::Current();
  platform->defaults()->RemovePersistentDomain();
  // The index lives in the data folder: kept open, it would go on in the
  // removed files while the next start finds none.
  if (document_index_holder_) document_index_holder_->CloseDocumentIndex();
  if (platform->bundle().identifier().empty()) {
    // Every folder below is named after the program; without a name a
    // path could be the user's own folder.
    LOG(ERROR) << "No bundle identifier: the program's folders are left";
  } else {
    // The data folder is named after the program's name; it must not be
    // the user's whole folder.
    const std::filesystem::path data(Application::Directory());
    const std::string data_parent = data.parent_path().string();
    if (CacheDirectory::GuardedTarget(data_parent, data.filename().string()) ==
        std::optional<std::string>(data.string())) {
      RemoveFolderInside(data_parent, data.string());
    }
    CacheDirectory::RemoveFileCaches();
  }
  if (document_index_holder_) document_index_holder_->ReopenDocumentIndex();
  if (account_services_.spotlight) account_services_.spotlight->WipeAllSpotlightData();
  ClearAllWebKitCookies();
}

void ApplicationDelegate::WipeDatabaseConfirm() {
  platform::Alert alert;
  alert.style = platform::AlertStyle::kWarning;
  alert.message_text = "Wipe Database";
  alert.informative_text =
      "This will wipe the local database and lose any unsynchronized changes. Are you sure?";
  alert.AddButton("Wipe");
  alert.AddButton("Cancel");
  if (alert.RunModal() == platform::kAlertFirstButtonReturn) WipeDatabase();
}

void ApplicationDelegate::WipeDatabase() {
  LOG(INFO) << "Wiping every account's store";
  if (application_) {
    application_->StopQueues();
    application_->StopUpdating();
  }
  // Detached first: its closing is no cancelled sign-in.
  CloseLoginWindow();
  CloseAllWindowsIncludingLogin(true);
  SetApplication(nullptr);
  platform::Platform::Current()->main_loop()->Post([weak = weak_factory_.GetWeakPtr()] {
    if (weak) weak->RestartAndWipeDatabase();
  });
}

void ApplicationDelegate::RestartAndWipeDatabase() {
  AfterReleasedEnginesGone([weak = weak_factory_.GetWeakPtr()] {
    if (weak) weak->StartApplicationWithMultiAccount(MultiAccount::LoadFromDisk(), true);
  });
}

void ApplicationDelegate::PromptToSwitchAccount() {
  platform::Alert alert;
  alert.style = platform::AlertStyle::kWarning;
  alert.message_text = Translate("Account Error");
  alert.informative_text =
      Translate("That link can\u2019t be opened from this Drux account. Try switching to a "
                "different account, then open the link again.");
  alert.AddButton(Translate("OK"));
  alert.RunModal();
}

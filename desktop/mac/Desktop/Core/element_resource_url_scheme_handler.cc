/*
 * Serves a content view's "drux-elements" requests: after the admission check the delegate names
 * the account, and that account's engine goes to the loader. The request's own query has no say in
 * the choice.
 */
#include "desktop/mac/Desktop/Core/element_resource_url_scheme_handler.h"

#include "desktop/mac/Desktop/Core/element_resource_loader.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/Core/web_request_accounts.h"
#include "syncer/core/base/log.h"

ElementResourceUrlSchemeHandler::ElementResourceUrlSchemeHandler(WebRequestAccounts* accounts)
    : accounts_(accounts) {}

void ElementResourceUrlSchemeHandler::StartTask(
    const std::shared_ptr<platform::SchemeTask>& task) {
  if (!ElementResourceLoader::Admit(task.get(), accounts_->CurrentHost())) return;
  ElementResourceUrlSchemeHandlerDelegate* delegate = delegate_.get();
  const std::optional<std::string> user_id =
      delegate != nullptr ? delegate->UserIdForElementResourceUrlSchemeHandler(this)
                          : std::nullopt;
  std::shared_ptr<Syncer> syncer = user_id ? accounts_->SyncerForUserId(*user_id) : nullptr;
  // Null alike for a delegate that is gone, a delegate that names no account, and an id without an
  // engine.
  if (syncer == nullptr) {
    LOG(WARN) << "No signed-in account serves a drux-elements request";
    task->DidFail(ElementResourceLoader::NoUserIdError());
    return;
  }
  ElementResourceLoader::Load(task, std::move(syncer), accounts_->CurrentHost());
}

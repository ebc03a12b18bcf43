/*
 * Answers live-app requests made over http and https. Claiming rests on the published claim data;
 * a started task must then pass the loader's admission check and find its account's engine before
 * the loader takes it over.
 */
#include "desktop/mac/Desktop/Core/element_resource_url_protocol.h"

#include <optional>
#include <string>

#include "desktop/mac/Desktop/Core/element_resource_loader.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/Core/web_request_accounts.h"
#include "desktop/mac/Desktop/Core/web_request_claims.h"
#include "syncer/core/base/log.h"

ElementResourceURLProtocol::ElementResourceURLProtocol(WebRequestAccounts* accounts)
    : accounts_(accounts) {}

bool ElementResourceURLProtocol::CanInitWithRequest(const platform::WebRequest& request,
                                                    const platform::ClaimData& data) {
  return WebRequestClaims::ClaimsElementRequest(request, data);
}

void ElementResourceURLProtocol::StartTask(const std::shared_ptr<platform::SchemeTask>& task) {
  // Admit has already failed the task when it returns false, so nothing more is sent to it here.
  if (!ElementResourceLoader::Admit(task.get(), accounts_->CurrentHost())) return;
  const std::optional<std::string> user_id = accounts_->AccountForRequest(*task);
  std::shared_ptr<Syncer> syncer =
      user_id ? accounts_->SyncerForUserId(*user_id) : nullptr;
  // A missing user id and an id without an engine both end as null here, so Load never gets a null
  // syncer.
  if (syncer == nullptr) {
    LOG(WARN) << "No signed-in account serves a live-app request";
    task->DidFail(ElementResourceLoader::NoUserIdError());
    return;
  }
  ElementResourceLoader::Load(task, std::move(syncer), accounts_->CurrentHost());
}

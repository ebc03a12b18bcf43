/*
 * Decides which account a web view's request belongs to and resolves account ids to their engine
 * objects. The base class holds the decision, weighing the id in the query against the account
 * bound to the requesting view, and gets its facts through virtual lookups. The derived class
 * answers those from a list of weak view pointers paired with user ids, and from the running
 * Application, giving null or empty results while there is no instance to ask for syncers.
 */
#include "desktop/mac/Desktop/Core/web_request_accounts.h"

#include <algorithm>

#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/Core/web_request_claims.h"
#include "platform/scheme_handler.h"
#include "platform/url.h"
#include "platform/web_view.h"
#include "syncer/core/base/log.h"

std::shared_ptr<CDN> WebRequestAccounts::CdnForUserId(const std::string& user_id) {
  const std::shared_ptr<Syncer> syncer = SyncerForUserId(user_id);
  return syncer != nullptr ? syncer->cdn() : nullptr;
}

std::optional<std::string> WebRequestAccounts::AccountForRequest(
    const platform::SchemeTask& task) {
  // A URL that does not parse just leaves `named` empty, so the window or the active account still
  // decides.
  const std::optional<platform::Url> url = platform::Url::Parse(task.request().url);
  std::optional<std::string> named =
      url ? WebRequestClaims::QueryValue(*url, WebRequestClaims::kActiveUserIdParam)
          : std::nullopt;
  std::optional<std::string> window = UserIdForWebView(task.web_view());
  if (window) {
    // For a window of account "7", a query naming "9" gets no account, while one naming "7" or
    // none at all gets "7".
    if (named && *named != *window) {
      LOG(ERROR) << "Refused a request of the window of account " << *window
                 << " for another account";
      return std::nullopt;
    }
    return window;
  }
  if (named) return named;
  return ActiveUserId();
}

WebViewAccounts::WebViewAccounts(std::function<std::optional<std::string>()> active_user_id)
    : active_user_id_(std::move(active_user_id)) {}

void WebViewAccounts::SetUserIdForWebView(const platform::WebView* web_view,
                                          std::string user_id) {
  // Removing first keeps one entry per view, so binding a view again replaces its account.
  // `web_view` must not be null here, since it is dereferenced next.
  RemoveWebView(web_view);
  views_.emplace_back(web_view->GetWeakPtr(), std::move(user_id));
}

void WebViewAccounts::RemoveWebView(const platform::WebView* web_view) {
  // Entries whose view is gone are dropped along the way, which keeps the list from growing as
  // windows close.
  std::erase_if(views_, [web_view](const auto& entry) {
    return entry.first.get() == nullptr || entry.first.get() == web_view;
  });
}

std::optional<std::string> WebViewAccounts::ActiveUserId() {
  // When a callback was given its answer is final: an empty result does not fall back to the
  // default user.
  if (active_user_id_) return active_user_id_();
  Application* application = Application::instance();
  return application != nullptr ? application->default_user_id() : std::nullopt;
}

std::optional<std::string> WebViewAccounts::UserIdForWebView(const platform::WebView* web_view) {
  // A view that is gone reads as null from its weak pointer, so without this check a null argument
  // would match its stale entry and return that account.
  if (web_view == nullptr) return std::nullopt;
  for (const auto& [view, user_id] : views_) {
    if (view.get() == web_view) return user_id;
  }
  return std::nullopt;
}

std::shared_ptr<Syncer> WebViewAccounts::SyncerForUserId(const std::string& user_id) {
  Application* application = Application::instance();
  return application != nullptr ? application->SharedSyncerForUserId(user_id) : nullptr;
}

std::vector<std::string> WebViewAccounts::SignedInUserIds() {
  std::vector<std::string> users;
  if (Application* application = Application::instance()) {
    for (const auto& [user_id, syncer] : application->syncers()) users.push_back(user_id);
  }
  return users;
}

Host WebViewAccounts::CurrentHost() { return Application::HostInstance(); }

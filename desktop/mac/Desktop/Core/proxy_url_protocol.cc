/*
 * Turns a claimed page request into a native HTTP request, and the result back into calls on the
 * page's task. StartTask sets the order: Admit picks the account or refuses, the account's headers
 * are fetched, ReissuedRequest builds what is sent, and the shared HTTPSession runs it. Its
 * callback on the main loop answers the task with a response or an error. transfers_ ties each
 * task to its running transfer, so that StopTask and the destructor can cancel it, and the
 * callback removes the entry once the transfer has ended.
 */
#include "desktop/mac/Desktop/Core/proxy_url_protocol.h"

#include <strings.h>

#include <utility>

#include "cocoa/Core/deployment.h"
#include "cocoa/Core/redacted_url.h"
#include "desktop/mac/Desktop/Core/api.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/Core/web_request_accounts.h"
#include "desktop/mac/Desktop/Core/web_request_claims.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/url.h"
#include "syncer/core/base/base64.h"
#include "syncer/core/base/log.h"

namespace {

// HTTP field names ignore case, so a server's "content-length" has to match "Content-Length".
bool NameIs(const std::string& name, const char* wanted) {
  return strcasecmp(name.c_str(), wanted) == 0;
}

std::optional<std::string> Base64Decoded(const std::string& text) {
  // Four characters decode to three bytes, and the extra 3 leave room for an incomplete last
  // group. "YT0y" gets 4 / 4 * 3 + 3 = 6 bytes, of which the resize below keeps the 3 of "a=2".
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  const int64_t length = syncer::modp_b64_decode(bytes.data(), text.data(), text.size());
  // Has to come before the cast below, which would turn a negative length into a huge size.
  if (length < 0) return std::nullopt;
  bytes.resize(static_cast<size_t>(length));
  return bytes;
}

// The body the page sent through the headers: the base64 one wins; one
// that does not decode leaves the request without a body.
std::shared_ptr<const std::string> BodyOf(const platform::WebRequest& request) {
  std::shared_ptr<const std::string> body;
  if (std::optional<std::string> text =
          platform::FindHeader(request.headers, ProxyURLProtocol::kPostBodyHeader)) {
    body = std::make_shared<const std::string>(std::move(*text));
  }
  if (const std::optional<std::string> base64 =
          platform::FindHeader(request.headers, ProxyURLProtocol::kPostBody64Header)) {
    std::optional<std::string> decoded = Base64Decoded(*base64);
    if (decoded) {
      body = std::make_shared<const std::string>(std::move(*decoded));
    } else {
      LOG(WARN) << "A proxied request's base64 body does not decode; sent without a body";
      // Also drops a text body taken above: once the base64 header is present, it alone decides.
      body = nullptr;
    }
  }
  return body;
}

// The answer as the page sees it: the web origin's URL, the body whole and
// decoded, and not to be cached.
platform::WebResponse ResponseOf(const std::string& url, const HTTPResponse& answer) {
  platform::WebResponse response;
  response.url = url;
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) {
    // The first three fields describe the body as it was transferred. The page gets it whole and
    // decoded, so they would announce a wrong length or a second decoding. The server's
    // Cache-Control goes because "no-store" takes its place below.
    if (NameIs(name, "Content-Encoding") || NameIs(name, "Content-Length") ||
        NameIs(name, "Transfer-Encoding") || NameIs(name, "Cache-Control")) {
      continue;
    }
    response.headers.emplace_back(name, value);
  }
  response.headers.emplace_back("Cache-Control", "no-store");
  if (const std::string* type = answer.FindHeader("Content-Type")) {
    // Cuts parameters off: "application/json; charset=utf-8" becomes "application/json". Without a
    // ';' find returns npos, and substr then takes the whole value.
    response.mime_type = type->substr(0, type->find(';'));
  }
  return response;
}

platform::WebError ErrorOf(const ShellError& error) {
  return platform::WebError{error.domain, static_cast<int>(error.code), error.description};
}

}  // namespace

ProxyURLProtocol::ProxyURLProtocol(WebRequestAccounts* accounts) : accounts_(accounts) {}

ProxyURLProtocol::~ProxyURLProtocol() {
  for (const auto& [task, transfer] : transfers_) HTTPSession::Shared()->Cancel(transfer);
}

bool ProxyURLProtocol::CanInitWithRequest(const platform::WebRequest& request,
                                          const platform::ClaimData& data) {
  return WebRequestClaims::ClaimsProxyRequest(request, data);
}

std::optional<HTTPSession::Request> ProxyURLProtocol::ReissuedRequest(
    const platform::WebRequest& request, const Host& host, const HTTPHeaders& account_headers) {
  const std::optional<platform::Url> url = platform::Url::Parse(request.url);
  const std::optional<platform::Url> api = platform::Url::Parse(host.api_base_url());
  if (!url || !api || !api->has_authority() || api->host().empty()) {
    LOG(ERROR) << "Refused a proxied request: no URL to send it to";
    return std::nullopt;
  }
  // A path "//host/..." read as a reference names another host, which would
  // get the account's token.
  if (url->path().starts_with("//")) {
    LOG(ERROR) << "Refused a proxied request whose path starts with //";
    return std::nullopt;
  }

  HTTPSession::Request reissued;
  reissued.method = request.method;
  // Origin from the API base URL, path and query from the page's URL. With an API port of 8443, a
  // path "/-/x" and a query "a=1", the result ends in ":8443/-/x?a=1". A path in the API base URL
  // is not used, and an empty page path becomes "/".
  reissued.url = api->scheme() + "://" + api->host() + (api->port() ? ":" + *api->port() : "") +
                 (url->path().empty() ? "/" : url->path()) +
                 (url->query() ? "?" + *url->query() : "");
  reissued.body = BodyOf(request);
  // Starts from the account's fields alone. Nothing is merged from the page's request, so its
  // Cookie or Content-Type does not reach the API.
  reissued.headers = account_headers;
  // GCC 12 reports an overlap in the copy of a literal into a string: there is none.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  // Has to follow the assignment of account_headers, which would overwrite it.
  if (host.api_and_web_equal()) reissued.headers[WebRequestClaims::kApiRequestHeader] = "1";
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  reissued.timeout_seconds = kTimeoutSeconds;
  return reissued;
}

bool ProxyURLProtocol::Admit(const platform::SchemeTask& task, std::string* user_id) {
  // Judges only requests whose frame is known. Those with an unknown frame go on to the origin
  // check below, which has to tell foreign frames apart by itself.
  if (task.frame().kind == platform::FrameFacts::Kind::kFrame && !task.frame().frame.main_frame) {
    LOG(ERROR) << "Refused a proxied request from a sub-frame";
    return false;
  }
  // The app page's own requests carry its origin; a frame of another
  // origin, or a load that tells none (an image, a navigation), does not
  // act as the account.
  if (!platform::FindHeader(task.request().headers, WebRequestClaims::kOriginHeader) ||
      !WebRequestClaims::FromOwnPage(task.request())) {
    LOG(ERROR) << "Refused a proxied request that is not its app page's own";
    return false;
  }
  const std::optional<std::string> window = accounts_->UserIdForWebView(task.web_view());
  const std::optional<platform::Url> url = platform::Url::Parse(task.request().url);
  const std::optional<std::string> named =
      url ? WebRequestClaims::QueryValue(*url, WebRequestClaims::kActiveUserIdParam)
          : std::nullopt;
  // A named account must equal the window's. A view without an account window can therefore name
  // none, not even the active account.
  if (named) {
    if (!window || *named != *window) {
      LOG(ERROR) << "Refused a proxied request for an account other than its window's ("
                 << (window ? *window : std::string("no account window")) << ")";
      return false;
    }
    *user_id = *named;
  } else if (window) {
    *user_id = *window;
  } else {
    *user_id = accounts_->ActiveUserId().value_or("");
  }
  // user_id can be empty here, when there is neither a window account nor an active one. Such a
  // request is still admitted, and the caller has to cope with the empty id.
  return true;
}

// Ends the task, so callers return at once. No transfer has been started by then, and a later
// StopTask finds no entry.
void ProxyURLProtocol::Refuse(platform::SchemeTask* task, const char* description) {
  task->DidFail(platform::WebError{Deployment::Current().internal_error_domain, kRefusedError,
                                   description});
}

void ProxyURLProtocol::StartTask(const std::shared_ptr<platform::SchemeTask>& task) {
  std::string user_id;
  if (!Admit(*task, &user_id)) {
    return Refuse(task.get(), "This request may not be made as the account");
  }
  const std::shared_ptr<Syncer> syncer =
      user_id.empty() ? nullptr : accounts_->SyncerForUserId(user_id);
  HTTPHeaders headers;
  if (syncer != nullptr) headers = syncer->api()->AuthorizationAndDeviceHeaders();
  // Logged but not refused: the request goes out without the account's fields, and the page gets
  // whatever the API answers.
  if (headers.empty()) LOG(ERROR) << "Session token not set properly when needed for proxy!";

  std::optional<HTTPSession::Request> request =
      ReissuedRequest(task->request(), accounts_->CurrentHost(), headers);
  if (!request) return Refuse(task.get(), "This request cannot be proxied");

  // The protocol may be gone when the answer comes, hence the weak pointer. The callback owns the
  // task, so the address used as key cannot be reused by another task while the callback exists.
  platform::WeakPtr<ProxyURLProtocol> weak_this = weak_factory_.GetWeakPtr();
  const platform::SchemeTask* key = task.get();
  // The answer comes through the main loop, which cannot run it before this function returns, so
  // the entry is in place when the callback erases it.
  transfers_[key] = HTTPSession::Shared()->Start(
      std::move(*request), platform::Platform::Current()->main_loop(),
      [weak_this, task, key](HTTPSession::Result result) {
        // Comes before the is_done check, so that the entry also goes when the task needs no
        // answer any more.
        if (ProxyURLProtocol* self = weak_this.get()) self->transfers_.erase(key);
        // Held until the answer, which runs on the main loop.
        if (task->is_done()) return;
        // Set when the transfer itself failed. An HTTP status such as 404 is a normal answer and
        // takes the path below.
        if (result.error) {
          LOG(WARN) << "A proxied request failed: " << result.error->description;
          task->DidFail(ErrorOf(*result.error));
          return;
        }
        // The task expects the response first, then data, then the finish. An empty body skips the
        // data call.
        task->DidReceiveResponse(ResponseOf(task->request().url, result.response));
        if (!result.body.empty()) task->DidReceiveData(result.body);
        task->DidFinish();
      });
}

void ProxyURLProtocol::StopTask(const std::shared_ptr<platform::SchemeTask>& task) {
  // A task that was refused or already answered has no entry, and stopping it does nothing.
  const auto it = transfers_.find(task.get());
  if (it == transfers_.end()) return;
  HTTPSession::Shared()->Cancel(it->second);
  transfers_.erase(it);
}

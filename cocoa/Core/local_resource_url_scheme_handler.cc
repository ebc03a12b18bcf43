/*
 * Answers web view tasks by fetching their URL over https and replaying the result into the task.
 * StartTask rewrites the URL, refuses it at once if its origin differs, copies the headers and
 * starts a fetch whose id is kept under the task's address. The callback drops that entry, checks
 * the final origin, then delivers response, data and finish in that order. StopTask cancels
 * through the same map. The handler must be owned by a shared_ptr, because the callback reaches it
 * through weak_from_this.
 */
#include "cocoa/Core/local_resource_url_scheme_handler.h"

#include <strings.h>

#include <optional>
#include <utility>

#include "cocoa/Core/http.h"
#include "cocoa/Core/http_session.h"
#include "cocoa/Core/redacted_url.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/url.h"
#include "platform/web_request.h"
#include "syncer/core/base/log.h"

namespace {

platform::WebError Refused(std::string description) {
  return platform::WebError{LocalResourceUrlSchemeHandler::kErrorDomain,
                            LocalResourceUrlSchemeHandler::kRefusedError,
                            std::move(description)};
}

// Ignores case, as header names do, so "host" matches "Host".
bool NameIs(const std::string& name, const char* wanted) {
  return strcasecmp(name.c_str(), wanted) == 0;
}

platform::WebResponse ResponseOf(const std::string& url, const HTTPResponse& answer) {
  platform::WebResponse response;
  // The caller passes the URL the page asked for, so the page sees its own scheme and not "https".
  response.url = url;
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) {
    // The body is handed on decoded and whole.
    if (NameIs(name, "Content-Encoding") || NameIs(name, "Content-Length") ||
        NameIs(name, "Transfer-Encoding")) {
      continue;
    }
    response.headers.emplace_back(name, value);
  }
  if (const std::string* type = answer.FindHeader("Content-Type")) {
    // Cuts off parameters: "text/html; charset=utf-8" gives "text/html". Without a ";" find
    // returns npos and the whole value is kept.
    response.mime_type = type->substr(0, type->find(';'));
  }
  return response;
}

}  // namespace

LocalResourceUrlSchemeHandler::LocalResourceUrlSchemeHandler(std::string allowed_origin,
                                                             std::string ca_certificates_pem)
    : allowed_origin_(std::move(allowed_origin)),
      ca_certificates_pem_(std::move(ca_certificates_pem)) {}

std::optional<std::string> LocalResourceUrlSchemeHandler::HttpsUrlOf(
    const std::string& url) const {
  const std::string prefix = std::string(kScheme) + "://";
  if (!url.starts_with(prefix)) return std::nullopt;
  std::string https = "https://" + url.substr(prefix.size());
  if (platform::UrlOrigin(https) != allowed_origin_) return std::nullopt;
  return https;
}

void LocalResourceUrlSchemeHandler::StartTask(
    const std::shared_ptr<platform::SchemeTask>& task) {
  const std::optional<std::string> url = HttpsUrlOf(task->request().url);
  if (!url) {
    LOG(ERROR) << "Refused an httpsq request off the local resource server: "
               << RedactedUrl(task->request().url);
    task->DidFail(Refused("not the local resource server"));
    return;
  }
  HTTPSession::Request request;
  request.method = task->request().method;
  request.url = *url;
  for (const auto& [name, value] : task->request().headers) {
    // Host is left out so that the page's value cannot replace the one belonging to the URL.
    if (!NameIs(name, "Host")) SetHeaderField(&request.headers, name, value);
  }
  if (!platform::FindHeader(task->request().headers, "User-Agent")) {
    request.headers["User-Agent"] = HTTP::UserAgent();
  }
  request.ca_certificates_pem = ca_certificates_pem_;

  // The callback holds the task but not the handler. If the handler goes first, the task is still
  // answered, using the captured copy of the origin.
  std::weak_ptr<LocalResourceUrlSchemeHandler> weak_this = weak_from_this();
  const platform::SchemeTask* key = task.get();
  fetches_[key] = HTTPSession::Shared()->Start(
      std::move(request), platform::Platform::Current()->main_loop(),
      [weak_this, task, key, origin = allowed_origin_](HTTPSession::Result result) {
        if (auto self = weak_this.lock()) self->fetches_.erase(key);
        // Held until the answer, which runs on the main loop.
        if (task->is_done()) return;
        if (result.error) {
          task->DidFail(platform::WebError{result.error->domain,
                                           static_cast<int>(result.error->code),
                                           result.error->description});
          return;
        }
        // Compares where the fetch ended up after redirects. It must stay ahead of the deliveries
        // below, so that a refused answer gives the task no response or data.
        if (platform::UrlOrigin(result.response.url) != origin) {
          LOG(ERROR) << "Refused an httpsq answer redirected off the local resource server";
          task->DidFail(Refused("redirected off the local resource server"));
          return;
        }
        task->DidReceiveResponse(ResponseOf(task->request().url, result.response));
        task->DidReceiveData(result.body);
        task->DidFinish();
      });
}

void LocalResourceUrlSchemeHandler::StopTask(
    const std::shared_ptr<platform::SchemeTask>& task) {
  const auto it = fetches_.find(task.get());
  // No entry is left once the answer has arrived, and none was made if StartTask refused the URL.
  if (it == fetches_.end()) return;
  HTTPSession::Shared()->Cancel(it->second);
  fetches_.erase(it);
}

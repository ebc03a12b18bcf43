/*
 * Registers a URL interceptor for the callback scheme, then asks the desktop to open the sign-in
 * page. A matching URL, a cancel or a failed opening all end in Finish, which runs the completion
 * at most once. A non-zero interceptor_ marks a session as waiting.
 */
#include "platform/auth_session.h"

#include <utility>

#include "platform/application.h"
#include "platform/desktop.h"
#include "platform/system_services.h"
#include "syncer/core/base/log.h"

namespace platform {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

AuthSession::AuthSession(std::string url, std::string callback_scheme,
                         bool ephemeral, Completion completion)
    : url_(std::move(url)),
      callback_scheme_(Lower(std::move(callback_scheme))),
      ephemeral_(ephemeral),
      completion_(std::move(completion)) {}

AuthSession::~AuthSession() {
  if (interceptor_ != 0) Application::Shared()->RemoveUrlInterceptor(interceptor_);
}

bool AuthSession::Start() {
  if (ephemeral_) {
    LOG(INFO) << "The browser keeps its own session; an ephemeral one was asked for";
  }
  // Registered before the page opens, because the failure path below relies on Finish, which does
  // nothing while interceptor_ is zero.
  interceptor_ = Application::Shared()->AddUrlInterceptor(
      callback_scheme_, [this](const Url& url) { Finish(url.spec(), ""); });
  if (!Desktop::Current()->system_services()->OpenUrl(url_)) {
    Finish(std::nullopt, "no web browser could open the sign-in page");
    return false;
  }
  return true;
}

void AuthSession::Cancel() { Finish(std::nullopt, "cancelled"); }

void AuthSession::Finish(std::optional<std::string> callback_url, std::string error) {
  if (interceptor_ == 0) return;
  Application::Shared()->RemoveUrlInterceptor(interceptor_);
  interceptor_ = 0;
  // Moved to a local so that no member is used once the caller's code runs.
  Completion completion = std::move(completion_);
  if (completion) completion(std::move(callback_url), std::move(error));
}

}  // namespace platform

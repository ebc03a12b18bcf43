// Makes, as the window's account, the API requests that an app page marks
// with "proxy_request_in_native" on the host's web origin (the "drux-proxy"
// claim of WebRequestClaims takes them): each is re-issued natively to the
// API's origin with the account's "Authorization" and "X-Drux-Device-
// Version" headers in place of the page's, its body from "X-Drux-POST-Body"
// (text) or "X-Drux-POST-Body-64" (base64, which wins), and its answer,
// whatever its status, goes back to the page as the web origin's. When the
// API and web origins are the same, "X-Drux-Api-Request: 1" keeps the
// re-issued request from being claimed again.
//
// Only the web URL's scheme, host and port are replaced by the API base
// URL's; a path beginning "//" is refused, as it would name another host. A
// request is served only when its "Origin" is its app page's: the page's
// own fetches always carry it, while a frame of another origin (which the
// web engine may not tell apart from the main frame) carries its own, and
// loads that carry none (images, navigations) are not the page's API
// calls. A request from a frame known not to be the main frame is refused,
// and so is a "user_id" other than the account of the view's window: a
// page acts only as its own account. Without "user_id" the request acts as its window's
// account, else as the active account.
//
// Thread contract: main thread; the re-issued requests run on the shared
// HTTPSession and answer on the main loop. Stopping a task cancels its
// request.

#ifndef DESKTOP_MAC_DESKTOP_CORE_PROXY_URL_PROTOCOL_H_
#define DESKTOP_MAC_DESKTOP_CORE_PROXY_URL_PROTOCOL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "cocoa/Core/host.h"
#include "cocoa/Core/http_session.h"
#include "platform/http_claims.h"
#include "platform/scheme_handler.h"
#include "platform/weak_ptr.h"

class WebRequestAccounts;

class ProxyURLProtocol : public platform::SchemeHandler {
 public:
  static constexpr char kPostBodyHeader[] = "X-Drux-POST-Body";
  static constexpr char kPostBody64Header[] = "X-Drux-POST-Body-64";
  static constexpr double kTimeoutSeconds = 60;
  // The code of a refused request, in the internal error domain.
  static constexpr int kRefusedError = 10;

  // `accounts` is not owned and outlives the protocol.
  explicit ProxyURLProtocol(WebRequestAccounts* accounts);
  // Cancels the requests still running.
  ~ProxyURLProtocol() override;

  static bool CanInitWithRequest(const platform::WebRequest& request,
                                 const platform::ClaimData& data);

  // What is sent for `request` on `host` with the account's header fields;
  // none, with an ERROR line, for a URL that does not parse, a path that
  // starts with "//", or an API base URL without a host.
  static std::optional<HTTPSession::Request> ReissuedRequest(
      const platform::WebRequest& request, const Host& host,
      const HTTPHeaders& account_headers);

  void StartTask(const std::shared_ptr<platform::SchemeTask>& task) override;
  void StopTask(const std::shared_ptr<platform::SchemeTask>& task) override;

 private:
  // Whether the task may be served, and then as which account (empty when
  // none is known); false with an ERROR line.
  bool Admit(const platform::SchemeTask& task, std::string* user_id);
  void Refuse(platform::SchemeTask* task, const char* description);

  WebRequestAccounts* const accounts_;
  // Re-issued requests by their task.
  std::map<const platform::SchemeTask*, uint64_t> transfers_;
  platform::WeakPtrFactory<ProxyURLProtocol> weak_factory_{this};
};

#endif  // DESKTOP_MAC_DESKTOP_CORE_PROXY_URL_PROTOCOL_H_

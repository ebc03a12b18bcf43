// Serves the live-app requests that web views make over http and https on
// the live-app host of the current server host (the "drux-elements" claim
// of WebRequestClaims takes them), with the engine of the account the
// request names in "user_id", else of the window that made it, else of the
// active account. A request no signed-in account serves fails at once with
// "Could not get user ID ". A request made from another origin than its
// page's or a live app's frame, or naming another account than its
// window's, is refused; answers let only the asking origin read them.
//
// Requests of the product's own "drux-elements" scheme are not claimed
// here: each content web view's ElementResourceUrlSchemeHandler serves them.
//
// Thread contract: main thread; the loading runs on the global queue
// (ElementResourceLoader).

#ifndef DESKTOP_MAC_DESKTOP_CORE_ELEMENT_RESOURCE_URL_PROTOCOL_H_
#define DESKTOP_MAC_DESKTOP_CORE_ELEMENT_RESOURCE_URL_PROTOCOL_H_

#include <memory>

#include "platform/http_claims.h"
#include "platform/scheme_handler.h"

class WebRequestAccounts;

class ElementResourceURLProtocol : public platform::SchemeHandler {
 public:
  // `accounts` is not owned and outlives the protocol.
  explicit ElementResourceURLProtocol(WebRequestAccounts* accounts);

  // Whether this protocol serves `request`, by the published claim data.
  static bool CanInitWithRequest(const platform::WebRequest& request,
                                 const platform::ClaimData& data);

  void StartTask(const std::shared_ptr<platform::SchemeTask>& task) override;
  // A load that started runs to its end; its answer is dropped.
  void StopTask(const std::shared_ptr<platform::SchemeTask>& /*task*/) override {}

 private:
  WebRequestAccounts* const accounts_;
};

#endif  // DESKTOP_MAC_DESKTOP_CORE_ELEMENT_RESOURCE_URL_PROTOCOL_H_

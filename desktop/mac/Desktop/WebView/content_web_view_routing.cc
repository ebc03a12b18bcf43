/*
 * Passes every query and change on to the current web context's HttpRouting and keeps no state
 * itself, so all callers share one switch and one count of holds.
 */
#include "desktop/mac/Desktop/WebView/content_web_view_routing.h"

#include "platform/web_context.h"
#include "syncer/core/base/log.h"

namespace {

platform::HttpRouting* Routing() { return platform::WebContext::Current()->http_routing(); }

}  // namespace

void ContentWebViewRouting::SwitchOn() { Routing()->SetClaimsHttp(true); }

bool ContentWebViewRouting::UseNSURLProtocolForHTTPRequests() {
  return Routing()->state().claims_http;
}

std::unique_ptr<platform::HttpRouting::Hold> ContentWebViewRouting::HoldOff() {
  return Routing()->TakeHold();
}

void ContentWebViewRouting::WillSendProxiedRequest() {
  platform::HttpRouting* routing = Routing();
  if (routing->state().claims_http) return;
  // Holds are counted before anything is switched: with one dialog open the count is 1, so the
  // request is logged and routing left alone.
  if (routing->hold_count() > 0) {
    LOG(ERROR) << "A proxied request is about to be sent while " << routing->hold_count()
               << " page(s) keep http routing off; it stays off until they close";
    return;
  }
  LOG(WARN) << "Custom NSURLProtocols were not enabled but a proxied request is about to be "
               "sent, forcibly enabling them.";
  routing->SetClaimsHttp(true);
}

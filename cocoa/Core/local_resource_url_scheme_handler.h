// The web views' "httpsq" scheme, for pages of the web application served by
// a local development server over https: each request is fetched with the
// scheme "https" (all else as asked) and its answer, whatever its status,
// given to the task.
//
// Only the local server's origin is fetched: any other host is refused, and
// so is an answer that redirects away from that origin, since what it serves
// runs as the app's own page.
//
// Thread contract: main thread, as every scheme handler; the fetches run on
// the shared HTTPSession and answer on the main loop.

#ifndef COCOA_CORE_LOCAL_RESOURCE_URL_SCHEME_HANDLER_H_
#define COCOA_CORE_LOCAL_RESOURCE_URL_SCHEME_HANDLER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/scheme_handler.h"

class LocalResourceUrlSchemeHandler
    : public platform::SchemeHandler,
      public std::enable_shared_from_this<LocalResourceUrlSchemeHandler> {
 public:
  static constexpr char kScheme[] = "httpsq";
  // Errors of the handler's own: the request is refused.
  static constexpr char kErrorDomain[] = "httpsq";
  static constexpr int kRefusedError = 1;

  // `allowed_origin` is the local server's https origin (scheme, host and
  // port as the origin writes them). `ca_certificates_pem`, when not empty,
  // is trusted instead of the system's authorities.
  explicit LocalResourceUrlSchemeHandler(std::string allowed_origin,
                                         std::string ca_certificates_pem = "");

  void StartTask(const std::shared_ptr<platform::SchemeTask>& task) override;
  // Cancels the fetch.
  void StopTask(const std::shared_ptr<platform::SchemeTask>& task) override;

 private:
  // The https URL of `url`, when it lies on the allowed origin.
  std::optional<std::string> HttpsUrlOf(const std::string& url) const;

  const std::string allowed_origin_;
  const std::string ca_certificates_pem_;
  // Fetches in flight by their task.
  std::map<const platform::SchemeTask*, uint64_t> fetches_;
};

#endif  // COCOA_CORE_LOCAL_RESOURCE_URL_SCHEME_HANDLER_H_

// The server API over HTTP (libcurl): the transport of every endpoint, bulk
// payload and CDN downloads, sign-out detection and cancellation.
//
// Safety rules of the transport: only https URLs are fetched, except http to a
// loopback host (development servers and tests); the session token goes only
// to the API base URL's origin (scheme, host and port), also across redirects;
// certificate checks stay on; the token never appears in logs or errors. A
// token holding control characters is refused at construction: requests that
// would carry it fail at once. Only an answer to a request that carried the
// token can ask the shell to sign the user out.
//
// Thread contract: any number of threads may call at once; every call builds
// its own connection. registry_mu_ guards connections_ and accepting_. The two
// device flags are atomics, set before use. No call may be made on the main
// thread (fatal CHECK).

#ifndef SYNCER_APP_API_MAC_API_H_
#define SYNCER_APP_API_MAC_API_H_

#include <atomic>
#include <memory>
#include <set>
#include <string>

#include "syncer/app/api/api.h"
#include "syncer/app/api/http_connection.h"
#include "syncer/core/base/mutex.h"

namespace syncer {

class MacAPI : public API {
 public:
  // Default for every exchange: the connection may stay silent this long.
  static constexpr double kIdleTimeoutSeconds = 300;

  MacAPI(Delegate* delegate, std::string api_base_url,
         std::string session_token, std::string cdn_base_url,
         std::string user_id);
  ~MacAPI() override;

  std::unique_ptr<API> Copy() override;
  void StopAcceptingRequests() override;
  void ResumeAcceptingRequests() override;
  void FillDeviceVersion(proto::api::DeviceVersion* device_version) override;
  bool ApiCall(const std::string& path_word, const std::string& body,
               google::protobuf::MessageLite* response, bool gzip_allowed,
               int* status) override;
  bool DownloadBulkPayload(const std::string& url, Payload* payload) override;
  bool CdnDownloadHashToPath(const std::string& hash,
                             const std::string& path) override;

  void SetRunningInBackground(bool running_in_background);
  void SetAlsoHasMyrtaneApp(bool also_has_myrtane_app);

  void SetIdleTimeoutForTesting(double seconds);
  void SetMaxBodyBytesForTesting(size_t bytes);
  // PEM certificates trusted instead of the system's (a test's own CA).
  void SetCaCertificatesForTesting(std::string pem);
  // False: every exchange on a connection of its own (for the benchmark).
  void SetConnectionReuseForTesting(bool reuse);

 private:
  // A request with a bearer token when `url` has the API's origin, the
  // content encoding, and the body gzipped when allowed and long enough.
  bool ExecuteRequest(const std::string& method, const std::string& url,
                      const std::string* body,
                      google::protobuf::MessageLite* response,
                      bool gzip_allowed, int* status);
  // Adds the User-Agent, runs the exchange under the registry, follows
  // redirects within the safety rules and logs the outcome.
  bool DoFetch(HttpRequest* request, HttpResponse* response);

  const bool token_refused_;

  Mutex registry_mu_;
  std::set<HttpConnection*> connections_;  // guarded by registry_mu_
  bool accepting_ = true;                  // guarded by registry_mu_

  std::atomic<bool> running_in_background_{false};
  std::atomic<bool> also_has_myrtane_app_{false};
  std::atomic<double> idle_timeout_seconds_{kIdleTimeoutSeconds};
  // Set before use, like the flags above.
  std::atomic<size_t> max_body_bytes_{HttpRequest::kMaxBodyBytes};
  std::string ca_certificates_pem_;
  std::atomic<bool> reuse_connections_{true};
};

}  // namespace syncer

#endif  // SYNCER_APP_API_MAC_API_H_

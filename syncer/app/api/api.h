// The engine's conversation with the servers: one object per account.
//
// Each endpoint method copies its request, stamps the client's device
// description into the copy, serializes it and hands the bytes to the
// transport (ApiCall) with the endpoint's path word; the answer is parsed into
// the response. Every call is synchronous and blocks its caller until the
// server answers, the exchange fails or the call is cancelled, so it is never
// made on the main thread. Subclasses supply the transport.
//
// Thread contract: any number of threads may call one API object at once;
// the base class holds only constants. The delegate is not owned.

#ifndef SYNCER_APP_API_API_H_
#define SYNCER_APP_API_API_H_

#include <memory>
#include <string>
#include <string_view>

#include "syncer/app/api/api_endpoints.h"

namespace google::protobuf {
class MessageLite;
}  // namespace google::protobuf

namespace proto::api {
class DeviceVersion;
class SavePayloadsRequest;
enum SignOutReason_Code : int;
#define DRUX_DECLARE_API_MESSAGES(Method, Request, Response, path) \
  class Request;                                                   \
  class Response;
DRUX_API_ENDPOINTS_BEFORE_SAVE(DRUX_DECLARE_API_MESSAGES)
DRUX_API_ENDPOINTS_AFTER_SAVE(DRUX_DECLARE_API_MESSAGES)
#undef DRUX_DECLARE_API_MESSAGES
}  // namespace proto::api

namespace syncer {

class Delegate;
class Payload;

class API {
 public:
  API(Delegate* delegate, std::string api_base_url, std::string session_token,
      std::string cdn_base_url, std::string user_id);
  virtual ~API();

  API(const API&) = delete;
  API& operator=(const API&) = delete;

  // A new API object for the same account, with its own connections.
  virtual std::unique_ptr<API> Copy() = 0;

  // Refuses every new exchange and cancels those in flight.
  virtual void StopAcceptingRequests() = 0;
  virtual void ResumeAcceptingRequests() = 0;

  virtual void FillDeviceVersion(proto::api::DeviceVersion* device_version) = 0;

  // One PUT of `body` to the API base URL + "/2/" + `path_word`. True only for
  // status 200 with a body that parses into `response`. `status` (may be null)
  // receives the HTTP status, 0 when no response arrived.
  virtual bool ApiCall(const std::string& path_word, const std::string& body,
                       google::protobuf::MessageLite* response,
                       bool gzip_allowed, int* status) = 0;

  // The endpoints. Each returns ApiCall's result; the request is never
  // changed.
#define DRUX_DECLARE_API_ENDPOINT(Method, Request, Response, path) \
  virtual bool Method(const proto::api::Request& request,          \
                      proto::api::Response* response);
  DRUX_API_ENDPOINTS_BEFORE_SAVE(DRUX_DECLARE_API_ENDPOINT)
  // Gzip when the request asks for it; `status` as for ApiCall.
  virtual bool SavePayloads(const proto::api::SavePayloadsRequest& request,
                            proto::api::SyncerResponse* response, int* status);
  DRUX_API_ENDPOINTS_AFTER_SAVE(DRUX_DECLARE_API_ENDPOINT)
#undef DRUX_DECLARE_API_ENDPOINT

  // GET of a bulk payload the servers named, parsed as a syncer.Payload.
  virtual bool DownloadBulkPayload(const std::string& url, Payload* payload) = 0;

  // GET of CDN base URL + "/" + `hash`, written atomically to `path`. False,
  // writing nothing, unless the CDN answered 200.
  virtual bool CdnDownloadHashToPath(const std::string& hash,
                                     const std::string& path) = 0;

  // Whether a refusal body means the token expired or is invalid.
  static proto::api::SignOutReason_Code GetSignOutReason(std::string_view body);
  // Null answers VALID_TOKEN.
  static proto::api::SignOutReason_Code GetSignOutReason(const char* body);

 protected:
  Delegate* delegate() const { return delegate_; }
  const std::string& api_base_url() const { return api_base_url_; }
  const std::string& session_token() const { return session_token_; }
  const std::string& cdn_base_url() const { return cdn_base_url_; }
  const std::string& user_id() const { return user_id_; }

 private:
  template <typename Request>
  bool Send(const char* path_word, const Request& request,
            google::protobuf::MessageLite* response, bool gzip_allowed,
            int* status);

  Delegate* const delegate_;
  const std::string api_base_url_;
  const std::string session_token_;
  const std::string cdn_base_url_;
  const std::string user_id_;
};

}  // namespace syncer

#endif  // SYNCER_APP_API_API_H_

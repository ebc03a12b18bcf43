/*
 * Brings every endpoint down to one path: the methods generated from the endpoint lists, and
 * SavePayloads, all go through Send to the subclass's ApiCall. Only SavePayloads can allow gzip or
 * report a status. The sign-out functions stand apart, using no object state and only searching a
 * body for fixed phrases.
 */
#include "syncer/app/api/api.h"

#include <utility>

#include "api.pb.h"
#include "syncer/core/base/proto_io.h"

namespace syncer {
namespace {

constexpr std::string_view kInvalidTokenText =
    "OAuth token is invalid or expired";
constexpr std::string_view kExpirationText = "(simple expiration)";

}  // namespace

API::API(Delegate* delegate, std::string api_base_url,
         std::string session_token, std::string cdn_base_url,
         std::string user_id)
    : delegate_(delegate),
      api_base_url_(std::move(api_base_url)),
      session_token_(std::move(session_token)),
      cdn_base_url_(std::move(cdn_base_url)),
      user_id_(std::move(user_id)) {}

API::~API() = default;

template <typename Request>
bool API::Send(const char* path_word, const Request& request,
               google::protobuf::MessageLite* response, bool gzip_allowed,
               int* status) {
  // The caller's request is const, so the device version goes into a copy. Every request type used
  // here must therefore have a device_version field.
  Request copy(request);
  FillDeviceVersion(copy.mutable_device_version());
  return ApiCall(path_word, SerializeMessage(copy), response, gzip_allowed,
                 status);
}

#define DRUX_DEFINE_API_ENDPOINT(Method, Request, Response, path)      \
  bool API::Method(const proto::api::Request& request,                 \
                   proto::api::Response* response) {                   \
    return Send(path, request, response, /*gzip_allowed=*/false,       \
                /*status=*/nullptr);                                   \
  }
DRUX_API_ENDPOINTS_BEFORE_SAVE(DRUX_DEFINE_API_ENDPOINT)
DRUX_API_ENDPOINTS_AFTER_SAVE(DRUX_DEFINE_API_ENDPOINT)
#undef DRUX_DEFINE_API_ENDPOINT

bool API::SavePayloads(const proto::api::SavePayloadsRequest& request,
                       proto::api::SyncerResponse* response, int* status) {
  return Send("save-payloads", request, response, request.compress_request(),
              status);
}

// static
proto::api::SignOutReason_Code API::GetSignOutReason(std::string_view body) {
  // The expiration phrase counts only beside the invalid-token phrase. Both give EXPIRED_TOKEN,
  // the first alone INVALID_TOKEN, and "(simple expiration)" by itself VALID_TOKEN. The match is
  // exact, including case.
  if (body.find(kInvalidTokenText) == std::string_view::npos) {
    return proto::api::SignOutReason::VALID_TOKEN;
  }
  return body.find(kExpirationText) != std::string_view::npos
             ? proto::api::SignOutReason::EXPIRED_TOKEN
             : proto::api::SignOutReason::INVALID_TOKEN;
}

// static
proto::api::SignOutReason_Code API::GetSignOutReason(const char* body) {
  // Building a string_view from a null pointer is undefined, so this check must come first.
  if (body == nullptr) return proto::api::SignOutReason::VALID_TOKEN;
  return GetSignOutReason(std::string_view(body));
}

}  // namespace syncer

// Claiming of the web views' http and https requests by the program, in
// place of URL protocols that the platform's URL loading system would ask.
//
// While claiming is on, each http(s) request of a web view is offered to the
// claims in order, and the first whose predicate accepts it takes it. The web
// process (its extension) rewrites a claimed request to the internal scheme
// "drux-intercept"; the program serves that scheme, giving the claim's
// handler the request with its original URL (HttpRouting). Requests that no
// claim takes go to the network as they are.
//
// A predicate is a pure function of the request (URL, method, header fields,
// main-document URL) and of the claim data that the program publishes
// (hosts, origins, account ids), so that the web process can evaluate it
// without asking the program. It is compiled into both: define it in a
// source named to drux_http_claim_sources() (CMake), register it with
// DRUX_REGISTER_HTTP_CLAIM, and name it to HttpRouting::AddClaim.
//
// Also built into the web-process extension: standard library only.
//
// Thread contract: registration happens during static initialisation; the
// rest is stateless.

#ifndef PLATFORM_HTTP_CLAIMS_H_
#define PLATFORM_HTTP_CLAIMS_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web_request.h"

namespace platform {

inline constexpr char kInterceptScheme[] = "drux-intercept";

// Named lists of values that predicates read, set by the program.
using ClaimData = std::map<std::string, std::vector<std::string>>;

using ClaimPredicate = bool (*)(const WebRequest& request, const ClaimData& data);

// Registers `predicate` under `name`; a second registration of a name is a
// fatal error. Use the macro below.
void RegisterHttpClaim(const char* name, ClaimPredicate predicate);
// The predicate registered under `name`, or null.
ClaimPredicate FindHttpClaim(std::string_view name);

struct HttpClaimRegistration {
  HttpClaimRegistration(const char* name, ClaimPredicate predicate) {
    RegisterHttpClaim(name, predicate);
  }
};

#define DRUX_HTTP_CLAIM_CONCAT_(a, b) a##b
#define DRUX_HTTP_CLAIM_NAME_(line) DRUX_HTTP_CLAIM_CONCAT_(kHttpClaimRegistration, line)
#define DRUX_REGISTER_HTTP_CLAIM(name, predicate)                           \
  static const ::platform::HttpClaimRegistration DRUX_HTTP_CLAIM_NAME_(__LINE__) { \
    name, predicate                                                         \
  }

// What the web processes need to decide claims, as the program publishes it.
struct RoutingState {
  bool claims_http = false;
  // Claim names, in the order they are asked.
  std::vector<std::string> claims;
  ClaimData data;

  // A self-delimiting text form, for the trip to the web processes.
  std::string Serialize() const;
  // None when `text` is not a whole serialized state.
  static std::optional<RoutingState> Parse(std::string_view text);

  bool operator==(const RoutingState&) const = default;
};

// The name of the first claim that takes `request`; none while claiming is
// off, for URLs other than http(s), or when no claim takes it. Names
// without a registered predicate are passed over.
std::optional<std::string> FindClaim(const RoutingState& state,
                                     const WebRequest& request);

// The internal form of an http(s) URL: "drux-intercept://", the scheme, ".",
// then the host, port, path, query and fragment as they were. The authority
// stays a host so that relative references in what is served resolve among
// intercepted URLs. None for other schemes, and for URLs with user
// information or an IP-literal host, which cannot take the form (they are
// left to the network).
std::optional<std::string> InterceptUrl(std::string_view url);
// The original URL of an internal one; none when `url` is not of that form.
std::optional<std::string> OriginalUrl(std::string_view url);

}  // namespace platform

#endif  // PLATFORM_HTTP_CLAIMS_H_

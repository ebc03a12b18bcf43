// A claim for the web-view tests, built into the test binaries and into the
// extension that their web processes load: it takes the requests whose
// origin is listed under "test-origins".

#include "platform/http_claims.h"

namespace platform {
namespace {

bool ClaimsTestOrigin(const WebRequest& request, const ClaimData& data) {
  const auto it = data.find("test-origins");
  if (it == data.end()) return false;
  const std::string origin = UrlOrigin(request.url);
  for (const std::string& listed : it->second) {
    if (listed == origin) return true;
  }
  return false;
}
DRUX_REGISTER_HTTP_CLAIM("test-origins", &ClaimsTestOrigin);

}  // namespace
}  // namespace platform

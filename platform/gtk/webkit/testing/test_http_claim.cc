// Claims for the web-view tests, built into the test binaries and into the
// extension that their web processes load: "test-origins" takes the
// requests whose origin is listed under it, "test-pages" the requests made
// for a page listed under it.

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

bool ClaimsForTestPage(const WebRequest& request, const ClaimData& data) {
  const auto it = data.find("test-pages");
  if (it == data.end()) return false;
  for (const std::string& listed : it->second) {
    if (listed == request.main_document_url) return true;
  }
  return false;
}
DRUX_REGISTER_HTTP_CLAIM("test-pages", &ClaimsForTestPage);

}  // namespace
}  // namespace platform

/*
 * Turns the current host's API base, the employee flag and the signed-in user ids into the feed's
 * address. UpdateFeedUrl puts a non-empty base through IsProductionApiOrigin, takes the production
 * host's base when it fails, then appends path and query. Nothing is kept between calls.
 */
#include "desktop/mac/Desktop/Watchers/update_feed_url.h"

#include <algorithm>
#include <cctype>

#include "cocoa/Core/host.h"
#include "cocoa/Core/url_coding.h"
#include "platform/url.h"
#include "syncer/core/base/log.h"

namespace {

std::string Lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for the negative values a
  // plain char can hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool OnDomain(const std::string& host, const std::string& domain) {
  // Without this, an empty domain would match a host that ends in a dot.
  if (domain.empty()) return false;
  const std::string lower_domain = Lower(domain);
  if (host == lower_domain) return true;
  // The size test keeps the subtractions below from wrapping. With "drux.example" (12),
  // "api.drux.example" (16) passes, while "evildrux.example" fails because index 3 holds 'l', not
  // a dot.
  return host.size() > lower_domain.size() + 1 &&
         host.compare(host.size() - lower_domain.size(), lower_domain.size(), lower_domain) == 0 &&
         host[host.size() - lower_domain.size() - 1] == '.';
}

}  // namespace

bool IsProductionApiOrigin(std::string_view url, const Deployment& deployment) {
  // Parsers disagree on these; none belongs in an API base.
  if (url.find_first_of("\\%@ ") != std::string_view::npos) return false;
  const std::optional<platform::Url> parsed = platform::Url::Parse(url);
  if (!parsed || parsed->scheme() != "https" || !parsed->has_authority() ||
      parsed->user_info() || parsed->host().empty()) {
    return false;
  }
  // An absent port means the https default, so it passes like an explicit 443.
  if (parsed->port() && *parsed->port() != "443") return false;
  const std::string host = Lower(parsed->host());
  return OnDomain(host, deployment.main_edition.domain) ||
         OnDomain(host, deployment.alternate_edition.domain);
}

std::string UpdateFeedUrl(const std::optional<std::string>& api_base_url, bool has_employee,
                          const std::optional<std::vector<std::string>>& user_ids,
                          const Deployment& deployment) {
  std::string base;
  if (api_base_url && !api_base_url->empty() && IsProductionApiOrigin(*api_base_url, deployment)) {
    base = *api_base_url;
  } else {
    if (api_base_url && !api_base_url->empty()) {
      LOG(WARN) << "The host's API base URL is not on a production domain; the update feed "
                   "stays on production";
    }
    LOG(WARN) << "Could not get API base URL for updates, assuming prod.";
    base = Host::WithLocal(false, deployment).api_base_url();
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string url = base + kUpdateFeedPath + "?manual=0";
  if (has_employee) url += "&employee=1";
  // A present but empty list still adds "&user_ids=" with nothing after it.
  if (user_ids) {
    url += "&user_ids=";
    for (size_t i = 0; i < user_ids->size(); ++i) {
      // The comma is added outside URLEncode, so it stays a separator while reserved characters
      // inside an id are escaped.
      if (i > 0) url += ",";
      url += URLCoding::URLEncode((*user_ids)[i]);
    }
  }
  return url;
}

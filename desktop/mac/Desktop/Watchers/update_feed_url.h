// Where the update feed is read from: the API base URL of the current host
// followed by the feed's path and its query ("manual=0", "&employee=1" when
// some signed-in account is an employee's, "&user_ids=" and the signed-in
// user ids joined with ","). The host came from sign-in data, so its API
// base only serves when its origin is https on one of the production
// domains (either edition's, or a subdomain); any other, or none, gives
// the production API base, with a WARN line.
//
// Thread contract: stateless functions.

#ifndef DESKTOP_MAC_DESKTOP_WATCHERS_UPDATE_FEED_URL_H_
#define DESKTOP_MAC_DESKTOP_WATCHERS_UPDATE_FEED_URL_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cocoa/Core/deployment.h"

inline constexpr char kUpdateFeedPath[] = "/2/desktop-update-feed";

// Whether `url` is https, without a user part or a port other than 443, on
// one of `deployment`'s production domains or a subdomain of one.
bool IsProductionApiOrigin(std::string_view url, const Deployment& deployment);

// `user_ids`: none without an account container.
std::string UpdateFeedUrl(const std::optional<std::string>& api_base_url, bool has_employee,
                          const std::optional<std::vector<std::string>>& user_ids,
                          const Deployment& deployment = Deployment::Current());

#endif  // DESKTOP_MAC_DESKTOP_WATCHERS_UPDATE_FEED_URL_H_

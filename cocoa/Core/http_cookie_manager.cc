/*
 * Compares a requested domain with the host part of each web base URL, and builds the cookie only
 * after a match, so the store callback is not called for a refused domain. Ports and paths in
 * those URLs play no part. Nothing is kept between calls.
 */
#include "cocoa/Core/http_cookie_manager.h"

#include <strings.h>

#include "cocoa/Core/host.h"
#include "platform/platform.h"
#include "platform/url.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"

namespace {

bool IsWebHostOf(std::string_view domain, const Host& host) {
  // Equal lengths make this a whole-host match and bound strncasecmp, as a string_view need not
  // end in a NUL. An empty domain matches nothing because empty hosts are skipped.
  for (const platform::Url& url : host.all_web_base_url_objects()) {
    if (!url.host().empty() && url.host().size() == domain.size() &&
        strncasecmp(url.host().data(), domain.data(), domain.size()) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool HTTPCookieManager::AddApiSessionIntoCookieStore(
    const CookieStoreAdd& store, std::string_view cookie_domain,
    const std::string& session_token, const Host& host) {
  if (!IsWebHostOf(cookie_domain, host)) {
    // The domain comes from a page: the line gives its length only.
    LOG(ERROR) << "Refused the session cookie for a domain that is not a web "
                  "host of the account ("
               << cookie_domain.size() << " characters)";
    return false;
  }
  HTTPCookie cookie;
  cookie.name = kApiSessionCookieName;
  cookie.value = session_token;
  // GCC 12 reports an overlap in the copy of a literal into a string: there is none.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  cookie.path = "/";
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  cookie.domain = std::string(cookie_domain);
  // An hour is 3600000000 microseconds, more than 32 bits hold, so the lifetime constant has to
  // stay an int64_t.
  cookie.expires_micros =
      platform::Platform::Current()->wall_clock()->NowMicros() +
      kApiSessionLifetimeSeconds * 1000000;
  cookie.secure = true;
  cookie.http_only = true;
  store(cookie);
  return true;
}

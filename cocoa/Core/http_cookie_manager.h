// Puts an account's session cookie into the cookie store of a web view that
// shows one of the service's pages (a web dialog), so the page is signed in.
//
// The cookie carries the session token, so it goes only to the hosts of the
// account's web base URLs; any other domain is refused with an ERROR line.
//
// Thread contract: main thread (reads the installed platform's wall clock).

#ifndef COCOA_CORE_HTTP_COOKIE_MANAGER_H_
#define COCOA_CORE_HTTP_COOKIE_MANAGER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class Host;

struct HTTPCookie {
  std::string name;
  std::string value;
  std::string path;
  std::string domain;
  int64_t expires_micros = 0;  // wall clock
  bool secure = false;
  bool http_only = false;
};

class HTTPCookieManager {
 public:
  static constexpr char kApiSessionCookieName[] = "_api_session";
  static constexpr int64_t kApiSessionLifetimeSeconds = 3600;

  // Hands a cookie to a web view's cookie store; the store applies it later,
  // nobody waits for it.
  using CookieStoreAdd = std::function<void(const HTTPCookie& cookie)>;

  // Adds "_api_session" = `session_token` for `cookie_domain` (path "/",
  // expiring in an hour, secure, HTTP-only) when the domain is the host of
  // one of `host`'s web base URLs (case-insensitive). False, adding nothing,
  // for any other domain.
  static bool AddApiSessionIntoCookieStore(const CookieStoreAdd& store,
                                           std::string_view cookie_domain,
                                           const std::string& session_token,
                                           const Host& host);
};

#endif  // COCOA_CORE_HTTP_COOKIE_MANAGER_H_

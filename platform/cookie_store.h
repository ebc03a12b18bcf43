// The cookies of web views, in place of the platform's HTTP cookie store:
// one store shared by every ordinary web view, and one per ephemeral view
// (sign-in), which goes away with the view.
//
// Operations answer on the main thread, once, through their callback; a
// failure is reported as such, never as an empty list.
//
// Thread contract: main thread only.

#ifndef PLATFORM_COOKIE_STORE_H_
#define PLATFORM_COOKIE_STORE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct Cookie {
  std::string name;
  std::string value;
  // A leading "." makes it a domain cookie (sent to subdomains too).
  std::string domain;
  std::string path = "/";
  // Seconds since the Unix epoch; none for a session cookie.
  std::optional<int64_t> expires;
  bool secure = false;
  bool http_only = false;

  bool operator==(const Cookie&) const = default;
};

enum class CookieAcceptPolicy {
  kAlways,
  kNever,
  // Only from the main document's domain (no third-party cookies).
  kOnlyFromMainDocumentDomain,
};

class CookieStore {
 public:
  virtual ~CookieStore() = default;

  virtual void AddCookie(const Cookie& cookie, std::function<void(bool ok)> done) = 0;
  // The cookies that a request to `url` would carry.
  virtual void GetCookies(const std::string& url,
                          std::function<void(bool ok, std::vector<Cookie>)> done) = 0;
  // Deletes the cookie with the same name, domain and path.
  virtual void DeleteCookie(const Cookie& cookie, std::function<void(bool ok)> done) = 0;

  virtual CookieAcceptPolicy accept_policy() const = 0;
  virtual void SetAcceptPolicy(CookieAcceptPolicy policy) = 0;

  // Deletes every cookie the store holds, of every domain.
  virtual void DeleteAllCookies(std::function<void(bool ok)> done) = 0;
};

}  // namespace platform

#endif  // PLATFORM_COOKIE_STORE_H_

// A cookie store in memory for tests: cookies are kept in the order added
// and matched to URLs by host, path and the secure flag (expiry read from the
// platform's wall clock). Answers arrive on the next turn of the main loop,
// as a real store's would; a switch makes every operation fail.
//
// Needs a FakePlatform (its main loop and clock).
//
// Thread contract: single-threaded; everything runs on the test's thread.

#ifndef PLATFORM_FAKE_FAKE_COOKIE_STORE_H_
#define PLATFORM_FAKE_FAKE_COOKIE_STORE_H_

#include <vector>

#include "platform/cookie_store.h"

namespace platform {

class FakeCookieStore : public CookieStore {
 public:
  void AddCookie(const Cookie& cookie, std::function<void(bool ok)> done) override;
  void GetCookies(const std::string& url,
                  std::function<void(bool ok, std::vector<Cookie>)> done) override;
  void DeleteCookie(const Cookie& cookie, std::function<void(bool ok)> done) override;
  void DeleteAllCookies(std::function<void(bool ok)> done) override;
  CookieAcceptPolicy accept_policy() const override { return policy_; }
  void SetAcceptPolicy(CookieAcceptPolicy policy) override { policy_ = policy; }

  // Every cookie held, expired or not.
  const std::vector<Cookie>& cookies() const { return cookies_; }
  void set_fail(bool fail) { fail_ = fail; }

 private:
  std::vector<Cookie> cookies_;
  CookieAcceptPolicy policy_ = CookieAcceptPolicy::kOnlyFromMainDocumentDomain;
  bool fail_ = false;
};

}  // namespace platform

#endif  // PLATFORM_FAKE_FAKE_COOKIE_STORE_H_

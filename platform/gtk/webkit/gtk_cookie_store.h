// A cookie store over a WebKitCookieManager: the shared one of the web
// context, or an ephemeral view's own.
//
// Thread contract: main thread only; answers arrive on the main thread.

#ifndef PLATFORM_GTK_WEBKIT_GTK_COOKIE_STORE_H_
#define PLATFORM_GTK_WEBKIT_GTK_COOKIE_STORE_H_

#include "platform/cookie_store.h"

typedef struct _WebKitCookieManager WebKitCookieManager;

namespace platform {

class GtkCookieStore : public CookieStore {
 public:
  // Takes a reference to `manager`.
  explicit GtkCookieStore(WebKitCookieManager* manager);
  ~GtkCookieStore() override;

  GtkCookieStore(const GtkCookieStore&) = delete;
  GtkCookieStore& operator=(const GtkCookieStore&) = delete;

  void AddCookie(const Cookie& cookie, std::function<void(bool ok)> done) override;
  void GetCookies(const std::string& url,
                  std::function<void(bool ok, std::vector<Cookie>)> done) override;
  void DeleteCookie(const Cookie& cookie, std::function<void(bool ok)> done) override;
  void DeleteAllCookies(std::function<void(bool ok)> done) override;
  CookieAcceptPolicy accept_policy() const override { return policy_; }
  void SetAcceptPolicy(CookieAcceptPolicy policy) override;

 private:
  WebKitCookieManager* const manager_;
  // WebKit's default.
  CookieAcceptPolicy policy_ = CookieAcceptPolicy::kOnlyFromMainDocumentDomain;
};

}  // namespace platform

#endif  // PLATFORM_GTK_WEBKIT_GTK_COOKIE_STORE_H_

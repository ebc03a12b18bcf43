// Whether a server URL may carry an account's session token: only over TLS
// (https, wss), except that development builds also accept the plain scheme
// (http, ws) for a loopback host, where a local development server runs.
//
// Thread contract: stateless; safe from any thread.

#ifndef COCOA_CORE_SECURE_URL_H_
#define COCOA_CORE_SECURE_URL_H_

#include <string_view>

class SecureUrl {
 public:
  static bool IsHttps(std::string_view url, bool development_build);
  static bool IsWss(std::string_view url, bool development_build);

  // "localhost" and names under it, 127.0.0.0/8 and [::1].
  static bool IsLoopbackHost(std::string_view host);

 private:
  static bool IsAllowed(std::string_view url, std::string_view secure_scheme,
                        std::string_view plain_scheme, bool development_build);
};

#endif  // COCOA_CORE_SECURE_URL_H_

// What the sign-in window does with one navigation of its page: hand it to
// the browser, start a web-authentication session, take the signed-in
// account from it, or let it load. A pure decision on the URL, who made the
// navigation and the current host, so every rule can be tested on its own.
//
// Completion is taken only from the service's own origins with the exact
// completion path, and only when the service made that navigation: a
// redirect answered by one of its origins, or a navigation started by a
// page of them. Its query names the account and may name the server host,
// which decides where tokens, sockets and updates go, so a page of anyone
// else shown in the window (a sign-in provider's) may not make it. A
// browser sign-in opens the gate for a "drux-login" return, so it starts
// under the same rule, and only for one of the service's own URLs.
//
// Thread contract: stateless; any thread.

#ifndef DESKTOP_MAC_DESKTOP_LOGIN_LOGIN_NAVIGATION_POLICY_H_
#define DESKTOP_MAC_DESKTOP_LOGIN_LOGIN_NAVIGATION_POLICY_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Host;

namespace platform {
struct NavigationAction;
}  // namespace platform

class LoginNavigationPolicy {
 public:
  static constexpr char kCompletionPath[] = "/account/desktop-login/complete";

  enum class Action {
    // Open the URL in the default browser, cancel, wait for "drux-login".
    kBrowserSignIn,
    // Cancel: a browser sign-in asked for by someone else, or for a URL
    // not of the service.
    kRefuseBrowserSignIn,
    // Cancel; run a web-authentication session with the URL.
    kAuthenticationSession,
    // Cancel: the service's home page never opens here.
    kCancel,
    // Open the URL in the default browser and cancel.
    kOpenInBrowser,
    // Cancel and hand the query over as the signed-in account.
    kComplete,
    // Cancel and show the error sheet: completion from the wrong place.
    kRefuseCompletion,
    kAllow,
    // Allow, and show the error sheet: a chat-service sign-in ended on its
    // own page.
    kAllowWithError,
  };

  struct Decision {
    Action action = Action::kAllow;
    // kAuthenticationSession: the page asked for a private session.
    bool ephemeral = false;
  };

  // Who made a navigation, as far as the platform tells.
  struct Maker {
    // A server's redirect, answered by `redirected_from` (empty: not told).
    bool redirect = false;
    std::string redirected_from;
    // Otherwise the page that started it; empty when the program started
    // the load, or nobody tells.
    std::string page;
    // The Referer the request carries, when it carries one.
    std::optional<std::string> referrer;
  };

  // The maker of `action`. Where the platform names no source frame, the
  // page is the one the view shows (`view_url`), unless the view shows the
  // very URL asked for: then the program loaded it.
  static Maker MakerOf(const platform::NavigationAction& action, const std::string& view_url);
  // Whether the service made the navigation: a redirect answered by one of
  // its web origins, or a navigation started by a page of them whose
  // Referer, when it names one, is of them too (a frame of another origin
  // in the service's page sends its own).
  static bool MadeByService(const Maker& maker, const Host& host);

  // `chat_service_domain` empty: no chat-service rule.
  static Decision Decide(std::string_view url, const Maker& maker, const Host& host,
                         bool authentication_sessions_available,
                         std::string_view chat_service_domain);

  // The URL's fragment split at "&"; empty without a fragment.
  static std::vector<std::string> FragmentParts(std::string_view url);
};

#endif  // DESKTOP_MAC_DESKTOP_LOGIN_LOGIN_NAVIGATION_POLICY_H_

// What the sign-in window does with one navigation of its page: hand it to
// the browser, start a web-authentication session, take the signed-in
// account from it, or let it load. A pure decision on the URL and the
// current host, so every rule can be tested on its own.
//
// Completion is taken only from the service's own origins with the exact
// completion path: its query names the account and may name the server
// host, which decides where tokens, sockets and updates go.
//
// Thread contract: stateless; any thread.

#ifndef DESKTOP_MAC_DESKTOP_LOGIN_LOGIN_NAVIGATION_POLICY_H_
#define DESKTOP_MAC_DESKTOP_LOGIN_LOGIN_NAVIGATION_POLICY_H_

#include <string>
#include <string_view>
#include <vector>

class Host;

class LoginNavigationPolicy {
 public:
  static constexpr char kCompletionPath[] = "/account/desktop-login/complete";

  enum class Action {
    // Open the URL in the default browser, cancel, wait for "drux-login".
    kBrowserSignIn,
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

  // `chat_service_domain` empty: no chat-service rule.
  static Decision Decide(std::string_view url, const Host& host,
                         bool authentication_sessions_available,
                         std::string_view chat_service_domain);

  // The URL's fragment split at "&"; empty without a fragment.
  static std::vector<std::string> FragmentParts(std::string_view url);
};

#endif  // DESKTOP_MAC_DESKTOP_LOGIN_LOGIN_NAVIGATION_POLICY_H_

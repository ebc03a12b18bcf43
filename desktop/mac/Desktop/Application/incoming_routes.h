// Where incoming links and files go when the application delegate does not
// open a window for them itself: the sign-in window, the debug URL opener,
// the file importer and the account-error alert. The program's delegate
// reaches each through this interface; without one they are dropped with an
// ERROR line.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_APPLICATION_INCOMING_ROUTES_H_
#define DESKTOP_MAC_DESKTOP_APPLICATION_INCOMING_ROUTES_H_

#include <string>

namespace platform {
class Url;
}  // namespace platform

class IncomingRoutes {
 public:
  virtual ~IncomingRoutes() = default;

  // A "drux-login" URL: a browser sign-in came back, for the sign-in window.
  virtual void BrowserLoginReturned(const platform::Url& url) = 0;
  // A "drux://dogfood" URL, for the debug URL opener, which decides whether
  // this build opens it at all.
  virtual void OpenDogfoodUrl(const platform::Url& url) = 0;
  // A file handed to the program, imported as a new document of `user_id`.
  virtual void ImportFile(const std::string& path, const std::string& user_id) = 0;
  // A link names an account that is not signed in here.
  virtual void PromptToSwitchAccount() = 0;
};

#endif  // DESKTOP_MAC_DESKTOP_APPLICATION_INCOMING_ROUTES_H_

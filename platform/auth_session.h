// A web sign-in in the user's browser that comes back to the program
// through a URL of the callback scheme. The browser is the desktop's
// default one: the callback URL reaches the program as an incoming URL
// (command line or the running instance's socket) and is taken here before
// the application's delegate sees it.
//
// An ephemeral session asks that the browser keep nothing of it; a desktop
// browser cannot be told so, and the session runs as a normal one.
//
// Thread contract: main thread only.

#ifndef PLATFORM_AUTH_SESSION_H_
#define PLATFORM_AUTH_SESSION_H_

#include <functional>
#include <optional>
#include <string>

namespace platform {

class AuthSession {
 public:
  // Called once: with the callback URL, or with none and an error text.
  using Completion =
      std::function<void(std::optional<std::string> callback_url, std::string error)>;

  AuthSession(std::string url, std::string callback_scheme, bool ephemeral,
              Completion completion);
  // Ends a session still waiting, without calling the completion.
  ~AuthSession();

  AuthSession(const AuthSession&) = delete;
  AuthSession& operator=(const AuthSession&) = delete;

  // False (and the completion with an error) when no browser took the URL.
  bool Start();
  // The completion gets the error "cancelled".
  void Cancel();

  bool ephemeral() const { return ephemeral_; }

 private:
  void Finish(std::optional<std::string> callback_url, std::string error);

  const std::string url_;
  const std::string callback_scheme_;
  const bool ephemeral_;
  Completion completion_;
  int interceptor_ = 0;
};

}  // namespace platform

#endif  // PLATFORM_AUTH_SESSION_H_

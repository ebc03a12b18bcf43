// The account container: it runs the signed-in accounts of one account set
// against one server host. The class operations here are used without a
// container: which container runs, the current host, the program's data
// folder and a window's presence session id.
//
// Thread contract: main thread only; no locks.

#ifndef DESKTOP_MAC_DESKTOP_CORE_APPLICATION_H_
#define DESKTOP_MAC_DESKTOP_CORE_APPLICATION_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "cocoa/Core/host.h"

class Application {
 public:
  explicit Application(Host host);

  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The running container, or null when none runs.
  static Application* instance();
  // Set by the owner of the running container (the application delegate)
  // when it starts or drops one; not owned.
  static void set_instance(Application* application);

  // The running container's host; without one, the stored host, read anew
  // on every call.
  static Host HostInstance();
  // The program's data folder: the user's application-support folder named
  // after the program ("CFBundleName"). Not created here.
  static std::string Directory();
  // One window's presence session: "<presence session id>/<window index>".
  static std::string PresenceSessionId(std::string_view presence_session_id,
                                       int64_t window_index);

  const Host& host() const { return host_; }

 private:
  const Host host_;
};

#endif  // DESKTOP_MAC_DESKTOP_CORE_APPLICATION_H_

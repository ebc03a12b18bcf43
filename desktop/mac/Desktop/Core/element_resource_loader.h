// The shell's side of serving one live-app request, shared by the live-app
// URL protocol (http and https on the live-app host) and the "drux-elements"
// scheme handler: the account's engine owner as the loader's engine, the
// framework files as ResourceUrls names them, the load on the platform's
// global queue and the answer on the main loop.
//
// The load holds the engine owner until its answer is back on the main
// loop, where it lets it go, so the owner is never released off the main
// thread. A task stopped meanwhile gets nothing.
//
// Thread contract: Load and the errors on the main thread; ApiResourceUrl
// from any thread.

#ifndef DESKTOP_MAC_DESKTOP_CORE_ELEMENT_RESOURCE_LOADER_H_
#define DESKTOP_MAC_DESKTOP_CORE_ELEMENT_RESOURCE_LOADER_H_

#include <memory>
#include <optional>
#include <string>

#include "cocoa/Core/host.h"
#include "platform/scheme_handler.h"

class Syncer;

class ElementResourceLoader {
 public:
  static constexpr char kNoUserIdError[] = "Could not get user ID ";

  // Serves `task` with `syncer`'s engine (not null) against `host`.
  static void Load(const std::shared_ptr<platform::SchemeTask>& task,
                   std::shared_ptr<Syncer> syncer, Host host);
  // The error of a request no signed-in account serves.
  static platform::WebError NoUserIdError();
  // "js", "ancillary_js", "css", "css-2x" and names beginning "fonts" to
  // the shell's copies (ResourceUrls); none for any other name.
  static std::optional<std::string> ApiResourceUrl(const std::string& name);
};

#endif  // DESKTOP_MAC_DESKTOP_CORE_ELEMENT_RESOURCE_LOADER_H_

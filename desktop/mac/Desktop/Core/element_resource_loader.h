// The shell's side of serving one live-app request, shared by the live-app
// URL protocol (http and https on the live-app host) and the "drux-elements"
// scheme handler: the account's engine owner as the loader's engine, the
// framework files as ResourceUrls names them, the load on the platform's
// global queue and the answer on the main loop.
//
// Only a request of the page's own origin or of a live app's frame may read
// an answer: that origin is named in it, never a wildcard. Live apps load
// only in frames: a request for a window's top-level page (the engine marks
// it "Sec-Fetch-Dest: document", or it is the page the view is loading) is
// refused, so a live app cannot take the app page's place.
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
  static constexpr char kRefusedError[] = "This request may not be served";

  // Serves `task`, which Admit let in, with `syncer`'s engine (not null)
  // against `host`.
  static void Load(const std::shared_ptr<platform::SchemeTask>& task,
                   std::shared_ptr<Syncer> syncer, Host host);
  // The error of a request no signed-in account serves.
  static platform::WebError NoUserIdError();
  // Whether `task` may be served (see above); fails it with kRefusedError
  // and an ERROR line when not.
  static bool Admit(platform::SchemeTask* task, const Host& host);
  // "js", "ancillary_js", "css", "css-2x" and names beginning "fonts" to
  // the shell's copies (ResourceUrls); none for any other name.
  static std::optional<std::string> ApiResourceUrl(const std::string& name);

 private:
  // Whether `request` comes from its page's own origin or from a live
  // app's frame on `host`'s live-app host (or names no origin).
  static bool FromPageOrLiveApp(const platform::WebRequest& request, const Host& host);
  // Whether `request` loads a window's top-level page.
  static bool ForTopLevelPage(const platform::WebRequest& request);
};

#endif  // DESKTOP_MAC_DESKTOP_CORE_ELEMENT_RESOURCE_LOADER_H_

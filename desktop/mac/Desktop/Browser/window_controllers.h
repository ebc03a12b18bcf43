// What every window holding a web view does once it was made: its frame is
// nudged by one point and back, so the web view lays out at the window's
// final size.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_BROWSER_WINDOW_CONTROLLERS_H_
#define DESKTOP_MAC_DESKTOP_BROWSER_WINDOW_CONTROLLERS_H_

namespace platform {
class Window;
}  // namespace platform

class WindowControllers {
 public:
  static void WindowControllerDidCreateWindowWithWebView(platform::Window* window);
};

#endif  // DESKTOP_MAC_DESKTOP_BROWSER_WINDOW_CONTROLLERS_H_

/*
 * Makes two real frame changes, since setting an unchanged frame could pass without a new layout.
 */
#include "desktop/mac/Desktop/Browser/window_controllers.h"

#include "platform/window.h"

void WindowControllers::WindowControllerDidCreateWindowWithWebView(platform::Window* window) {
  const platform::Rect frame = window->frame();
  platform::Rect nudged = frame;
  nudged.size.height -= 1;
  window->SetFrame(nudged, false);
  window->SetFrame(frame, false);
}

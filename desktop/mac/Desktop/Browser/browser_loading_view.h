// The overlay a main window shows while its page has not rendered: a
// background in the account's theme with a spinner that runs while the
// overlay lives. The window draws it over its content from construction
// until the view goes.
//
// Thread contract: main thread only. The window outlives the view.

#ifndef DESKTOP_MAC_DESKTOP_BROWSER_BROWSER_LOADING_VIEW_H_
#define DESKTOP_MAC_DESKTOP_BROWSER_BROWSER_LOADING_VIEW_H_

#include "platform/geometry.h"
#include "platform/window.h"

class BrowserLoadingView {
 public:
  // Grey of the dark background, per channel.
  static constexpr double kDarkBackgroundGrey = 30.0 / 255.0;

  BrowserLoadingView(platform::Window* window, const platform::Rect& frame, bool is_dark);
  ~BrowserLoadingView();

  BrowserLoadingView(const BrowserLoadingView&) = delete;
  BrowserLoadingView& operator=(const BrowserLoadingView&) = delete;

  const platform::Rect& frame() const { return frame_; }
  bool is_dark() const { return is_dark_; }
  // Red, green and blue of the background.
  double background_grey() const { return is_dark_ ? kDarkBackgroundGrey : 1.0; }
  const char* spinner_appearance() const;
  bool spinner_animating() const { return spinner_animating_; }
  // What the window draws: the spinner centred.
  platform::WindowOverlay Overlay() const;

 private:
  platform::Window* const window_;
  const platform::Rect frame_;
  const bool is_dark_;
  bool spinner_animating_ = true;
};

#endif  // DESKTOP_MAC_DESKTOP_BROWSER_BROWSER_LOADING_VIEW_H_

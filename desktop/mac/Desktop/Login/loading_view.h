// What covers the sign-in page while something loads: a light background,
// the program's logo and a spinner below it (drawn only while it turns). It holds the layout and the
// spinner's state; once attached, its window draws it as the window's
// overlay while it is visible.
//
// Thread contract: main thread only. The window outlives the view.

#ifndef DESKTOP_MAC_DESKTOP_LOGIN_LOADING_VIEW_H_
#define DESKTOP_MAC_DESKTOP_LOGIN_LOADING_VIEW_H_

#include <string>

#include "platform/color.h"
#include "platform/geometry.h"
#include "platform/window.h"

class LoadingView {
 public:
  static constexpr double kLogoRaise = 166;
  static constexpr double kSpinnerGap = 20;
  static constexpr double kSpinnerSize = platform::kSpinnerSize;

  // Visible, spinner running. The logo is the bundle image "Logo".
  explicit LoadingView(const platform::Rect& frame);
  // For tests: the logo at `logo_path` (none when empty) of `logo_size`.
  LoadingView(const platform::Rect& frame, platform::Size logo_size,
              std::string logo_path = "");
  ~LoadingView();

  LoadingView(const LoadingView&) = delete;
  LoadingView& operator=(const LoadingView&) = delete;

  // Draws the view over `window`'s content while visible; null draws it
  // nowhere.
  void AttachToWindow(platform::Window* window);
  // What the window draws.
  platform::WindowOverlay Overlay() const;

  // The size of the PNG image at `path`; zero, with a WARN line, when it
  // cannot be read.
  static platform::Size PngSize(const std::string& path);

  static platform::Color BackgroundColor();

  void SetFrame(const platform::Rect& frame);
  // Hiding stops the spinner, showing starts it.
  void SetHidden(bool hidden);
  // The cover stays without its spinner: nothing loads behind it (an
  // error sheet is up). Showing the view again starts it.
  void StopSpinner();

  bool hidden() const { return hidden_; }
  bool spinner_animating() const { return spinner_animating_; }
  const platform::Rect& frame() const { return frame_; }
  // In the view's coordinates, origin lower left.
  const platform::Rect& logo_frame() const { return logo_frame_; }
  const platform::Rect& spinner_frame() const { return spinner_frame_; }

 private:
  void LayoutSubviews();
  void UpdateWindow();

  platform::Rect frame_;
  const std::string logo_path_;
  const platform::Size logo_size_;
  platform::Window* window_ = nullptr;
  platform::Rect logo_frame_;
  platform::Rect spinner_frame_;
  bool hidden_ = false;
  bool spinner_animating_ = true;
};

#endif  // DESKTOP_MAC_DESKTOP_LOGIN_LOADING_VIEW_H_

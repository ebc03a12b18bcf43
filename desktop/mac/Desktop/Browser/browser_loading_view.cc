/*
 * Gives the window one overlay, computed from the frame and theme at construction, and clears it
 * on destruction.
 */
#include "desktop/mac/Desktop/Browser/browser_loading_view.h"

#include <cmath>

BrowserLoadingView::BrowserLoadingView(platform::Window* window, const platform::Rect& frame,
                                       bool is_dark)
    : window_(window), frame_(frame), is_dark_(is_dark) {
  window_->SetOverlay(Overlay());
}

BrowserLoadingView::~BrowserLoadingView() {
  spinner_animating_ = false;
  // Clears whatever overlay the window has by then, so destroy this view before constructing its
  // replacement.
  window_->SetOverlay(std::nullopt);
}

const char* BrowserLoadingView::spinner_appearance() const {
  return is_dark_ ? platform::kAppearanceNameDarkAqua : platform::kAppearanceNameAqua;
}

platform::WindowOverlay BrowserLoadingView::Overlay() const {
  const double grey = background_grey();
  platform::WindowOverlay overlay;
  overlay.background = {grey, grey, grey, 1};
  const double size = platform::kSpinnerSize;
  // Rounded to whole units: a width of 801 with a spinner of 32 gives 384.5, hence 385.
  overlay.spinner_frame = {{std::round(frame_.width() / 2 - size / 2),
                            std::round(frame_.height() / 2 - size / 2)},
                           {size, size}};
  overlay.dark = is_dark_;
  overlay.layout_size = frame_.size;
  return overlay;
}

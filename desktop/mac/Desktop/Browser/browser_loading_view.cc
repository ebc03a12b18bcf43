#include "desktop/mac/Desktop/Browser/browser_loading_view.h"

#include "platform/window.h"

BrowserLoadingView::BrowserLoadingView(const platform::Rect& frame, bool is_dark)
    : frame_(frame), is_dark_(is_dark) {}

BrowserLoadingView::~BrowserLoadingView() { spinner_animating_ = false; }

const char* BrowserLoadingView::spinner_appearance() const {
  return is_dark_ ? platform::kAppearanceNameDarkAqua : platform::kAppearanceNameAqua;
}

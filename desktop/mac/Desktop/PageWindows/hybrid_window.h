// One hybrid window: a native container (a sheet or a popover) showing a
// HybridWindowWebView. Sizes are in the parent view's points; the anchor
// rectangle in the parent view's coordinates (origin bottom left).
//
// Sheets have only the required operations; the optional ones (style,
// anchor, arrow) do nothing there.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_PAGEWINDOWS_HYBRID_WINDOW_H_
#define DESKTOP_MAC_DESKTOP_PAGEWINDOWS_HYBRID_WINDOW_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "desktop/mac/Desktop/PageWindows/view_placement.h"
#include "platform/geometry.h"

class HybridWindowWebView;

class HybridWindow {
 public:
  virtual ~HybridWindow() = default;

  virtual void AdoptWebView(std::shared_ptr<HybridWindowWebView> web_view) = 0;
  virtual void Show() = 0;
  virtual void Close() = 0;
  virtual void SetWidth(double width) = 0;
  virtual void SetHeight(double height) = 0;
  virtual HybridWindowWebView* web_view() const = 0;
  // Where its web view sits; none without one.
  virtual std::optional<ViewPlacement> WebViewPlacement() const = 0;

  virtual bool HasPopoverOperations() const { return false; }
  virtual void SetStyle(int32_t /*style*/) {}
  virtual void SetAnchorRect(const platform::Rect& /*rect*/) {}
  virtual void SetArrowDirection(int32_t /*direction*/) {}
};

#endif  // DESKTOP_MAC_DESKTOP_PAGEWINDOWS_HYBRID_WINDOW_H_

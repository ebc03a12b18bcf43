// A hybrid window shown as a popover pointing at a rectangle of the main
// page. A click outside or Escape closes nothing: the page hears of it (an
// implicit dismissal) and decides. While the content view runs a native
// sheet the popover stays whatever the user does.
//
// Edge: the side of the anchor the page asked for (top by default). Until
// the page names an arrow direction, a popover whose anchor is more than
// 61 points below the top of the parent view and starts left of x 175
// opens on the right instead.
//
// Styles: DARK_GRAY makes the web view transparent; WHITE draws white
// beneath it. The appearance name is kept for back ends that theme.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_PAGEWINDOWS_POPOVER_HYBRID_WINDOW_H_
#define DESKTOP_MAC_DESKTOP_PAGEWINDOWS_POPOVER_HYBRID_WINDOW_H_

#include <cstdint>
#include <memory>
#include <string>

#include "desktop/mac/Desktop/PageWindows/hybrid_window.h"
#include "platform/popover.h"
#include "platform/weak_ptr.h"

class HybridWindowManager;

class PopoverHybridWindow : public HybridWindow, public platform::PopoverDelegate {
 public:
  static constexpr double kTopEdgeDistance = 61;
  static constexpr double kLeftAnchorLimit = 175;
  static constexpr char kAppearanceVibrantDark[] = "NSAppearanceNameVibrantDark";

  PopoverHybridWindow(platform::WeakPtr<HybridWindowManager> manager, int32_t window_id);
  ~PopoverHybridWindow() override;

  int32_t window_id() const { return window_id_; }
  platform::Popover* popover() { return &popover_; }
  const platform::Rect& anchor_rect() const { return anchor_rect_; }
  platform::RectEdge preferred_edge() const { return preferred_edge_; }
  int32_t background_style() const { return background_style_; }
  const std::string& appearance_name() const { return appearance_name_; }

  // The content view runs a native sheet, or finished it.
  void ContentViewSheetWillBegin();
  void ContentViewSheetDidComplete();

  // HybridWindow.
  void AdoptWebView(std::shared_ptr<HybridWindowWebView> web_view) override;
  void Show() override;
  void Close() override;
  void SetWidth(double width) override;
  void SetHeight(double height) override;
  HybridWindowWebView* web_view() const override { return web_view_.get(); }
  std::optional<ViewPlacement> WebViewPlacement() const override;
  bool HasPopoverOperations() const override { return true; }
  void SetStyle(int32_t style) override;
  void SetAnchorRect(const platform::Rect& rect) override;
  void SetArrowDirection(int32_t direction) override;

  // platform::PopoverDelegate.
  bool PopoverShouldClose(platform::Popover* popover) override;
  void PopoverDidClose(platform::Popover* popover) override;

 private:
  platform::RectEdge EdgeForShowing() const;
  // The web view's own background for the style.
  void ApplyBackground();

  const platform::WeakPtr<HybridWindowManager> manager_;
  const int32_t window_id_;
  platform::Popover popover_;
  std::shared_ptr<HybridWindowWebView> web_view_;
  platform::Rect anchor_rect_;
  platform::RectEdge preferred_edge_ = platform::RectEdge::kMaxY;
  // The edge of the last showing.
  platform::RectEdge shown_edge_ = platform::RectEdge::kMaxY;
  bool has_preferred_edge_ = false;
  int32_t background_style_ = 0;
  std::string appearance_name_;
};

#endif  // DESKTOP_MAC_DESKTOP_PAGEWINDOWS_POPOVER_HYBRID_WINDOW_H_

/*
 * Drives one platform popover for the hybrid window manager. The setters record anchor, edge and
 * style, and Show() turns them into a position on the parent web view; a new anchor or arrow
 * direction on a shown popover runs Show() again to move it. The manager is held weakly and looked
 * up at each use, so once it is gone showing does nothing and dismissals and closings go
 * unreported. The edge used by the last Show() is kept, because WebViewPlacement() works out the
 * screen position from it.
 */
#include "desktop/mac/Desktop/PageWindows/popover_hybrid_window.h"

#include <utility>

#include "bridge.pb.h"
#include "desktop/mac/Desktop/PageWindows/hybrid_window_manager.h"
#include "desktop/mac/Desktop/PageWindows/hybrid_window_web_view.h"
#include "platform/color.h"
#include "platform/web_view.h"
#include "platform/window.h"
#include "syncer/core/base/log.h"

using Open = proto::bridge::FromJs::HybridWindowOpen;

PopoverHybridWindow::PopoverHybridWindow(platform::WeakPtr<HybridWindowManager> manager,
                                         int32_t window_id)
    : manager_(std::move(manager)), window_id_(window_id) {
  popover_.SetBehavior(platform::PopoverBehavior::kSemitransient);
  popover_.set_delegate(this);
}

PopoverHybridWindow::~PopoverHybridWindow() {
  // The delegate goes first so that the Close() below cannot call back into an object being
  // destroyed. The content view is taken out because `web_view_` is destroyed before `popover_`,
  // which would otherwise still refer to the view.
  popover_.set_delegate(nullptr);
  popover_.Close();
  popover_.SetContentView(nullptr);
}

void PopoverHybridWindow::AdoptWebView(std::shared_ptr<HybridWindowWebView> web_view) {
  web_view_ = std::move(web_view);
  popover_.SetContentView(web_view_->view());
  // The page styles the popover when it opens it, before the view exists.
  ApplyBackground();
}

void PopoverHybridWindow::SetWidth(double width) {
  // Width and height arrive separately, so each setter keeps the other dimension: 260 and then 120
  // gives 260 by 120.
  popover_.SetContentSize({width, popover_.content_size().height});
}

void PopoverHybridWindow::SetHeight(double height) {
  popover_.SetContentSize({popover_.content_size().width, height});
}

void PopoverHybridWindow::SetAnchorRect(const platform::Rect& rect) {
  anchor_rect_ = rect;
  if (popover_.is_shown()) Show();
}

void PopoverHybridWindow::SetArrowDirection(int32_t direction) {
  // Set even for a direction not listed below: the edge then keeps its value, but the automatic
  // choice in EdgeForShowing() is off from here on.
  has_preferred_edge_ = true;
  switch (direction) {
    // The arrow points at the anchor, so the popover sits on the opposite side: an arrow pointing
    // up puts it below the anchor, at the low-y edge.
    case Open::UP:
      preferred_edge_ = platform::RectEdge::kMinY;
      break;
    case Open::DOWN:
      preferred_edge_ = platform::RectEdge::kMaxY;
      break;
    case Open::LEFT:
      preferred_edge_ = platform::RectEdge::kMaxX;
      break;
    case Open::RIGHT:
      preferred_edge_ = platform::RectEdge::kMinX;
      break;
    default:
      break;
  }
  if (popover_.is_shown()) Show();
}

void PopoverHybridWindow::SetStyle(int32_t style) {
  switch (style) {
    case Open::WHITE:
    case Open::GRAY:
    case Open::LIGHT_THEME:
      appearance_name_ = platform::kAppearanceNameAqua;
      break;
    case Open::DARK_GRAY:
      appearance_name_ = kAppearanceVibrantDark;
      break;
    case Open::DARK_THEME:
      appearance_name_ = kAppearanceVibrantDark;
      break;
    // An unlisted style keeps the previous appearance name but is still recorded, and
    // ApplyBackground() then leaves the view's colour alone.
    default:
      break;
  }
  background_style_ = style;
  ApplyBackground();
}

void PopoverHybridWindow::ApplyBackground() {
  if (web_view_ == nullptr) return;
  // DARK_GRAY shows the popover through the page. White is drawn beneath
  // the page; here the view's own background is it.
  if (background_style_ == Open::DARK_GRAY) {
    web_view_->view()->SetBackgroundColor(platform::kClearColor);
  } else if (background_style_ == Open::WHITE) {
    web_view_->view()->SetBackgroundColor(platform::kWhiteColor);
  }
}

platform::RectEdge PopoverHybridWindow::EdgeForShowing() const {
  if (has_preferred_edge_) return preferred_edge_;
  HybridWindowManager* manager = manager_.get();
  platform::WebView* parent = manager != nullptr ? manager->ParentView() : nullptr;
  const double height = parent != nullptr ? parent->size().height : 0;
  // The y axis runs upwards, so this is the distance from the view's top down to the anchor's
  // lower edge. In a view 480 high, an anchor at x 40, y 400 gives 80, which is over 61, and the
  // popover opens on the right; at y 430 it gives 50 and the default top edge stays. Without a
  // parent the height counts as 0.
  const double distance = height - anchor_rect_.y();
  if (distance > kTopEdgeDistance && anchor_rect_.x() < kLeftAnchorLimit) {
    return platform::RectEdge::kMaxX;
  }
  return preferred_edge_;
}

void PopoverHybridWindow::Show() {
  HybridWindowManager* manager = manager_.get();
  platform::WebView* parent = manager != nullptr ? manager->ParentView() : nullptr;
  if (parent == nullptr) return;
  shown_edge_ = EdgeForShowing();
  // A zero width is only warned about; the popover is shown all the same.
  if (popover_.content_size().width == 0) {
    LOG(WARN) << "Showing a popover with no width specified (refer to setWidth:) which can "
                 "cause resizing flashes after the popover is displayed.";
  }
  popover_.ShowRelativeToRect(anchor_rect_, parent, shown_edge_);
}

void PopoverHybridWindow::Close() { popover_.Close(); }

void PopoverHybridWindow::ContentViewSheetWillBegin() {
  popover_.SetBehavior(platform::PopoverBehavior::kApplicationDefined);
}

void PopoverHybridWindow::ContentViewSheetDidComplete() {
  popover_.SetBehavior(platform::PopoverBehavior::kSemitransient);
}

bool PopoverHybridWindow::PopoverShouldClose(platform::Popover* /*popover*/) {
  if (HybridWindowManager* manager = manager_.get()) {
    manager->ImplicitDismissOfWindowId(window_id_, false);
  }
  // Refuses the close at this point; the popover stays up until Close() is called.
  return false;
}

void PopoverHybridWindow::PopoverDidClose(platform::Popover* /*popover*/) {
  if (HybridWindowManager* manager = manager_.get()) manager->WindowDidClose(window_id_);
}

// The platform does not say where a popover lands; it sits on its edge of
// the anchor, centred along it.
std::optional<ViewPlacement> PopoverHybridWindow::WebViewPlacement() const {
  if (web_view_ == nullptr) return std::nullopt;
  ViewPlacement placement;
  const platform::Size size = popover_.content_size();
  placement.height = size.height;
  HybridWindowManager* manager = manager_.get();
  const std::optional<ViewPlacement> parent =
      manager != nullptr ? manager->ParentViewPlacement() : std::nullopt;
  // When the popover is hidden or the parent has no screen position, the result carries only the
  // height.
  if (!popover_.is_shown() || !parent || !parent->screen_origin) return placement;
  const platform::Rect& a = anchor_rect_;
  platform::Point origin;
  // For an anchor at 40, 40 of 30 by 20 and a popover of 260 by 120, the top edge gives x = 40 +
  // 15 - 130 = -75 and y = 60. With the parent at 100, 100 on screen, the origin is 25, 160. The
  // cases must match the edges EdgeForShowing() can return.
  switch (shown_edge_) {
    case platform::RectEdge::kMaxY:
      origin = {a.x() + a.width() / 2 - size.width / 2, a.max_y()};
      break;
    case platform::RectEdge::kMinY:
      origin = {a.x() + a.width() / 2 - size.width / 2, a.y() - size.height};
      break;
    case platform::RectEdge::kMaxX:
      origin = {a.max_x(), a.y() + a.height() / 2 - size.height / 2};
      break;
    case platform::RectEdge::kMinX:
      origin = {a.x() - size.width, a.y() + a.height() / 2 - size.height / 2};
      break;
  }
  placement.screen_origin =
      platform::Point{parent->screen_origin->x + origin.x, parent->screen_origin->y + origin.y};
  return placement;
}

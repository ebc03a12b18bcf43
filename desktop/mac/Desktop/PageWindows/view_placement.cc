/*
 * Scales page rectangles by the zoom, flips them to a bottom-left origin and, for a view on the
 * screen, shifts them by its origin.
 */
#include "desktop/mac/Desktop/PageWindows/view_placement.h"

platform::Rect ViewRectForPageRect(const PageRect& rect, float zoom, double view_height) {
  const float x = rect.x * zoom;
  const float y = rect.y * zoom;
  const float width = rect.width * zoom;
  const float height = rect.height * zoom;
  // With zoom 2 and view height 600, page rectangle (10, 20, 30, 40) becomes (20, 480, 60, 80), as
  // 600 − 40 − 80 = 480.
  return platform::MakeRect(x, view_height - static_cast<double>(y) - static_cast<double>(height),
                            width, height);
}

platform::Rect ScreenRectForPageRect(const PageRect& rect, float zoom,
                                     const std::optional<ViewPlacement>& view) {
  if (!view || !view->screen_origin) return platform::Rect();
  platform::Rect on_screen = ViewRectForPageRect(rect, zoom, view->height);
  on_screen.origin.x += view->screen_origin->x;
  on_screen.origin.y += view->screen_origin->y;
  return on_screen;
}

float UsableZoom(double reported) { return reported == 0 ? 1.0f : static_cast<float>(reported); }

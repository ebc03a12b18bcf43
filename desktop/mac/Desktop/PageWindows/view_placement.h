// Where a view the page draws in sits, for turning page rectangles into the
// view's and the screen's coordinates.
//
// Page rectangles come in page units with the origin at the top left; the
// platform's rectangles have theirs at the bottom left. A rectangle
// (x, y, width, height) in a view of height H with page zoom z becomes
// (x·z, H − y·z − height·z, width·z, height·z), each product taken in single
// precision, as the page's numbers are.
//
// Thread contract: values.

#ifndef DESKTOP_MAC_DESKTOP_PAGEWINDOWS_VIEW_PLACEMENT_H_
#define DESKTOP_MAC_DESKTOP_PAGEWINDOWS_VIEW_PLACEMENT_H_

#include <optional>

#include "platform/geometry.h"

struct ViewPlacement {
  // Height of the view's frame.
  double height = 0;
  // The view's bottom left on the screen; none when it is in no window.
  std::optional<platform::Point> screen_origin;
};

struct PageRect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};

// The page rectangle in the view's coordinates; `view_height` 0 when there
// is no view.
platform::Rect ViewRectForPageRect(const PageRect& rect, float zoom, double view_height);

// The page rectangle on the screen; the zero rectangle when there is no
// view or it is in no window.
platform::Rect ScreenRectForPageRect(const PageRect& rect, float zoom,
                                     const std::optional<ViewPlacement>& view);

// A zoom factor as the views report it, with 0 read as 1.
float UsableZoom(double reported);

#endif  // DESKTOP_MAC_DESKTOP_PAGEWINDOWS_VIEW_PLACEMENT_H_

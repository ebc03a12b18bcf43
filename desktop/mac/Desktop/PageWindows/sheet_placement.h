// Where a sheet goes over its parent: centred along the top of the parent's
// content, as sheets hang from the title bar. The platform leaves placing
// a sheet's window to its owner.
//
// A window holds one sheet at a time; a second would break that, so
// callers check CanBeginSheetOn first.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_PAGEWINDOWS_SHEET_PLACEMENT_H_
#define DESKTOP_MAC_DESKTOP_PAGEWINDOWS_SHEET_PLACEMENT_H_

#include "platform/window.h"

inline bool CanBeginSheetOn(const platform::Window* parent) {
  return parent != nullptr && parent->attached_sheet() == nullptr;
}

inline void PlaceSheetOver(platform::Window* sheet, const platform::Window& parent) {
  const platform::Rect over = parent.content_rect();
  platform::Rect content = sheet->content_rect();
  content.origin.x = over.x() + (over.width() - content.width()) / 2;
  content.origin.y = over.max_y() - content.height();
  sheet->SetFrame(sheet->FrameRectForContentRect(content), false);
}

#endif  // DESKTOP_MAC_DESKTOP_PAGEWINDOWS_SHEET_PLACEMENT_H_

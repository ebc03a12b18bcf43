// A popover: a bubble that shows a web view beside a rectangle of another
// web view and points at it, in place of the platform's popover.
//
// The popover keeps its state here, the same on every back end; the back
// end's PopoverPeer (made by the web context) puts it on screen and reports
// what the user did. The rectangle is in the anchor view's coordinates,
// origin at its bottom left, y growing upwards, as everywhere on the
// platform.
//
// Closing: Close() closes a shown popover. The user's attempt (a click
// outside, Escape) closes a semitransient one only when its delegate agrees,
// and never an application-defined one. A popover whose anchor leaves the
// screen (its window closed) closes without asking. The delegate hears
// PopoverDidClose each time a shown popover closes.
//
// Thread contract: main thread only. Needs an installed WebContext. The
// views are held weakly: a popover whose anchor view is gone cannot be
// shown, and close it before its views go.

#ifndef PLATFORM_POPOVER_H_
#define PLATFORM_POPOVER_H_

#include <memory>

#include "platform/geometry.h"
#include "platform/weak_ptr.h"

namespace platform {

class Popover;
class WebView;

// The sides of a rectangle by the platform's numbers.
enum class RectEdge { kMinX = 0, kMinY = 1, kMaxX = 2, kMaxY = 3 };

// By the platform's numbers.
enum class PopoverBehavior { kApplicationDefined = 0, kSemitransient = 2 };

class PopoverDelegate {
 public:
  virtual ~PopoverDelegate() = default;
  // The user tries to close a semitransient popover; false keeps it.
  virtual bool PopoverShouldClose(Popover* /*popover*/) { return true; }
  virtual void PopoverDidClose(Popover* /*popover*/) {}
};

// What the back end does for one popover; it reads the state from the
// popover.
class PopoverPeer {
 public:
  virtual ~PopoverPeer() = default;
  // Shows the popover at its anchor, or moves it there when shown. False,
  // showing nothing, when the anchor view is not on screen.
  virtual bool Show() = 0;
  // The content view, content size or behaviour changed while shown.
  virtual void Update() = 0;
  virtual void Hide() = 0;
};

class Popover {
 public:
  Popover();
  ~Popover();

  Popover(const Popover&) = delete;
  Popover& operator=(const Popover&) = delete;

  // Not owned; null for none.
  PopoverDelegate* delegate() const { return delegate_; }
  void set_delegate(PopoverDelegate* delegate) { delegate_ = delegate; }

  PopoverBehavior behavior() const { return behavior_; }
  void SetBehavior(PopoverBehavior behavior);

  // The view shown inside, at the content size; null for none.
  WebView* content_view() const { return content_view_.get(); }
  void SetContentView(WebView* view);
  Size content_size() const { return content_size_; }
  void SetContentSize(Size size);

  bool is_shown() const { return shown_; }
  // Shows the popover pointing at `rect` of `view`, on the `edge` side of
  // it where there is room; moves it when shown. False, with an ERROR line,
  // when the view is not on screen: a shown popover then stays where it
  // was.
  bool ShowRelativeToRect(const Rect& rect, WebView* view, RectEdge edge);
  void Close();

  WebView* positioning_view() const { return positioning_view_.get(); }
  const Rect& positioning_rect() const { return positioning_rect_; }
  RectEdge preferred_edge() const { return preferred_edge_; }

  PopoverPeer* peer() const { return peer_.get(); }

  // Reports from the back end.
  // The user tries to close it; the popover decides.
  void PeerAskedToClose();
  // It left the screen with its anchor.
  void PeerDidLeaveScreen() { Close(); }

 private:
  const std::unique_ptr<PopoverPeer> peer_;
  PopoverDelegate* delegate_ = nullptr;
  PopoverBehavior behavior_ = PopoverBehavior::kApplicationDefined;
  WeakPtr<WebView> content_view_;
  Size content_size_;
  WeakPtr<WebView> positioning_view_;
  Rect positioning_rect_;
  RectEdge preferred_edge_ = RectEdge::kMaxY;
  bool shown_ = false;
};

}  // namespace platform

#endif  // PLATFORM_POPOVER_H_

/*
 * Keeps a popover's state and tells its peer when to show, update or hide it. The peer reads that
 * state back from the popover, so setters store first and notify only while it is shown.
 */
#include "platform/popover.h"

#include "platform/web_context.h"
#include "platform/web_view.h"
#include "syncer/core/base/log.h"

namespace platform {

Popover::Popover() : peer_(WebContext::Current()->NewPopoverPeer(this)) {}

Popover::~Popover() {
  // Gone without a word, as the platform's popover goes.
  if (!shown_) return;
  shown_ = false;
  peer_->Hide();
}

void Popover::SetBehavior(PopoverBehavior behavior) {
  behavior_ = behavior;
  if (shown_) peer_->Update();
}

void Popover::SetContentView(WebView* view) {
  content_view_ = view != nullptr ? view->GetWeakPtr() : nullptr;
  if (shown_) peer_->Update();
}

void Popover::SetContentSize(Size size) {
  content_size_ = size;
  if (shown_) peer_->Update();
}

bool Popover::ShowRelativeToRect(const Rect& rect, WebView* view, RectEdge edge) {
  CHECK(view != nullptr);
  const WeakPtr<WebView> previous_view = positioning_view_;
  const Rect previous_rect = positioning_rect_;
  const RectEdge previous_edge = preferred_edge_;
  positioning_view_ = view->GetWeakPtr();
  positioning_rect_ = rect;
  preferred_edge_ = edge;
  // The new anchor is already stored because the peer reads it during this call. On failure the
  // old one is restored, so a popover that was already showing still describes its actual place.
  if (!peer_->Show()) {
    LOG(ERROR) << "a popover could not be shown: its anchor view is not on screen";
    positioning_view_ = previous_view;
    positioning_rect_ = previous_rect;
    preferred_edge_ = previous_edge;
    return false;
  }
  shown_ = true;
  return true;
}

void Popover::Close() {
  if (!shown_) return;
  // Cleared before the calls below, so a Close made from within them returns at once and the
  // delegate hears of one closing once.
  shown_ = false;
  peer_->Hide();
  if (delegate_ != nullptr) delegate_->PopoverDidClose(this);
}

void Popover::PeerAskedToClose() {
  if (!shown_ || behavior_ == PopoverBehavior::kApplicationDefined) return;
  if (delegate_ != nullptr && !delegate_->PopoverShouldClose(this)) return;
  Close();
}

}  // namespace platform

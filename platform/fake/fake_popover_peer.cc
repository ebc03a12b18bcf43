/*
 * Counts a popover's calls and stays listed in its web context from construction to destruction,
 * so the context must outlive it.
 */
#include "platform/fake/fake_popover_peer.h"

#include "platform/fake/fake_web_context.h"
#include "platform/fake/fake_web_view.h"
#include "platform/window.h"

namespace platform {

FakePopoverPeer::FakePopoverPeer(FakeWebContext* context, Popover* popover)
    : context_(context), popover_(popover) {
  context_->AddPopover(this);
}

FakePopoverPeer::~FakePopoverPeer() { context_->RemovePopover(this); }

bool FakePopoverPeer::Show() {
  auto* anchor = static_cast<FakeWebView*>(popover_->positioning_view());
  if (anchor == nullptr || anchor->window() == nullptr || !anchor->window()->is_visible()) {
    return false;
  }
  // A refused show returns earlier and is not counted.
  ++shows_;
  return true;
}

}  // namespace platform

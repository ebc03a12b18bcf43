// A popover's back end for tests: nothing is shown. It records how often it
// was shown (or moved), updated and hidden, shows only on an anchor view
// whose window is visible, and lets the test play the user who tries to
// close it.
//
// Needs a FakeWebContext, which lists the live peers.
//
// Thread contract: single-threaded; everything runs on the test's thread.

#ifndef PLATFORM_FAKE_FAKE_POPOVER_PEER_H_
#define PLATFORM_FAKE_FAKE_POPOVER_PEER_H_

#include "platform/popover.h"

namespace platform {

class FakeWebContext;

class FakePopoverPeer : public PopoverPeer {
 public:
  FakePopoverPeer(FakeWebContext* context, Popover* popover);
  ~FakePopoverPeer() override;

  // PopoverPeer.
  bool Show() override;
  void Update() override { ++updates_; }
  void Hide() override { ++hides_; }

  Popover* popover() const { return popover_; }
  int shows() const { return shows_; }
  int updates() const { return updates_; }
  int hides() const { return hides_; }

  // A click outside the popover, or Escape in it.
  void SimulateDismiss() { popover_->PeerAskedToClose(); }
  // Its anchor's window closed.
  void SimulateAnchorLeftScreen() { popover_->PeerDidLeaveScreen(); }

 private:
  FakeWebContext* const context_;
  Popover* const popover_;
  int shows_ = 0;
  int updates_ = 0;
  int hides_ = 0;
};

}  // namespace platform

#endif  // PLATFORM_FAKE_FAKE_POPOVER_PEER_H_

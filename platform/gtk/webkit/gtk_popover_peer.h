// A popover on GTK: a GtkPopover relative to the anchor view's widget,
// pointing at the rectangle (turned over at the view's height, since GTK
// counts from the top), holding the content view's widget at the content
// size. It appears and goes without transitions.
//
// A semitransient popover is modal, so that GTK hides it on a click outside
// or Escape; an application-defined one lets clicks outside through. When
// GTK hides a popover on its own, the peer asks the popover, and one that
// stays comes back on the next turn of the main loop. Hidden because its
// anchor left the screen, it closes.
//
// Thread contract: main thread only.

#ifndef PLATFORM_GTK_WEBKIT_GTK_POPOVER_PEER_H_
#define PLATFORM_GTK_WEBKIT_GTK_POPOVER_PEER_H_

#include "platform/popover.h"

typedef struct _GtkWidget GtkWidget;

namespace platform {

class GtkPopoverPeer : public PopoverPeer {
 public:
  explicit GtkPopoverPeer(Popover* popover);
  ~GtkPopoverPeer() override;

  // PopoverPeer.
  bool Show() override;
  void Update() override;
  void Hide() override;

  // The GtkPopover while it exists; for tests.
  GtkWidget* widget() const { return widget_; }

 private:
  static void OnClosed(GtkWidget* widget, void* self);
  static int OnReshow(void* self);

  // Puts the content view's widget in the popover at the content size.
  void ApplyContent();
  void ApplyAnchor(GtkWidget* anchor);
  // Takes the content out: destroying the popover would destroy it.
  void RemoveContent();

  Popover* const popover_;
  GtkWidget* widget_ = nullptr;
  unsigned reshow_source_ = 0;
};

}  // namespace platform

#endif  // PLATFORM_GTK_WEBKIT_GTK_POPOVER_PEER_H_

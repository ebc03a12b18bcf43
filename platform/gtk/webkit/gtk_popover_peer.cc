/*
 * Shows a Popover through a GtkPopover that is created on the first successful Show and then
 * reused until the peer is destroyed. Showing sets the anchor, then behaviour and content, and
 * only then pops up. GTK's "closed" signal leads back to the Popover, which either lets the
 * popover go or keeps it, in which case an idle callback pops it up again. That callback holds a
 * bare pointer to the peer, so hiding and destruction both cancel it.
 */
#include "platform/gtk/webkit/gtk_popover_peer.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>

#include "platform/gtk/webkit/gtk_web_view.h"

namespace platform {
namespace {

// The platform's y axis points up and GTK's points down, so the minimum y edge is the bottom one
// and the maximum y edge the top.
GtkPositionType PositionFor(RectEdge edge) {
  switch (edge) {
    case RectEdge::kMinX:
      return GTK_POS_LEFT;
    case RectEdge::kMinY:
      return GTK_POS_BOTTOM;
    case RectEdge::kMaxX:
      return GTK_POS_RIGHT;
    case RectEdge::kMaxY:
      break;
  }
  return GTK_POS_TOP;
}

// Every view of the GTK web context is a GtkWebView.
GtkWidget* WidgetOf(WebView* view) {
  if (view == nullptr) return nullptr;
  return GTK_WIDGET(static_cast<GtkWebView*>(view)->webkit_view());
}

}  // namespace

GtkPopoverPeer::GtkPopoverPeer(Popover* popover) : popover_(popover) {}

GtkPopoverPeer::~GtkPopoverPeer() {
  // The idle callback would otherwise run with a pointer to a destroyed peer.
  if (reshow_source_ != 0) g_source_remove(reshow_source_);
  if (widget_ == nullptr) return;
  // Disconnected before the widget is destroyed, so that tearing it down cannot call OnClosed on a
  // half-destroyed peer.
  g_signal_handlers_disconnect_by_data(widget_, this);
  RemoveContent();
  gtk_widget_destroy(widget_);
  g_object_unref(widget_);
}

// Returns false, with nothing created or changed, when there is no anchor view or its widget is
// not mapped.
bool GtkPopoverPeer::Show() {
  GtkWidget* anchor = WidgetOf(popover_->positioning_view());
  if (anchor == nullptr || !gtk_widget_get_mapped(anchor)) return false;
  if (widget_ == nullptr) {
    // The peer holds its own reference, so `widget_` stays a valid pointer even while the popover
    // has no anchor.
    widget_ = GTK_WIDGET(g_object_ref_sink(gtk_popover_new(anchor)));
    // Without transitions a popover is shown or hidden at once, so that
    // its state is never half way.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_popover_set_transitions_enabled(GTK_POPOVER(widget_), FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(widget_, "closed", G_CALLBACK(OnClosed), this);
  }
  ApplyAnchor(anchor);
  Update();
  gtk_popover_popup(GTK_POPOVER(widget_));
  return true;
}

void GtkPopoverPeer::Update() {
  // Nothing is lost by returning before the first Show, since Show calls Update itself.
  if (widget_ == nullptr) return;
  gtk_popover_set_modal(GTK_POPOVER(widget_),
                        popover_->behavior() == PopoverBehavior::kSemitransient);
  ApplyContent();
}

void GtkPopoverPeer::Hide() {
  // A reshow still waiting must not bring back a popover that has just been hidden.
  if (reshow_source_ != 0) {
    g_source_remove(reshow_source_);
    reshow_source_ = 0;
  }
  if (widget_ == nullptr) return;
  gtk_popover_popdown(GTK_POPOVER(widget_));
  // A hidden popover keeps no tie to its anchor, which may go now.
  gtk_popover_set_relative_to(GTK_POPOVER(widget_), nullptr);
}

void GtkPopoverPeer::ApplyAnchor(GtkWidget* anchor) {
  GtkPopover* popover = GTK_POPOVER(widget_);
  // Hide clears the anchor, so showing again sets it even when the view is the same.
  if (gtk_popover_get_relative_to(popover) != anchor) gtk_popover_set_relative_to(popover, anchor);
  const Rect& rect = popover_->positioning_rect();
  // Turns the rectangle over. In an anchor 400 high, a rectangle at y 50 and 20 high has its top
  // edge at 70, so GTK is given y = 400 - 70 = 330.
  const int height = gtk_widget_get_allocated_height(anchor);
  const GdkRectangle pointing{static_cast<int>(std::lround(rect.x())),
                              static_cast<int>(std::lround(height - rect.max_y())),
                              static_cast<int>(std::lround(rect.width())),
                              static_cast<int>(std::lround(rect.height()))};
  gtk_popover_set_pointing_to(popover, &pointing);
  gtk_popover_set_position(popover, PositionFor(popover_->preferred_edge()));
}

void GtkPopoverPeer::ApplyContent() {
  GtkWidget* content = WidgetOf(popover_->content_view());
  GtkWidget* current = gtk_bin_get_child(GTK_BIN(widget_));
  // Content already in place is not taken out and put back; only its size is renewed below.
  if (current != content) {
    RemoveContent();
    if (content != nullptr) {
      // A GTK widget can have only one parent, so it must leave its old container before it is
      // added here.
      if (GtkWidget* parent = gtk_widget_get_parent(content)) {
        gtk_container_remove(GTK_CONTAINER(parent), content);
      }
      gtk_container_add(GTK_CONTAINER(widget_), content);
      gtk_widget_show(content);
    }
  }
  if (content != nullptr) {
    const Size size = popover_->content_size();
    gtk_widget_set_size_request(content, static_cast<int>(std::lround(size.width)),
                                static_cast<int>(std::lround(size.height)));
  }
}

void GtkPopoverPeer::RemoveContent() {
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget_))) {
    gtk_container_remove(GTK_CONTAINER(widget_), child);
  }
}

void GtkPopoverPeer::OnClosed(GtkWidget* /*widget*/, void* self) {
  auto* peer = static_cast<GtkPopoverPeer*>(self);
  // Hidden by Close(): nothing to ask.
  if (!peer->popover_->is_shown()) return;
  // A window being hidden is no longer visible before its widgets unmap.
  GtkWidget* anchor = gtk_popover_get_relative_to(GTK_POPOVER(peer->widget_));
  if (anchor == nullptr || !gtk_widget_get_mapped(anchor) || !gtk_widget_is_visible(anchor)) {
    peer->popover_->PeerDidLeaveScreen();
    return;
  }
  peer->popover_->PeerAskedToClose();
  // GTK is hiding it: it comes back once that is over.
  if (peer->popover_->is_shown() && peer->reshow_source_ == 0) {
    peer->reshow_source_ = g_idle_add(
        [](gpointer data) -> gboolean { return OnReshow(data); }, peer);
  }
}

int GtkPopoverPeer::OnReshow(void* self) {
  auto* peer = static_cast<GtkPopoverPeer*>(self);
  // Cleared first, because returning G_SOURCE_REMOVE ends the source and its id must not be
  // removed again later.
  peer->reshow_source_ = 0;
  // Asked again, since the popover may have stopped being shown since the callback was queued.
  if (peer->popover_->is_shown()) gtk_popover_popup(GTK_POPOVER(peer->widget_));
  return G_SOURCE_REMOVE;
}

}  // namespace platform

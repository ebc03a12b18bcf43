/*
 * Builds a GDK button press and then a release at the same point and hands each straight to the
 * WebKit widget.
 */
#include "platform/gtk/webkit/testing/click.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/webkit/gtk_web_view.h"

namespace platform::testing {

void ClickInWebView(WebView* view, double x, double y) {
  GtkWidget* widget = GTK_WIDGET(static_cast<GtkWebView*>(view)->webkit_view());
  GdkWindow* surface = gtk_widget_get_window(widget);
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(surface)));
  for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // gdk_event_free drops a reference on the event's window, so the event needs one of its own;
    // otherwise each click would take two from the widget's window.
    event->button.window = static_cast<GdkWindow*>(g_object_ref(surface));
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = event->button.x_root = x;
    event->button.y = event->button.y_root = y;
    event->button.button = 1;
    gdk_event_set_device(event, pointer);
    gtk_widget_event(widget, event);
    gdk_event_free(event);
  }
}

}  // namespace platform::testing

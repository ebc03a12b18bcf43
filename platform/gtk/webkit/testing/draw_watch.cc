/*
 * Counts the draws of one WebKit view, split by whether a load signal has come since its web
 * process last terminated. Emission hooks keep answered_ current and see a draw before the
 * connected handlers; an ordinary handler then sees the draws that earlier handlers did not stop.
 * Both report to NoteDraw, so a draw that gets through is noted twice.
 */
#include "platform/gtk/webkit/testing/draw_watch.h"

#include <gtk/gtk.h>

#include <initializer_list>
#include <utility>

#include "platform/gtk/webkit/gtk_web_view.h"

namespace platform::testing {

struct DrawWatchCallbacks {
  // Every signal of the view that matters here, before its handlers run.
  static gboolean OnEmission(GSignalInvocationHint* hint, guint count, const GValue* values,
                             gpointer data) {
    auto* watch = static_cast<DrawWatch*>(data);
    // A hook runs for every object that emits the signal, so other views are passed over here.
    // Returning TRUE keeps the hook installed; FALSE would remove it.
    if (count == 0 || g_value_get_object(&values[0]) != watch->widget_) return TRUE;
    if (hint->signal_id == watch->draw_.signal) {
      watch->NoteDraw(false);
    } else if (hint->signal_id == watch->terminated_.signal) {
      watch->answered_ = false;
    } else {
      watch->answered_ = true;
    }
    return TRUE;
  }

  // Connected after the view's own handlers: runs only for draws they let
  // go on to WebKit.
  static gboolean OnDraw(GtkWidget*, cairo_t*, gpointer data) {
    static_cast<DrawWatch*>(data)->NoteDraw(true);
    return FALSE;
  }

  static gboolean OnTick(GtkWidget* widget, GdkFrameClock*, gpointer) {
    gtk_widget_queue_draw(widget);
    return G_SOURCE_CONTINUE;
  }
};

namespace {

unsigned long AddHook(unsigned signal, DrawWatch* watch) {
  return g_signal_add_emission_hook(signal, 0, DrawWatchCallbacks::OnEmission, watch, nullptr);
}

}  // namespace

DrawWatch::DrawWatch(WebView* view) : widget_(static_cast<GtkWebView*>(view)->webkit_view()) {
  const GType type = G_OBJECT_TYPE(widget_);
  for (auto [hook, name] : {std::pair{&draw_, "draw"}, std::pair{&load_changed_, "load-changed"},
                            std::pair{&load_failed_, "load-failed"},
                            std::pair{&terminated_, "web-process-terminated"}}) {
    hook->signal = g_signal_lookup(name, type);
    hook->id = AddHook(hook->signal, this);
  }
  handler_ = g_signal_connect(widget_, "draw", G_CALLBACK(DrawWatchCallbacks::OnDraw), this);
}

DrawWatch::~DrawWatch() {
  if (tick_ != 0) gtk_widget_remove_tick_callback(GTK_WIDGET(widget_), tick_);
  g_signal_handler_disconnect(widget_, handler_);
  // Hooks belong to the signal, not the widget, so one left behind would call OnEmission with a
  // destroyed watch.
  for (const Hook* hook : {&draw_, &load_changed_, &load_failed_, &terminated_}) {
    g_signal_remove_emission_hook(hook->signal, hook->id);
  }
}

void DrawWatch::RedrawEveryFrame() {
  if (tick_ == 0) {
    tick_ = gtk_widget_add_tick_callback(GTK_WIDGET(widget_), DrawWatchCallbacks::OnTick, nullptr,
                                         nullptr);
  }
}

// While answered_ is false, a draw stopped by the view's handlers adds one to frames_unanswered_
// alone; one that gets through also adds one to webkit_draws_unanswered_ on its second call.
void DrawWatch::NoteDraw(bool reached_webkit) {
  if (!reached_webkit) {
    if (!answered_) ++frames_unanswered_;
    return;
  }
  if (answered_) {
    ++webkit_draws_answered_;
  } else {
    ++webkit_draws_unanswered_;
  }
}

}  // namespace platform::testing

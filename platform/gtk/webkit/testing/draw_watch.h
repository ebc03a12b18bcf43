// For the tests on a virtual display: what becomes of the frames GTK draws
// over a web view while its web process has not answered yet (from the
// view's making, and again from the end of a web process, until the next
// load tells of itself), and after. WebKit's own drawing of a view whose
// web process has not answered blocks the main loop waiting for it.
//
// Thread contract: main thread only.

#ifndef PLATFORM_GTK_WEBKIT_TESTING_DRAW_WATCH_H_
#define PLATFORM_GTK_WEBKIT_TESTING_DRAW_WATCH_H_

namespace platform {
class WebView;
}  // namespace platform

namespace platform::testing {

class DrawWatch {
 public:
  // Watches `view`, a view on WebKitGTK, from now on. The web views' own
  // handlers are connected first, when the view is made.
  explicit DrawWatch(WebView* view);
  ~DrawWatch();

  DrawWatch(const DrawWatch&) = delete;
  DrawWatch& operator=(const DrawWatch&) = delete;

  // Has the view drawn again on every frame, as a spinner turning over it
  // does.
  void RedrawEveryFrame();

  // Whether the view's web process has told of a load since it started.
  bool answered() const { return answered_; }

  // Draws of the view GTK made, and those of them that reached WebKit,
  // while the web process had not answered; draws that reached WebKit
  // after it had.
  int frames_unanswered() const { return frames_unanswered_; }
  int webkit_draws_unanswered() const { return webkit_draws_unanswered_; }
  int webkit_draws_answered() const { return webkit_draws_answered_; }

 private:
  friend struct DrawWatchCallbacks;

  struct Hook {
    unsigned signal = 0;
    unsigned long id = 0;
  };

  void NoteDraw(bool reached_webkit);

  void* const widget_;
  // The view's draws, its loads and failures, and the end of its web
  // process, seen before any handler, so whatever they decide.
  Hook draw_;
  Hook load_changed_;
  Hook load_failed_;
  Hook terminated_;
  unsigned long handler_ = 0;
  unsigned tick_ = 0;
  bool answered_ = false;
  int frames_unanswered_ = 0;
  int webkit_draws_unanswered_ = 0;
  int webkit_draws_answered_ = 0;
};

}  // namespace platform::testing

#endif  // PLATFORM_GTK_WEBKIT_TESTING_DRAW_WATCH_H_

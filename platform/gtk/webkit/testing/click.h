// For the tests on a virtual display: a click of the user's in a web view,
// delivered as the display would deliver it, so the page sees a user
// gesture.
//
// Thread contract: main thread only.

#ifndef PLATFORM_GTK_WEBKIT_TESTING_CLICK_H_
#define PLATFORM_GTK_WEBKIT_TESTING_CLICK_H_

namespace platform {
class WebView;
}  // namespace platform

namespace platform::testing {

// Presses and releases the first button at (x, y) of `view`, a view of the
// GTK web context that is shown in a window.
void ClickInWebView(WebView* view, double x, double y);

}  // namespace platform::testing

#endif  // PLATFORM_GTK_WEBKIT_TESTING_CLICK_H_

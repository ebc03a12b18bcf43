// The sign-in window's web view: a configuration of its own with website
// data kept in memory only, so nothing of a sign-in (cookies, storage)
// outlives the window or reaches the main windows' views, and a context
// menu without the items that would open or download things outside it.
// Its pages save nothing: a download they start meets the delegate's
// default download rule, which refuses it.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_LOGIN_LOGIN_WEB_VIEW_H_
#define DESKTOP_MAC_DESKTOP_LOGIN_LOGIN_WEB_VIEW_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/web_view.h"

class LoginWebView {
 public:
  // The operating-system release whose browser the user agent names: the
  // release of the web engine this program runs on.
  static constexpr int kSystemMajorVersion = 14;
  static constexpr int kSystemMinorVersion = 0;

  // The browser version named in the user agent: the major version plus 3
  // from release 11 on, else the minor version minus 2.
  static int BrowserVersion(int system_major, int system_minor);
  // Plug-ins on, peer connections off, developer extras with "enable-debug-ui",
  // the browser's version in the user agent, website data in memory.
  static platform::WebViewConfiguration Configuration();
  // Removes the items that open a link, an image or a frame in a new window,
  // download them or open them with another program.
  static void FilterContextMenu(std::vector<platform::ContextMenuItem>* items);

  // A view made by the installed web context.
  LoginWebView();
  ~LoginWebView();

  LoginWebView(const LoginWebView&) = delete;
  LoginWebView& operator=(const LoginWebView&) = delete;

  platform::WebView* view() const { return view_.get(); }

 private:
  const std::unique_ptr<platform::WebView> view_;
};

#endif  // DESKTOP_MAC_DESKTOP_LOGIN_LOGIN_WEB_VIEW_H_

// What a content web view does with a navigation or a response: the rules
// by which the web application's pages, live apps and their frames stay in
// the view, links leave it for the user's browser or the program's own link
// handling, and everything else is refused.
//
// Only what the user's own input started leaves the view: a link, form or
// window the user opened by a gesture, or a move of the app page's main
// frame that the page's handler of the user's click or key press makes, in
// the app's page rather than in or into one of its frames. A script, timer
// or load that no input of the user's started opens nothing outside: the
// program's own scripts (its messages to the page, the watchdog's ping,
// bridge answers) run as no gesture, so neither what they start in the page
// nor in a frame the page posts to counts. Where the back end does not tell
// frames (WebKitGTK), a link clicked inside a frame, or a gesture the page
// hands on to a frame while it handles the user's input, cannot be told
// from one in the page.
// Only http, https and mailto links leave the view for the browser (the
// product's "drux" links go to the program); a link of any other scheme
// (file, another program's) is refused, since pages are outside input. A
// response the view cannot show is downloaded only when it comes from the
// service's web origins; the view does not tell which frame a response
// answers, so its URL's own origin decides.
//
// Live-app URLs load only in sub-frames: one bound for the main frame (or a
// new window) is blocked, so a live app cannot take the app page's place.
// Where the back end names no frame they pass here; the live-app loaders
// then refuse a top-level load (ElementResourceLoader), and the content
// view sends the account's scripts to no main-frame page but the app's own
// (content_view.h).
//
// Otherwise frames the back end does not tell ("unknown") are never read as
// sub-frames.
//
// Thread contract: stateless; Decide reads the installed platform's bundle
// and defaults (the app's page URLs).

#ifndef DESKTOP_MAC_DESKTOP_WEBVIEW_CONTENT_NAVIGATION_POLICY_H_
#define DESKTOP_MAC_DESKTOP_WEBVIEW_CONTENT_NAVIGATION_POLICY_H_

#include "cocoa/Core/host.h"
#include "platform/http_claims.h"
#include "platform/web_view.h"

class ContentNavigationPolicy {
 public:
  enum class Navigation {
    kAllow,
    // A blob: the page downloads those through the bridge.
    kCancelBlob,
    // Opened by the program's link handling; cancelled in the view.
    kOpenDruxUrl,
    // Opened in the user's browser (or mail program); cancelled in the view.
    kOpenExternally,
    // A link that would leave the view with a scheme no outside program may
    // be handed from a page.
    kCancelExternalScheme,
    kCancelBlocked,
  };
  enum class Response {
    kAllow,
    // Handed to the download manager; cancelled in the view.
    kDownload,
    // A download from outside the service's web origins.
    kCancelForeignDownload,
  };

  static constexpr char kBitmojiPickerPath[] = "/-/bitmoji/picker";

  // `claims` is the routing's published claim data.
  static Navigation Decide(const platform::NavigationAction& action, const Host& host,
                           const platform::ClaimData& claims);
  static Response DecideResponse(const platform::NavigationResponse& response,
                                 const Host& host);
  // Where a link the page's user follows out of the view goes, by scheme:
  // the program's own links, the browser or mail program, or nowhere.
  static Navigation ExternalScheme(const std::string& url);
  // The user's gesture started it (a link, form, history move, reload,
  // window, or the page's script while it handles the user's input), in the
  // page itself: neither started by a sub-frame nor loading into one. The
  // hybrid windows' view asks it too.
  static bool StartedByUser(const platform::NavigationAction& action);

 private:
  static bool StaysInView(const platform::NavigationAction& action, const Host& host);
  static bool IsLiveAppUrl(const platform::NavigationAction& action, const Host& host,
                           const platform::ClaimData& claims);
  static bool InsideLiveAppFrames(const platform::NavigationAction& action, const Host& host);
  static bool OpenedOutside(const platform::NavigationAction& action);
  static bool InvolvesSubFrame(const platform::NavigationAction& action);
  static bool FromWebOrigin(const std::string& url, const Host& host);
};

#endif  // DESKTOP_MAC_DESKTOP_WEBVIEW_CONTENT_NAVIGATION_POLICY_H_

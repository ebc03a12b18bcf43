// Web views, in place of the platform's web view class: a view shows one page
// in a window, posts the page's messages to named handlers, asks its delegate
// about navigations, new windows, file inputs, context menus and client
// certificates, and runs scripts in the page.
//
// A view is made from a WebViewConfiguration by the web context
// (web_context.h); views made from copies of one configuration share its
// user content controller, and so its message handlers. Every view of a
// context shares one pool of web processes and, unless ephemeral, one cookie
// store and one website data store.
//
// Page messages: the page calls
//   window.webkit.messageHandlers.<name>.postMessage(body)
// and the handler registered under <name> receives the body together with
// whether the main frame posted it and that frame's URL. Back ends expose
// the entry to the main frame only, but a handler still checks the sender:
// what the page posts is outside input.
//
// Frames: navigation actions name their source and target frame, and scheme
// tasks the frame that asked, as FrameFacts: "unknown" where the back end
// does not tell (see each back end's header), never a guess.
//
// Downloads: the engine never saves a file itself. The back end stops every
// download the page starts before it has a file and hands its URL to the
// view's download rule (WebViewDelegate::HandleDownload), which saves it
// through the program's own downloads or refuses it.
//
// Thread contract: main thread only. Callbacks arrive on the main thread;
// each decision and completion callback must be called exactly once.

#ifndef PLATFORM_WEB_VIEW_H_
#define PLATFORM_WEB_VIEW_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/color.h"
#include "platform/frame_facts.h"
#include "platform/geometry.h"
#include "platform/panels.h"
#include "platform/scheme_handler.h"
#include "platform/weak_ptr.h"
#include "platform/web_request.h"

namespace platform {

class CookieStore;
class WebView;
class Window;

struct ScriptMessage {
  std::string handler_name;
  // The posted string; none when the page posted any other value.
  std::optional<std::string> body;
  bool main_frame = false;
  // The URL of the frame that posted it.
  std::string frame_url;
};

class ScriptMessageHandler {
 public:
  virtual ~ScriptMessageHandler() = default;
  virtual void DidReceiveScriptMessage(WebView* web_view,
                                       const ScriptMessage& message) = 0;
};

// The named page-message handlers of the views made from one configuration.
// Handlers are held strongly until removed.
class UserContentController {
 public:
  // Replaces any handler of the same name.
  void AddScriptMessageHandler(const std::string& name,
                               std::shared_ptr<ScriptMessageHandler> handler);
  void RemoveScriptMessageHandler(const std::string& name);
  bool HasScriptMessageHandler(const std::string& name) const {
    return handlers_.count(name) != 0;
  }

  // For back ends: hands `message` to its handler; a message for a name
  // without one is dropped.
  void Deliver(WebView* web_view, const ScriptMessage& message) const;

 private:
  std::map<std::string, std::shared_ptr<ScriptMessageHandler>> handlers_;
};

struct WebViewConfiguration {
  // Appended to the engine's own user agent.
  std::string application_name_for_user_agent;
  // Preferences by the platform's keys ("developerExtrasEnabled",
  // "allowFileAccessFromFileURLs", "fullScreenEnabled", "tabFocusesLinks",
  // "compositingBordersVisible", ...). A back end leaves out the keys it
  // does not know, with an INFO line.
  std::map<std::string, bool> preferences;
  std::shared_ptr<UserContentController> user_content_controller =
      std::make_shared<UserContentController>();
  // By scheme. Not for schemes the engine serves itself (http, https,
  // file, data, about, blob) nor the internal "drux-intercept".
  std::map<std::string, std::shared_ptr<SchemeHandler>> scheme_handlers;
  // Cookies and website data of its own, in memory only (sign-in).
  bool ephemeral = false;
  // A Content-Security-Policy every page of the view is held to, as if its
  // server had sent it (previews); none when empty.
  std::string content_security_policy;
};

// How a navigation came about, in the platform's order.
enum class NavigationType {
  kLinkActivated,
  kFormSubmitted,
  kBackForward,
  kReload,
  kFormResubmitted,
  // A script, a frame's own load, a load the program started.
  kOther,
};

struct NavigationAction {
  // url, method, header fields ("Referer") and main-document URL (empty
  // where the back end does not tell it).
  WebRequest request;
  // The page asks for a new window (window.open, a link with a target).
  bool new_window = false;
  // The frame that started the navigation, and the frame it loads into
  // (none for a new window).
  FrameFacts source_frame;
  FrameFacts target_frame;
  // A server answered the navigation's previous request with a redirect to
  // request.url.
  bool redirect = false;
  // For a redirect of the main frame's load: the URL that answered with it.
  // Empty for other navigations and where the back end does not tell.
  std::string redirected_from;
  // The user started it (a click, a key), as the engine tells; false for
  // what a page's script, a timer or a frame's own load starts, and for all
  // that the program's scripts start (EvaluateScript). A script run on the
  // user's click (a frame it inserts, or a frame it posts to, included)
  // counts as his.
  bool user_gesture = false;
  NavigationType type = NavigationType::kOther;
};

enum class NavigationPolicy { kCancel, kAllow };

struct NavigationResponse {
  std::string url;
  int status = 0;
  std::string mime_type;
  bool can_show_mime_type = false;
  // Whether it answers the main frame's navigation; every back end tells.
  bool main_frame = false;
};

struct OpenPanelParameters {
  bool allows_multiple_selection = false;
  bool allows_directories = false;
  // As the file input's accept attribute lists them: MIME types, "image/*",
  // ".ext".
  std::vector<std::string> accepted_types;
};

// Context-menu items by the platform's public numbering: 1 open link in new
// window, 2 download linked file, 3 copy link, 4 open image in new window,
// 5 download image, 6 copy image, 7 open frame in new window, 8 copy,
// 9 back, 10 forward, 11 stop, 12 reload, 13 cut, 14 paste, 23 open with
// default application. kContextMenuTagOther for items without a number.
inline constexpr int kContextMenuTagOther = -1;

struct ContextMenuItem {
  int tag = kContextMenuTagOther;
  // Empty where the engine does not give it.
  std::string title;
  // For the back end: the item's place in the proposed menu.
  int position = 0;
};

struct ClientCertificateChallenge {
  std::string host;
  int port = 0;
};

// A download the page started: a link with the download attribute, an
// answer the engine would save rather than show, a context-menu item.
struct DownloadRequest {
  std::string url;
};

// What of `url` a log line may carry (queries carry secrets): its origin,
// else its scheme.
std::string OriginForLog(std::string_view url);

// The platform's numbers; kUnknown where the engine gives no reason.
enum class WebProcessTerminationReason : int {
  kUnknown = -1,
  kExceededMemoryLimit = 0,
  kExceededCpuLimit = 1,
  kRequestedByClient = 2,
  kCrash = 3,
};

class WebViewDelegate {
 public:
  virtual ~WebViewDelegate() = default;

  virtual void DecidePolicyForNavigationAction(
      WebView* /*web_view*/, const NavigationAction& /*action*/,
      std::function<void(NavigationPolicy)> decide) {
    decide(NavigationPolicy::kAllow);
  }
  virtual void DecidePolicyForNavigationResponse(
      WebView* /*web_view*/, const NavigationResponse& /*response*/,
      std::function<void(NavigationPolicy)> decide) {
    decide(NavigationPolicy::kAllow);
  }
  virtual void DidCommitNavigation(WebView* /*web_view*/) {}
  virtual void DidFinishNavigation(WebView* /*web_view*/) {}
  virtual void DidFailNavigation(WebView* /*web_view*/, const WebError& /*error*/) {}

  // The page opens a window. Returns a view made with
  // WebContext::NewWebView(configuration, web_view) and owned by the
  // delegate, or null to open nothing.
  virtual WebView* CreateWebView(WebView* /*web_view*/,
                                 const WebViewConfiguration& /*configuration*/,
                                 const NavigationAction& /*action*/) {
    return nullptr;
  }

  // A file input: `done` gets the chosen paths, or none when cancelled.
  virtual void RunOpenPanel(
      WebView* /*web_view*/, const OpenPanelParameters& /*parameters*/,
      std::function<void(std::optional<std::vector<std::string>>)> done) {
    done(std::nullopt);
  }

  // The items the engine proposes; those left in `items` are shown.
  virtual void WillShowContextMenu(WebView* /*web_view*/,
                                   std::vector<ContextMenuItem>* /*items*/) {}

  virtual void WebProcessDidTerminate(WebView* /*web_view*/,
                                      WebProcessTerminationReason /*reason*/) {}

  // A server asks for a client certificate: `done` gets the identity to
  // present, or none to go on without one.
  virtual void DidReceiveClientCertificateChallenge(
      WebView* /*web_view*/, const ClientCertificateChallenge& /*challenge*/,
      std::function<void(std::optional<Identity>)> done) {
    done(std::nullopt);
  }

  // The page closed itself (window.close()).
  virtual void WebViewDidClose(WebView* /*web_view*/) {}

  // The view's download rule. It is told on a later turn of the main loop
  // than the page's action, as the engine tells it, and the engine's own
  // download is already stopped: the rule saves the URL through the
  // program's downloads or refuses it. By default: refused, with a WARN
  // line.
  virtual void HandleDownload(WebView* web_view, const DownloadRequest& download);
};

enum class EditCommand { kCut, kCopy, kPaste, kSelectAll, kUndo, kRedo };

struct ScriptResult {
  bool ok = false;
  // A string result as it is; any other value as its JSON text ("true",
  // "3", "null"); "undefined" for undefined.
  std::string value;
  std::string error;
};

class WebView {
 public:
  virtual ~WebView() = default;

  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  const WebViewConfiguration& configuration() const { return configuration_; }
  // Not owned; null for none.
  WebViewDelegate* delegate() const { return delegate_; }
  void set_delegate(WebViewDelegate* delegate) { delegate_ = delegate; }

  virtual void LoadUrl(const std::string& url) = 0;
  // A file URL, with read access to everything under `read_access_url`.
  virtual void LoadFileUrl(const std::string& file_url,
                           const std::string& read_access_url) = 0;
  virtual void LoadData(const std::string& data, const std::string& mime_type,
                        const std::string& base_url) = 0;
  virtual void Reload() = 0;
  virtual bool CanGoBack() const = 0;
  virtual void GoBack() = 0;
  // The committed page's URL; "" before the first commit.
  virtual std::string url() const = 0;

  // Runs `script` in the main frame, as no user gesture: nothing it starts
  // (timers, messages to frames, link clicks) counts as the user's; `done`
  // gets the result.
  virtual void EvaluateScript(const std::string& script,
                              std::function<void(const ScriptResult&)> done) = 0;
  // Runs `script` and turns the main loop until its result arrives or
  // `timeout_seconds` pass (a failed result then).
  virtual ScriptResult EvaluateScriptAndWait(const std::string& script,
                                             double timeout_seconds) = 0;

  virtual void ExecuteEditCommand(EditCommand command) = 0;

  virtual double zoom_factor() const = 0;
  virtual void SetZoomFactor(double factor) = 0;

  // False, changing nothing, for a key the back end does not know.
  virtual bool SetPreference(const std::string& key, bool value) = 0;
  virtual std::optional<bool> GetPreference(const std::string& key) const = 0;

  virtual bool inspector_visible() const = 0;
  virtual void ShowInspector() = 0;
  virtual void CloseInspector() = 0;

  // Ends the page's web process; the delegate hears of it as a termination
  // requested by the client.
  virtual void TerminateWebProcess() = 0;
  // 0 where the engine does not tell it.
  virtual int web_process_id() const = 0;

  // The shared store, or the view's own when ephemeral.
  virtual CookieStore* cookie_store() = 0;

  // Calls `done` once the view has drawn a frame of the page as it is now.
  // A page paints only while its window is on screen, so this waits for the
  // window to come; `done` also runs when the page can tell no more (it went,
  // or its process ended), never for a page that hangs.
  virtual void AfterNextPaint(std::function<void()> done) = 0;

  // Shows the view filling `window`'s content; null takes it out.
  virtual void AttachToWindow(Window* window) = 0;
  // The view's size as laid out; zero while it is not on screen.
  virtual Size size() const = 0;

  // Drawn where the page draws no background of its own; white at first. A
  // transparent colour shows what lies beneath the view.
  virtual Color background_color() const = 0;
  virtual void SetBackgroundColor(const Color& color) = 0;

  WeakPtr<WebView> GetWeakPtr() const { return weak_factory_.GetWeakPtr(); }

 protected:
  explicit WebView(WebViewConfiguration configuration)
      : configuration_(std::move(configuration)) {}

 private:
  const WebViewConfiguration configuration_;
  WebViewDelegate* delegate_ = nullptr;
  WeakPtrFactory<WebView> weak_factory_{this};
};

}  // namespace platform

#endif  // PLATFORM_WEB_VIEW_H_

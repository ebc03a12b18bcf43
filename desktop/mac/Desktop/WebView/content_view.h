// The root of a main window: it hosts the window's ContentWebView, owns the
// window's script bridge, starts the web application once per ready report
// of the page, holds every script addressed to the page until then, watches
// the page for hangs (PageWatchdog) and its web process for crashes, and
// sends the page the ToJs messages of the window and the account's changes.
//
// Start: the page reports its bridge ready, and the window's start options
// (or a stored initializer script) are loaded, in either order; the later
// of the two calls "app.desktop.main" with the options, then runs the
// buffered scripts in order, sends the linked-account data and the unsaved
// changes, and starts the watchdog. The seed data is dropped after the
// start. A later ready report (a reload) starts the page again.
//
// A view joins its ContentViews' registry while it lives; broadcasts of the
// account's changes reach it there. UPDATE_FROM_NETWORK passes a view whose
// page has not started; every other message waits in its buffer.
//
// The page's messages reach the bridge only from the view's main frame on
// one of the app's own pages; each view has its own handler.
//
// Thread contract: main thread only. The bridge's engine steps run on the
// account's operation queue and come back on the main loop.

#ifndef DESKTOP_MAC_DESKTOP_WEBVIEW_CONTENT_VIEW_H_
#define DESKTOP_MAC_DESKTOP_WEBVIEW_CONTENT_VIEW_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/mac/Desktop/Core/window_registry.h"
#include "desktop/mac/Desktop/WebView/content_view_manager.h"
#include "desktop/mac/Desktop/WebView/content_web_view.h"
#include "platform/weak_ptr.h"

class ContentView;
class ContentViews;
class JsNativeBridge;
class PageWatchdog;
class Syncer;

namespace platform {
class Alert;
class Timer;
class Window;
}  // namespace platform

namespace proto::bridge {
class ToJs;
enum ToJs_Op : int;
}  // namespace proto::bridge

namespace syncer {
class InitOptions;
}  // namespace syncer

// The window controller's side.
class ContentViewDelegate {
 public:
  virtual ~ContentViewDelegate() = default;
  virtual void ContentViewActiveObjectIdDidChange(ContentView* /*view*/) {}
  virtual void UpdateCanGoBack(bool /*can_go_back*/) {}
  virtual void UpdateCanGoForward(bool /*can_go_forward*/) {}
};

class ContentView : public ContentWebViewDelegate, public AccountWindow {
 public:
  static constexpr char kAppMainFunction[] = "app.desktop.main";
  static constexpr char kHangMetric[] = "mac_web_view_hang";
  static constexpr char kCrashMetric[] = "webview_process_crashed";
  static constexpr double kCloseReleaseSeconds = 0.5;
  static constexpr int kReloadResponse = 1000;
  static constexpr char kSimulateHangScript[] =
      "const endTime = Date.now() + 5000;while(Date.now() < endTime);";

  // The view of window `window_index` showing `user_id`'s account, with a
  // web view from the cache warmer; its account's engine owner serves the
  // bridge while the view lives (none when the account is not signed in).
  ContentView(ContentViews* views, int64_t window_index, std::string user_id);
  ~ContentView() override;

  ContentView(const ContentView&) = delete;
  ContentView& operator=(const ContentView&) = delete;

  int64_t window_index() const { return window_index_; }
  const std::string& user_id() const override { return user_id_; }
  ContentWebView* web_view() const { return web_view_.get(); }
  const std::shared_ptr<JsNativeBridge>& js_bridge() const { return bridge_; }
  ContentViewDelegate* delegate() const { return delegate_; }
  void set_delegate(ContentViewDelegate* delegate) { delegate_ = delegate; }
  // The window it fills; its web view is shown there and sheets run on it.
  void SetWindow(platform::Window* window);
  platform::Window* window() const { return window_; }
  // The application has started in this view; stays true once set.
  bool js_initialized() const { return js_initialized_; }
  const std::string& active_object_id() const { return active_object_id_; }
  void set_active_object_id(std::string id) { active_object_id_ = std::move(id); }
  const std::string& next_object_id() const { return next_object_id_; }
  // What the page opens beyond this view: web dialogs, sheets, popovers,
  // previews. Asked in this order for the page's windows.
  const std::vector<std::unique_ptr<ContentViewManager>>& managers() const { return managers_; }
  bool can_go_back() const { return can_go_back_; }
  bool can_go_forward() const { return can_go_forward_; }

  // --- Start -------------------------------------------------------------------

  const syncer::InitOptions& init_options() const { return *init_options_; }
  void LoadWithInitOptions(const syncer::InitOptions& options);
  void LoadWithJsInitializer(std::string script);
  void CheckJsInitialization();
  // How long a blocking script may hold the main thread.
  static constexpr double kBlockingScriptSeconds = 2.0;

  // Wraps `script` in the page's closure call and runs it once started;
  // buffers it before. The blocking form waits for the page's answer, at
  // most kBlockingScriptSeconds, so a closing window's page hears of it
  // before the window goes.
  void ExecuteJs(const std::string& script, bool blocking);
  // The text ExecuteJs runs for `script`: the page's closure call around it.
  static constexpr char kClosureCall[] = "platform.native.bridge.executeClosure";
  static constexpr char kClosureOpen[] = "(function() { ";
  static constexpr char kClosureClose[] = " })";
  static std::string WrapScript(std::string_view script, bool blocking);
  // Runs (or buffers) a script wrapped already: a broadcast's one text for
  // all its windows.
  void RunWrapped(const std::string& wrapped, bool blocking);
  size_t buffered_scripts() const { return buffered_js_messages_.size(); }

  // --- Watchdog and lifecycle -----------------------------------------------------

  void SendWatchdogPing();
  void DidReceiveWatchdogPong();
  void ContentViewDebugSimulateHang();
  bool recorded_watchdog_cpu_profile() const { return recorded_watchdog_cpu_profile_; }
  const PageWatchdog& watchdog() const { return *watchdog_; }
  // The window is about to close.
  void WindowWillClose();

  // --- Messages to the page --------------------------------------------------------

  void OpenChatMoleWithThreadId(const std::string& thread_id,
                                const std::optional<std::string>& message_id,
                                const std::optional<std::string>& source);
  void FocusMessage(const std::string& message_id);
  void SetNextObjectId(std::string object_id);
  void OpenNextObjectId();
  void WindowDidBecomeMain();
  void SetCanGoBack(bool can_go_back);
  void SetCanGoForward(bool can_go_forward);
  void GoBack();
  void GoForward();
  void ToggleConversation();
  void Undo();
  void Redo();
  void ShowPrintOptions();
  void InvokeJsKeyboardShortcut(const std::string& key, uint32_t modifiers);
  // A CPU profile; `automatic` ones (after a hang) carry the program's state.
  struct CpuProfile {
    std::string payload;
    std::optional<double> cpu_use_percent;
    std::optional<int32_t> window_count;
    std::optional<double> app_uptime_sec;
  };
  void SendCpuProfile(const CpuProfile& profile);
  // The page's foreground object changed: its delivered notifications go.
  void ActiveObjectChanged();
  // Start-up messages.
  void InitWithLinkedAccountData();
  void InitUnsavedChangesData();
  // A handler call of this page changed `changes`.
  void UpdateWithHandlerChanges(const syncer::ChangesData& changes);
  // Sends `message` (built elsewhere, e.g. by a broadcast) as it is.
  void Send(const proto::bridge::ToJs& message);

  // --- AccountWindow ------------------------------------------------------------

  bool page_initialized() const override { return js_initialized_; }
  // The session of its start options.
  std::string presence_session_id() const override;
  void UpdateFromNetwork(const syncer::ChangesData& changes) override;
  void UpdateFromNetworkShared(NetworkUpdate* update) override;
  void UpdateWithTransientSections(const syncer::TransientSections& sections) override;
  void UpdateUnsavedChanges(const syncer::UnsavedChanges& summary) override;
  void UpdateLinkedAccountData(const std::string& user_id) override;

  // --- ContentWebViewDelegate ------------------------------------------------------

  std::optional<std::string> UserIdForContentWebView(ContentWebView* web_view) override;
  void JsInitializedForContentWebView(ContentWebView* web_view) override;
  platform::WebView* CreateDialogForContentWebView(
      ContentWebView* web_view, const platform::WebViewConfiguration& configuration,
      const platform::NavigationAction& action) override;
  void HandleCrashForContentWebView(ContentWebView* web_view, int64_t reason) override;

 private:
  class BridgeDelegate;

  // A web view from the warmer, shown in the window, with the bridge.
  std::unique_ptr<ContentWebView> CreateWebView();
  void InitJsBridgeHandlers();
  void StartApplication();
  void CallAppMain();
  void FlushBuffer();
  void WatchdogHung();
  void ReloadAfterCrash();
  void InvokeOp(proto::bridge::ToJs_Op op);
  void ReleaseWebViewHandlers();

  ContentViews* const views_;
  const int64_t window_index_;
  const std::string user_id_;
  const std::shared_ptr<Syncer> syncer_;
  std::shared_ptr<BridgeDelegate> bridge_delegate_;
  std::shared_ptr<JsNativeBridge> bridge_;
  std::unique_ptr<ContentWebView> web_view_;
  // After the web view: they hold views shown beside it.
  std::vector<std::unique_ptr<ContentViewManager>> managers_;
  ContentViewDelegate* delegate_ = nullptr;
  platform::Window* window_ = nullptr;
  std::unique_ptr<syncer::InitOptions> init_options_;
  std::optional<std::string> js_initializer_;
  std::vector<std::string> buffered_js_messages_;
  std::unique_ptr<PageWatchdog> watchdog_;
  std::unique_ptr<platform::Timer> close_timer_;
  std::unique_ptr<platform::Alert> crash_alert_;
  bool js_initialized_ = false;
  bool recorded_watchdog_cpu_profile_ = false;
  bool can_go_back_ = false;
  bool can_go_forward_ = false;
  std::string active_object_id_;
  std::string next_object_id_;
  platform::WeakPtrFactory<ContentView> weak_factory_{this};
};

#endif  // DESKTOP_MAC_DESKTOP_WEBVIEW_CONTENT_VIEW_H_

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
// start. A later ready report (a reload) starts the page again. Scripts go
// only to a main frame that shows one of the app's own pages: once it shows
// another (a live app or any page that took it), the start is over and
// scripts wait for the next ready report of an app page.
//
// A view joins its ContentViews' registry while it lives; broadcasts of the
// account's changes reach it there. UPDATE_FROM_NETWORK passes a view whose
// page has not started; every other message waits in its buffer.
//
// The page's messages reach the bridge only from the view's main frame on
// one of the app's own pages; each view has its own handler. The view
// answers the page's requests of its window (content_view_bridge_operations.cc)
// and, as the first responder of its window, the menu commands
// (content_view_commands.cc); work done elsewhere goes through the
// interfaces of content_view_services.h.
//
// Thread contract: main thread only. The bridge's engine steps run on the
// account's operation queue and come back on the main loop.

#ifndef DESKTOP_MAC_DESKTOP_WEBVIEW_CONTENT_VIEW_H_
#define DESKTOP_MAC_DESKTOP_WEBVIEW_CONTENT_VIEW_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/mac/Desktop/Core/window_registry.h"
#include "cocoa/Core/js_native_bridge.h"
#include "desktop/mac/Desktop/WebView/content_view_manager.h"
#include "desktop/mac/Desktop/WebView/content_web_view.h"
#include "platform/responder.h"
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
class FromJs_ImportFile;
class FromJs_ExportToFile;
class FromJs_OpenObjectInExistingWindow;
class FromJs_OpenObjectInNewWindow;
class FromJs_PrintDocument;
class FromJs_RunModalDialog;
class FromJs_SetForegroundObject;
class ToJs;
enum ToJs_Op : int;
}  // namespace proto::bridge

namespace platform {
class DefaultsObservation;
class MenuItem;
}  // namespace platform

namespace syncer {
class InitOptions;
}  // namespace syncer

// The window controller's side.
class ContentViewDelegate {
 public:
  virtual ~ContentViewDelegate() = default;
  // The page rendered for the first time.
  virtual void ContentViewDidRenderApp(ContentView* /*view*/) {}
  // The page asks to open an object in a new tab or window of its account.
  virtual void ContentViewOpenWindowWithObjectId(ContentView* /*view*/,
                                                 const std::string& /*object_id*/,
                                                 const std::optional<std::string>& /*secret_path*/,
                                                 bool /*in_background*/) {}
  // The page asks to bring forward a window of its account showing
  // `thread_id`, to show `object_id` there; whether one was found.
  virtual bool ContentViewFocusExistingWindowWithObjectId(
      ContentView* /*view*/, const std::string& /*object_id*/, const std::string& /*thread_id*/,
      const std::optional<std::string>& /*secret_path*/) {
    return false;
  }
  virtual void ContentViewActiveObjectIdDidChange(ContentView* /*view*/) {}
  virtual void UpdateCanGoBack(bool /*can_go_back*/) {}
  virtual void UpdateCanGoForward(bool /*can_go_forward*/) {}
};

// What triggered an automatic CPU profile of the program.
struct ContentViewCpuProfileAutomaticTriggerData {
  double cpu_use_percent = 0;
  int32_t window_count = 0;
  double app_uptime = 0;
};

class ContentView : public ContentWebViewDelegate,
                    public AccountWindow,
                    public platform::Responder {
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

  // --- What the page reports of itself --------------------------------------------

  // The document whose editor is active; none without one.
  const std::optional<std::string>& active_document_editor_id() const {
    return active_document_editor_id_;
  }
  void SetActiveDocumentEditorId(std::optional<std::string> id) {
    active_document_editor_id_ = std::move(id);
  }
  // The objects open in chat moles.
  const std::set<std::string>& mole_object_ids() const { return mole_object_ids_; }
  void SetMoleObjectIds(std::set<std::string> ids) { mole_object_ids_ = std::move(ids); }
  // The page reported its first render; reloads clear it.
  bool rendered_app() const { return rendered_app_; }
  void set_rendered_app(bool rendered) { rendered_app_ = rendered; }
  bool editor_can_undo() const { return editor_can_undo_; }
  bool editor_can_redo() const { return editor_can_redo_; }
  void SetEditorUndoState(bool can_undo, bool can_redo) {
    editor_can_undo_ = can_undo;
    editor_can_redo_ = can_redo;
  }
  bool drawer_pinned() const { return drawer_pinned_; }
  bool has_conversation() const { return has_conversation_; }
  bool showing_conversation() const { return showing_conversation_; }
  void SetViewState(bool drawer_pinned, bool has_conversation, bool showing_conversation) {
    drawer_pinned_ = drawer_pinned;
    has_conversation_ = has_conversation;
    showing_conversation_ = showing_conversation;
  }
  // The page's first render: recorded, then told to the window controller.
  void DidRenderApp();

  // --- Menu commands, zoom and CPU profiles (content_view_commands.cc) ------------

  static constexpr char kZoomKey[] = "content-view-zoom";
  static constexpr double kCpuProfileSeconds = 10;
  static constexpr double kWebViewCpuProfileSeconds = 5;
  static constexpr double kAutomaticCpuProfileSeconds = 3;

  bool ValidateMenuItem(platform::MenuItem* item) override;
  // The menu item's key and modifiers to the page as its own shortcut.
  void InvokeJsKeyboardShortcut(const platform::MenuItem& item);
  // The platform's key-equivalent modifiers as the page's: Command is the
  // page's Ctrl (the desktop's Ctrl key), Control its Meta.
  static uint32_t PageModifiers(uint64_t modifier_mask);
  void ZoomIn();
  void ZoomOut();
  void ResetZoom();
  void SaveZoomState();
  void RestoreZoomState();
  void ContentViewSoftReload();
  void ContentViewHardReload();
  void UploadCpuProfile();
  void UploadWebViewCpuProfile();
  void UploadCpuProfileFromAutomaticTrigger(const ContentViewCpuProfileAutomaticTriggerData& data);
  void ActiveElementContentEditable(std::function<void(bool)> callback);
  // 1.0 when the web view reports no factor.
  float PageZoomFactorForManagers() const;

  // --- Leaked web views (content_view_leaks.cc) -----------------------------------

  static constexpr char kLeakedWebViewsMetric[] = "mac_leaked_web_views";
  // An alert listing `views`' leaked web views; an INFO line when none.
  static void CheckForWebViewLeaksInteractive(ContentViews* views);
  // The metric on the default account when some leaked; nothing otherwise.
  static void CheckForWebViewLeaksSilent(ContentViews* views);

  // --- Start -------------------------------------------------------------------

  const syncer::InitOptions& init_options() const { return *init_options_; }
  void LoadWithInitOptions(const syncer::InitOptions& options);
  void LoadWithJsInitializer(std::string script);
  void CheckJsInitialization();

  // Wraps `script` in the page's closure call and runs it once started;
  // buffers it before, and once the main frame no longer shows the app's
  // page (which ends the start until an app page reports ready again). The
  // blocking form only names the page's blocking closure call; neither waits
  // for the page.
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
  // The window is about to close: the page is told, and heard for
  // kCloseReleaseSeconds more (a last flush of its edits), also once the
  // window's controller has let the view go (ContentViews::Release); then
  // its message handlers go.
  void WindowWillClose();
  // Between WindowWillClose and the end of that time.
  bool closing() const;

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

  bool page_initialized() const override { return js_initialized_ && ShowsAppPage(); }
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
  // The page's requests (content_view_bridge_operations.cc).
  void InitJsBridgeHandlers();
  void SetForegroundObject(const proto::bridge::FromJs_SetForegroundObject& foreground);
  void OpenLink(const std::string& text);
  void Logout();
  void SwitchAccount(const std::string& user_id);
  void RunModalDialog(const proto::bridge::FromJs_RunModalDialog& request,
                      JsNativeBridge::Responder responder);
  void PrintDocument(const proto::bridge::FromJs_PrintDocument& request,
                     JsNativeBridge::Responder responder);
  void ExportToFile(const proto::bridge::FromJs_ExportToFile& request,
                    JsNativeBridge::Responder responder);
  void ImportFile(const proto::bridge::FromJs_ImportFile& request,
                  JsNativeBridge::Responder responder);
  std::optional<std::string> ObjectIdForSecretPath(const std::string& secret_path);
  void OpenObjectInNewWindow(const proto::bridge::FromJs_OpenObjectInNewWindow& request);
  bool OpenObjectInExistingWindow(
      const proto::bridge::FromJs_OpenObjectInExistingWindow& request);
  // The menu actions (content_view_commands.cc).
  void RegisterActions();
  bool PrintItemEnabled(platform::MenuItem* item);
  std::function<void(const std::string&)> ProfileDone(
      std::optional<ContentViewCpuProfileAutomaticTriggerData> trigger);
  void SendProfile(const std::string& profile,
                   const std::optional<ContentViewCpuProfileAutomaticTriggerData>& trigger);
  void StartApplication();
  // Whether the main frame shows one of the app's own pages.
  bool ShowsAppPage() const;
  // Whether scripts may run now: started, on the app's page still. A page
  // that went ends the start.
  bool PageStarted();
  void CallAppMain();
  void FlushBuffer();
  void WatchdogHung();
  void ReloadAfterCrash();
  void InvokeOp(proto::bridge::ToJs_Op op);
  // The close timer fired: the page is heard no more.
  void CloseEnded();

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
  // The page's alert sheets while they are up.
  std::vector<std::unique_ptr<platform::Alert>> dialogs_;
  std::unique_ptr<platform::DefaultsObservation> zoom_observation_;
  bool js_initialized_ = false;
  bool recorded_watchdog_cpu_profile_ = false;
  bool can_go_back_ = false;
  bool can_go_forward_ = false;
  bool rendered_app_ = false;
  bool editor_can_undo_ = false;
  bool editor_can_redo_ = false;
  bool drawer_pinned_ = false;
  bool has_conversation_ = false;
  bool showing_conversation_ = false;
  std::optional<std::string> active_document_editor_id_;
  std::set<std::string> mole_object_ids_;
  std::string active_object_id_;
  std::string next_object_id_;
  platform::WeakPtrFactory<ContentView> weak_factory_{this};
};

#endif  // DESKTOP_MAC_DESKTOP_WEBVIEW_CONTENT_VIEW_H_

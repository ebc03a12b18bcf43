/*
 * Runs one window's web page against its account's engine: it wires a web view to a script bridge,
 * starts the application in it, and replaces the web view after a crash. Native calls become ToJs
 * messages handed to the bridge, whose scripts come back through BridgeDelegate into ExecuteJs,
 * which wraps them and either evaluates or buffers them. Two conditions decide which:
 * js_initialized_, set by StartApplication, and the main frame's current URL, both tested in
 * PageStarted. Changes flow the other way from the page's handler calls to the other windows, the
 * dock badge and the search index. The engine may be absent for the view's whole life, so code
 * outside the bridge's engine steps tests syncer_ before using it.
 */
#include "desktop/mac/Desktop/WebView/content_view.h"

#include <sstream>
#include <utility>

#include "bridge.pb.h"
#include "cocoa/Core/deployment.h"
#include "cocoa/Core/js_message_literal.h"
#include "cocoa/Core/js_native_bridge.h"
#include "cocoa/Core/localization.h"
#include "desktop/mac/Desktop/Core/accounts_delegate.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/resource_urls.h"
#include "desktop/mac/Desktop/Core/spotlight_indexer.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/Core/web_request_accounts.h"
#include "desktop/mac/Desktop/WebView/content_views.h"
#include "desktop/mac/Desktop/WebView/content_web_view_routing.h"
#include "desktop/mac/Desktop/WebView/linked_account_data.h"
#include "desktop/mac/Desktop/WebView/page_watchdog.h"
#include "desktop/mac/Desktop/WebView/to_js_script.h"
#include "platform/alert.h"
#include "platform/defaults.h"
#include "platform/event.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/user_info.h"
#include "platform/user_notifications.h"
#include "platform/window.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/log.h"

using proto::bridge::FromJs;
using proto::bridge::ToJs;

namespace {

platform::MainLoop* MainLoop() { return platform::Platform::Current()->main_loop(); }

// Null when there is no application object as well as when it has no engine for the account. The
// view asks once, in its constructor, and keeps the answer in a const member, so a later sign-in
// does not reach a view that already exists.
std::shared_ptr<Syncer> SyncerFor(const std::string& user_id) {
  const Application* container = Application::instance();
  return container != nullptr ? container->SharedSyncerForUserId(user_id) : nullptr;
}

std::string Translate(std::string_view key) { return Localization::instance()->Translate(key); }

std::string CrashMessage() {
  return Translate(
             "Something caused this Drux window to be killed. This may be due to a system bug "
             "or memory or CPU limits being exceeded.") +
         "\n\n" + Translate("If this happens consistently, please contact") + " " +
         Deployment::Current().support_email + ".";
}

}  // namespace

// The bridge's delegate: the page's side goes to the view (while it lives),
// the engine steps to the account's engine owner (when signed in).
class ContentView::BridgeDelegate : public JsNativeBridgeDelegate {
 public:
  // The view is held weakly because it owns this delegate, and the bridge shares it and may
  // outlive the view. The engine is held strongly, so it stays alive for as long as the delegate
  // can be asked to run a step.
  BridgeDelegate(platform::WeakPtr<ContentView> view, std::shared_ptr<Syncer> syncer)
      : view_(std::move(view)), syncer_(std::move(syncer)) {}

  // A script that arrives after the view has gone is dropped, not buffered.
  void ExecuteJs(const std::string& script) override {
    if (ContentView* view = view_.get()) view->ExecuteJs(script, false);
  }
  void ExecuteJsBlocking(const std::string& script) override {
    if (ContentView* view = view_.get()) view->ExecuteJs(script, true);
  }
  // The null result matters: LoadData, CallHandler and the two nav action calls below use syncer_
  // without testing it.
  platform::OperationQueue* SyncerOperationQueue() override {
    return syncer_ != nullptr ? syncer_->operation_queue() : nullptr;
  }
  // The engine steps run only with a queue, so only with an owner.
  bool LoadData(const proto::handlers::LoadData_Request& request,
                proto::handlers::LoadData_Response* response, syncer::Changes* changes) override {
    return syncer_->LoadData(request, response, changes);
  }
  bool CallHandler(proto::handlers::Handler handler, const std::string& request_binary,
                   std::string* response_binary, syncer::Changes* changes) override {
    return syncer_->CallHandler(handler, request_binary, response_binary, changes);
  }
  void SetNavActionId(const std::string& nav_action_id) override {
    syncer_->SetNavActionId(nav_action_id);
  }
  void ClearNavActionId() override { syncer_->ClearNavActionId(); }
  void UpdateWithHandlerChanges(const syncer::ChangesData& changes) override {
    if (ContentView* view = view_.get()) view->UpdateWithHandlerChanges(changes);
  }

 private:
  const platform::WeakPtr<ContentView> view_;
  // Null when the account is not signed in.
  const std::shared_ptr<Syncer> syncer_;
};

// --- Construction --------------------------------------------------------------

ContentView::ContentView(ContentViews* views, int64_t window_index, std::string user_id)
    : views_(views),
      window_index_(window_index),
      user_id_(std::move(user_id)),
      syncer_(SyncerFor(user_id_)),
      init_options_(std::make_unique<syncer::InitOptions>()) {
  // A missing engine does not stop construction. The page still loads, and the later steps that
  // need the engine skip themselves.
  if (syncer_ == nullptr) {
    LOG(WARN) << "ContentView of window " << window_index_ << ": account " << user_id_
              << " is not signed in; the page reaches no engine";
  }
  // The order from here on is fixed: the bridge needs its delegate, and CreateWebView hands
  // bridge_ to the web view. The weak factory is ready although it is the last member, since all
  // members are initialized before the constructor body runs.
  bridge_delegate_ = std::make_shared<BridgeDelegate>(weak_factory_.GetWeakPtr(), syncer_);
  bridge_ = JsNativeBridge::Create(bridge_delegate_);
  InitJsBridgeHandlers();
  // Bound to weak pointers rather than to this, so the watchdog holds no raw pointer to the view.
  watchdog_ = std::make_unique<PageWatchdog>(
      platform::BindWeak(weak_factory_.GetWeakPtr(),
                         [](ContentView* view) { view->InvokeOp(ToJs::WATCHDOG_PING); }),
      platform::BindWeak(weak_factory_.GetWeakPtr(),
                         [](ContentView* view) { view->WatchdogHung(); }));
  // No window is known yet, so this attaches the web view to null; SetWindow attaches it to the
  // real one later.
  web_view_ = CreateWebView();
  // The installer receives the view itself, so it runs only once the bridge and the web view
  // exist. Without an installer the list stays empty.
  if (views_->manager_installer()) managers_ = views_->manager_installer()(this);
  views_->Add(this);
  RegisterActions();
  RestoreZoomState();
  // One zoom for every window: a step in any of them reaches all.
  zoom_observation_ = platform::Platform::Current()->defaults()->Observe(
      kZoomKey, platform::BindWeak(weak_factory_.GetWeakPtr(),
                                   [](ContentView* view) { view->RestoreZoomState(); }));
}

// The body takes the view out of everything that could call it before the members are destroyed.
// The zoom observation goes first, so a change of the shared zoom cannot reach a view that is
// partly torn down.
ContentView::~ContentView() {
  zoom_observation_.reset();
  // Their last answers to the page go while the view still lives.
  managers_.clear();
  // Leaving the registry here keeps account broadcasts from finding the view during the remaining
  // steps.
  views_->Remove(this);
  if (WebViewAccounts* accounts = views_->services().web_view_accounts) {
    accounts->RemoveWebView(web_view_->view());
  }
  if (syncer_ != nullptr) syncer_->RemoveRootIdsSubscriptionForWindowIndex(window_index_);
  watchdog_.reset();
  // The web view itself is destroyed only with the members, after this body. Without the null it
  // would still point at this object as its delegate while it goes away.
  web_view_->set_delegate(nullptr);
}

// Used by the constructor and again by ReloadAfterCrash, so anything a web view needs to serve
// this window belongs here. The replacement gets the same bridge_, so the handlers registered on
// it carry over. The account entry made here is undone by RemoveWebView in the destructor and in
// ReloadAfterCrash.
std::unique_ptr<ContentWebView> ContentView::CreateWebView() {
  std::unique_ptr<ContentWebView> web_view = views_->warmer()->CreateContentWebView();
  web_view->SetJsBridge(bridge_);
  web_view->set_delegate(this);
  web_view->AttachToWindow(window_);
  if (WebViewAccounts* accounts = views_->services().web_view_accounts) {
    accounts->SetUserIdForWebView(web_view->view(), user_id_);
  }
  return web_view;
}

// The pointer is kept as well as passed on, because a web view created after a crash is attached
// to it and the crash sheet runs on it.
void ContentView::SetWindow(platform::Window* window) {
  window_ = window;
  web_view_->AttachToWindow(window);
}

// --- Start ------------------------------------------------------------------------

void ContentView::LoadWithInitOptions(const syncer::InitOptions& options) {
  *init_options_ = options;
  // Both present, the window state empty: the page reads them.
  init_options_->mutable_environment()->mutable_window_state();
  // Covers a page that was ready before the options came: its report was ignored then, so the
  // check is made again now.
  CheckJsInitialization();
}

// A stored script takes precedence over the start options in StartApplication. It is kept after
// use, so a later ready report runs it again.
void ContentView::LoadWithJsInitializer(std::string script) {
  js_initializer_ = std::move(script);
  CheckJsInitialization();
}

// The web view's js_initialized() tells that the page's side is ready; this view's own
// js_initialized_ tells that the application was started in it. The first can be true while the
// second is false.
void ContentView::CheckJsInitialization() {
  if (web_view_->js_initialized()) JsInitializedForContentWebView(web_view_.get());
}

// Reports of a web view that has been replaced are ignored. init_options_ begins as an empty
// message, so a present user id is the sign that LoadWithInitOptions has run. A report that comes
// too early is not lost, since both Load methods check again.
void ContentView::JsInitializedForContentWebView(ContentWebView* web_view) {
  if (web_view != web_view_.get()) return;
  if (!js_initializer_ && !init_options_->has_user_id()) return;
  // The web view's ready flag outlives a navigation; the page must be here.
  if (!ShowsAppPage()) return;
  StartApplication();
}

// The order matters. The flag is set first because ExecuteJs would otherwise buffer what the start
// itself sends. The application's main call precedes the buffered scripts, which may depend on it,
// and the buffer is flushed before the start-up data so that older messages stay ahead of newer
// ones.
void ContentView::StartApplication() {
  js_initialized_ = true;
  if (js_initializer_) {
    web_view_->EvaluateJs(*js_initializer_);
  } else {
    CallAppMain();
  }
  FlushBuffer();
  InitWithLinkedAccountData();
  InitUnsavedChangesData();
  watchdog_->Start();
}

// Calls the application's entry function with the start options as its one argument, written as a
// script literal of the message.
void ContentView::CallAppMain() {
  JsNativeBridge::ExecuteJsFunction(
      bridge_delegate_.get(), kAppMainFunction, {},
      [this](std::ostream& out) {
        // Built in a string of its own, so a failed encoding puts no partial literal into the
        // call.
        std::string literal;
        if (!AppendMessageLiteral(*init_options_, &literal)) return false;
        out << literal;
        return true;
      },
      {});
  // The seed serves this one start.
  init_options_->clear_seed_data();
  init_options_->clear_seed_data_request();
}

// The buffer is moved out before anything runs, so a script queued meanwhile goes into the emptied
// member instead of changing the vector being walked. The texts were wrapped when they were queued
// and are evaluated as they are; sending them through ExecuteJs would wrap them twice.
void ContentView::FlushBuffer() {
  std::vector<std::string> buffered = std::move(buffered_js_messages_);
  buffered_js_messages_.clear();
  for (const std::string& script : buffered) web_view_->EvaluateJs(script);
}

// With the script "f();" the result is "platform.native.bridge.executeClosure(function() { f();
// })"; the blocking form calls executeClosureBlocking instead. The added text is 54 characters, or
// 62 when blocking, so the 64 reserved beyond the script avoid a second allocation.
std::string ContentView::WrapScript(std::string_view script, bool blocking) {
  std::string wrapped;
  wrapped.reserve(script.size() + 64);
  wrapped.append(kClosureCall);
  if (blocking) wrapped.append("Blocking");
  wrapped.append(kClosureOpen).append(script).append(kClosureClose);
  return wrapped;
}

// Wrapping comes before the test so that the buffer holds finished text only, the same form
// RunWrapped queues.
void ContentView::ExecuteJs(const std::string& script, bool blocking) {
  std::string wrapped = WrapScript(script, blocking);
  if (!PageStarted()) {
    buffered_js_messages_.push_back(std::move(wrapped));
    return;
  }
  RunWrapped(wrapped, blocking);
}

// Reads the web view's current URL on each call rather than a remembered state, so a navigation is
// noticed without any notice of it.
bool ContentView::ShowsAppPage() const {
  return ResourceUrls::IsResourceUrl(web_view_->view()->url());
}

// This query can change state. For example, if the main frame has moved to another site, the next
// script sent finds js_initialized_ true but a foreign URL, clears the flag and is buffered. Until
// such a call the flag stays true, which is why page_initialized() tests the URL as well.
bool ContentView::PageStarted() {
  if (js_initialized_ && !ShowsAppPage()) {
    // The main frame went elsewhere: that page gets nothing of the
    // account's, and the app starts again when its page reports ready.
    LOG(WARN) << "Window " << window_index_ << " no longer shows the app's page; scripts wait";
    js_initialized_ = false;
  }
  return js_initialized_;
}

// Expects text that already has the closure call around it. The blocking flag has no effect here,
// as that choice is already part of the wrapped text.
void ContentView::RunWrapped(const std::string& wrapped, bool /*blocking*/) {
  if (!PageStarted()) {
    buffered_js_messages_.push_back(wrapped);
  } else {
    // Neither form waits: a wait turns the main loop, and what runs in it
    // may free what the caller is working through (all windows closing).
    web_view_->EvaluateJs(wrapped);
  }
}

// --- Watchdog ----------------------------------------------------------------------

void ContentView::SendWatchdogPing() { watchdog_->SendPing(); }

void ContentView::DidReceiveWatchdogPong() { watchdog_->DidReceivePong(); }

void ContentView::ContentViewDebugSimulateHang() { ExecuteJs(kSimulateHangScript, false); }

// The metric and the rollout state both come from the engine, so without one a hang leaves no
// record here. Each reported hang is counted, but only the first one allowed by the rollout takes
// a profile.
void ContentView::WatchdogHung() {
  if (syncer_ == nullptr) return;
  syncer_->RecordMetric(kHangMetric, {{"object_id", active_object_id_}});
  proto::rollouts::RolloutState rollouts;
  syncer_->GetRolloutState(&rollouts);
  if (rollouts.mac_automatic_cpu_profiling() && !recorded_watchdog_cpu_profile_) {
    // Set before the upload begins, so another hang during the profiling does not start a second
    // one.
    recorded_watchdog_cpu_profile_ = true;
    UploadWebViewCpuProfile();
  }
}

// --- Closing and crashes ---------------------------------------------------------------

void ContentView::WindowWillClose() {
  // The page is told first, while its bridge and web view still work. A page that has not started
  // is skipped, since the message would only wait in the buffer.
  if (js_initialized_) bridge_->InvokeBlockingOp(ToJs::WINDOW_WILL_CLOSE);
  for (const auto& manager : managers_) manager->ParentWindowWillClose();
  // A single shot after half a second. The timer doubles as the state that closing() reads, so no
  // separate flag needs to be kept in step.
  close_timer_ = MainLoop()->ScheduleTimer(
      kCloseReleaseSeconds, false, platform::TimerMode::kDefault,
      platform::BindWeak(weak_factory_.GetWeakPtr(),
                         [](ContentView* view) { view->CloseEnded(); }));
  // From here on a page that stops answering is closing, not hanging.
  watchdog_->Stop();
}

bool ContentView::closing() const { return close_timer_ != nullptr && close_timer_->IsValid(); }

void ContentView::CloseEnded() {
  web_view_->WindowWillClose();
  // Last: a view its controller let go ends here.
  views_->CloseEnded(this);
}

// Offers to reload or close after the web process has ended. The alert is a member because the
// answer comes after this method has returned.
void ContentView::HandleCrashForContentWebView(ContentWebView* web_view, int64_t reason) {
  if (web_view != web_view_.get()) return;
  LOG(ERROR) << "The web process of window " << window_index_ << " ended (reason " << reason
             << ")";
  crash_alert_ = std::make_unique<platform::Alert>();
  crash_alert_->message_text = Translate("Critical Error");
  crash_alert_->informative_text = CrashMessage();
  crash_alert_->style = platform::AlertStyle::kCritical;
  // The order of the buttons matters: the handler compares the answer with kReloadResponse, 1000,
  // which is AppKit's value for an alert's first button, and treats every other answer as Close.
  crash_alert_->AddButton(Translate("Reload"));
  crash_alert_->AddButton(Translate("Close"));
  crash_alert_->BeginSheetModal(
      window_, platform::BindWeak(weak_factory_.GetWeakPtr(), [](ContentView* view, int response) {
        if (response == kReloadResponse) {
          // The window is tested again at this point because it may have been detached while the
          // sheet was up.
          view->ReloadAfterCrash();
        } else if (view->window_ != nullptr) {
          view->window_->Close();
        }
      }));
  // Recorded whatever the user answers, so a crash counts even when the window is then closed.
  if (syncer_ != nullptr) {
    syncer_->RecordMetric(kCrashMetric,
                          {{"wk_process_termination_reason", std::to_string(reason)}});
  }
}

void ContentView::ReloadAfterCrash() {
  // The crashed view may be on the stack that answered the sheet.
  std::shared_ptr<ContentWebView> crashed(std::move(web_view_));
  // web_view_ is null from the move above until CreateWebView returns, so nothing in between may
  // call methods that use it, such as ShowsAppPage. Clearing the delegate keeps the crashed web
  // view from calling back into this one.
  crashed->set_delegate(nullptr);
  if (WebViewAccounts* accounts = views_->services().web_view_accounts) {
    accounts->RemoveWebView(crashed->view());
  }
  // The empty task exists only for its capture: it holds a reference to the crashed web view until
  // a later turn of the main loop, when the calls now on the stack have returned.
  MainLoop()->Post([crashed] {});
  web_view_ = CreateWebView();
  if (ContentViewsDelegate* delegate = views_->services().delegate) {
    // The fresh web view knows nothing of what was shown, so the delegate is given the active
    // object's id, which this view kept through the crash.
    delegate->DebugReloadContentView(this, active_object_id_);
  }
}

// The managers are asked in order and the first to return a view wins, so their order in managers_
// sets their priority. Null means the page gets no window.
platform::WebView* ContentView::CreateDialogForContentWebView(
    ContentWebView* /*web_view*/, const platform::WebViewConfiguration& configuration,
    const platform::NavigationAction& action) {
  for (const auto& manager : managers_) {
    if (platform::WebView* view = manager->CreateWebViewForPageWindow(configuration, action)) {
      return view;
    }
  }
  LOG(WARN) << "Window " << window_index_ << ": the page asked for a new window; none opens";
  return nullptr;
}

std::optional<std::string> ContentView::UserIdForContentWebView(ContentWebView* /*web_view*/) {
  return user_id_;
}

// --- Messages to the page ----------------------------------------------------------------

void ContentView::Send(const ToJs& message) { bridge_->Invoke(message); }

void ContentView::InvokeOp(proto::bridge::ToJs_Op op) { bridge_->InvokeOp(op); }

void ContentView::OpenChatMoleWithThreadId(const std::string& thread_id,
                                           const std::optional<std::string>& message_id,
                                           const std::optional<std::string>& source) {
  ToJs message;
  message.set_op(ToJs::OPEN_CHAT_MOLE);
  ToJs::OpenChatMole* mole = message.mutable_open_chat_mole();
  mole->set_thread_id(thread_id);
  // Absent values leave their fields unset instead of sending empty strings.
  if (message_id) mole->set_message_id(*message_id);
  if (source) mole->set_open_thread_source(*source);
  Send(message);
}

void ContentView::FocusMessage(const std::string& message_id) {
  ToJs message;
  message.set_op(ToJs::FOCUS_MESSAGE);
  message.mutable_focus_message()->set_message_id(message_id);
  Send(message);
}

void ContentView::SetNextObjectId(std::string object_id) {
  next_object_id_ = std::move(object_id);
  OpenNextObjectId();
}

// With "a" active and "b" pending, this sends RESUME_OPEN for "b" and forgets it, so the next
// WindowDidBecomeMain does not open it again. An empty id means nothing is pending, so
// SetNextObjectId with an empty string cancels an earlier request.
void ContentView::OpenNextObjectId() {
  if (next_object_id_.empty() || next_object_id_ == active_object_id_) return;
  ToJs message;
  message.set_op(ToJs::RESUME_OPEN);
  message.mutable_resume_open()->set_object_id(next_object_id_);
  next_object_id_.clear();
  Send(message);
}

void ContentView::WindowDidBecomeMain() {
  InvokeOp(ToJs::WINDOW_DID_BECOME_MAIN);
  OpenNextObjectId();
}

void ContentView::SetCanGoBack(bool can_go_back) {
  can_go_back_ = can_go_back;
  if (delegate_ != nullptr) delegate_->UpdateCanGoBack(can_go_back);
}

void ContentView::SetCanGoForward(bool can_go_forward) {
  can_go_forward_ = can_go_forward;
  if (delegate_ != nullptr) delegate_->UpdateCanGoForward(can_go_forward);
}

// History belongs to the page, not to the web view: going back is sent as the page's own Command-[
// shortcut, with the modifier translated by PageModifiers.
void ContentView::GoBack() {
  InvokeJsKeyboardShortcut("[", PageModifiers(platform::kCommandModifier));
}

void ContentView::GoForward() {
  InvokeJsKeyboardShortcut("]", PageModifiers(platform::kCommandModifier));
}

void ContentView::ToggleConversation() { InvokeOp(ToJs::TOGGLE_CONVERSATION); }
void ContentView::Undo() { InvokeOp(ToJs::UNDO); }
void ContentView::Redo() { InvokeOp(ToJs::REDO); }
void ContentView::ShowPrintOptions() { InvokeOp(ToJs::SHOW_PRINT_OPTIONS); }

// The modifiers must already be in the page's numbering; a platform mask has to go through
// PageModifiers first, as GoBack does.
void ContentView::InvokeJsKeyboardShortcut(const std::string& key, uint32_t modifiers) {
  ToJs message;
  message.set_op(ToJs::INVOKE_KEYBOARD_SHORTCUT);
  message.mutable_invoke_keyboard_shortcut()->set_key(key);
  message.mutable_invoke_keyboard_shortcut()->set_modifiers(modifiers);
  Send(message);
}

// An empty payload means there is no profile, and nothing is sent.
void ContentView::SendCpuProfile(const CpuProfile& profile) {
  if (profile.payload.empty()) return;
  ToJs message;
  message.set_op(ToJs::DEBUG_SEND_CPU_PROFILE);
  ToJs::DebugSendCpuProfile* sent = message.mutable_debug_send_cpu_profile();
  sent->set_payload(profile.payload);
  if (profile.cpu_use_percent) sent->set_cpu_use_percent(*profile.cpu_use_percent);
  if (profile.window_count) sent->set_window_count(*profile.window_count);
  if (profile.app_uptime_sec) sent->set_app_uptime_sec(*profile.app_uptime_sec);
  Send(message);
}

// Uses active_object_id_ as it stands, so the new id must be set before this is called.
// Notifications without an object id are left alone.
void ContentView::ActiveObjectChanged() {
  platform::NotificationCenter* center = platform::NotificationCenter::Default();
  std::vector<std::string> shown;
  for (const platform::UserNotification& notification : center->delivered()) {
    const std::string* object_id = platform::UserInfoString(notification.user_info, "object_id");
    if (object_id != nullptr && *object_id == active_object_id_) {
      shown.push_back(notification.identifier);
    }
  }
  // Removal waits until the walk is over, so the delivered list is not changed while it is being
  // read.
  for (const std::string& identifier : shown) center->RemoveDelivered(identifier);
  if (delegate_ != nullptr) delegate_->ContentViewActiveObjectIdDidChange(this);
}

// All other signed-in accounts go into a single message; with none, no message is sent.
void ContentView::InitWithLinkedAccountData() {
  const std::vector<std::string> others = LinkedAccountData::OtherSignedInUserIds(user_id_);
  if (others.empty()) return;
  ToJs message;
  for (const std::string& other : others) {
    LinkedAccountData::AddLinkedAccountDataForUserId(other, &message);
  }
  Send(message);
}

// Gives a freshly started page the engine's last known summary, so it need not wait for the next
// change to learn of unsaved work.
void ContentView::InitUnsavedChangesData() {
  if (syncer_ == nullptr) return;
  UpdateUnsavedChanges(syncer_->last_unsaved_changes());
}

// This view is itself in the registry, so the broadcast is worth making only when there is more
// than one. The linked-account data follows only if the unread count changed.
void ContentView::UpdateWithHandlerChanges(const syncer::ChangesData& changes) {
  if (views_->views().size() > 1) {
    views_->UpdateFromHandler(changes, this, user_id_);
    if (changes.unread_count_changed()) views_->UpdateLinkedAccountData(user_id_);
  }
  AccountsDelegate* accounts = views_->services().accounts;
  if (changes.leveldb_write_error()) {
    LOG(ERROR) << "A store write of " << user_id_ << " failed";
    if (accounts != nullptr) accounts->DatabaseWriteErrorConfirm();
  }
  if (accounts != nullptr) {
    accounts->UpdateDockBadge();
    accounts->ClearSeenNotifications(changes, user_id_);
  }
  // The indexer is optional even when the engine exists, so both are tested.
  if (syncer_ != nullptr && syncer_->spotlight() != nullptr) {
    syncer_->spotlight()->UpdateSpotlightFromChanges(changes);
  }
}

// --- AccountWindow ---------------------------------------------------------------

std::string ContentView::presence_session_id() const { return init_options_->session_id(); }

// The single-window form: it starts with no encoded text, so the shared path below encodes the
// changes for this window alone.
void ContentView::UpdateFromNetwork(const syncer::ChangesData& changes) {
  NetworkUpdate update{changes, {}};
  UpdateFromNetworkShared(&update);
}

// The changes are encoded once for a whole broadcast: the first window fills update->encoded and
// the others reuse it. A failed encoding leaves it empty, so this window sends nothing and the
// next one tries again.
void ContentView::UpdateFromNetworkShared(NetworkUpdate* update) {
  if (update->encoded.empty()) {
    update->encoded = ChangesScript(update->changes, /*from_network=*/true,
                                    std::string(kClosureCall) + kClosureOpen, kClosureClose)
                          .value_or("");
  }
  // The text was given its closure call while being encoded, so it goes to RunWrapped; ExecuteJs
  // would add a second one.
  if (!update->encoded.empty()) RunWrapped(update->encoded, false);
}

void ContentView::UpdateWithTransientSections(const syncer::TransientSections& sections) {
  ToJs message;
  message.set_op(ToJs::RECEIVE_TRANSIENT_SECTIONS);
  *message.mutable_receive_transient_sections() = sections;
  Send(message);
}

void ContentView::UpdateUnsavedChanges(const syncer::UnsavedChanges& summary) {
  ToJs message;
  message.set_op(ToJs::UPDATE_UNSAVED_CHANGES);
  *message.mutable_update_unsaved_changes()->mutable_unsaved_changes() = summary;
  Send(message);
}

// Sends the data of the one account named, where InitWithLinkedAccountData gathers all the others
// at the start.
void ContentView::UpdateLinkedAccountData(const std::string& user_id) {
  ToJs message;
  LinkedAccountData::AddLinkedAccountDataForUserId(user_id, &message);
  Send(message);
}

// The menu commands the key window's content view receives through the
// responder chain, and their validation: most reach the page as ToJs
// messages or as the item's own keyboard shortcut; zoom is one factor for
// every window, kept in the user defaults; the debug commands reload,
// inspect or crash the page; CPU profiles go to the page, which uploads
// them.

#include <memory>
#include <optional>
#include <string>

#include "bridge.pb.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/WebView/content_view.h"
#include "desktop/mac/Desktop/WebView/content_view_services.h"
#include "desktop/mac/Desktop/WebView/content_views.h"
#include "id.pb.h"
#include "platform/defaults.h"
#include "platform/event.h"
#include "platform/main_loop.h"
#include "platform/menu.h"
#include "platform/platform.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/database.h"

using proto::bridge::ToJs;

namespace {

// Binds action names to handlers for one window's page and decides which of those items are
// enabled. ValidateMenuItem works from what the page reported, what the web view can do and what
// the account's company allows; running a handler does not go through it. Zoom steps go to the web
// view first and are then read back and stored. A CPU profile is requested here, comes back
// through the callback ProfileDone makes, and is posted to the main loop before SendProfile hands
// it on.
constexpr char kCssReloadScript[] = "cssReload.reload()";
constexpr char kDebugBlankUrl[] = "about:blank?debug";
constexpr char kInvokeShortcutAction[] = "invokeJsKeyboardShortcut:";

platform::Defaults* UserDefaults() { return platform::Platform::Current()->defaults(); }

// An empty id names no object, so it is answered before ID::Type looks at it.
bool IsThread(const std::string& id) {
  return !id.empty() && syncer::ID::Type(id) == proto::id::THREAD;
}

// Only the item's key equivalent and modifiers say which item it is.
bool IsShortcut(const platform::MenuItem& item, const char* key) {
  // After masking, the modifiers must equal Command exactly: Command+"[" matches "[",
  // Command+Shift+"[" does not.
  return item.action() == kInvokeShortcutAction && item.key_equivalent() == key &&
         (item.modifier_mask() & platform::kDeviceIndependentModifierMask) ==
             platform::kCommandModifier;
}

}  // namespace

// Command becomes the page's CTRL and Control its META, so Command+Shift gives CTRL | SHIFT. A
// modifier without a line here, such as Caps Lock, is dropped.
uint32_t ContentView::PageModifiers(uint64_t modifier_mask) {
  uint32_t modifiers = ToJs::InvokeKeyboardShortcut::NONE;
  if (modifier_mask & platform::kShiftModifier) modifiers |= ToJs::InvokeKeyboardShortcut::SHIFT;
  if (modifier_mask & platform::kOptionModifier) modifiers |= ToJs::InvokeKeyboardShortcut::ALT;
  if (modifier_mask & platform::kCommandModifier) modifiers |= ToJs::InvokeKeyboardShortcut::CTRL;
  if (modifier_mask & platform::kControlModifier) modifiers |= ToJs::InvokeKeyboardShortcut::META;
  return modifiers;
}

void ContentView::InvokeJsKeyboardShortcut(const platform::MenuItem& item) {
  InvokeJsKeyboardShortcut(item.key_equivalent(), PageModifiers(item.modifier_mask()));
}

// A name has to match the item's action string to the letter, trailing colon included, and several
// are spelled out again in ValidateMenuItem. The handlers capture a bare this, so they may run
// only while the view exists.
void ContentView::RegisterActions() {
  using Sender = platform::UserInterfaceItem*;
  SetAction("undo:", [this](Sender) { Undo(); });
  SetAction("redo:", [this](Sender) { Redo(); });
  SetAction("performTextFinderAction:", [this](Sender sender) {
    // A null sender fails the cast too, which is why the error branch tests the pointer before
    // asking for its action. Without a menu item there is no key to hand to the page.
    if (auto* item = dynamic_cast<platform::MenuItem*>(sender)) {
      InvokeJsKeyboardShortcut(*item);
    } else {
      LOG(ERROR) << "Unexpected performTextFinderAction sender "
                 << (sender != nullptr ? sender->action() : std::string("(none)"));
    }
  });
  SetAction("printDocument:", [this](Sender sender) {
    if (auto* item = dynamic_cast<platform::MenuItem*>(sender)) {
      InvokeJsKeyboardShortcut(*item);
    } else {
      LOG(ERROR) << "Unexpected print sender "
                 << (sender != nullptr ? sender->action() : std::string("(none)"));
    }
  });
  SetAction("showPrintOptions:", [this](Sender) { ShowPrintOptions(); });
  SetAction(kInvokeShortcutAction, [this](Sender sender) {
    // Any other sender is ignored here without a log line.
    if (auto* item = dynamic_cast<platform::MenuItem*>(sender)) InvokeJsKeyboardShortcut(*item);
  });
  SetAction("toggleConversation:", [this](Sender) { ToggleConversation(); });
  SetAction("zoomIn:", [this](Sender) { ZoomIn(); });
  SetAction("zoomOut:", [this](Sender) { ZoomOut(); });
  SetAction("resetZoom:", [this](Sender) { ResetZoom(); });
  SetAction("contentViewCssReload", [this](Sender) { ExecuteJs(kCssReloadScript, false); });
  SetAction("contentViewSoftReload", [this](Sender) { ContentViewSoftReload(); });
  SetAction("contentViewHardReload", [this](Sender) { ContentViewHardReload(); });
  SetAction("contentViewToggleDebugBorders",
            [this](Sender) { web_view_->ToggleDebugBorders(); });
  SetAction("contentViewOpenAboutBlank", [this](Sender) { web_view_->LoadUrl(kDebugBlankUrl); });
  SetAction("toggleDevTools", [this](Sender) { web_view_->ToggleDevTools(); });
  SetAction("crashWebView", [this](Sender) { web_view_->DebugCrash(); });
  SetAction("contentViewDebugSimulateHang", [this](Sender) { ContentViewDebugSimulateHang(); });
  SetAction("uploadCpuProfile", [this](Sender) { UploadCpuProfile(); });
  SetAction("uploadWebViewCpuProfile", [this](Sender) { UploadWebViewCpuProfile(); });
}

// --- Validation ----------------------------------------------------------------------

bool ContentView::ValidateMenuItem(platform::MenuItem* item) {
  const std::string& action = item->action();
  const bool editor_command = action == "undo:" || action == "redo:" ||
                              action == "printDocument:" || action == "showPrintOptions:";
  // Comes first, so an undo state set without an active editor enables nothing. With an editor,
  // undo and redo are settled just below, while the two print actions go on to PrintItemEnabled.
  if (editor_command && !active_document_editor_id_) return false;
  if (action == "undo:") return editor_can_undo_;
  if (action == "redo:") return editor_can_redo_;
  // Back and forward share their action with other page shortcuts, so the key has to tell them
  // apart. With an extra modifier they match neither line and reach the final return, which
  // enables them.
  if (IsShortcut(*item, "[")) return can_go_back_;
  if (IsShortcut(*item, "]")) return can_go_forward_;
  if (action == "performTextFinderAction:" && IsThread(active_object_id_)) return false;
  if (action == "toggleConversation:") {
    // The check mark is set before the answer is given, so it is refreshed even when the item ends
    // up disabled.
    item->set_state(showing_conversation_ ? platform::ControlState::kOn
                                          : platform::ControlState::kOff);
    return has_conversation_;
  }
  if (action == "zoomIn:") return web_view_->CanZoomIn();
  if (action == "zoomOut:") return web_view_->CanZoomOut();
  if (action == "resetZoom:") return web_view_->CanResetZoom();
  if (action == "printDocument:" || action == "showPrintOptions:") return PrintItemEnabled(item);
  if (action == "uploadCpuProfile" || action == "uploadWebViewCpuProfile") {
    // The profiler may be null and then counts as unavailable. The web view's process id is not
    // looked at here; UploadWebViewCpuProfile tests it when it runs.
    const CpuProfiler* profiler = views_->services().profiler;
    return profiler != nullptr && profiler->Available();
  }
  return true;
}

// The company may forbid taking files out: its print items are hidden.
bool ContentView::PrintItemEnabled(platform::MenuItem* item) {
  // Without a syncer, a database, a stored user or a company id there is no company rule to apply,
  // and the item stays enabled.
  syncer::Database* database = syncer_ != nullptr ? syncer_->database() : nullptr;
  if (database == nullptr) return true;
  syncer::User user;
  if (!database->LoadObject(user_id_, &user, true) || !user.has_company_id()) return true;
  syncer::Company company;
  // Takes a loaded company with allow_file_export false to hide the item; a company that cannot be
  // loaded leaves it shown.
  const bool hidden =
      database->LoadObject(user.company_id(), &company, true) && !company.allow_file_export();
  // Written in both directions, so an item hidden by an earlier validation shows again once the
  // company allows export.
  item->set_hidden(hidden);
  return !hidden;
}

// --- Zoom ---------------------------------------------------------------------------------

void ContentView::ZoomIn() {
  // The step must come before the save, because SaveZoomState reads the factor back from the web
  // view.
  web_view_->ZoomIn();
  SaveZoomState();
}

void ContentView::ZoomOut() {
  web_view_->ZoomOut();
  SaveZoomState();
}

void ContentView::ResetZoom() {
  web_view_->ResetZoom();
  SaveZoomState();
}

void ContentView::SaveZoomState() {
  const float factor = web_view_->page_zoom_factor();
  // A factor of 0 means the web view has none to offer; skipping it keeps the stored zoom from
  // being overwritten.
  if (factor != 0) UserDefaults()->SetDouble(kZoomKey, factor);
}

void ContentView::RestoreZoomState() {
  const float factor = static_cast<float>(UserDefaults()->GetDouble(kZoomKey));
  // A stored 0 leaves the web view at the factor it already has.
  if (factor != 0) web_view_->SetPageZoomFactor(factor);
}

// Managers get 1.0 in place of 0, so they can use the result as a scale without a check.
float ContentView::PageZoomFactorForManagers() const {
  const float factor = web_view_->page_zoom_factor();
  return factor != 0 ? factor : 1.0f;
}

// --- Reloads ---------------------------------------------------------------------------------

void ContentView::ContentViewSoftReload() {
  // Cleared before the reload starts, so the flag does not go on describing the page that is being
  // replaced.
  rendered_app_ = false;
  web_view_->SoftReload();
  // The delegate is optional. It gets the id of the active object along with the view; the hard
  // reload below does not involve it.
  if (ContentViewsDelegate* delegate = views_->services().delegate) {
    delegate->DebugReloadContentView(this, active_object_id_);
  }
}

void ContentView::ContentViewHardReload() {
  rendered_app_ = false;
  web_view_->HardReload();
}

void ContentView::ActiveElementContentEditable(std::function<void(bool)> callback) {
  web_view_->ActiveElementContentEditable(std::move(callback));
}

// --- CPU profiles ------------------------------------------------------------------------------

void ContentView::UploadCpuProfile() {
  CpuProfiler* profiler = views_->services().profiler;
  // Tested again although validation did so, since this method can also be called without a menu
  // item.
  if (profiler == nullptr || !profiler->Available()) {
    LOG(WARN) << "No CPU profiler here; not uploading a profile";
    return;
  }
  profiler->ProfileCpu(kCpuProfileSeconds, ProfileDone(std::nullopt));
}

void ContentView::UploadWebViewCpuProfile() {
  const int pid = web_view_->web_view_pid();
  // A process id of 0 means there is no process to sample, and the profiler is then not asked at
  // all.
  if (pid == 0) {
    LOG(WARN) << "Could not get PID for web view, not uploading a profile";
    return;
  }
  CpuProfiler* profiler = views_->services().profiler;
  if (profiler == nullptr || !profiler->Available()) {
    LOG(WARN) << "No CPU profiler here; not uploading a profile";
    return;
  }
  profiler->ProfileCpuForProcess(pid, kWebViewCpuProfileSeconds, ProfileDone(std::nullopt));
}

void ContentView::UploadCpuProfileFromAutomaticTrigger(
    const ContentViewCpuProfileAutomaticTriggerData& data) {
  CpuProfiler* profiler = views_->services().profiler;
  // Gives up without a log line, unlike the two uploads started from the menu.
  if (profiler == nullptr || !profiler->Available()) return;
  profiler->ProfileCpu(kAutomaticCpuProfileSeconds, ProfileDone(data));
}

// The profiler reports on any thread; the view is reached on the main one.
CpuProfiler::Done ContentView::ProfileDone(
    std::optional<ContentViewCpuProfileAutomaticTriggerData> trigger) {
  platform::MainLoop* main_loop = platform::Platform::Current()->main_loop();
  // The callback may run after the view is gone, so it holds a weak pointer and merely copies it
  // on the profiler's thread; the pointer is resolved inside the posted task. The main loop is
  // looked up beforehand, while still on the caller's thread.
  return [main_loop, weak = weak_factory_.GetWeakPtr(), trigger](const std::string& profile) {
    // The profile is captured by value because the reference need not outlive the callback, while
    // the task runs later.
    main_loop->Post([weak, trigger, profile] {
      if (ContentView* view = weak.get()) view->SendProfile(profile, trigger);
    });
  };
}

void ContentView::SendProfile(
    const std::string& profile,
    const std::optional<ContentViewCpuProfileAutomaticTriggerData>& trigger) {
  CpuProfile sent;
  sent.payload = profile;
  // Without a trigger these fields stay unset, and that is how a profile asked for from the menu
  // differs from an automatic one.
  if (trigger) {
    sent.cpu_use_percent = trigger->cpu_use_percent;
    sent.window_count = trigger->window_count;
    sent.app_uptime_sec = trigger->app_uptime;
  }
  SendCpuProfile(sent);
}

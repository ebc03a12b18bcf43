/*
 * Turns a page's announcement into a dialog in two steps: the bridge handler checks and stores the
 * URL and size, and the next window the page opens uses them up to build a sheet. The pending URL
 * is the state that links the steps; it is cleared on refusal and on use, so one announcement
 * yields at most one dialog. Open dialogs are owned by dialogs_ until their closed callback takes
 * them out. Callbacks are bound to weak pointers, since the bridge and the dialogs may call when
 * the manager is gone.
 */
#include "desktop/mac/Desktop/PageWindows/web_dialog_manager.h"

#include <algorithm>
#include <utility>

#include "bridge.pb.h"
#include "cocoa/Core/account.h"
#include "cocoa/Core/host.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/PageWindows/page_strings.h"
#include "desktop/mac/Desktop/PageWindows/sheet_placement.h"
#include "desktop/mac/Desktop/PageWindows/web_dialog_sheet_window.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "syncer/core/base/log.h"

using proto::bridge::FromJs;
using proto::bridge::FromJsResponse;

WebDialogManager::WebDialogManager(std::weak_ptr<JsNativeBridge> bridge, std::string user_id,
                                   WebDialogManagerDelegate* delegate)
    : bridge_(std::move(bridge)), user_id_(std::move(user_id)), delegate_(delegate) {
  InitJsBridgeHandlers(this);
}

WebDialogManager::~WebDialogManager() {
  // Their cookies and routing holds go with them, here rather than later.
  weak_factory_.InvalidateWeakPtrs();
  // With the weak pointers invalidated first, the dialogs' closed callbacks no longer reach
  // DialogClosed, so dialogs_ stays untouched here and its windows are destroyed with the member.
  for (WebDialogSheetWindow* dialog : open_dialogs()) dialog->CancelOperation();
}

void WebDialogManager::InitJsBridgeHandlers(WebDialogManager* manager) {
  std::shared_ptr<JsNativeBridge> bridge = manager->bridge_.lock();
  if (bridge == nullptr) return;
  bridge->HandleOpWithResponder(
      FromJs::OPEN_WEB_DIALOG,
      platform::BindWeak(manager->weak_factory_.GetWeakPtr(),
                         [](WebDialogManager* self, const FromJs& message,
                            JsNativeBridge::Responder responder) {
                           self->HandleOpenWebDialog(message, std::move(responder));
                         }));
}

// Answered only when refused; an opened dialog's end is not reported.
void WebDialogManager::HandleOpenWebDialog(const FromJs& message,
                                           JsNativeBridge::Responder responder) {
  const FromJs::OpenWebDialog& open = message.open_web_dialog();
  std::string url = Utf8OrEmpty(open.url());
  if (!url.empty() && !Application::HostInstance().HasValidWebBaseUrl(url)) {
    LOG(ERROR) << "Refused a web dialog of account " << user_id_
               << " whose URL is not on the account's web base URLs";
    // A refusal also drops an earlier announcement still waiting, so the next window cannot open
    // under the older URL.
    pending_dialog_url_.reset();
    FromJsResponse response;
    response.mutable_open_web_dialog()->set_dismissed(true);
    responder.Respond(response);
    return;
  }
  // A newer announcement replaces one not yet used, size included: a width or height left out goes
  // back to the default and is not carried over.
  pending_dialog_url_ = std::move(url);
  pending_dialog_width_ = open.has_width() ? open.width() : kDefaultWidth;
  pending_dialog_height_ = open.has_height() ? open.height() : kDefaultHeight;
}

platform::WebView* WebDialogManager::CreateWebViewForPageWindow(
    const platform::WebViewConfiguration& configuration,
    const platform::NavigationAction& action) {
  platform::WebView* dialog = CreateWebDialogWithConfiguration(configuration);
  // The dialog's view has a cookie store of its own, which a window of the
  // page cannot: it loads the page's request, and the engine opens nothing.
  if (dialog != nullptr && !action.request.url.empty()) dialog->LoadUrl(action.request.url);
  return nullptr;
}

platform::WebView* WebDialogManager::CreateWebDialogWithConfiguration(
    const platform::WebViewConfiguration& configuration) {
  if (!pending_dialog_url_) return nullptr;
  platform::Window* parent = delegate_->ParentWindowForWebDialogManager();
  if (!CanBeginSheetOn(parent)) {
    LOG(WARN) << "A web dialog of account " << user_id_
              << " has no window to open over, or the window shows a sheet already";
    // The announcement is spent even though no dialog opens; the page has to announce again once
    // the window is free.
    pending_dialog_url_.reset();
    return nullptr;
  }
  auto web_view =
      std::make_unique<WebDialogWebView>(configuration, *pending_dialog_url_, SessionToken());
  pending_dialog_url_.reset();
  const platform::Rect content =
      platform::MakeRect(0, 0, static_cast<double>(pending_dialog_width_),
                         static_cast<double>(pending_dialog_height_));
  auto window = std::make_unique<WebDialogSheetWindow>(
      content, std::move(web_view),
      platform::BindWeak(weak_factory_.GetWeakPtr(),
                         [](WebDialogManager* self, WebDialogSheetWindow* closed) {
                           self->DialogClosed(closed);
                         }));
  WebDialogSheetWindow* shown = window.get();
  // The window is stored before its sheet begins, so DialogClosed can find it whenever the
  // callback comes. Moving the unique_ptr leaves the window where it is, and shown stays valid.
  dialogs_.push_back(std::move(window));
  shown->BeginOn(parent);
  return shown->web_view()->view();
}

std::string WebDialogManager::SessionToken() const {
  const Application* container = Application::instance();
  const std::shared_ptr<Syncer> syncer =
      container != nullptr ? container->SharedSyncerForUserId(user_id_) : nullptr;
  if (syncer == nullptr) {
    LOG(INFO) << "Web dialog of account " << user_id_ << " opens without a session";
    return "";
  }
  return syncer->account().session_token();
}

// The closing window may be on the stack (its web view's decision, its
// alert's completion): it goes on the next turn of the loop.
void WebDialogManager::DialogClosed(WebDialogSheetWindow* window) {
  const auto found = std::find_if(dialogs_.begin(), dialogs_.end(),
                                  [window](const auto& open) { return open.get() == window; });
  // A window already taken out is ignored, so a second report of the same closing is harmless.
  if (found == dialogs_.end()) return;
  // The closure needs a copyable owner, hence shared_ptr. The window leaves dialogs_ at once and
  // no longer counts as open, but lives until the posted closure is destroyed.
  std::shared_ptr<WebDialogSheetWindow> closing(std::move(*found));
  dialogs_.erase(found);
  platform::Platform::Current()->main_loop()->Post([closing] {});
}

void WebDialogManager::ParentWindowWillClose() {
  // Cancelling leads to DialogClosed, which erases from dialogs_, so the loop runs over the copy
  // that open_dialogs returns.
  for (WebDialogSheetWindow* dialog : open_dialogs()) dialog->CancelOperation();
}

std::vector<WebDialogSheetWindow*> WebDialogManager::open_dialogs() const {
  std::vector<WebDialogSheetWindow*> open;
  for (const auto& dialog : dialogs_) open.push_back(dialog.get());
  return open;
}

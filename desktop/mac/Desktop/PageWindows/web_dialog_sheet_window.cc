/*
 * Funnels each way a dialog can end into CancelOperation. The cancel action and Escape call it
 * directly, the web view reports the done URL and page closes through the delegate methods, and a
 * failed load gets there when its alert ends. The closed_ flag makes the teardown run once,
 * whichever comes first.
 */
#include "desktop/mac/Desktop/PageWindows/web_dialog_sheet_window.h"

#include <utility>

#include "cocoa/Core/localization.h"
#include "desktop/mac/Desktop/PageWindows/escape_key.h"
#include "desktop/mac/Desktop/PageWindows/sheet_placement.h"
#include "desktop/mac/Desktop/WebView/content_web_view_routing.h"
#include "platform/alert.h"
#include "syncer/core/base/log.h"

namespace {

std::string Translate(std::string_view key) { return Localization::instance()->Translate(key); }

constexpr char kUrlErrorDomain[] = "NSURLErrorDomain";
constexpr int kUrlErrorCancelled = -999;
constexpr char kWebEngineNetworkErrorDomain[] = "WebKitNetworkError";
constexpr int kWebEngineNetworkErrorCancelled = 302;

}  // namespace

// Domain and code must match as a pair: -999 under the web engine's domain is still a real failure
// and gets an alert.
bool WebDialogSheetWindow::IsCancelledLoad(const platform::WebError& error) {
  return (error.domain == kUrlErrorDomain && error.code == kUrlErrorCancelled) ||
         (error.domain == kWebEngineNetworkErrorDomain &&
          error.code == kWebEngineNetworkErrorCancelled);
}

WebDialogSheetWindow::WebDialogSheetWindow(const platform::Rect& content_rect,
                                           std::unique_ptr<WebDialogWebView> web_view,
                                           std::function<void(WebDialogSheetWindow*)> closed)
    : platform::Window(content_rect, platform::kTitledWindowMask),
      web_view_(std::move(web_view)),
      routing_hold_(ContentWebViewRouting::HoldOff()),
      closed_callback_(std::move(closed)) {
  set_can_become_main(false);
  web_view_->set_delegate(this);
  web_view_->view()->AttachToWindow(this);
  SetAction(kCancelAction, [this](platform::UserInterfaceItem*) { CancelOperation(); });
}

// Destroying the sheet does not run the closed callback. The delegate is cleared here because
// web_view_ is destroyed only after this body, and its teardown must not call back into a
// half-destroyed sheet.
WebDialogSheetWindow::~WebDialogSheetWindow() {
  web_view_->set_delegate(nullptr);
  web_view_->view()->AttachToWindow(nullptr);
}

// For a 600 × 400 content this gives (20, 54, 560, 326): margins of 20 on both sides and beyond
// the far edge (54 + 326 = 380), and a gap of 10 above the button, which spans 10 to 44.
platform::Rect WebDialogSheetWindow::web_view_frame() const {
  const platform::Size size = content_rect().size;
  return platform::MakeRect(20, 54, size.width - 40, size.height - 74);
}

platform::Rect WebDialogSheetWindow::cancel_button_frame() const {
  return platform::MakeRect(16, 10, 80, 34);
}

void WebDialogSheetWindow::BeginOn(platform::Window* parent) {
  PlaceSheetOver(this, *parent);
  // The end handler only hides the window. End the sheet through CancelOperation, or the cookie,
  // the routing hold and the closed callback are left untouched.
  parent->BeginSheet(this, [this](int /*response*/) { OrderOut(); });
}

void WebDialogSheetWindow::CancelOperation() {
  if (closed_) return;
  // Set before the teardown, so a call that comes back in from one of the steps below returns at
  // once.
  closed_ = true;
  web_view_->RemoveSessionCookie();
  routing_hold_.reset();
  // A sheet that was never begun has no parent and is just ordered out.
  if (platform::Window* parent = sheet_parent()) parent->EndSheet(this, 0);
  OrderOut();
  if (closed_callback_) closed_callback_(this);
}

bool WebDialogSheetWindow::PerformKeyEquivalent(const platform::Event& event) {
  if (!IsEscapeKey(event)) return platform::Window::PerformKeyEquivalent(event);
  CancelOperation();
  return true;
}

void WebDialogSheetWindow::CancelOperationForWebDialogWebView(WebDialogWebView* /*web_view*/) {
  CancelOperation();
}

void WebDialogSheetWindow::HandleLoadErrorForWebDialogWebView(WebDialogWebView* /*web_view*/,
                                                              const platform::WebError& error) {
  // A dialog that closed cancels its own loads.
  if (closed_ || IsCancelledLoad(error) || load_error_alert_ != nullptr) return;
  LOG(WARN) << "A web dialog's page failed to load (" << error.domain << " " << error.code << ")";
  load_error_alert_ = std::make_unique<platform::Alert>();
  load_error_alert_->message_text = Translate("Load Error");
  load_error_alert_->informative_text = error.description;
  load_error_alert_->style = platform::AlertStyle::kWarning;
  load_error_alert_->AddButton(Translate("Close"));
  load_error_alert_->BeginSheetModal(this, [this](int /*response*/) { CancelOperation(); });
}

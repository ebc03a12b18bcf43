/*
 * Lets a page open native sheets and popovers, which the page names by number. An open message
 * files an empty container under its window id; the page then opens a page window whose URL
 * fragment is that id, and the web view made for it is put into the container. Open therefore has
 * to come first, as an id that is not filed gets no web view. Later messages size, show and close
 * the container, and WindowDidClose takes it out of the map. One web view can be prepared ahead
 * and lent to one container at a time.
 */
#include "desktop/mac/Desktop/PageWindows/hybrid_window_manager.h"

#include <cctype>
#include <cstdlib>
#include <utility>
#include <vector>

#include "bridge.pb.h"
#include "desktop/mac/Desktop/Core/resource_urls.h"
#include "desktop/mac/Desktop/PageWindows/hybrid_window.h"
#include "desktop/mac/Desktop/PageWindows/hybrid_window_web_view.h"
#include "desktop/mac/Desktop/PageWindows/popover_hybrid_window.h"
#include "desktop/mac/Desktop/PageWindows/sheet_hybrid_window.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/url.h"
#include "platform/web_view.h"
#include "syncer/core/base/log.h"

using proto::bridge::FromJs;
using proto::bridge::FromJsResponse;
using proto::bridge::ToJs;

namespace {

// The platform's reading of a number: leading white space, a sign, then
// decimal digits; 0 when there are none; clamped to 32 bits.
int32_t IntegerValue(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  // Steps past a sign of either kind but takes only one: "--5" stops at the second sign and reads
  // as 0, while " -12px" reads as -12.
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int64_t value = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    value = value * 10 + (text[at] - '0');
    // Stops before a long run of digits can overflow 64 bits. The value is held one above
    // INT32_MAX so that both ends clamp correctly: "9999999999" gives 2147483647, and with a minus
    // sign exactly -2147483648.
    if (value > INT32_MAX) {
      value = static_cast<int64_t>(INT32_MAX) + 1;
      break;
    }
  }
  value = negative ? -value : value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

// The bridge is held weakly; if it is already gone, no handlers are registered. The delegate is a
// plain pointer that is used without a null check, so it has to be valid for as long as the
// manager is.
HybridWindowManager::HybridWindowManager(std::weak_ptr<JsNativeBridge> bridge,
                                         std::string user_id,
                                         HybridWindowManagerDelegate* delegate)
    : bridge_(std::move(bridge)), user_id_(std::move(user_id)), delegate_(delegate) {
  InitJsBridgeHandlers(this);
}

HybridWindowManager::~HybridWindowManager() {
  // Popovers close before the views they show and point into go.
  weak_factory_.InvalidateWeakPtrs();
  for (const auto& [id, window] : std::map(windows_by_id_)) window->Close();
  windows_by_id_.clear();
}

void HybridWindowManager::InitJsBridgeHandlers(HybridWindowManager* manager) {
  std::shared_ptr<JsNativeBridge> bridge = manager->bridge_.lock();
  if (bridge == nullptr) return;
  const platform::WeakPtr<HybridWindowManager> weak = manager->weak_factory_.GetWeakPtr();
  bridge->HandleOpWithResponder(
      FromJs::HYBRID_WINDOW_OPEN,
      platform::BindWeak(weak, [](HybridWindowManager* self, const FromJs& message,
                                  JsNativeBridge::Responder responder) {
        const FromJs::HybridWindowOpen& open = message.hybrid_window_open();
        HybridWindow* window = self->CreateWindow(open.type(), open.window_id());
        if (window != nullptr) self->UpdateWindow(window, open);
        // Answered even when the type was unknown and no container was made, so the page is not
        // left waiting.
        responder.Respond(FromJsResponse());
      }));
  bridge->HandleOp(FromJs::HYBRID_WINDOW_SHOW,
                   platform::BindWeak(weak, [](HybridWindowManager* self, const FromJs& message) {
                     HybridWindow* window =
                         self->WindowForId(message.hybrid_window_show().window_id());
                     if (window != nullptr) window->Show();
                   }));
  bridge->HandleOpWithResponder(
      FromJs::HYBRID_WINDOW_UPDATE,
      platform::BindWeak(weak, [](HybridWindowManager* self, const FromJs& message,
                                  JsNativeBridge::Responder responder) {
        // An unknown id is skipped, but a size change is still answered.
        const FromJs::HybridWindowOpen& update = message.hybrid_window_update();
        if (HybridWindow* window = self->WindowForId(update.window_id())) {
          self->UpdateWindow(window, update);
        }
        // The page waits for an answer only when the size changes.
        if (update.has_width() || update.has_height()) responder.Respond(FromJsResponse());
      }));
  bridge->HandleOp(FromJs::HYBRID_WINDOW_CLOSE,
                   platform::BindWeak(weak, [](HybridWindowManager* self, const FromJs& message) {
                     HybridWindow* window =
                         self->WindowForId(message.hybrid_window_close().window_id());
                     if (window != nullptr) window->Close();
                   }));
}

// The map keeps ownership; the pointer is good only while the container stays filed or is
// otherwise held.
HybridWindow* HybridWindowManager::WindowForId(int32_t window_id) const {
  const auto found = windows_by_id_.find(window_id);
  return found != windows_by_id_.end() ? found->second.get() : nullptr;
}

HybridWindow* HybridWindowManager::CreateWindow(int32_t type, int32_t window_id) {
  std::shared_ptr<HybridWindow> window;
  if (type == kPopoverType) {
    window = std::make_shared<PopoverHybridWindow>(weak_factory_.GetWeakPtr(), window_id);
  } else if (type == kSheetType) {
    window = std::make_shared<SheetHybridWindow>(weak_factory_.GetWeakPtr(), window_id);
  } else {
    LOG(WARN) << "Unknown hybrid window type " << type << " for window " << window_id;
    // The map is untouched, so a container already filed under the id stays.
    return nullptr;
  }
  // A container filed before under the id is replaced without being told.
  windows_by_id_[window_id] = window;
  return window.get();
}

// Only fields present in the request are applied, so an update can change one property and leave
// the rest. Page sizes are scaled to the view's points: a width of 200 at a zoom of 1.5 becomes
// 300.
void HybridWindowManager::UpdateWindow(HybridWindow* window,
                                       const FromJs::HybridWindowOpen& request) {
  const float zoom = PageZoomFactor();
  if (request.has_width()) window->SetWidth(static_cast<double>(request.width() * zoom));
  if (request.has_height()) window->SetHeight(static_cast<double>(request.height() * zoom));
  // Sheets stop here; the rest has meaning for popovers only.
  if (!window->HasPopoverOperations()) return;
  if (request.has_anchor()) {
    // The anchor is wanted with its origin at the bottom left, hence the parent's height. Without
    // a parent view, 0 is used.
    const platform::WebView* parent = ParentView();
    const FromJs::HybridWindowOpen::Anchor& a = request.anchor();
    window->SetAnchorRect(ViewRectForPageRect({a.x(), a.y(), a.width(), a.height()}, zoom,
                                              parent != nullptr ? parent->size().height : 0));
  }
  if (request.has_arrow_direction()) window->SetArrowDirection(request.arrow_direction());
  if (request.has_style()) window->SetStyle(request.style());
}

platform::WebView* HybridWindowManager::CreateWebViewForPageWindow(
    const platform::WebViewConfiguration& configuration,
    const platform::NavigationAction& action) {
  return CreateHybridWindowWithConfiguration(configuration, action.request.url);
}

// The URL callback is bound weakly because containers share ownership of the web view and may hold
// it longer than the manager lives.
std::shared_ptr<HybridWindowWebView> HybridWindowManager::NewWebView(
    const platform::WebViewConfiguration& configuration) {
  return std::make_shared<HybridWindowWebView>(
      configuration, ParentView(), bridge_.lock(),
      platform::BindWeak(weak_factory_.GetWeakPtr(),
                         [](HybridWindowManager* self, const std::string& url) {
                           self->delegate_->HandleDruxUrlFromHybridWindow(url);
                         }));
}

platform::WebView* HybridWindowManager::CreateHybridWindowWithConfiguration(
    const platform::WebViewConfiguration& configuration, const std::string& url) {
  const std::optional<std::string> page = ResourceUrls::HybridWindowUrl();
  const std::optional<platform::Url> wanted = page ? platform::Url::Parse(*page) : std::nullopt;
  const std::optional<platform::Url> asked = platform::Url::Parse(url);
  // Scheme and path have to match the hybrid window page. Anything else, or a URL that does not
  // parse, gets null and no web view from here.
  if (!wanted || !asked || asked->scheme() != wanted->scheme() ||
      asked->path() != wanted->path()) {
    return nullptr;
  }
  const std::string fragment = asked->fragment().value_or("");
  if (fragment == kWarmupFragment) {
    // A new warm-up replaces the earlier cached view; a container still using that one keeps it
    // through its own reference.
    cached_web_view_ = NewWebView(configuration);
    can_use_cached_web_view_ = true;
    return cached_web_view_->view();
  }
  // A fragment without digits reads as 0 and is looked up like any other id.
  const int32_t window_id = IntegerValue(fragment);
  const auto found = windows_by_id_.find(window_id);
  if (found == windows_by_id_.end()) {
    LOG(ERROR) << "Unknown hybrid window ID " << window_id;
    return nullptr;
  }
  std::shared_ptr<HybridWindowWebView> web_view;
  if (can_use_cached_web_view_ && cached_web_view_ != nullptr) {
    web_view = cached_web_view_;
    // The cached view stays referenced while it is lent out, so that WindowDidClose can recognize
    // it and make it available again.
    can_use_cached_web_view_ = false;
  } else {
    web_view = NewWebView(configuration);
  }
  found->second->AdoptWebView(web_view);
  web_view->SetPageZoomFactor(PageZoomFactor());
  return web_view->view();
}

std::optional<ViewPlacement> HybridWindowManager::ViewPlacementForHybridWindowId(
    int32_t window_id) const {
  // An unknown id and a container without a web view give the same empty result.
  const HybridWindow* window = WindowForId(window_id);
  return window != nullptr ? window->WebViewPlacement() : std::nullopt;
}

// Only tells the page; no container is closed here. Without a bridge there is nobody to tell.
void HybridWindowManager::ImplicitDismissOfWindowId(int32_t window_id, bool is_accept) {
  std::shared_ptr<JsNativeBridge> bridge = bridge_.lock();
  if (bridge == nullptr) return;
  ToJs message;
  message.set_op(ToJs::HYBRID_WINDOW_IMPLICIT_DISMISS);
  ToJs::HybridWindowImplicitDismiss* dismiss = message.mutable_hybrid_window_implicit_dismiss();
  dismiss->set_window_id(window_id);
  dismiss->set_is_accept(is_accept);
  dismiss->set_is_background_click(true);
  bridge->Invoke(message);
}

// The closing popover is on the stack: it goes on the next turn of the loop.
void HybridWindowManager::WindowDidClose(int32_t window_id) {
  const auto found = windows_by_id_.find(window_id);
  if (found == windows_by_id_.end()) return;
  // Has to run before the container is moved out of the map below. The null check keeps a
  // container without a web view from matching an absent cache.
  if (cached_web_view_ != nullptr && found->second->web_view() == cached_web_view_.get()) {
    can_use_cached_web_view_ = true;
  }
  std::shared_ptr<HybridWindow> closing = std::move(found->second);
  windows_by_id_.erase(found);
  // The empty task exists for its capture: it holds a reference until the loop runs it, so the
  // container is not destroyed inside its own call.
  platform::Platform::Current()->main_loop()->Post([closing] {});
}

void HybridWindowManager::ParentWindowWillClose() {
  // Walks a copy, because a closing container can come back through WindowDidClose and erase its
  // entry. The copy also keeps each container alive during the call.
  for (const auto& [id, window] : std::map(windows_by_id_)) window->Close();
}

void HybridWindowManager::ContentViewSheetWillBegin() {
  for (const auto& [id, window] : windows_by_id_) {
    // Sheets fail the cast and are passed over. The loop runs over the live map, so a popover must
    // not file or remove containers from within this call.
    if (auto* popover = dynamic_cast<PopoverHybridWindow*>(window.get())) {
      popover->ContentViewSheetWillBegin();
    }
  }
}

void HybridWindowManager::ContentViewSheetDidComplete() {
  // Counterpart of ContentViewSheetWillBegin, under the same rule. It reaches the popovers filed
  // now, which need not be those that were told of the beginning.
  for (const auto& [id, window] : windows_by_id_) {
    if (auto* popover = dynamic_cast<PopoverHybridWindow*>(window.get())) {
      popover->ContentViewSheetDidComplete();
    }
  }
}

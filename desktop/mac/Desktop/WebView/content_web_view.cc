/*
 * Wraps one platform web view for a window and turns the engine's callbacks into decisions, side
 * effects or delegate calls. The constructor completes the configuration, message handlers
 * included, before creating the view from it. Page messages pass the app-page check, then the
 * bridge handler, and the ready signal comes back through OnJsInitialized. ContentNavigationPolicy
 * judges navigations and responses; links meant for elsewhere and downloads are handed on while
 * the navigation itself is cancelled. Delegate and shell may be null, and the callbacks that need
 * them then skip that step or answer with nothing.
 */
#include "desktop/mac/Desktop/WebView/content_web_view.h"

#include <algorithm>
#include <utility>

#include "cocoa/Core/js_bridge_message_handler.h"
#include "cocoa/Core/js_native_bridge.h"
#include "cocoa/Core/redacted_url.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/resource_urls.h"
#include "desktop/mac/Desktop/Core/url_protocols.h"
#include "desktop/mac/Desktop/WebView/content_navigation_policy.h"
#include "desktop/mac/Desktop/WebView/open_panel_types.h"
#include "desktop/mac/Desktop/WebView/wk_context_menu.h"
#include "desktop/mac/Desktop/WebView/wk_web_view_configuration_factory.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/desktop.h"
#include "platform/modal.h"
#include "platform/panels.h"
#include "platform/platform.h"
#include "platform/system_services.h"
#include "platform/url.h"
#include "platform/web_context.h"
#include "syncer/core/base/log.h"

namespace {

constexpr char kDeveloperExtras[] = "developerExtrasEnabled";
constexpr char kBordersVisible[] = "compositingBordersVisible";

// Every live content web view, for the leak check.
std::vector<const ContentWebView*>& LiveViews() {
  // Allocated once and left undestroyed, so a view that dies during process exit can still take
  // itself off the list.
  static std::vector<const ContentWebView*>* const kViews = new std::vector<const ContentWebView*>;
  return *kViews;
}

bool DebugUiEnabled() {
  platform::Defaults* defaults = platform::Platform::Current()->defaults();
  return defaults->GetBool("enable-debug-ui") || defaults->GetBool("WebKitDeveloperExtras");
}

// Where the app's pages are, for the bridge's sender check.
JsBridgeMessageHandler::AppPages AppPages() {
  JsBridgeMessageHandler::AppPages pages;
  pages.web_folder = platform::Platform::Current()->bundle().resource_path() + "/" +
                     ResourceUrls::kWebFolder;
  const std::optional<std::string> main = ResourceUrls::MainUrl();
  // A main page served from a file leaves the origin unset; the web folder is then what identifies
  // the app's pages.
  if (main && !main->starts_with("file:")) pages.origin = platform::UrlOrigin(*main);
  return pages;
}

// A script's call, without the message it carries: scripts hold the page's
// data.
std::string ScriptSummary(const std::string& script) {
  // Cuts at the first double quote, where the message starts; with no quote, find gives npos and
  // min keeps the whole script. For example, f("abc") is logged as "f( (8 bytes)", the size being
  // that of the full script.
  std::string call = script.substr(0, std::min(script.find('"'), script.size()));
  if (call.size() > ContentWebView::kLoggedScriptLength) {
    call = call.substr(0, ContentWebView::kLoggedScriptLength) + "...";
  }
  return call + " (" + std::to_string(script.size()) + " bytes)";
}

std::string SchemeOf(const std::string& url) {
  const std::optional<platform::Url> parsed = platform::Url::Parse(url);
  return parsed ? parsed->scheme() : std::string();
}

// The folder of a file URL, as a URL.
std::string ParentUrl(const std::string& file_url) {
  const size_t slash = file_url.find_last_of('/');
  return slash == std::string::npos ? file_url : file_url.substr(0, slash + 1);
}

}  // namespace

// Takes the page's messages only from one of the app's own pages, then
// passes them to the bridge's handler, which checks the frame and folder.
class ContentWebView::AppPageMessages : public platform::ScriptMessageHandler {
 public:
  explicit AppPageMessages(std::shared_ptr<JsBridgeMessageHandler> inner)
      : inner_(std::move(inner)) {}

  void DidReceiveScriptMessage(platform::WebView* web_view,
                               const platform::ScriptMessage& message) override {
    // Judged by the URL of the frame that sent the message, not by the page the view shows. A
    // dropped message never reaches the inner handler.
    if (!ResourceUrls::IsResourceUrl(message.frame_url)) {
      LOG(ERROR) << "ContentWebView dropped a page message to " << message.handler_name
                 << " from a page that is not one of the app's ("
                 << RedactedUrl(message.frame_url) << ")";
      return;
    }
    inner_->DidReceiveScriptMessage(web_view, message);
  }

 private:
  const std::shared_ptr<JsBridgeMessageHandler> inner_;
};

ContentWebView::ContentWebView(const Services& services) : services_(services) {
  platform::WebViewConfiguration configuration =
      WKWebViewConfigurationFactory::StandardConfiguration();
  // The handler starts with no bridge, since a warmed view has none until SetJsBridge. Its ready
  // callback holds the view weakly, so a handler that outlives the view does not call into it.
  messages_ = std::make_shared<JsBridgeMessageHandler>(
      nullptr, AppPages(),
      platform::BindWeak(weak_factory_.GetWeakPtr(),
                         [](ContentWebView* view) { view->OnJsInitialized(); }));
  // One checking wrapper serves both handler names. It shares ownership of the bridge handler but
  // holds no reference to this view, so registering it makes no ownership cycle.
  auto checked = std::make_shared<AppPageMessages>(messages_);
  configuration.user_content_controller->AddScriptMessageHandler(
      JsBridgeMessageHandler::kJsInitialized, checked);
  configuration.user_content_controller->AddScriptMessageHandler(
      JsBridgeMessageHandler::kHandleBinaryMessage, checked);
  if (services_.protocols != nullptr) {
    elements_ = services_.protocols->ConfigureWebView(&configuration, weak_factory_.GetWeakPtr());
  }
  // Has to be set before NewWebView below, which takes the configuration as it stands.
  if (DebugUiEnabled()) configuration.preferences[kDeveloperExtras] = true;
  view_ = platform::WebContext::Current()->NewWebView(configuration);
  view_->set_delegate(this);
  LiveViews().push_back(this);
}

ContentWebView::~ContentWebView() {
  std::erase(LiveViews(), this);
  // The delegate is cleared before the view is destroyed, so teardown cannot call back into a
  // half-destroyed object.
  view_->set_delegate(nullptr);
  view_.reset();
}

std::vector<const ContentWebView*> ContentWebView::LeakedWebViews(const ContentWebView* cached) {
  std::vector<const ContentWebView*> leaked;
  for (const ContentWebView* view : LiveViews()) {
    // A warmed view has no delegate either, which is why the caller passes it as `cached`; null
    // excludes none.
    if (view->delegate() == nullptr && view != cached) leaked.push_back(view);
  }
  return leaked;
}

void ContentWebView::SetJsBridge(std::shared_ptr<JsNativeBridge> bridge) {
  // The view keeps a reference of its own; the second one moves into the message handler, which
  // delivers page messages to the bridge.
  bridge_ = bridge;
  messages_->set_bridge(std::move(bridge));
}

void ContentWebView::AttachToWindow(platform::Window* window) {
  window_ = window;
  view_->AttachToWindow(window);
}

void ContentWebView::OnJsInitialized() {
  // Set before the delegate is told, so the delegate already reads true. With no delegate yet, as
  // in the warmer, the flag is what tells a later owner that the page is ready.
  js_initialized_ = true;
  if (delegate_ != nullptr) delegate_->JsInitializedForContentWebView(this);
}

// --- Loading and scripts -----------------------------------------------------

void ContentWebView::LoadUrl(const std::string& url) {
  if (url.starts_with("file:")) {
    view_->LoadFileUrl(url, ParentUrl(url));
  } else {
    view_->LoadUrl(url);
  }
}

void ContentWebView::SoftReload() {
  // The new page has to announce its bridge again, so the flag drops before the load starts. Going
  // through LoadUrl gives a file page read access to its folder again.
  js_initialized_ = false;
  LoadUrl(view_->url());
}

void ContentWebView::HardReload() {
  js_initialized_ = false;
  // Uses the engine's own reload instead of loading the current URL anew.
  view_->Reload();
}

namespace {

void CheckAnswer(const std::string& summary, const platform::ScriptResult& result) {
  // A script that ran without error still counts as failed unless the page answered exactly
  // "success". At most 32 bytes of another answer are logged, since it may hold page data.
  if (result.ok && result.value == "success") return;
  LOG(ERROR) << "executeJs(" << summary << ") call failed: "
             << (result.ok ? "the page answered \"" + result.value.substr(0, 32) + "\""
                           : result.error);
}

}  // namespace

void ContentWebView::EvaluateJs(const std::string& script) {
  // Captures the summary and not the view, so the answer may arrive after the view is gone.
  view_->EvaluateScript(script, [summary = ScriptSummary(script)](
                                    const platform::ScriptResult& result) {
    CheckAnswer(summary, result);
  });
}

void ContentWebView::ActiveElementContentEditable(std::function<void(bool)> callback) {
  static constexpr char kScript[] = "window.document.activeElement.isContentEditable";
  view_->EvaluateScript(kScript, [callback = std::move(callback)](
                                     const platform::ScriptResult& result) {
    if (!result.ok) {
      LOG(ERROR) << "evaluateJavaScript(" << kScript << ") call failed: " << result.error;
    }
    // Runs on failure too, with false, so the caller gets an answer either way. The engine's
    // result is compared as the text "true".
    callback(result.ok && result.value == "true");
  });
}

// --- Zoom --------------------------------------------------------------------

bool ContentWebView::CanZoomIn() const { return page_zoom_factor() * kZoomStep < kMaxZoom; }

// Each step multiplies by 1.2 and must stay below 3.0. From 1.0, six steps reach about 2.99; a
// seventh would give about 3.58 and is ignored.
void ContentWebView::ZoomIn() {
  if (CanZoomIn()) SetPageZoomFactor(page_zoom_factor() * kZoomStep);
}

// The result must stay above 0.5: from 1.0, three steps reach about 0.58, and a fourth, about
// 0.48, is refused.
bool ContentWebView::CanZoomOut() const { return page_zoom_factor() / kZoomStep > kMinZoom; }

void ContentWebView::ZoomOut() {
  if (CanZoomOut()) SetPageZoomFactor(page_zoom_factor() / kZoomStep);
}

void ContentWebView::ResetZoom() { SetPageZoomFactor(1.0f); }

// --- Debugging and closing ---------------------------------------------------

void ContentWebView::ToggleDevTools() {
  if (view_->inspector_visible()) {
    view_->CloseInspector();
  } else {
    view_->ShowInspector();
  }
}

void ContentWebView::ToggleDebugBorders() {
  // A preference that was never set counts as off, so the first toggle turns the borders on.
  view_->SetPreference(kBordersVisible, !view_->GetPreference(kBordersVisible).value_or(false));
}

void ContentWebView::DebugCrash() { view_->TerminateWebProcess(); }

void ContentWebView::WindowWillClose() {
  JsBridgeMessageHandler::Uninstall(view_->configuration().user_content_controller.get());
}

std::optional<std::string> ContentWebView::UserIdForElementResourceUrlSchemeHandler(
    ElementResourceUrlSchemeHandler* /*handler*/) {
  // A view still without a delegate belongs to no account, so the scheme handler gets no user id.
  if (delegate_ == nullptr) return std::nullopt;
  return delegate_->UserIdForContentWebView(this);
}

// --- Decisions ---------------------------------------------------------------

void ContentWebView::DecidePolicyForNavigationAction(
    platform::WebView* /*web_view*/, const platform::NavigationAction& action,
    std::function<void(platform::NavigationPolicy)> decide) {
  // Navigate has already opened the link or logged the refusal by the time the engine hears the
  // answer.
  decide(Navigate(action) ? platform::NavigationPolicy::kAllow
                          : platform::NavigationPolicy::kCancel);
}

bool ContentWebView::Navigate(const platform::NavigationAction& action) {
  using Navigation = ContentNavigationPolicy::Navigation;
  const std::string& url = action.request.url;
  switch (ContentNavigationPolicy::Decide(
      action, Application::HostInstance(),
      platform::WebContext::Current()->http_routing()->state().data)) {
    case Navigation::kAllow:
      return true;
    case Navigation::kCancelBlob:
      LOG(WARN) << "Blob downloads should go through DOWNLOAD_FILE bridge, canceling navigation "
                   "to: "
                << RedactedUrl(url);
      return false;
    case Navigation::kOpenDruxUrl:
      // The link is consumed even when there is no shell to take it; the web view itself does not
      // load it.
      if (services_.shell != nullptr) services_.shell->HandleDruxUrl(url);
      return false;
    case Navigation::kOpenExternally:
      platform::Desktop::Current()->system_services()->OpenUrl(url);
      return false;
    case Navigation::kCancelExternalScheme:
      // Logs the scheme alone, which is empty when the URL does not parse.
      LOG(WARN) << "Refused to open a link of scheme \"" << SchemeOf(url)
                << "\" outside the window";
      return false;
    case Navigation::kCancelBlocked:
      LOG(WARN) << "Blocked navigation to " << RedactedUrl(url);
      return false;
  }
  // Reached only for a value outside the cases above, which is cancelled.
  return false;
}

void ContentWebView::DecidePolicyForNavigationResponse(
    platform::WebView* /*web_view*/, const platform::NavigationResponse& response,
    std::function<void(platform::NavigationPolicy)> decide) {
  using Response = ContentNavigationPolicy::Response;
  if (ContentNavigationPolicy::DecideResponse(response, Application::HostInstance()) ==
      Response::kAllow) {
    decide(platform::NavigationPolicy::kAllow);
    return;
  }
  // Anything but kAllow comes here, refusals included: Download judges the URL again and either
  // hands it to the shell or logs it. The view drops the response in both cases.
  Download(response.url);
  decide(platform::NavigationPolicy::kCancel);
}

void ContentWebView::HandleDownload(platform::WebView* /*web_view*/,
                                    const platform::DownloadRequest& download) {
  Download(download.url);
}

void ContentWebView::Download(const std::string& url) {
  // An answer the view does not show, whichever frame asked.
  platform::NavigationResponse response;
  response.url = url;
  // Both ways into a download meet here, so page-started downloads and unshowable responses follow
  // one rule. Only kDownload passes; even kAllow is refused.
  if (ContentNavigationPolicy::DecideResponse(response, Application::HostInstance()) !=
      ContentNavigationPolicy::Response::kDownload) {
    LOG(WARN) << "Refused a download from outside the service's web origins: "
              << RedactedUrl(url);
    return;
  }
  if (services_.shell != nullptr) services_.shell->DownloadExternalFile(url);
}

platform::WebView* ContentWebView::CreateWebView(
    platform::WebView* /*web_view*/, const platform::WebViewConfiguration& configuration,
    const platform::NavigationAction& action) {
  if (delegate_ == nullptr) return nullptr;
  return delegate_->CreateDialogForContentWebView(this, configuration, action);
}

void ContentWebView::RunOpenPanel(
    platform::WebView* /*web_view*/, const platform::OpenPanelParameters& parameters,
    std::function<void(std::optional<std::vector<std::string>>)> done) {
  open_panel_ = platform::FilePanel::OpenPanel();
  platform::FilePanelRequest& request = open_panel_->request();
  request.allows_multiple_selection = parameters.allows_multiple_selection;
  request.can_choose_directories = parameters.allows_directories;
  request.allowed_types = OpenPanelTypes::AllowedTypes(parameters.accepted_types);
  // The panel answers through itself; a later file input replaces it.
  platform::FilePanel* panel = open_panel_.get();
  // The callback holds a plain pointer because open_panel_ owns the panel; owning it from its own
  // callback would keep it alive. Cancelling answers nullopt, which differs from an empty list of
  // paths.
  panel->BeginSheetModal(window_, [panel, done = std::move(done)](int response) {
    if (response == platform::kModalResponseOK) {
      done(panel->paths());
    } else {
      done(std::nullopt);
    }
  });
}

void ContentWebView::WillShowContextMenu(platform::WebView* /*web_view*/,
                                         std::vector<platform::ContextMenuItem>* items) {
  WKContextMenu::RemoveNavigationItemsFromMenu(items);
}

void ContentWebView::WebProcessDidTerminate(platform::WebView* /*web_view*/,
                                            platform::WebProcessTerminationReason reason) {
  // Without a delegate, as for a view still in the warmer, the end of the web process goes
  // unreported here.
  if (delegate_ != nullptr) {
    delegate_->HandleCrashForContentWebView(this, static_cast<int64_t>(reason));
  }
}

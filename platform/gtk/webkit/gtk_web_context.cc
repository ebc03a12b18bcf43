#include "platform/gtk/webkit/gtk_web_context.h"

#include <webkit2/webkit2.h>

#include <filesystem>
#include <utility>

#include "platform/gtk/webkit/extension_messages.h"
#include "platform/gtk/webkit/gtk_cookie_store.h"
#include "platform/gtk/webkit/gtk_popover_peer.h"
#include "platform/gtk/webkit/gtk_scheme_task.h"
#include "platform/gtk/webkit/gtk_web_view.h"
#include "platform/http_claims.h"
#include "syncer/core/base/log.h"

namespace platform {

GtkWebContext::GtkWebContext() : GtkWebContext(Options()) {}

GtkWebContext::GtkWebContext(const Options& options)
    : extension_directory_(options.extension_directory.empty() ? DefaultExtensionDirectory()
                                                               : options.extension_directory),
      context_(webkit_web_context_new()) {
  g_signal_connect(context_, "initialize-web-extensions", G_CALLBACK(OnInitializeExtensions),
                   this);
  g_signal_connect(context_, "download-started", G_CALLBACK(OnDownloadStarted), this);
  webkit_web_context_register_uri_scheme(context_, kInterceptScheme, OnSchemeRequest, this,
                                         nullptr);
  schemes_.insert(kInterceptScheme);
  // What the internal scheme serves stands for http(s): pages on secure
  // origins may load it, and it answers cross-origin requests as they would.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kInterceptScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kInterceptScheme);
  cookies_ = std::make_unique<GtkCookieStore>(webkit_website_data_manager_get_cookie_manager(
      webkit_web_context_get_website_data_manager(context_)));
}

GtkWebContext::~GtkWebContext() {
  cookies_.reset();
  g_signal_handlers_disconnect_by_data(context_, this);
  g_object_unref(context_);
}

std::string GtkWebContext::DefaultExtensionDirectory() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "lib/drux/web-extensions";
  return (program.parent_path().parent_path() / "lib" / "drux" / "web-extensions")
      .lexically_normal()
      .string();
}

std::unique_ptr<WebView> GtkWebContext::NewWebView(const WebViewConfiguration& configuration,
                                                   WebView* related) {
  for (const auto& [scheme, handler] : configuration.scheme_handlers) {
    CHECK(IsCustomScheme(scheme));
    EnsureScheme(scheme);
  }
  return std::make_unique<GtkWebView>(this, configuration, static_cast<GtkWebView*>(related));
}

CookieStore* GtkWebContext::shared_cookie_store() { return cookies_.get(); }

std::unique_ptr<PopoverPeer> GtkWebContext::NewPopoverPeer(Popover* popover) {
  return std::make_unique<GtkPopoverPeer>(popover);
}

void GtkWebContext::EnsureScheme(const std::string& scheme) {
  if (!schemes_.insert(scheme).second) return;
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), OnSchemeRequest, this, nullptr);
}

void GtkWebContext::OnInitializeExtensions(WebKitWebContext* context, void* self) {
  auto* web_context = static_cast<GtkWebContext*>(self);
  webkit_web_context_set_web_extensions_directory(context,
                                                  web_context->extension_directory_.c_str());
  const std::string state = web_context->http_routing()->state().Serialize();
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new_string(state.c_str()));
}

void GtkWebContext::RoutingChanged() {
  // Processes started later read it at start; running ones are told now.
  const std::string state = http_routing()->state().Serialize();
  webkit_web_context_set_web_extensions_initialization_user_data(
      context_, g_variant_new_string(state.c_str()));
  webkit_web_context_send_message_to_all_extensions(
      context_, webkit_user_message_new(kRoutingMessage, g_variant_new_string(state.c_str())));
}

void GtkWebContext::OnSchemeRequest(WebKitURISchemeRequest* request, void* self) {
  auto* context = static_cast<GtkWebContext*>(self);
  const std::string scheme = webkit_uri_scheme_request_get_scheme(request);
  WebKitWebView* webkit_view = webkit_uri_scheme_request_get_web_view(request);
  GtkWebView* view = webkit_view != nullptr ? GtkWebView::From(webkit_view) : nullptr;

  std::shared_ptr<SchemeHandler> handler;
  if (scheme == kInterceptScheme) {
    handler = context->routing();
  } else if (view != nullptr) {
    const auto& handlers = view->configuration().scheme_handlers;
    const auto it = handlers.find(scheme);
    if (it != handlers.end()) handler = it->second;
  }
  auto task = std::make_shared<GtkSchemeTask>(request, view);
  if (handler == nullptr || view == nullptr) {
    // Another view's scheme, or a request of no view of ours.
    task->DidFail(WebError{"drux", 404, "no handler for this scheme in this view"});
    return;
  }
  view->AddTask(task, handler);
  handler->StartTask(task);
}

namespace {

// A download that asks for a file after all is cancelled without one.
gboolean RefuseDestination(WebKitDownload* download, const char* /*suggested*/, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

}  // namespace

void GtkWebContext::OnDownloadStarted(WebKitWebContext* /*context*/, WebKitDownload* download,
                                      void* /*self*/) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(RefuseDestination), nullptr);
  DownloadRequest request;
  if (WebKitURIRequest* uri_request = webkit_download_get_request(download)) {
    if (const char* uri = webkit_uri_request_get_uri(uri_request)) request.url = uri;
  }
  WebKitWebView* webkit_view = webkit_download_get_web_view(download);
  GtkWebView* view = webkit_view != nullptr ? GtkWebView::From(webkit_view) : nullptr;
  webkit_download_cancel(download);
  HandOverDownload(view, request);
}

}  // namespace platform

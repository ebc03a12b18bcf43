// Web views on WebKitGTK (4.1 API): one WebKitWebContext for the whole
// program (the shared pool of web processes and the default website data),
// the custom schemes of every view's configuration registered on it and
// served through the view that asked, and the internal "drux-intercept"
// scheme served by the routing of http(s) requests.
//
// Each web process loads the program's extension (web_extension.cc) from
// the extension folder. The context hands it the routing state when the
// process starts and sends every change to all running processes; the
// extension rewrites claimed requests and forwards page messages with the
// frame that posted them.
//
// Downloads: WebKit would save them under the server's name in the user's
// Downloads folder, and a failed one removes a file of that name. Each is
// cancelled when it starts, before it has a destination (one that still
// asks for a destination gets none), and goes to its view's download rule.
//
// Thread contract: main thread only (GLib's default main context).

#ifndef PLATFORM_GTK_WEBKIT_GTK_WEB_CONTEXT_H_
#define PLATFORM_GTK_WEBKIT_GTK_WEB_CONTEXT_H_

#include <memory>
#include <set>
#include <string>

#include "platform/web_context.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitDownload WebKitDownload;

namespace platform {

class GtkCookieStore;
class GtkWebView;

class GtkWebContext : public WebContext {
 public:
  struct Options {
    // The folder of the web-process extension; empty: the installed one.
    std::string extension_directory;
  };

  GtkWebContext();
  explicit GtkWebContext(const Options& options);
  ~GtkWebContext() override;

  // lib/drux/web-extensions beside the folder of the running program.
  static std::string DefaultExtensionDirectory();

  std::unique_ptr<WebView> NewWebView(const WebViewConfiguration& configuration,
                                      WebView* related = nullptr) override;
  CookieStore* shared_cookie_store() override;
  std::unique_ptr<PopoverPeer> NewPopoverPeer(Popover* popover) override;

  WebKitWebContext* webkit_context() const { return context_; }

 protected:
  void RoutingChanged() override;

 private:
  static void OnInitializeExtensions(WebKitWebContext* context, void* self);
  static void OnSchemeRequest(WebKitURISchemeRequest* request, void* self);
  static void OnDownloadStarted(WebKitWebContext* context, WebKitDownload* download, void* self);

  // Registers `scheme` with WebKit once; its requests go to the asking
  // view's handler.
  void EnsureScheme(const std::string& scheme);

  const std::string extension_directory_;
  WebKitWebContext* const context_;
  std::set<std::string> schemes_;
  std::unique_ptr<GtkCookieStore> cookies_;
};

}  // namespace platform

#endif  // PLATFORM_GTK_WEBKIT_GTK_WEB_CONTEXT_H_

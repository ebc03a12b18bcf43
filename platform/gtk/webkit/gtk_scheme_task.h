// A scheme task over one WebKitURISchemeRequest. WebKitGTK takes an answer
// whole (a response over a stream), so the data is kept until the task
// finishes. A task let go unanswered fails its request, so that the page
// never waits forever.
//
// WebKitGTK tells the view of a request but not its frame; the main-document
// URL is the view's URL when the request arrives.
//
// Thread contract: main thread only.

#ifndef PLATFORM_GTK_WEBKIT_GTK_SCHEME_TASK_H_
#define PLATFORM_GTK_WEBKIT_GTK_SCHEME_TASK_H_

#include <optional>
#include <string>

#include "platform/scheme_handler.h"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace platform {

class GtkSchemeTask : public SchemeTask {
 public:
  // Takes a reference to `request`. `view` is the view that asked, or null.
  GtkSchemeTask(WebKitURISchemeRequest* request, WebView* view);
  ~GtkSchemeTask() override;

  // The request as WebKit gives it: URL, method and header fields.
  static WebRequest RequestOf(WebKitURISchemeRequest* request);

 protected:
  void OnResponse(const WebResponse& response) override { response_ = response; }
  void OnData(std::string_view data) override { body_.append(data); }
  void OnFinish() override;
  void OnFail(const WebError& error) override;

 private:
  WebKitURISchemeRequest* const request_;
  std::optional<WebResponse> response_;
  std::string body_;
};

}  // namespace platform

#endif  // PLATFORM_GTK_WEBKIT_GTK_SCHEME_TASK_H_

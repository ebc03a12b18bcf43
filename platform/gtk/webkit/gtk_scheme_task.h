// A scheme task over one WebKitURISchemeRequest. WebKitGTK takes an answer
// whole (a response over a stream), so the data is kept until the task
// finishes. A task let go unanswered fails its request, so that the page
// never waits forever.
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
  // Takes a reference to `request`.
  explicit GtkSchemeTask(WebKitURISchemeRequest* request);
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

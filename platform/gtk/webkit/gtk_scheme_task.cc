/*
 * Answers a WebKit custom-scheme request on behalf of a SchemeTask. The WebKit request is
 * translated once, at construction, and a reference to it is held until destruction. The outcome
 * goes back in one piece, either as a response made from the collected body or as an error; a task
 * destroyed before it is done answers with a cancellation, so the load is not left waiting.
 */
#include "platform/gtk/webkit/gtk_scheme_task.h"

#include <webkit2/webkit2.h>

#include "platform/gtk/webkit/soup_headers.h"
#include "platform/web_view.h"

namespace platform {

GtkSchemeTask::GtkSchemeTask(WebKitURISchemeRequest* request, WebView* view)
    : SchemeTask(RequestOf(request),
                 RequestSource{view != nullptr ? view->GetWeakPtr() : nullptr,
                               FrameFacts::Unknown()}),
      request_(static_cast<WebKitURISchemeRequest*>(g_object_ref(request))) {}

GtkSchemeTask::~GtkSchemeTask() {
  if (!is_done()) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED,
                                        "the request was not answered");
    webkit_uri_scheme_request_finish_error(request_, error);
    g_error_free(error);
  }
  g_object_unref(request_);
}

// Runs while the base class is still being initialised, so it works from its argument alone.
WebRequest GtkSchemeTask::RequestOf(WebKitURISchemeRequest* request) {
  WebRequest out;
  out.url = webkit_uri_scheme_request_get_uri(request);
  // Without a method from WebKit, WebRequest's own default stays.
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) {
    out.method = method;
  }
  out.headers = HeadersOf(webkit_uri_scheme_request_get_http_headers(request));
  if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
    if (const char* page = webkit_web_view_get_uri(view)) out.main_document_url = page;
  }
  return out;
}

void GtkSchemeTask::OnFinish() {
  // g_bytes_new copies the body, which is why `body_` can be cleared at the end.
  GBytes* bytes = g_bytes_new(body_.data(), body_.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body_.size()));
  webkit_uri_scheme_response_set_status(response, response_->status, nullptr);
  if (!response_->mime_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response, response_->mime_type.c_str());
  }
  if (!response_->headers.empty()) {
    // The response takes the header set.
    webkit_uri_scheme_response_set_http_headers(response, NewSoupHeaders(response_->headers));
  }
  webkit_uri_scheme_request_finish_with_response(request_, response);
  // These drop only the local references; WebKit holds its own for as long as it reads.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  body_.clear();
}

void GtkSchemeTask::OnFail(const WebError& error) {
  // The description goes through "%s" so that a percent sign in it is not read as a format.
  GError* gerror = g_error_new(g_quark_from_string(error.domain.empty() ? "drux" : error.domain.c_str()),
                               error.code, "%s", error.description.c_str());
  webkit_uri_scheme_request_finish_error(request_, gerror);
  g_error_free(gerror);
}

}  // namespace platform

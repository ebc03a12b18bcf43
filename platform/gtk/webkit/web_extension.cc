// The program's extension of WebKitGTK's web processes. It does two things
// the program cannot do from its own process:
//
// - Page messages: in each page's main frame only, it defines
//   window.webkit.messageHandlers.<name>.postMessage(body) for any name and
//   sends each message to the program's view with the handler name, the
//   body (when a string), the main-frame flag and the URL of the document
//   that posted it. Sub-frames get no entry at all.
// - The program's scripts: it runs each in the page's main frame, in the
//   page's own world, and replies with its value. Run here, a script is no
//   user gesture (WebKitGTK's evaluate calls from the view run every script
//   as one, which would let what the script starts, in the page or in a
//   frame the page posts to, open windows and links as if the user had
//   clicked).
// - Claiming: it rewrites each http(s) request that a claim takes
//   (platform/http_claims.h) to "drux-intercept", by the routing state that
//   the program sends at start and after every change.
//
// Built without the sanitizers: it runs inside WebKit's own processes.
//
// Thread contract: the web process's main thread only.

#include <webkit2/webkit-web-extension.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/gtk/webkit/extension_messages.h"
#include "platform/gtk/webkit/soup_headers.h"
#include "platform/http_claims.h"

namespace {

using platform::kEvaluateMessage;
using platform::kRoutingMessage;
using platform::kScriptMessage;

// Makes window.webkit.messageHandlers answer every name with an object
// whose postMessage sends to the program.
constexpr char kInstallEntry[] = R"js(
(function(post) {
  const handlers = new Proxy({}, {
    get(target, name) {
      if (typeof name !== 'string') return undefined;
      return Object.freeze({postMessage(body) { post(name, body); }});
    }
  });
  Object.defineProperty(window, 'webkit', {
    value: Object.freeze({messageHandlers: handlers}),
    writable: false, configurable: false, enumerable: false
  });
})
)js";

platform::RoutingState g_routing;
WebKitWebExtension* g_extension = nullptr;

// The page's own URL (webkit_web_page_get_uri, webkit_frame_get_uri) names
// the URL the main frame is loading as soon as a load starts, and keeps it
// when the load fails. The document the frame shows is read in a script
// world of the extension's own, out of the page's reach.
constexpr char kShownUrlKey[] = "drux-shown-url";
// The page's main frame, as its window object was last set up
// (webkit_web_page_get_main_frame is deprecated).
constexpr char kMainFrameKey[] = "drux-main-frame";

WebKitScriptWorld* SenderWorld() {
  static WebKitScriptWorld* const kWorld = webkit_script_world_new_with_name("drux-sender");
  return kWorld;
}

std::string DocumentUrl(WebKitFrame* frame) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, SenderWorld());
  JSCValue* value = jsc_context_evaluate(context, "document.URL", -1);
  std::string url;
  if (value != nullptr && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    url = text;
    g_free(text);
  }
  if (JSCException* exception = jsc_context_get_exception(context)) {
    g_warning("drux: could not read the sender's URL: %s", jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
  g_clear_object(&value);
  g_object_unref(context);
  return url;
}

// The main frame's document as of its commit or its latest message; ""
// before the first.
std::string ShownUrl(WebKitWebPage* page) {
  const auto* url = static_cast<const char*>(g_object_get_data(G_OBJECT(page), kShownUrlKey));
  return url != nullptr ? url : "";
}

void SetShownUrl(WebKitWebPage* page, const std::string& url) {
  g_object_set_data_full(G_OBJECT(page), kShownUrlKey, g_strdup(url.c_str()), g_free);
}

// The page a request is made for: the shown document, except for the main
// frame's own load of the next one (and its redirects), made for itself.
std::string MainDocumentOf(WebKitWebPage* page, WebKitURIRequest* request,
                           WebKitURIResponse* redirected) {
  const char* url = webkit_uri_request_get_uri(request);
  const char* loading = webkit_web_page_get_uri(page);
  const bool own_load =
      loading != nullptr &&
      (g_strcmp0(url, loading) == 0 ||
       (redirected != nullptr &&
        g_strcmp0(webkit_uri_response_get_uri(redirected), loading) == 0));
  return own_load ? url : ShownUrl(page);
}

void SetRouting(GVariant* value) {
  if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return;
  const std::optional<platform::RoutingState> state =
      platform::RoutingState::Parse(g_variant_get_string(value, nullptr));
  if (state) {
    g_routing = *state;
  } else {
    g_warning("drux: refused a routing state that does not parse");
  }
}

gboolean OnSendRequest(WebKitWebPage* page, WebKitURIRequest* request,
                       WebKitURIResponse* redirected, gpointer) {
  if (!g_routing.claims_http) return FALSE;
  platform::WebRequest claim;
  claim.url = webkit_uri_request_get_uri(request);
  if (const char* method = webkit_uri_request_get_http_method(request)) claim.method = method;
  claim.headers = platform::HeadersOf(webkit_uri_request_get_http_headers(request));
  claim.main_document_url = MainDocumentOf(page, request, redirected);
  if (!platform::FindClaim(g_routing, claim)) return FALSE;
  if (const std::optional<std::string> internal = platform::InterceptUrl(claim.url)) {
    webkit_uri_request_set_uri(request, internal->c_str());
  }
  return FALSE;
}

// Where a page's entry posts: its page and its main frame.
struct Entry {
  guint64 page_id;
  WebKitFrame* frame;
};

void FreeEntry(gpointer data) {
  auto* entry = static_cast<Entry*>(data);
  g_object_unref(entry->frame);
  delete entry;
}

// The page's postMessage: `data` is the Entry.
void OnPost(const char* name, JSCValue* body, gpointer data) {
  const auto* entry = static_cast<const Entry*>(data);
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, entry->page_id);
  if (page == nullptr || name == nullptr) return;
  // The entry exists in the main frame only: the sender is its document.
  const std::string sender = DocumentUrl(entry->frame);
  SetShownUrl(page, sender);
  char* text = body != nullptr && jsc_value_is_string(body) ? jsc_value_to_string(body) : nullptr;
  GVariant* parameters =
      g_variant_new(platform::kScriptMessageType, name, text, TRUE, sender.c_str());
  g_free(text);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kScriptMessage, parameters),
                                       nullptr, nullptr, nullptr);
}

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                           gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  // A new document: the frame's load of it has committed.
  if (const char* committed = webkit_frame_get_uri(frame)) SetShownUrl(page, committed);
  g_object_set_data_full(G_OBJECT(page), kMainFrameKey, g_object_ref(frame), g_object_unref);
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* entry = new Entry{webkit_web_page_get_id(page), WEBKIT_FRAME(g_object_ref(frame))};
  JSCValue* post = jsc_value_new_function(context, nullptr, G_CALLBACK(OnPost), entry, FreeEntry,
                                          G_TYPE_NONE, 2, G_TYPE_STRING, JSC_TYPE_VALUE);
  JSCValue* install = jsc_context_evaluate(context, kInstallEntry, -1);
  JSCValue* result = jsc_value_function_call(install, JSC_TYPE_VALUE, post, G_TYPE_NONE);
  if (JSCException* exception = jsc_context_get_exception(context)) {
    g_warning("drux: could not install the page's message entry: %s",
              jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
  g_clear_object(&result);
  g_object_unref(install);
  g_object_unref(post);
  g_object_unref(context);
}

// Runs one script of the program's in the page's main frame and world, as
// webkit_web_view_evaluate_javascript would, but with no user gesture.
gboolean OnPageMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kEvaluateMessage) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  gboolean ran = FALSE;
  std::string value;
  std::string error;
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    error = "no script";
  } else {
    gsize length = 0;
    const char* script = g_variant_get_string(parameters, &length);
    auto* frame = static_cast<WebKitFrame*>(g_object_get_data(G_OBJECT(page), kMainFrameKey));
    // Before its first document the page's frame is only to be had by the
    // deprecated call (it still answers in the 4.1 API).
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (frame == nullptr) frame = webkit_web_page_get_main_frame(page);
    G_GNUC_END_IGNORE_DEPRECATIONS
    JSCContext* context = frame != nullptr ? webkit_frame_get_js_context(frame) : nullptr;
    if (context == nullptr) {
      webkit_user_message_send_reply(
          message, webkit_user_message_new(kEvaluateMessage,
                                           g_variant_new(platform::kEvaluateReplyType, FALSE, "",
                                                         "the page has no document yet")));
      return TRUE;
    }
    JSCValue* result = jsc_context_evaluate(context, script, static_cast<gssize>(length));
    if (JSCException* exception = jsc_context_get_exception(context)) {
      char* report = jsc_exception_to_string(exception);
      error = report != nullptr ? report : "the script threw";
      g_free(report);
      jsc_context_clear_exception(context);
    } else if (result == nullptr) {
      error = "no result";
    } else {
      ran = TRUE;
      if (jsc_value_is_string(result)) {
        char* text = jsc_value_to_string(result);
        value = text;
        g_free(text);
      } else if (jsc_value_is_undefined(result)) {
        value = "undefined";
      } else {
        char* json = jsc_value_to_json(result, 0);
        value = json != nullptr ? json : "null";
        g_free(json);
      }
    }
    g_clear_object(&result);
    g_object_unref(context);
  }
  webkit_user_message_send_reply(
      message, webkit_user_message_new(kEvaluateMessage,
                                       g_variant_new(platform::kEvaluateReplyType, ran,
                                                     value.c_str(), error.c_str())));
  return TRUE;
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(OnSendRequest), nullptr);
  g_signal_connect(page, "user-message-received", G_CALLBACK(OnPageMessage), nullptr);
}

gboolean OnExtensionMessage(WebKitWebExtension*, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kRoutingMessage) != 0) return FALSE;
  SetRouting(webkit_user_message_get_parameters(message));
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, GVariant* user_data) {
  g_extension = extension;
  SetRouting(user_data);
  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
  g_signal_connect(extension, "user-message-received", G_CALLBACK(OnExtensionMessage), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(OnWindowObjectCleared), nullptr);
}

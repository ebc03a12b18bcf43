#include "platform/gtk/webkit/gtk_web_view.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <optional>
#include <string>

#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/webkit/extension_messages.h"
#include "platform/gtk/webkit/gtk_cookie_store.h"
#include "platform/gtk/webkit/gtk_web_context.h"
#include "platform/gtk/webkit/soup_headers.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"

namespace platform {
namespace {

constexpr char kViewKey[] = "drux-web-view";

// The platform's preference keys and the WebKitSettings properties that
// hold them here.
struct Preference {
  const char* key;
  const char* property;
};
constexpr Preference kPreferences[] = {
    {"developerExtrasEnabled", "enable-developer-extras"},
    {"allowFileAccessFromFileURLs", "allow-file-access-from-file-urls"},
    {"allowUniversalAccessFromFileURLs", "allow-universal-access-from-file-urls"},
    {"fullScreenEnabled", "enable-fullscreen"},
    {"tabFocusesLinks", "enable-tabs-to-links"},
    {"compositingBordersVisible", "draw-compositing-indicators"},
    {"javaScriptCanOpenWindowsAutomatically", "javascript-can-open-windows-automatically"},
    {"javaScriptEnabled", "enable-javascript"},
};

const char* PropertyFor(const std::string& key) {
  for (const Preference& preference : kPreferences) {
    if (key == preference.key) return preference.property;
  }
  return nullptr;
}

// WebKitGTK's stock actions by the platform's public numbers.
struct MenuTag {
  WebKitContextMenuAction action;
  int tag;
};
constexpr MenuTag kMenuTags[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, 1},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, 2},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, 3},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, 4},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, 5},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, 6},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, 7},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, 8},
    {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, 9},
    {WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, 10},
    {WEBKIT_CONTEXT_MENU_ACTION_STOP, 11},
    {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, 12},
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, 13},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, 14},
};

int TagOf(WebKitContextMenuAction action) {
  for (const MenuTag& entry : kMenuTags) {
    if (entry.action == action) return entry.tag;
  }
  return kContextMenuTagOther;
}

WebRequest RequestOf(WebKitURIRequest* request) {
  WebRequest out;
  out.url = webkit_uri_request_get_uri(request);
  if (const char* method = webkit_uri_request_get_http_method(request)) out.method = method;
  out.headers = HeadersOf(webkit_uri_request_get_http_headers(request));
  return out;
}

// The URL whose answer redirected the main frame's load to `action`'s, or
// empty. WebKitGTK names no frame, but moves the view's URI to the new URL
// only for the main frame's redirects, before asking; its main resource is
// then still the request that was redirected.
std::string RedirectedFrom(WebKitWebView* view, const WebRequest& request) {
  const char* view_uri = webkit_web_view_get_uri(view);
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  const std::optional<std::string> destination = FindHeader(request.headers, "Sec-Fetch-Dest");
  if (view_uri == nullptr || request.url != view_uri || resource == nullptr ||
      (destination && *destination != "document")) {
    return std::string();
  }
  const char* from = webkit_web_resource_get_uri(resource);
  return from != nullptr && request.url != from ? from : std::string();
}

NavigationType TypeOf(WebKitNavigationType type) {
  switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      return NavigationType::kLinkActivated;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
      return NavigationType::kFormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
      return NavigationType::kBackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      return NavigationType::kReload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return NavigationType::kFormResubmitted;
    case WEBKIT_NAVIGATION_TYPE_OTHER:
      break;
  }
  return NavigationType::kOther;
}

// WebKitGTK names neither frame of a navigation; a new window has no
// target frame.
NavigationAction ActionOf(WebKitNavigationAction* action, bool new_window) {
  NavigationAction out;
  out.request = RequestOf(webkit_navigation_action_get_request(action));
  out.new_window = new_window;
  out.source_frame = FrameFacts::Unknown();
  out.target_frame = new_window ? FrameFacts::None() : FrameFacts::Unknown();
  out.user_gesture = webkit_navigation_action_is_user_gesture(action);
  out.redirect = webkit_navigation_action_is_redirect(action);
  out.type = TypeOf(webkit_navigation_action_get_navigation_type(action));
  return out;
}

// Decides a WebKit policy decision exactly once: as the delegate says, or
// by ignoring it when the delegate lets its callback go unanswered.
class PolicyAnswer {
 public:
  explicit PolicyAnswer(WebKitPolicyDecision* decision)
      : decision_(static_cast<WebKitPolicyDecision*>(g_object_ref(decision))) {}
  ~PolicyAnswer() {
    if (!decided_) webkit_policy_decision_ignore(decision_);
    g_object_unref(decision_);
  }
  void Decide(NavigationPolicy policy) {
    if (decided_) return;
    decided_ = true;
    if (policy == NavigationPolicy::kAllow) {
      webkit_policy_decision_use(decision_);
    } else {
      webkit_policy_decision_ignore(decision_);
    }
  }

 private:
  WebKitPolicyDecision* const decision_;
  bool decided_ = false;
};

// Answers a file input once; cancels it when left unanswered.
class FileChooserAnswer {
 public:
  explicit FileChooserAnswer(WebKitFileChooserRequest* request)
      : request_(static_cast<WebKitFileChooserRequest*>(g_object_ref(request))) {}
  ~FileChooserAnswer() {
    if (!answered_) webkit_file_chooser_request_cancel(request_);
    g_object_unref(request_);
  }
  void Answer(const std::optional<std::vector<std::string>>& paths) {
    if (answered_) return;
    answered_ = true;
    if (!paths) {
      webkit_file_chooser_request_cancel(request_);
      return;
    }
    std::vector<const char*> list;
    for (const std::string& path : *paths) list.push_back(path.c_str());
    list.push_back(nullptr);
    webkit_file_chooser_request_select_files(request_, list.data());
  }

 private:
  WebKitFileChooserRequest* const request_;
  bool answered_ = false;
};

// Answers a client-certificate challenge once; goes on without a
// certificate when left unanswered.
class CertificateAnswer {
 public:
  explicit CertificateAnswer(WebKitAuthenticationRequest* request)
      : request_(static_cast<WebKitAuthenticationRequest*>(g_object_ref(request))) {}
  ~CertificateAnswer() {
    if (!answered_) webkit_authentication_request_authenticate(request_, nullptr);
    g_object_unref(request_);
  }
  void Answer(const std::optional<Identity>& identity) {
    if (answered_) return;
    answered_ = true;
    WebKitCredential* credential = nullptr;
    if (identity) {
      GError* error = nullptr;
      // The identity's reference is a PEM file with the certificate and
      // its private key.
      GTlsCertificate* certificate =
          g_tls_certificate_new_from_file(identity->reference.c_str(), &error);
      if (certificate == nullptr) {
        LOG(ERROR) << "could not read the client certificate \"" << identity->label
                   << "\": " << error->message;
        g_error_free(error);
      } else {
        credential = webkit_credential_new_for_certificate(
            certificate, WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
        g_object_unref(certificate);
      }
    }
    webkit_authentication_request_authenticate(request_, credential);
    if (credential != nullptr) webkit_credential_free(credential);
  }

 private:
  WebKitAuthenticationRequest* const request_;
  bool answered_ = false;
};

// The extension's reply to "drux-evaluate".
ScriptResult EvaluateReplyOf(GObject* source, GAsyncResult* result) {
  ScriptResult out;
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (reply == nullptr) {
    out.error = error != nullptr ? error->message : "no reply";
    if (error != nullptr) g_error_free(error);
    return out;
  }
  GVariant* parameters = webkit_user_message_get_parameters(reply);
  if (parameters == nullptr ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kEvaluateReplyType))) {
    out.error = "the page's reply does not read";
  } else {
    gboolean ran = FALSE;
    const char* value = nullptr;
    const char* failure = nullptr;
    g_variant_get(parameters, "(b&s&s)", &ran, &value, &failure);
    out.ok = ran;
    if (ran) {
      out.value = value;
    } else {
      out.error = failure;
    }
  }
  g_object_unref(reply);
  return out;
}

WebProcessTerminationReason ReasonOf(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return WebProcessTerminationReason::kCrash;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return WebProcessTerminationReason::kExceededMemoryLimit;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return WebProcessTerminationReason::kRequestedByClient;
  }
  return WebProcessTerminationReason::kUnknown;
}

// Four animation frames: the first paints the page as it is now, and the
// web process runs up to a few frames ahead of what the view has drawn
// (after two and after three, the view was seen still showing an earlier
// frame); a page in a window off screen gets none. In a script world of its
// own, out of the page's reach.
constexpr char kAfterNextPaint[] = R"js(
return new Promise(done => {
  let frames = 4;
  const next = () => --frames > 0 ? requestAnimationFrame(next) : done();
  requestAnimationFrame(next);
}))js";
constexpr char kPaintWorld[] = "drux-paint";

}  // namespace

// WebKit's signals, each handed to the view's delegate.
struct GtkWebView::Signals {
  static gboolean DecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    WebViewDelegate* delegate = self->delegate();
    if (delegate == nullptr) return FALSE;
    auto answer = std::make_shared<PolicyAnswer>(decision);
    auto decide = [answer](NavigationPolicy policy) { answer->Decide(policy); };
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
      NavigationResponse out;
      out.url = webkit_uri_response_get_uri(response);
      out.status = static_cast<int>(webkit_uri_response_get_status_code(response));
      if (const char* mime = webkit_uri_response_get_mime_type(response)) out.mime_type = mime;
      out.can_show_mime_type = webkit_response_policy_decision_is_mime_type_supported(response_decision);
      out.main_frame = webkit_response_policy_decision_is_main_frame_main_resource(response_decision);
      delegate->DecidePolicyForNavigationResponse(self, out, decide);
      return TRUE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    NavigationAction navigation =
        ActionOf(action, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
    if (navigation.redirect && !navigation.new_window) {
      navigation.redirected_from = RedirectedFrom(self->webkit_view(), navigation.request);
    }
    delegate->DecidePolicyForNavigationAction(self, navigation, decide);
    return TRUE;
  }

  static void LoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    self->WebProcessAnswered();
    if (event == WEBKIT_LOAD_STARTED) self->load_failed_ = false;
    WebViewDelegate* delegate = self->delegate();
    if (delegate == nullptr) return;
    if (event == WEBKIT_LOAD_COMMITTED) delegate->DidCommitNavigation(self);
    if (event == WEBKIT_LOAD_FINISHED && !self->load_failed_) delegate->DidFinishNavigation(self);
  }

  static gboolean LoadFailed(WebKitWebView*, WebKitLoadEvent, const char*, GError* error,
                             gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    self->WebProcessAnswered();
    self->load_failed_ = true;
    if (WebViewDelegate* delegate = self->delegate()) {
      delegate->DidFailNavigation(
          self, WebError{g_quark_to_string(error->domain), error->code, error->message});
    }
    // The owner shows its own error; no engine error page.
    return TRUE;
  }

  static GtkWidget* Create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    WebViewDelegate* delegate = self->delegate();
    if (delegate == nullptr) return nullptr;
    WebView* made = delegate->CreateWebView(self, self->configuration(), ActionOf(action, true));
    if (made == nullptr) return nullptr;
    auto* view = static_cast<GtkWebView*>(made);
    if (view->related() != self) {
      LOG(ERROR) << "a new window's web view must be made related to its opener";
      return nullptr;
    }
    return GTK_WIDGET(view->webkit_view());
  }

  static gboolean RunFileChooser(WebKitWebView*, WebKitFileChooserRequest* request,
                                 gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    WebViewDelegate* delegate = self->delegate();
    if (delegate == nullptr) return FALSE;
    OpenPanelParameters parameters;
    parameters.allows_multiple_selection = webkit_file_chooser_request_get_select_multiple(request);
    if (const char* const* types = webkit_file_chooser_request_get_mime_types(request)) {
      for (; *types != nullptr; ++types) parameters.accepted_types.emplace_back(*types);
    }
    auto answer = std::make_shared<FileChooserAnswer>(request);
    delegate->RunOpenPanel(self, parameters,
                           [answer](std::optional<std::vector<std::string>> paths) {
                             answer->Answer(paths);
                           });
    return TRUE;
  }

  static gboolean ContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                              WebKitHitTestResult*, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    WebViewDelegate* delegate = self->delegate();
    if (delegate == nullptr) return FALSE;
    std::vector<WebKitContextMenuItem*> proposed;
    std::vector<ContextMenuItem> items;
    for (GList* it = webkit_context_menu_get_items(menu); it != nullptr; it = it->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(it->data);
      items.push_back(ContextMenuItem{TagOf(webkit_context_menu_item_get_stock_action(item)), "",
                                      static_cast<int>(proposed.size())});
      proposed.push_back(item);
    }
    delegate->WillShowContextMenu(self, &items);
    std::vector<bool> kept(proposed.size(), false);
    for (const ContextMenuItem& item : items) {
      if (item.position >= 0 && item.position < static_cast<int>(kept.size())) {
        kept[item.position] = true;
      }
    }
    for (size_t i = 0; i < proposed.size(); ++i) {
      if (!kept[i]) webkit_context_menu_remove(menu, proposed[i]);
    }
    return FALSE;
  }

  static void WebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                   gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    // The next load starts another process, which answers in its own time.
    self->awaiting_web_process_ = true;
    if (WebViewDelegate* delegate = self->delegate()) {
      delegate->WebProcessDidTerminate(self, ReasonOf(reason));
    }
  }

  static gboolean Authenticate(WebKitWebView*, WebKitAuthenticationRequest* request,
                               gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    WebViewDelegate* delegate = self->delegate();
    if (delegate == nullptr || webkit_authentication_request_get_scheme(request) !=
                                   WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_REQUESTED) {
      return FALSE;
    }
    ClientCertificateChallenge challenge{webkit_authentication_request_get_host(request),
                                         static_cast<int>(webkit_authentication_request_get_port(request))};
    auto answer = std::make_shared<CertificateAnswer>(request);
    delegate->DidReceiveClientCertificateChallenge(
        self, challenge, [answer](std::optional<Identity> identity) { answer->Answer(identity); });
    return TRUE;
  }

  // A view made for a page's new window: the page in it has told of itself.
  static void ReadyToShow(WebKitWebView*, gpointer data) {
    static_cast<GtkWebView*>(data)->WebProcessAnswered();
  }

  // Connected before WebKit's own drawing, which it stops while the view's
  // web process has not answered.
  static gboolean Draw(GtkWidget*, cairo_t*, gpointer data) {
    return static_cast<GtkWebView*>(data)->awaiting_web_process_ ? TRUE : FALSE;
  }

  static void Close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    if (WebViewDelegate* delegate = self->delegate()) delegate->WebViewDidClose(self);
  }

  static gboolean UserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    if (g_strcmp0(webkit_user_message_get_name(message), kScriptMessage) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kScriptMessageType))) {
      LOG(ERROR) << "dropped a page message of the wrong form from the web process";
      return TRUE;
    }
    const char* name = nullptr;
    const char* body = nullptr;
    gboolean main_frame = FALSE;
    const char* frame_url = nullptr;
    g_variant_get(parameters, "(&sm&sb&s)", &name, &body, &main_frame, &frame_url);
    ScriptMessage out;
    out.handler_name = name;
    if (body != nullptr) out.body = body;
    out.main_frame = main_frame;
    out.frame_url = frame_url;
    self->configuration().user_content_controller->Deliver(self, out);
    return TRUE;
  }
};

GtkWebView::GtkWebView(GtkWebContext* context, const WebViewConfiguration& configuration,
                       GtkWebView* related)
    : WebView(configuration), context_(context), related_(related) {
  WebKitSettings* settings = webkit_settings_new();
  if (!configuration.application_name_for_user_agent.empty()) {
    const std::string agent = std::string(webkit_settings_get_user_agent(settings)) + " " +
                              configuration.application_name_for_user_agent;
    webkit_settings_set_user_agent(settings, agent.c_str());
  }
  const char* policy = configuration.content_security_policy.empty()
                           ? nullptr
                           : configuration.content_security_policy.c_str();
  GObject* object = nullptr;
  if (related != nullptr) {
    // Shares the opener's web process, data store and ephemerality.
    object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related->view_,
                                   "settings", settings, "default-content-security-policy",
                                   policy, nullptr));
  } else {
    object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context->webkit_context(),
                                   "settings", settings, "is-ephemeral",
                                   configuration.ephemeral ? TRUE : FALSE,
                                   "default-content-security-policy", policy, nullptr));
  }
  g_object_unref(settings);
  view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(object));
  g_object_set_data(G_OBJECT(view_), kViewKey, this);
  ApplyPreferences();
  ConnectSignals();
  if (webkit_web_view_is_ephemeral(view_)) {
    own_cookies_ = std::make_unique<GtkCookieStore>(webkit_website_data_manager_get_cookie_manager(
        webkit_web_view_get_website_data_manager(view_)));
  }
}

GtkWebView::~GtkWebView() {
  tasks_.StopAll();
  // The cookie manager leans on the view's data manager: it goes first.
  own_cookies_.reset();
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_set_data(G_OBJECT(view_), kViewKey, nullptr);
  AttachToWindow(nullptr);
  g_object_unref(view_);
}

GtkWebView* GtkWebView::From(WebKitWebView* view) {
  return static_cast<GtkWebView*>(g_object_get_data(G_OBJECT(view), kViewKey));
}

void GtkWebView::ConnectSignals() {
  g_signal_connect(view_, "draw", G_CALLBACK(Signals::Draw), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(Signals::DecidePolicy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(Signals::LoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(Signals::LoadFailed), this);
  g_signal_connect(view_, "create", G_CALLBACK(Signals::Create), this);
  g_signal_connect(view_, "run-file-chooser", G_CALLBACK(Signals::RunFileChooser), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(Signals::ContextMenu), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Signals::WebProcessTerminated), this);
  g_signal_connect(view_, "authenticate", G_CALLBACK(Signals::Authenticate), this);
  g_signal_connect(view_, "close", G_CALLBACK(Signals::Close), this);
  g_signal_connect(view_, "ready-to-show", G_CALLBACK(Signals::ReadyToShow), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(Signals::UserMessage), this);
}

void GtkWebView::WebProcessAnswered() {
  if (!awaiting_web_process_) return;
  awaiting_web_process_ = false;
  // Frames it sent before this were not drawn.
  gtk_widget_queue_draw(GTK_WIDGET(view_));
}

void GtkWebView::ApplyPreferences() {
  for (const auto& [key, value] : configuration().preferences) {
    if (!SetPreference(key, value)) {
      LOG(INFO) << "web view preference " << key << " is not supported here";
    }
  }
}

void GtkWebView::LoadUrl(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }

void GtkWebView::LoadFileUrl(const std::string& file_url, const std::string& /*read_access_url*/) {
  webkit_web_view_load_uri(view_, file_url.c_str());
}

void GtkWebView::LoadData(const std::string& data, const std::string& mime_type,
                          const std::string& base_url) {
  GBytes* bytes = g_bytes_new(data.data(), data.size());
  webkit_web_view_load_bytes(view_, bytes, mime_type.c_str(), nullptr,
                             base_url.empty() ? nullptr : base_url.c_str());
  g_bytes_unref(bytes);
}

void GtkWebView::Reload() { webkit_web_view_reload(view_); }

bool GtkWebView::CanGoBack() const { return webkit_web_view_can_go_back(view_); }

void GtkWebView::GoBack() { webkit_web_view_go_back(view_); }

std::string GtkWebView::url() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr ? uri : "";
}

// The program's scripts run in the web process, through its extension:
// webkit_web_view_evaluate_javascript (and call_async_javascript_function)
// run a script as a user gesture, which WebKit hands on to what the script
// starts (timers, postMessage to frames), so a watchdog ping or a bridge
// answer would let a frame open a link outside as if the user had clicked.
void GtkWebView::EvaluateScript(const std::string& script,
                                std::function<void(const ScriptResult&)> done) {
  using Done = std::function<void(const ScriptResult&)>;
  if (!g_utf8_validate(script.data(), static_cast<gssize>(script.size()), nullptr)) {
    ScriptResult out;
    out.error = "the script is not UTF-8 text";
    Platform::Current()->main_loop()->Post([done = std::move(done), out] {
      if (done) done(out);
    });
    return;
  }
  webkit_web_view_send_message_to_page(
      view_, webkit_user_message_new(kEvaluateMessage, g_variant_new_string(script.c_str())),
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer held) {
        const std::unique_ptr<Done> done(static_cast<Done*>(held));
        const ScriptResult out = EvaluateReplyOf(source, result);
        if (*done) (*done)(out);
      },
      new Done(std::move(done)));
}

// In a world of its own, which the page's scripts do not share: the
// gesture WebKit gives this call reaches nothing of the page's (the script
// touches neither the page nor its frames, starts no timer and posts no
// message; it only asks for animation frames).
void GtkWebView::AfterNextPaint(std::function<void()> done) {
  using Done = std::function<void()>;
  webkit_web_view_call_async_javascript_function(
      view_, kAfterNextPaint, -1, nullptr, kPaintWorld, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer held) {
        const std::unique_ptr<Done> done(static_cast<Done*>(held));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) {
          LOG(WARN) << "the page cannot tell its next paint: " << error->message;
          g_error_free(error);
        }
        if (*done) (*done)();
      },
      new Done(std::move(done)));
}

ScriptResult GtkWebView::EvaluateScriptAndWait(const std::string& script,
                                               double timeout_seconds) {
  auto result = std::make_shared<std::optional<ScriptResult>>();
  EvaluateScript(script, [result](const ScriptResult& out) { *result = out; });
  const syncer::Clock* clock = Platform::Current()->monotonic_clock();
  const int64_t deadline = clock->NowMicros() + static_cast<int64_t>(timeout_seconds * 1e6);
  // Wakes the loop at least every 10 ms to look at the clock.
  const guint ticker = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!result->has_value() && clock->NowMicros() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(ticker);
  if (result->has_value()) return **result;
  LOG(WARN) << "a script did not answer within " << timeout_seconds << " s";
  return ScriptResult{false, "", "timed out"};
}

void GtkWebView::ExecuteEditCommand(EditCommand command) {
  const char* name = WEBKIT_EDITING_COMMAND_COPY;
  switch (command) {
    case EditCommand::kCut:
      name = WEBKIT_EDITING_COMMAND_CUT;
      break;
    case EditCommand::kCopy:
      break;
    case EditCommand::kPaste:
      name = WEBKIT_EDITING_COMMAND_PASTE;
      break;
    case EditCommand::kSelectAll:
      name = WEBKIT_EDITING_COMMAND_SELECT_ALL;
      break;
    case EditCommand::kUndo:
      name = WEBKIT_EDITING_COMMAND_UNDO;
      break;
    case EditCommand::kRedo:
      name = WEBKIT_EDITING_COMMAND_REDO;
      break;
  }
  webkit_web_view_execute_editing_command(view_, name);
}

double GtkWebView::zoom_factor() const { return webkit_web_view_get_zoom_level(view_); }

void GtkWebView::SetZoomFactor(double factor) { webkit_web_view_set_zoom_level(view_, factor); }

bool GtkWebView::SetPreference(const std::string& key, bool value) {
  const char* property = PropertyFor(key);
  if (property == nullptr) return false;
  g_object_set(webkit_web_view_get_settings(view_), property, value ? TRUE : FALSE, nullptr);
  return true;
}

std::optional<bool> GtkWebView::GetPreference(const std::string& key) const {
  const char* property = PropertyFor(key);
  if (property == nullptr) return std::nullopt;
  gboolean value = FALSE;
  g_object_get(webkit_web_view_get_settings(view_), property, &value, nullptr);
  return value != FALSE;
}

bool GtkWebView::inspector_visible() const {
  return webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(view_)) != nullptr;
}

void GtkWebView::ShowInspector() { webkit_web_inspector_show(webkit_web_view_get_inspector(view_)); }

void GtkWebView::CloseInspector() {
  webkit_web_inspector_close(webkit_web_view_get_inspector(view_));
}

void GtkWebView::TerminateWebProcess() { webkit_web_view_terminate_web_process(view_); }

CookieStore* GtkWebView::cookie_store() {
  if (own_cookies_ != nullptr) return own_cookies_.get();
  return context_->shared_cookie_store();
}

Size GtkWebView::size() const {
  GtkWidget* widget = GTK_WIDGET(view_);
  // An unmapped widget keeps a placeholder allocation.
  if (!gtk_widget_get_mapped(widget)) return Size();
  return Size{static_cast<double>(gtk_widget_get_allocated_width(widget)),
              static_cast<double>(gtk_widget_get_allocated_height(widget))};
}

Color GtkWebView::background_color() const {
  GdkRGBA rgba;
  webkit_web_view_get_background_color(view_, &rgba);
  return Color{rgba.red, rgba.green, rgba.blue, rgba.alpha};
}

void GtkWebView::SetBackgroundColor(const Color& color) {
  const GdkRGBA rgba{color.red, color.green, color.blue, color.alpha};
  webkit_web_view_set_background_color(view_, &rgba);
}

void GtkWebView::AttachToWindow(Window* window) {
  GtkWidget* widget = GTK_WIDGET(view_);
  if (GtkWidget* parent = gtk_widget_get_parent(widget)) {
    gtk_container_remove(GTK_CONTAINER(parent), widget);
  }
  if (window == nullptr) return;
  gtk_box_pack_start(GTK_BOX(GtkDesktop::ContentArea(window)), widget, TRUE, TRUE, 0);
  gtk_widget_show(widget);
}

}  // namespace platform

/*
 * Drives one client WebSocket through libsoup's asynchronous calls, from idle through connecting,
 * open and closing to closed. Open starts the handshake and OnConnected ends it: it stores the
 * connection, attaches the signal handlers and tells the delegate. The state in Core decides what
 * a late callback may still do, so it is set before the delegate is called or a close is begun.
 * Destroying the socket clears the owner, cancels a pending handshake and hands a live connection
 * to LetGo, which finishes the closing handshake without the socket.
 */
#include "platform/linux/soup_web_socket.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <utility>
#include <vector>

#include "syncer/core/base/log.h"

namespace platform {
namespace {

// How long a connection let go of while open may take to finish its closing
// handshake before it is dropped.
constexpr unsigned kLingerSeconds = 10;

// A connection the socket no longer needs: it sends its close frame, waits
// for the server's (at most kLingerSeconds) and then goes.
struct Lingering {
  // The reference LetGo received from its caller; whichever ending comes first, the signal or the
  // timer, releases it.
  SoupWebsocketConnection* connection;
  gulong closed_handler = 0;
  guint timeout = 0;

  static void OnClosed(SoupWebsocketConnection*, gpointer data) {
    auto* lingering = static_cast<Lingering*>(data);
    // The handler and the timer both point at this struct, so each ending must disarm the other
    // before the struct is deleted.
    g_signal_handler_disconnect(lingering->connection,
                                lingering->closed_handler);
    g_source_remove(lingering->timeout);
    // Not from inside the connection's own signal.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE,
                    [](gpointer connection) -> gboolean {
                      g_object_unref(connection);
                      return G_SOURCE_REMOVE;
                    },
                    lingering->connection, nullptr);
    // The idle callback was given the connection and not this struct, so the struct can go at
    // once.
    delete lingering;
  }
};

// Takes over the caller's reference. An open connection is told to close, one that is already
// closing is only waited for, and a closed one is released at once.
void LetGo(SoupWebsocketConnection* connection) {
  const SoupWebsocketState state =
      soup_websocket_connection_get_state(connection);
  if (state == SOUP_WEBSOCKET_STATE_OPEN) {
    soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_NORMAL,
                                    nullptr);
  }
  // Asked again because the close above may have changed the state. A connection that is already
  // closed would not emit "closed" any more, and waiting for it would just run out the timer.
  if (soup_websocket_connection_get_state(connection) ==
      SOUP_WEBSOCKET_STATE_CLOSED) {
    g_object_unref(connection);
    return;
  }
  auto* lingering = new Lingering{connection};
  lingering->closed_handler = g_signal_connect(
      connection, "closed", G_CALLBACK(Lingering::OnClosed), lingering);
  lingering->timeout = g_timeout_add_seconds(
      kLingerSeconds,
      [](gpointer data) -> gboolean {
        auto* l = static_cast<Lingering*>(data);
        l->timeout = 0;
        // Disconnected before the stream is closed; otherwise a "closed" signal caused by that
        // would run OnClosed, which deletes the same struct a second time. The timer itself ends
        // through the return value.
        g_signal_handler_disconnect(l->connection, l->closed_handler);
        g_io_stream_close(soup_websocket_connection_get_io_stream(l->connection),
                          nullptr, nullptr);
        g_object_unref(l->connection);
        delete l;
        return G_SOURCE_REMOVE;
      },
      lingering);
}

// The http(s) form of a ws(s) URL, for the handshake; empty for any other
// scheme or a URL that does not parse.
std::string HandshakeUrl(const std::string& url, bool* secure) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (uri == nullptr) return "";
  // Copied into a string because the scheme's text belongs to the GUri, which is released on the
  // next line.
  const std::string scheme = g_uri_get_scheme(uri);
  g_uri_unref(uri);
  const size_t colon = url.find(':');
  if (g_ascii_strcasecmp(scheme.c_str(), "wss") == 0) {
    *secure = true;
    return "https" + url.substr(colon);
  }
  if (g_ascii_strcasecmp(scheme.c_str(), "ws") == 0) {
    *secure = false;
    return "http" + url.substr(colon);
  }
  return "";
}

}  // namespace

// What the socket shares with the GLib callbacks. Each callback holds its
// own reference, so the state outlives a socket destroyed while a callback
// runs; `owner` is then null and nothing is reported.
struct SoupWebSocket::Core {
  // The connection is not released here: the socket's destructor takes it out with TakeConnection
  // and passes its reference to LetGo.
  ~Core() {
    if (message != nullptr) g_object_unref(message);
    if (session != nullptr) g_object_unref(session);
    if (cancellable != nullptr) g_object_unref(cancellable);
    if (authority != nullptr) g_object_unref(authority);
    if (identity != nullptr) g_object_unref(identity);
  }

  // Owned by the socket, and by this state while it is open.
  SoupWebsocketConnection* TakeConnection() {
    // Each handler holds a reference to this state, so disconnecting drops those references. The
    // caller must hold one of its own, as the socket does through core_.
    for (gulong id : handlers) g_signal_handler_disconnect(connection, id);
    handlers.clear();
    return std::exchange(connection, nullptr);
  }

  WebSocketDelegate* delegate() const {
    return owner != nullptr ? owner->delegate() : nullptr;
  }

  // Ends the socket for good with a failure.
  void Fail(const std::string& error) {
    // The first ending wins, so a failure after a close or after another failure is not reported.
    if (state == WebSocketState::kClosed) return;
    state = WebSocketState::kClosed;
    // Comes last because the delegate may destroy the socket inside this call, and `owner` with
    // it. The state is already closed, so a delegate that calls Close here changes nothing.
    if (WebSocketDelegate* d = delegate()) d->WebSocketDidFail(owner, error);
  }

  SoupWebSocket* owner = nullptr;
  WebSocketState state = WebSocketState::kIdle;
  SoupSession* session = nullptr;
  SoupMessage* message = nullptr;
  GCancellable* cancellable = nullptr;
  SoupWebsocketConnection* connection = nullptr;
  std::vector<gulong> handlers;
  GTlsCertificate* authority = nullptr;   // null: the system's
  GSocketConnectable* identity = nullptr;  // the host the certificate names
};

namespace {

using CoreRef = std::shared_ptr<SoupWebSocket::Core>;

// Run by GLib when a handler's closure is freed; it gives back the reference that Watch allocated.
void DeleteCoreRef(gpointer data, GClosure*) {
  delete static_cast<CoreRef*>(data);
}

// A test's authority in place of the system's: the certificate must chain
// to it and name the host.
gboolean AcceptCertificate(SoupMessage*, GTlsCertificate* certificate,
                           GTlsCertificateFlags, gpointer data) {
  auto* core = static_cast<SoupWebSocket::Core*>(data);
  // The result is a set of error flags, so 0 means that both the chain and the host name are
  // right. The flags passed in are ignored, as they do not take the test's authority into account.
  return g_tls_certificate_verify(certificate, core->identity,
                                  core->authority) == 0;
}

void OnMessage(SoupWebsocketConnection*, gint type, GBytes* message,
               gpointer data) {
  // Copied first: the delegate may destroy the socket, which disconnects this handler and gives up
  // the reference behind `data`.
  const CoreRef core = *static_cast<CoreRef*>(data);
  // After Close the state is kClosing, so messages that were still on their way are dropped.
  if (core->state != WebSocketState::kOpen) return;
  gsize size = 0;
  const char* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
  // An empty message may come with a null pointer, which std::string must not be given. The
  // explicit size keeps NUL bytes inside the payload.
  std::string payload(bytes != nullptr ? bytes : "", size);
  WebSocketDelegate* delegate = core->delegate();
  if (delegate == nullptr) return;
  if (type == SOUP_WEBSOCKET_DATA_BINARY) {
    delegate->WebSocketDidReceiveBinary(core->owner, std::move(payload));
  } else {
    delegate->WebSocketDidReceiveText(core->owner, std::move(payload));
  }
}

void OnError(SoupWebsocketConnection*, GError* error, gpointer data) {
  const CoreRef core = *static_cast<CoreRef*>(data);
  core->Fail(error != nullptr ? error->message : "web socket error");
}

void OnClosed(SoupWebsocketConnection* connection, gpointer data) {
  const CoreRef core = *static_cast<CoreRef*>(data);
  // An error has already closed the state through Fail; without this test the "closed" signal
  // after it would report a second ending.
  if (core->state == WebSocketState::kClosed) return;
  core->state = WebSocketState::kClosed;
  const int code = soup_websocket_connection_get_close_code(connection);
  const char* reason = soup_websocket_connection_get_close_data(connection);
  // A code of 1000 counts as clean; 0 and SOUP_WEBSOCKET_CLOSE_ABNORMAL (1006) do not, as no
  // proper close frame stands behind them.
  const bool clean = code != 0 && code != SOUP_WEBSOCKET_CLOSE_ABNORMAL;
  if (WebSocketDelegate* delegate = core->delegate()) {
    delegate->WebSocketDidClose(core->owner, code,
                                reason != nullptr ? reason : "", clean);
  }
}

// Needs core->connection to be set. The state holds the connection and each handler holds the
// state, a cycle that lasts until TakeConnection disconnects the recorded ids.
void Watch(const CoreRef& core, const char* signal, GCallback callback) {
  core->handlers.push_back(g_signal_connect_data(
      core->connection, signal, callback, new CoreRef(core), DeleteCoreRef,
      GConnectFlags(0)));
}

void OnConnected(GObject* session, GAsyncResult* result, gpointer data) {
  const CoreRef core = *static_cast<CoreRef*>(data);
  // The heap copy is freed at once, so none of the returns below has to think of it.
  delete static_cast<CoreRef*>(data);
  GError* error = nullptr;
  SoupWebsocketConnection* connection = soup_session_websocket_connect_finish(
      SOUP_SESSION(session), result, &error);
  // Cancelling cannot undo a handshake that has already succeeded, so a live connection may still
  // arrive here and has to be closed in good order.
  if (core->owner == nullptr || core->state != WebSocketState::kConnecting) {
    // Dropped or closed while connecting.
    if (connection != nullptr) LetGo(connection);
    if (error != nullptr) g_error_free(error);
    return;
  }
  if (connection == nullptr) {
    const std::string text =
        error != nullptr ? error->message : "web socket handshake failed";
    if (error != nullptr) g_error_free(error);
    core->Fail(text);
    return;
  }
  soup_websocket_connection_set_max_incoming_payload_size(
      connection, SoupWebSocket::kMaxIncomingMessageBytes);
  // Watch reads this field, so it is set first. The state turns to kOpen only after the handlers
  // are attached, and the delegate comes last because it may send, close or destroy the socket at
  // once.
  core->connection = connection;
  Watch(core, "message", G_CALLBACK(OnMessage));
  Watch(core, "error", G_CALLBACK(OnError));
  Watch(core, "closed", G_CALLBACK(OnClosed));
  core->state = WebSocketState::kOpen;
  if (WebSocketDelegate* delegate = core->delegate()) {
    delegate->WebSocketDidOpen(core->owner);
  }
}

}  // namespace

SoupWebSocket::SoupWebSocket(WebSocketRequest request)
    : SoupWebSocket(std::move(request), Options()) {}

SoupWebSocket::SoupWebSocket(WebSocketRequest request, Options options)
    : WebSocket(std::move(request)),
      options_(std::move(options)),
      core_(std::make_shared<Core>()) {
  core_->owner = this;
}

SoupWebSocket::~SoupWebSocket() {
  // Cleared first, so that a callback still to come, such as the one for the cancelled handshake,
  // finds no delegate.
  core_->owner = nullptr;
  if (core_->cancellable != nullptr) g_cancellable_cancel(core_->cancellable);
  // TakeConnection disconnects the handlers before LetGo closes the connection, so that close is
  // not reported through this socket's state.
  if (core_->connection != nullptr) LetGo(core_->TakeConnection());
  core_->state = WebSocketState::kClosed;
}

void SoupWebSocket::Open() {
  // A socket is opened once; after it has closed, a new connection needs a new socket.
  CHECK(core_->state == WebSocketState::kIdle);
  core_->state = WebSocketState::kConnecting;
  bool secure = false;
  const std::string url = HandshakeUrl(this->url(), &secure);
  GUri* uri = url.empty() ? nullptr
                          : g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (uri == nullptr || g_uri_get_host(uri) == nullptr) {
    if (uri != nullptr) g_uri_unref(uri);
    // Reported on a later turn, as every event is.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<CoreRef*>(data))->Fail("not a ws or wss URL");
          return G_SOURCE_REMOVE;
        },
        new CoreRef(core_), [](gpointer data) { delete static_cast<CoreRef*>(data); });
    return;
  }

  core_->session = soup_session_new();
  soup_session_remove_feature_by_type(core_->session, SOUP_TYPE_CONTENT_DECODER);
  core_->message = soup_message_new_from_uri(SOUP_METHOD_GET, uri);
  soup_message_add_flags(core_->message, SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders* headers = soup_message_get_request_headers(core_->message);
  // Appended and not replaced, so a name that occurs twice in the request is sent as two fields.
  for (const auto& [name, value] : request().headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  if (secure && !options_.trusted_authorities_pem.empty()) {
    GError* error = nullptr;
    core_->authority = g_tls_certificate_new_from_pem(
        options_.trusted_authorities_pem.c_str(), -1, &error);
    if (core_->authority == nullptr) {
      LOG(ERROR) << "The trusted authority does not parse: "
                 << (error != nullptr ? error->message : "");
      if (error != nullptr) g_error_free(error);
    } else {
      core_->identity =
          g_network_address_new(g_uri_get_host(uri), g_uri_get_port(uri));
      // Takes a plain pointer where the other callbacks take a reference: the state owns the
      // message, so a reference held by the message's handler would keep both alive for ever.
      // During the handshake the reference given to OnConnected keeps the state alive.
      g_signal_connect(core_->message, "accept-certificate",
                       G_CALLBACK(AcceptCertificate), core_.get());
    }
  }
  g_uri_unref(uri);
  core_->cancellable = g_cancellable_new();
  soup_session_websocket_connect_async(
      core_->session, core_->message, /*origin=*/nullptr,
      /*protocols=*/nullptr, G_PRIORITY_DEFAULT, core_->cancellable,
      OnConnected, new CoreRef(core_));
}

void SoupWebSocket::Close() {
  switch (core_->state) {
    case WebSocketState::kConnecting:
      // Closing during the handshake is silent: OnConnected sees that the state is no longer
      // kConnecting and reports nothing.
      core_->state = WebSocketState::kClosed;
      if (core_->cancellable != nullptr) g_cancellable_cancel(core_->cancellable);
      return;
    case WebSocketState::kOpen:
      // Set before the call, so that a "closed" signal raised within it could not have its kClosed
      // overwritten. The delegate hears of the end from OnClosed.
      core_->state = WebSocketState::kClosing;
      soup_websocket_connection_close(core_->connection,
                                      SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
      return;
    default:
      return;
  }
}

WebSocketState SoupWebSocket::state() const { return core_->state; }

bool SoupWebSocket::SendBinary(std::string_view data) {
  // False means that nothing was sent. True means that libsoup has taken the data, not that the
  // server has received it.
  if (core_->state != WebSocketState::kOpen) return false;
  // An empty string_view may hold a null pointer, so an empty literal stands in for it.
  soup_websocket_connection_send_binary(core_->connection,
                                        data.empty() ? "" : data.data(),
                                        data.size());
  return true;
}

}  // namespace platform

/*
 * Runs a libsoup WebSocket server on the loopback address, on a thread and main context of its
 * own, so that a client can be tested against real connections. Start launches Run and waits until
 * it has a port or has failed; Run then turns the loop until Stop ends it and joins the thread.
 * Signal handlers on that thread record frames and closes under mu_, and the test's thread reads
 * copies. Actions on a socket go the other way, as tasks queued by Invoke.
 */
#include "platform/linux/testing/web_socket_test_server.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <strings.h>

#include "syncer/core/base/log.h"

namespace platform::testing {

using syncer::MutexLock;

// Lives until the server object is destroyed, even after its socket has closed. Plain pointers in
// handlers and queued tasks rely on that, and so do the indexes that tests use.
struct WebSocketTestServer::Connection {
  WebSocketTestServer* server = nullptr;
  int index = 0;
  SoupWebsocketConnection* socket = nullptr;  // server's thread only
  std::string path;                           // guarded by server's mu_
  Headers headers;                            // guarded by server's mu_
  std::vector<Frame> frames;                  // guarded by server's mu_
  bool closed = false;                        // guarded by server's mu_
};

struct ConnectionEvents {
  static void OnMessage(SoupWebsocketConnection*, gint type, GBytes* message,
                        gpointer data);
  static void OnClosed(SoupWebsocketConnection*, gpointer data);
};

void ConnectionEvents::OnMessage(SoupWebsocketConnection*, gint type,
                                 GBytes* message, gpointer data) {
  auto* connection = static_cast<WebSocketTestServer::Connection*>(data);
  gsize size = 0;
  const char* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
  WebSocketTestServer::Frame frame;
  frame.binary = type == SOUP_WEBSOCKET_DATA_BINARY;
  frame.data.assign(bytes != nullptr ? bytes : "", size);
  // Only the index and the frame are passed on; Record finds the entry under the lock, since the
  // test's thread may be reading it.
  connection->server->Record(connection->index, std::move(frame));
}

void ConnectionEvents::OnClosed(SoupWebsocketConnection*, gpointer data) {
  auto* connection = static_cast<WebSocketTestServer::Connection*>(data);
  // Sets a mark and no more: the socket reference is kept until Run shuts down.
  connection->server->MarkClosed(connection->index);
}

WebSocketTestServer::WebSocketTestServer() : ready_(&mu_) {}

WebSocketTestServer::~WebSocketTestServer() {
  // Stop joins the server's thread first, so nothing can still use the connections when they are
  // deleted.
  Stop();
  for (Connection* connection : connections_) delete connection;
}

// Must come before Start: Run reads both strings on its own thread without a lock.
void WebSocketTestServer::EnableTls(std::string certificate_pem,
                                    std::string key_pem) {
  certificate_pem_ = std::move(certificate_pem);
  key_pem_ = std::move(key_pem);
}

bool WebSocketTestServer::Start() {
  // Stop does not reset started_, so an object can be started only once.
  CHECK(!started_);
  started_ = true;
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // The context and the loop exist before the thread does, because both Run and Stop use them
  // without checking.
  thread_ = std::thread([this] { Run(); });
  // Wait gives up mu_ while it sleeps, which lets Run store its result. The loop around it covers
  // a wake-up that comes before there is one.
  MutexLock lock(&mu_);
  while (!listening_ && !failed_) ready_.Wait();
  return listening_;
}

void WebSocketTestServer::Run() {
  // Must precede the creation of the server, so that its sources attach to this context and not to
  // the default one, which the test's own thread turns.
  g_main_context_push_thread_default(context_);
  GTlsCertificate* certificate = nullptr;
  if (!certificate_pem_.empty()) {
    // GLib reads the certificate and its private key from a single PEM text, hence the joined
    // string.
    const std::string pem = certificate_pem_ + key_pem_;
    certificate = g_tls_certificate_new_from_pem(pem.c_str(), -1, nullptr);
  }
  SoupServer* server = certificate != nullptr
      ? SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "tls-certificate",
                                 certificate, nullptr))
      : SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, nullptr));
  server_ = server;
  // The null path makes this the handler for all paths, and the null origin and protocols accept
  // what the client sends.
  soup_server_add_websocket_handler(
      server, nullptr, nullptr, nullptr,
      [](SoupServer*, SoupServerMessage* message, const char* path,
         SoupWebsocketConnection* socket, gpointer data) {
        Headers headers;
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(
            &iter, soup_server_message_get_request_headers(message));
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value)) {
          headers.emplace_back(name, value);
        }
        static_cast<WebSocketTestServer*>(data)->Accept(path, headers, socket);
      },
      this, nullptr);
  // Tested apart from `certificate`, so that PEM text that does not parse makes Start fail instead
  // of leaving a plain server behind a wss URL.
  const bool wants_tls = !certificate_pem_.empty();
  const bool ok =
      (!wants_tls || certificate != nullptr) &&
      soup_server_listen_local(
          server, 0,
          SoupServerListenOptions(SOUP_SERVER_LISTEN_IPV4_ONLY |
                                  (wants_tls ? SOUP_SERVER_LISTEN_HTTPS : 0)),
          nullptr);
  // The server listens on port 0, which lets the system pick a free one, and the real number is
  // read back from the server's URI. It stays 0 if there is none, and that counts as a failure.
  int port = 0;
  if (ok) {
    GSList* uris = soup_server_get_uris(server);
    if (uris != nullptr) port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  {
    // The port and both flags change under one lock, so Start wakes to a complete result. Exactly
    // one of the flags becomes true, which ends its wait.
    MutexLock lock(&mu_);
    port_ = port;
    listening_ = ok && port > 0;
    failed_ = !listening_;
    ready_.SignalAll();
  }
  if (listening_) g_main_loop_run(loop_);

  std::vector<Connection*> connections;
  {
    MutexLock lock(&mu_);
    // A copy, so that mu_ is not held while libsoup is called below.
    connections = connections_;
  }
  for (Connection* connection : connections) {
    if (connection->socket == nullptr) continue;
    // Disconnected before the stream is closed, so that shutting down is not recorded: IsClosed
    // tells only of connections that ended earlier.
    g_signal_handlers_disconnect_by_data(connection->socket, connection);
    g_io_stream_close(soup_websocket_connection_get_io_stream(connection->socket),
                      nullptr, nullptr);
    g_object_unref(connection->socket);
    connection->socket = nullptr;
  }
  soup_server_disconnect(server);
  g_object_unref(server);
  server_ = nullptr;
  if (certificate != nullptr) g_object_unref(certificate);
  g_main_context_pop_thread_default(context_);
}

void WebSocketTestServer::Stop() {
  // Makes a second Stop harmless, such as the destructor's after the test's own. After a failed
  // Start the thread is still joinable and is joined here.
  if (!started_ || !thread_.joinable()) return;
  // Quit from inside the server's loop: a quit sent before its thread reaches
  // g_main_loop_run would be lost, and the join would wait for ever.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_, nullptr);
  g_source_attach(quit, context_);
  // The context holds its own reference to the attached source, so this one can be given up.
  g_source_unref(quit);
  thread_.join();
  // Released only after the join, when no other thread uses the loop or the context.
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
  loop_ = nullptr;
  context_ = nullptr;
}

std::string WebSocketTestServer::Url(std::string_view path) const {
  MutexLock lock(&mu_);
  return std::string(certificate_pem_.empty() ? "ws" : "wss") +
         "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void WebSocketTestServer::Accept(const std::string& path,
                                 const Headers& headers, void* socket) {
  auto* connection = new Connection;
  connection->server = this;
  // A reference of its own keeps the socket beyond the handler's return; Run releases it at
  // shutdown.
  connection->socket = SOUP_WEBSOCKET_CONNECTION(g_object_ref(socket));
  connection->path = path;
  connection->headers = headers;
  {
    MutexLock lock(&mu_);
    // The size before the entry is added, so the first connection is 0, the next 1. Entries are
    // not removed, so an index keeps its meaning.
    connection->index = static_cast<int>(connections_.size());
    connections_.push_back(connection);
  }
  // 0 lifts libsoup's limit, so the server does not refuse large messages from the client.
  soup_websocket_connection_set_max_incoming_payload_size(connection->socket, 0);
  // Attached once the entry is complete and listed, because the handlers look it up by its index.
  g_signal_connect(connection->socket, "message", G_CALLBACK(ConnectionEvents::OnMessage),
                   connection);
  g_signal_connect(connection->socket, "closed", G_CALLBACK(ConnectionEvents::OnClosed),
                   connection);
}

void WebSocketTestServer::Record(int connection, Frame frame) {
  MutexLock lock(&mu_);
  connections_[connection]->frames.push_back(std::move(frame));
}

void WebSocketTestServer::MarkClosed(int connection) {
  MutexLock lock(&mu_);
  connections_[connection]->closed = true;
}

int WebSocketTestServer::ConnectionCount() const {
  MutexLock lock(&mu_);
  return static_cast<int>(connections_.size());
}

// Here the index comes from the test, so at() is used and throws for a connection that does not
// exist.
std::string WebSocketTestServer::Path(int connection) const {
  MutexLock lock(&mu_);
  return connections_.at(connection)->path;
}

WebSocketTestServer::Headers WebSocketTestServer::RequestHeaders(
    int connection) const {
  MutexLock lock(&mu_);
  return connections_.at(connection)->headers;
}

std::string WebSocketTestServer::RequestHeader(int connection,
                                               std::string_view name) const {
  // Takes no lock of its own: RequestHeaders does that and returns a copy. The first match wins,
  // and a missing field gives the same empty string as an empty one.
  for (const auto& [field, value] : RequestHeaders(connection)) {
    // The lengths must agree first, because strncasecmp compares only name.size() characters:
    // "Sec" would otherwise match "Sec-WebSocket-Key".
    if (field.size() == name.size() &&
        strncasecmp(field.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return "";
}

// A snapshot: frames that arrive later do not show up in it, so a waiting test has to ask again.
std::vector<WebSocketTestServer::Frame> WebSocketTestServer::Received(
    int connection) const {
  MutexLock lock(&mu_);
  return connections_.at(connection)->frames;
}

bool WebSocketTestServer::IsClosed(int connection) const {
  MutexLock lock(&mu_);
  return connections_.at(connection)->closed;
}

// From the test's thread the task is queued and this returns without waiting for it. The heap copy
// is deleted by the last callback once GLib has done with the source.
void WebSocketTestServer::Invoke(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      context_, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap,
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void WebSocketTestServer::SendBinary(int connection, std::string data) {
  // Looked up on the calling thread, so a wrong index throws in the test itself. The pointer stays
  // valid outside the lock because entries live as long as the server object.
  Connection* target;
  {
    MutexLock lock(&mu_);
    target = connections_.at(connection);
  }
  Invoke([target, data = std::move(data)] {
    if (target->socket == nullptr) return;
    soup_websocket_connection_send_binary(target->socket, data.data(),
                                          data.size());
  });
}

void WebSocketTestServer::SendText(int connection, std::string text) {
  Connection* target;
  {
    MutexLock lock(&mu_);
    target = connections_.at(connection);
  }
  Invoke([target, text = std::move(text)] {
    if (target->socket == nullptr) return;
    // Passed as a C string, so the text ends at its first NUL.
    soup_websocket_connection_send_text(target->socket, text.c_str());
  });
}

void WebSocketTestServer::Close(int connection, int code) {
  Connection* target;
  {
    MutexLock lock(&mu_);
    target = connections_.at(connection);
  }
  Invoke([target, code] {
    if (target->socket == nullptr) return;
    // Starts a proper closing handshake with the given code and no reason text, unlike Drop.
    soup_websocket_connection_close(target->socket, static_cast<gushort>(code),
                                    nullptr);
  });
}

void WebSocketTestServer::Drop(int connection) {
  Connection* target;
  {
    MutexLock lock(&mu_);
    target = connections_.at(connection);
  }
  Invoke([target] {
    if (target->socket == nullptr) return;
    // Closes the stream beneath the WebSocket without a close frame, so the client sees its
    // connection break off.
    g_io_stream_close(soup_websocket_connection_get_io_stream(target->socket),
                      nullptr, nullptr);
  });
}

// Runs whatever is ready on the default context without blocking, and tells whether anything ran.
// False means only that nothing is ready now; data may still be on its way from the server's
// thread, so a test has to call this repeatedly.
bool TurnDefaultGlibContext() {
  bool ran = false;
  while (g_main_context_iteration(nullptr, FALSE)) ran = true;
  return ran;
}

}  // namespace platform::testing

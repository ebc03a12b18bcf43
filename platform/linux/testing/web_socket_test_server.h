// A WebSocket server on loopback for tests, on libsoup 3: it serves ws, or
// wss with a certificate of the test's, at any path; records each accepted
// connection's path and request header fields and every frame it receives;
// and sends frames, closes or drops a connection when the test says.
//
// It runs on a thread of its own with a GLib main context of its own, so a
// client on the test's thread can be turned by the test meanwhile. The
// queries do not wait: the test turns its own loop until they say what it
// waits for.
//
// Thread contract: every operation may be called from any thread; mu_ guards
// the records, and the connections are touched on the server's thread only.

#ifndef PLATFORM_LINUX_TESTING_WEB_SOCKET_TEST_SERVER_H_
#define PLATFORM_LINUX_TESTING_WEB_SOCKET_TEST_SERVER_H_

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "syncer/core/base/mutex.h"

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace platform::testing {

struct ConnectionEvents;

class WebSocketTestServer {
 public:
  struct Frame {
    bool binary = true;
    std::string data;
    bool operator==(const Frame&) const = default;
  };
  using Headers = std::vector<std::pair<std::string, std::string>>;

  WebSocketTestServer();
  ~WebSocketTestServer();

  WebSocketTestServer(const WebSocketTestServer&) = delete;
  WebSocketTestServer& operator=(const WebSocketTestServer&) = delete;

  // Serves wss with this certificate and its key (PEM). Before Start.
  void EnableTls(std::string certificate_pem, std::string key_pem);
  // Listens on 127.0.0.1 at a free port; false when that fails.
  bool Start();
  // Drops every connection and stops listening. Idempotent.
  void Stop();

  // "ws://127.0.0.1:<port>" (wss with TLS) followed by `path`.
  std::string Url(std::string_view path) const;

  // Connections accepted so far, the closed ones included.
  int ConnectionCount() const;
  std::string Path(int connection) const;
  Headers RequestHeaders(int connection) const;
  // The value of the first request field named `name` (any case); empty
  // when there is none.
  std::string RequestHeader(int connection, std::string_view name) const;
  std::vector<Frame> Received(int connection) const;
  bool IsClosed(int connection) const;

  void SendBinary(int connection, std::string data);
  void SendText(int connection, std::string text);
  // The closing handshake, with `code`.
  void Close(int connection, int code);
  // Ends the connection without a closing handshake.
  void Drop(int connection);

 private:
  friend struct ConnectionEvents;
  struct Connection;

  // Runs `task` on the server's thread.
  void Invoke(std::function<void()> task);
  void Run();
  void Accept(const std::string& path, const Headers& headers, void* connection);
  void Record(int connection, Frame frame);
  void MarkClosed(int connection);

  std::string certificate_pem_;
  std::string key_pem_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  void* server_ = nullptr;  // SoupServer, on the server's thread
  std::thread thread_;
  bool started_ = false;

  mutable syncer::Mutex mu_;
  syncer::CondVar ready_;
  bool listening_ = false;  // guarded by mu_
  bool failed_ = false;     // guarded by mu_
  int port_ = 0;            // guarded by mu_
  std::vector<Connection*> connections_;  // guarded by mu_; owned
};

// Runs what is ready on the GLib main context of the calling thread's
// default, without waiting; true when anything ran. For tests whose main
// loop is a fake while a GLib client (such as a web socket) needs turning.
bool TurnDefaultGlibContext();

}  // namespace platform::testing

#endif  // PLATFORM_LINUX_TESTING_WEB_SOCKET_TEST_SERVER_H_

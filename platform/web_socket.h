// A WebSocket client: opens a ws or wss URL with the request's header fields
// and nothing more of the caller's, sends binary frames, and tells its
// delegate of the opening, of every message (binary and text apart), and of
// the end: a failure or a close, exactly one of the two, after which the
// socket is closed for good.
//
// Safety: wss checks the server's certificate and host name; a back end
// never follows a redirect of the opening handshake (the request may carry
// a bearer token) and never keeps or sends cookies. Incoming messages are
// outside input and are capped in size by the back end.
//
// Thread contract: main thread only. Every event reaches the delegate on the
// main loop, never from inside a call of the caller's. A delegate may
// destroy the socket, or clear its delegate, from inside any of its
// callbacks; neither reports anything afterwards. Destroying a socket drops
// its connection without a closing handshake.

#ifndef PLATFORM_WEB_SOCKET_H_
#define PLATFORM_WEB_SOCKET_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct WebSocketRequest {
  std::string url;  // ws or wss
  // Sent in this order, besides the handshake's own fields.
  std::vector<std::pair<std::string, std::string>> headers;
};

enum class WebSocketState {
  kIdle,        // made, not opened yet
  kConnecting,  // Open was called
  kOpen,
  kClosing,  // Close was called on an open socket
  kClosed,   // failed or closed; it stays so
};

class WebSocket;

class WebSocketDelegate {
 public:
  virtual ~WebSocketDelegate() = default;

  virtual void WebSocketDidOpen(WebSocket* socket) = 0;
  virtual void WebSocketDidReceiveBinary(WebSocket* socket,
                                         std::string data) = 0;
  virtual void WebSocketDidReceiveText(WebSocket* socket, std::string text) = 0;
  // The connection could not be made or broke. `error` comes from the
  // network stack and may name the host; it is for logs at most.
  virtual void WebSocketDidFail(WebSocket* socket,
                                const std::string& error) = 0;
  // The closing handshake ended (`clean`), or the server dropped the
  // connection after opening it.
  virtual void WebSocketDidClose(WebSocket* socket, int code,
                                 const std::string& reason, bool clean) = 0;
};

class WebSocket {
 public:
  // The close code of a normal closure.
  static constexpr int kNormalClosure = 1000;

  explicit WebSocket(WebSocketRequest request) : request_(std::move(request)) {}
  virtual ~WebSocket() = default;

  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  const WebSocketRequest& request() const { return request_; }
  const std::string& url() const { return request_.url; }

  // Not owned; null: nothing more is reported.
  WebSocketDelegate* delegate() const { return delegate_; }
  void set_delegate(WebSocketDelegate* delegate) { delegate_ = delegate; }

  // Starts connecting; only from kIdle.
  virtual void Open() = 0;
  // Starts the closing handshake of an open socket with a normal closure
  // (its end is reported as a close); drops a connecting one, which reports
  // nothing more. Otherwise nothing.
  virtual void Close() = 0;
  virtual WebSocketState state() const = 0;
  bool IsOpen() const { return state() == WebSocketState::kOpen; }

  // One binary frame (empty is allowed); false, sending nothing, unless the
  // socket is open.
  virtual bool SendBinary(std::string_view data) = 0;

 private:
  const WebSocketRequest request_;
  WebSocketDelegate* delegate_ = nullptr;
};

}  // namespace platform

#endif  // PLATFORM_WEB_SOCKET_H_

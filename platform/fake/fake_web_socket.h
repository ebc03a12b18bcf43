// Web sockets for tests: nothing goes over the network. The test plays the
// server: it accepts or refuses the opening, sends messages, fails the
// connection or closes it. Every event reaches the delegate on a later turn
// of the main loop, as a real back end's would, and the socket's state
// changes when its event is delivered. What the client sent is recorded.
//
// A socket that the client closes while open finishes the closing handshake
// by itself on the next turn (the server answers at once). Opening a URL
// that is not ws or wss fails on the next turn.
//
// Thread contract: single-threaded; everything runs on the test's thread.

#ifndef PLATFORM_FAKE_FAKE_WEB_SOCKET_H_
#define PLATFORM_FAKE_FAKE_WEB_SOCKET_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/weak_ptr.h"
#include "platform/web_socket.h"

namespace platform {

class FakeWebSocketSet;

class FakeWebSocket : public WebSocket {
 public:
  // Registers with `set` (may be null) while it lives.
  FakeWebSocket(WebSocketRequest request, FakeWebSocketSet* set);
  ~FakeWebSocket() override;

  void Open() override;
  void Close() override;
  WebSocketState state() const override { return state_; }
  bool SendBinary(std::string_view data) override;

  // The server's side. Each is delivered on a later turn of the main loop
  // and only in a state it can happen in: an acceptance while connecting,
  // messages while open, a close while open or closing, a failure before
  // the socket is closed.
  void ServerAccept();
  void ServerSendBinary(std::string data);
  void ServerSendText(std::string text);
  void ServerFail(std::string error);
  void ServerClose(int code, std::string reason);

  // Binary frames the client sent, in order.
  const std::vector<std::string>& sent() const { return sent_; }
  int open_calls() const { return open_calls_; }
  int close_calls() const { return close_calls_; }

 private:
  // Runs `deliver` on the main loop unless the socket is gone by then.
  void Deliver(std::function<void(FakeWebSocket*)> deliver);

  FakeWebSocketSet* const set_;
  WebSocketState state_ = WebSocketState::kIdle;
  std::vector<std::string> sent_;
  int open_calls_ = 0;
  int close_calls_ = 0;
  WeakPtrFactory<FakeWebSocket> weak_factory_{this};
};

// The sockets of one fake platform.
class FakeWebSocketSet {
 public:
  // The live sockets, in the order they were made.
  const std::vector<FakeWebSocket*>& sockets() const { return sockets_; }
  // Every request a socket was made for, gone ones included.
  const std::vector<WebSocketRequest>& requests() const { return requests_; }
  // The live socket for `url` made last; null when there is none.
  FakeWebSocket* Find(std::string_view url) const;

 private:
  friend class FakeWebSocket;
  std::vector<FakeWebSocket*> sockets_;
  std::vector<WebSocketRequest> requests_;
};

}  // namespace platform

#endif  // PLATFORM_FAKE_FAKE_WEB_SOCKET_H_

/*
 * Runs a web socket as a state machine driven from both ends. Open and Close change the state at
 * once, while the server's calls merely queue an event through Deliver. A queued event tests the
 * state again when it runs, so one overtaken by a close or a failure is dropped without reaching
 * the delegate.
 */
#include "platform/fake/fake_web_socket.h"

#include <algorithm>
#include <utility>

#include "platform/main_loop.h"
#include "platform/platform.h"
#include "syncer/core/base/log.h"

namespace platform {

FakeWebSocket::FakeWebSocket(WebSocketRequest request, FakeWebSocketSet* set)
    : WebSocket(std::move(request)), set_(set) {
  if (set_ != nullptr) {
    set_->sockets_.push_back(this);
    // Read back from the base class, because the `request` parameter was already moved from in the
    // initializer list.
    set_->requests_.push_back(this->request());
  }
}

FakeWebSocket::~FakeWebSocket() {
  if (set_ != nullptr) std::erase(set_->sockets_, this);
}

void FakeWebSocket::Open() {
  ++open_calls_;
  // A socket opens once: no path leads back to kIdle, so a second Open stops the test, even after
  // a close.
  CHECK(state_ == WebSocketState::kIdle);
  state_ = WebSocketState::kConnecting;
  const std::string& url = this->url();
  if (!url.starts_with("ws://") && !url.starts_with("wss://")) {
    // The failure is queued, so the state stays kConnecting until then, and a Close in between
    // silences it.
    ServerFail("not a ws or wss URL");
  }
}

void FakeWebSocket::Close() {
  ++close_calls_;
  if (state_ == WebSocketState::kConnecting) {
    // The delegate hears nothing of this close. An acceptance already queued finds kClosed and is
    // dropped.
    state_ = WebSocketState::kClosed;
    return;
  }
  if (state_ != WebSocketState::kOpen) return;
  state_ = WebSocketState::kClosing;
  Deliver([](FakeWebSocket* socket) {
    // A server close or failure queued earlier may have ended the socket already; without this
    // test the delegate would hear of two ends.
    if (socket->state_ != WebSocketState::kClosing) return;
    socket->state_ = WebSocketState::kClosed;
    if (WebSocketDelegate* delegate = socket->delegate()) {
      delegate->WebSocketDidClose(socket, kNormalClosure, "", /*clean=*/true);
    }
  });
}

bool FakeWebSocket::SendBinary(std::string_view data) {
  if (state_ != WebSocketState::kOpen) return false;
  sent_.emplace_back(data);
  return true;
}

void FakeWebSocket::ServerAccept() {
  Deliver([](FakeWebSocket* socket) {
    if (socket->state_ != WebSocketState::kConnecting) return;
    socket->state_ = WebSocketState::kOpen;
    if (WebSocketDelegate* delegate = socket->delegate()) {
      delegate->WebSocketDidOpen(socket);
    }
  });
}

void FakeWebSocket::ServerSendBinary(std::string data) {
  Deliver([data = std::move(data)](FakeWebSocket* socket) mutable {
    // Tested on delivery, not when the test calls, so an acceptance and a message may be queued
    // together if the acceptance runs first.
    if (socket->state_ != WebSocketState::kOpen) return;
    if (WebSocketDelegate* delegate = socket->delegate()) {
      delegate->WebSocketDidReceiveBinary(socket, std::move(data));
    }
  });
}

void FakeWebSocket::ServerSendText(std::string text) {
  Deliver([text = std::move(text)](FakeWebSocket* socket) mutable {
    if (socket->state_ != WebSocketState::kOpen) return;
    if (WebSocketDelegate* delegate = socket->delegate()) {
      delegate->WebSocketDidReceiveText(socket, std::move(text));
    }
  });
}

void FakeWebSocket::ServerFail(std::string error) {
  Deliver([error = std::move(error)](FakeWebSocket* socket) {
    if (socket->state_ == WebSocketState::kIdle ||
        socket->state_ == WebSocketState::kClosed) {
      return;
    }
    // Set before the delegate is called, so that it reads kClosed from state().
    socket->state_ = WebSocketState::kClosed;
    if (WebSocketDelegate* delegate = socket->delegate()) {
      delegate->WebSocketDidFail(socket, error);
    }
  });
}

void FakeWebSocket::ServerClose(int code, std::string reason) {
  Deliver([code, reason = std::move(reason)](FakeWebSocket* socket) {
    // While closing, a server close that runs first gives its own code and reason, and the
    // client's pending one is then dropped.
    if (socket->state_ != WebSocketState::kOpen &&
        socket->state_ != WebSocketState::kClosing) {
      return;
    }
    socket->state_ = WebSocketState::kClosed;
    if (WebSocketDelegate* delegate = socket->delegate()) {
      delegate->WebSocketDidClose(socket, code, reason, /*clean=*/true);
    }
  });
}

void FakeWebSocket::Deliver(std::function<void(FakeWebSocket*)> deliver) {
  Platform::Current()->main_loop()->Post(
      BindWeak(weak_factory_.GetWeakPtr(),
               [deliver = std::move(deliver)](FakeWebSocket* socket) {
                 deliver(socket);
               }));
}

FakeWebSocket* FakeWebSocketSet::Find(std::string_view url) const {
  // Searched from the back: after a reconnect to the same URL, with both sockets alive, the newer
  // one is found.
  for (auto it = sockets_.rbegin(); it != sockets_.rend(); ++it) {
    if ((*it)->url() == url) return *it;
  }
  return nullptr;
}

}  // namespace platform

// The WebSocket client on libsoup 3, on the GLib main context of the thread
// that opens it (the program's main thread, which the main loop turns).
//
// Each socket has a session of its own with no cookie jar and no content
// decoding, so the handshake carries the request's fields and libsoup's own
// (Host, Upgrade, Connection, the Sec-WebSocket fields) and nothing else.
// Redirects of the handshake are not followed: the request may carry a
// bearer token, and a redirect ends as a failure. wss verifies the server's
// certificate against the system's authorities, and its host name; tests
// may name an authority of their own instead. Incoming messages above
// kMaxIncomingMessageBytes end the connection (a failure).
//
// The GLib callbacks share the socket's state with it, so a socket may be
// destroyed from inside its delegate's callbacks; once it is gone, its
// callbacks find no owner and report nothing.
//
// Thread contract: as WebSocket; the thread that calls Open must turn the
// GLib main context that was its thread default at that time.

#ifndef PLATFORM_LINUX_SOUP_WEB_SOCKET_H_
#define PLATFORM_LINUX_SOUP_WEB_SOCKET_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/web_socket.h"

namespace platform {

class SoupWebSocket : public WebSocket {
 public:
  // Sync responses carry whole batches of objects.
  static constexpr size_t kMaxIncomingMessageBytes = 64 << 20;

  struct Options {
    // PEM certificates of the authorities trusted instead of the system's
    // (a test's own). Host names are checked all the same.
    std::string trusted_authorities_pem;
  };

  explicit SoupWebSocket(WebSocketRequest request);
  SoupWebSocket(WebSocketRequest request, Options options);
  ~SoupWebSocket() override;

  void Open() override;
  void Close() override;
  WebSocketState state() const override;
  bool SendBinary(std::string_view data) override;

  // What the socket shares with its GLib callbacks (soup_web_socket.cc).
  struct Core;

 private:

  const Options options_;
  std::shared_ptr<Core> core_;
};

}  // namespace platform

#endif  // PLATFORM_LINUX_SOUP_WEB_SOCKET_H_

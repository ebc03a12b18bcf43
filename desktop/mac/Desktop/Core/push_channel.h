// The push channel of one account: its two web sockets, LISTEN (live
// changes, presence and transient editing state while the user works) and
// NOTIFY (changes that may raise system notifications; it stays up in the
// background). Every binary frame from the server is a sync response, which
// enters the store through the engine's UpdateFromNetwork tagged with the
// socket it came from; transient sections and presence in it also go to
// the account's windows. Over LISTEN the client sends syncer.Session
// messages: presence, the windows' root-id subscriptions (debounced), and
// transient sections; over NOTIFY an empty frame every 300 s.
//
// A socket that fails or that the server closes is dropped and connected
// again 5 s later, without limit; one disconnected on purpose is not. LISTEN
// does not connect while the container is in background mode. A socket's
// kind, for the merge's source, the logs and the heartbeat, is read from its
// URL: a path containing "notify" makes it NOTIFY.
//
// The frames of one socket are applied one at a time, in the order they
// came, on the socket's serial queue ("Web Socket <index> Queue"). A
// disconnection drops the frames not started and lets the queue go without
// waiting; the presence sessions LISTEN brought are cleared once the frames
// that were running have finished. Every frame that does not parse, and
// every merge that fails, is dropped with an ERROR line naming the socket
// and the account.
//
// The connection carries the session token in its "Authorization" field,
// with "X-Drux-Device-Version" and "Accept-Language"; the socket URLs come
// from the account, which keeps only wss ones.
//
// Thread contract: main thread, except the frames, applied on the sockets'
// queues, which reach the windows only through blocks posted to the main
// loop. The engine, the store and the queue drain must outlive the channel
// and its queues (the owner releases the engine only once the drain is
// done).

#ifndef DESKTOP_MAC_DESKTOP_CORE_PUSH_CHANNEL_H_
#define DESKTOP_MAC_DESKTOP_CORE_PUSH_CHANNEL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cocoa/Core/account.h"
#include "cocoa/Core/debouncer.h"
#include "platform/main_loop.h"
#include "platform/weak_ptr.h"
#include "platform/web_socket.h"

class QueueDrain;
class WindowRegistry;

namespace platform {
class OperationQueue;
}  // namespace platform

namespace syncer {
class Application;
class Database;
class Session;
class TransientSections;
}  // namespace syncer

class PushChannel : public platform::WebSocketDelegate {
 public:
  enum Socket : int { kListen = 0, kNotify = 1 };
  static constexpr int kSocketCount = 2;
  static constexpr double kReconnectSeconds = 5;
  static constexpr double kHeartbeatSeconds = 300;

  // None of the pointers is owned; `windows` may be null.
  PushChannel(Account account, syncer::Application* engine,
              syncer::Database* database, WindowRegistry* windows,
              std::shared_ptr<QueueDrain> drain);
  // Drops both sockets (an open one is closed) and lets their queues go;
  // nothing more is applied or reported.
  ~PushChannel() override;

  PushChannel(const PushChannel&) = delete;
  PushChannel& operator=(const PushChannel&) = delete;

  // Opens the socket unless it exists or has no URL (or, for LISTEN, the
  // container is in background mode); a pending reconnection is cancelled.
  void Connect(int index);
  // Closes and forgets the socket; a pending reconnection is cancelled.
  void Disconnect(int index);
  // From connecting until disconnecting: the socket is wanted.
  bool Wanted(int index) const { return slots_[index].queue != nullptr; }
  // The socket, while it exists.
  platform::WebSocket* socket(int index) const {
    return slots_[index].socket.get();
  }
  bool ReconnectPending(int index) const;

  // The empty NOTIFY frame, when NOTIFY is open.
  void NotifyHeartbeat();
  // One presence message on LISTEN: `session` with this account's user id,
  // the window's presence session, the device and the time now.
  void SendPresence(const syncer::Session& session, int64_t window_index);
  // The window's root ids replace its earlier ones; the union of all
  // windows' ids goes out 0.3 s after the last change.
  void RecordRootIdsSubscription(std::vector<std::string> root_ids,
                                 int32_t window_index);
  void RemoveRootIdsSubscriptionForWindowIndex(int64_t window_index);
  // The union, each id once in byte order; empty with no window left.
  void SendRootIdsSubscription();
  // The sections in a session message on LISTEN; the thread is not sent.
  void SendTransientSections(const syncer::TransientSections& sections,
                             const std::string& thread_id);

  // platform::WebSocketDelegate.
  void WebSocketDidOpen(platform::WebSocket* socket) override;
  void WebSocketDidReceiveBinary(platform::WebSocket* socket,
                                 std::string data) override;
  void WebSocketDidReceiveText(platform::WebSocket* socket,
                               std::string text) override;
  void WebSocketDidFail(platform::WebSocket* socket,
                        const std::string& error) override;
  void WebSocketDidClose(platform::WebSocket* socket, int code,
                         const std::string& reason, bool clean) override;

  // NOTIFY when the URL's path holds "notify", else LISTEN.
  static int SocketType(const std::string& url);

 private:
  struct Slot {
    std::unique_ptr<platform::WebSocket> socket;
    std::unique_ptr<platform::OperationQueue> queue;
    std::unique_ptr<platform::Timer> reconnect;
  };

  // The slot holding `socket`; -1 for a socket this channel let go.
  int IndexOf(const platform::WebSocket* socket) const;
  platform::WebSocketRequest RequestFor(const std::string& url) const;
  // Drops the socket after a failure or a close and connects again later.
  void DropAndReconnect(platform::WebSocket* socket, const char* what);
  // Presence sessions are over once LISTEN is down.
  void ClearPresence();
  bool ListenOpen() const;
  bool SendOnListen(const std::string& bytes);

  const Account account_;
  syncer::Application* const engine_;
  syncer::Database* const database_;
  WindowRegistry* const windows_;
  const std::shared_ptr<QueueDrain> drain_;
  platform::MainLoop* const main_loop_;
  Slot slots_[kSocketCount];
  std::unique_ptr<platform::Timer> heartbeat_;
  std::map<int32_t, std::vector<std::string>> root_ids_by_window_;
  Debouncer debouncer_;
  platform::WeakPtrFactory<PushChannel> weak_factory_{this};
};

#endif  // DESKTOP_MAC_DESKTOP_CORE_PUSH_CHANNEL_H_

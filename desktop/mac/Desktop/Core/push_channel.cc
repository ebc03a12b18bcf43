/*
 * Keeps one account's two web sockets up, applies the frames they bring and sends the client's
 * messages. Connect fills a slot with a serial queue and a socket; a received frame goes from the
 * main thread to that queue, where it is merged through the engine, and what the windows need
 * comes back as a block posted to the main loop. Disconnect empties the slot and hands its queue
 * to the drain; after a failure or a close, a timer then calls Connect again. The slot's queue
 * doubles as the sign that the socket is wanted, so the order in which queue, socket and timer are
 * set and cleared matters.
 */
#include "desktop/mac/Desktop/Core/push_channel.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <utility>

#include "api.pb.h"
#include "cocoa/Core/localization.h"
#include "cocoa/Core/redacted_url.h"
#include "desktop/mac/Desktop/Core/api.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/delegate.h"
#include "desktop/mac/Desktop/Core/queue_drain.h"
#include "desktop/mac/Desktop/Core/window_registry.h"
#include "http_common.pb.h"
#include "platform/operation_queue.h"
#include "platform/platform.h"
#include "platform/url.h"
#include "syncer.pb.h"
#include "syncer/app/engine/application.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/presence.h"

namespace {

// The debouncer key shared by recording and removing a window's ids, so a burst that mixes the two
// still ends in one message.
constexpr char kSubscriptionOperation[] = "sendRootIdsSubscription";

// Hands work for the windows to the main loop.
using WindowsPoster = std::function<void(std::function<void(WindowRegistry*)>)>;

// Any value but kNotify reads as LISTEN, the same fallback SocketType has.
const char* TypeName(int type) {
  return type == PushChannel::kNotify ? "NOTIFY" : "LISTEN";
}

// Without an Application instance the answer is false, so LISTEN may connect when no container has
// been set.
bool InBackgroundMode() {
  const Application* container = Application::instance();
  return container != nullptr && container->background();
}

// One frame, on its socket's queue: merged, then what the windows show
// besides the store goes to the main loop.
void ApplyFrame(syncer::Application* engine, int type, const std::string& user_id,
                const std::string& data, const WindowsPoster& to_windows) {
  auto response = std::make_shared<proto::api::SyncerResponse>();
  if (!response->ParseFromString(data)) {
    LOG(ERROR) << TypeName(type) << " frame of " << data.size()
               << " bytes for user " << user_id
               << " is not a sync response; dropped";
    return;
  }
  // The source tells the engine which stream the frame came on. With NOTIFY a notification in the
  // frame may be shown; the same frame merged as LISTEN shows none.
  const syncer::Source_Type source =
      type == PushChannel::kNotify ? syncer::Source::NOTIFY
                                   : syncer::Source::LISTEN;
  if (!engine->UpdateFromNetwork(*response, source)) {
    LOG(ERROR) << TypeName(type) << " frame for user " << user_id
               << " could not be merged";
  }
  syncer::Payload* payload = response->mutable_payloads();
  // Taken out only after the merge, because the Swap below empties the field in the response and
  // the engine would no longer find it there.
  if (payload->has_transient_sections()) {
    // Held by a shared_ptr because the block runs later on the main loop, after this call has
    // returned, and a std::function needs a callable that can be copied.
    auto sections = std::make_shared<syncer::TransientSections>();
    sections->Swap(payload->mutable_transient_sections());
    to_windows([sections, user_id](WindowRegistry* windows) {
      windows->UpdateWithTransientSections(*sections, user_id);
    });
  }
  // Either list is enough for a change set. A frame with both sections and presence posts two
  // blocks, the sections first.
  if (payload->sessions_size() > 0 || payload->presence_updates_size() > 0) {
    auto presence = std::make_shared<syncer::ChangesData>();
    *presence->mutable_data()->mutable_sessions() = payload->sessions();
    *presence->mutable_data()->mutable_presence_updates() =
        payload->presence_updates();
    to_windows([presence, user_id](WindowRegistry* windows) {
      windows->UpdateFromNetwork(*presence, user_id);
    });
  }
}

}  // namespace

// Opens nothing: the sockets wait for Connect. main_loop_ must stay declared ahead of debouncer_,
// since members are initialised in declaration order and the debouncer is built from it.
PushChannel::PushChannel(Account account, syncer::Application* engine,
                         syncer::Database* database, WindowRegistry* windows,
                         std::shared_ptr<QueueDrain> drain)
    : account_(std::move(account)),
      engine_(engine),
      database_(database),
      windows_(windows),
      drain_(std::move(drain)),
      main_loop_(platform::Platform::Current()->main_loop()),
      debouncer_(main_loop_) {}

PushChannel::~PushChannel() {
  // First, so that a timer, a posted block or a drain callback still under way finds no channel
  // instead of a half-destroyed one.
  weak_factory_.InvalidateWeakPtrs();
  heartbeat_.reset();
  for (Slot& slot : slots_) {
    slot.reconnect.reset();
    if (slot.socket != nullptr) {
      // Unset before Close, so that closing cannot call back into the object being destroyed.
      slot.socket->set_delegate(nullptr);
      if (slot.socket->IsOpen()) slot.socket->Close();
      slot.socket.reset();
    }
    drain_->Retire(std::move(slot.queue));
  }
}

// The word may stand anywhere in the path: "/notify-2/x" gives kNotify, "/listen/abc" gives
// kListen. A URL that does not parse counts as kListen too.
int PushChannel::SocketType(const std::string& url) {
  const std::optional<platform::Url> parsed = platform::Url::Parse(url);
  return parsed && parsed->path().find("notify") != std::string::npos
             ? kNotify
             : kListen;
}

// Callbacks bring just the socket's pointer, and this maps it back to its slot. Comparing
// addresses is enough, as a socket let go has left its slot.
int PushChannel::IndexOf(const platform::WebSocket* socket) const {
  for (int i = 0; i < kSocketCount; ++i) {
    if (slots_[i].socket.get() == socket) return i;
  }
  return -1;
}

// A timer object alone is not enough; it must also still be valid.
bool PushChannel::ReconnectPending(int index) const {
  return slots_[index].reconnect != nullptr &&
         slots_[index].reconnect->IsValid();
}

// --- Connecting and disconnecting ---------------------------------------------

platform::WebSocketRequest PushChannel::RequestFor(const std::string& url) const {
  platform::WebSocketRequest request;
  request.url = url;
  request.headers.emplace_back("Authorization",
                               "Bearer " + account_.session_token());
  const std::string device_version = API::EncodedDeviceVersion();
  // A value that is empty leaves its field out of the request; no blank field is sent. The
  // language below follows the same rule.
  if (!device_version.empty()) {
    request.headers.emplace_back("X-Drux-Device-Version", device_version);
  }
  const std::string language = Localization::CurrentLocaleName();
  if (!language.empty()) request.headers.emplace_back("Accept-Language", language);
  return request;
}

void PushChannel::Connect(int index) {
  Slot& slot = slots_[index];
  // Cleared ahead of the early returns, so a reconnection that comes due in background mode leaves
  // nothing pending.
  slot.reconnect.reset();
  // Checked at each attempt and not when the timer is set, since the mode can change during the 5
  // s wait. NOTIFY passes in either mode.
  if (index == kListen && InBackgroundMode()) return;
  const std::string& url = index == kNotify ? account_.notify_websocket_url()
                                            : account_.websocket_url();
  // A second call with a socket in place changes nothing. Without a URL no queue is made either,
  // so Wanted stays false.
  if (url.empty() || slot.socket != nullptr) return;
  platform::Platform* platform = platform::Platform::Current();
  // Made before the socket opens: Wanted looks at the queue, and a failure reported while it was
  // still null would be ignored and never retried.
  slot.queue = platform->NewOperationQueue(
      "Web Socket " + std::to_string(index) + " Queue",
      platform::QueueKind::kSerial);
  slot.socket = platform->NewWebSocket(RequestFor(url));
  // Set before Open, so that an early event already finds its receiver.
  slot.socket->set_delegate(this);
  slot.socket->Open();
}

// Works on a slot in any state: connected, waiting to reconnect or empty. Since the queue is moved
// out first, Wanted is false from then on, and a late callback for this socket is ignored.
void PushChannel::Disconnect(int index) {
  Slot& slot = slots_[index];
  slot.reconnect.reset();
  const bool listen = index == kListen;
  if (slot.queue != nullptr) {
    // The frames that run finish on their own; presence is cleared after
    // them.
    drain_->Retire(std::move(slot.queue),
                   listen ? platform::BindWeak(weak_factory_.GetWeakPtr(),
                                               [](PushChannel* channel) {
                                                 channel->ClearPresence();
                                               })
                          : platform::Task());
  } else if (listen) {
    // Without a queue there are no frames to wait for, so the sessions can go at once.
    ClearPresence();
  }
  if (slot.socket != nullptr) {
    // Moved out of the slot before closing, so IndexOf and socket() no longer find it while it
    // shuts down.
    std::unique_ptr<platform::WebSocket> socket = std::move(slot.socket);
    // Without this the channel's own Close could come back as a server close. A socket still
    // connecting is not closed or logged, just destroyed at the end of this block.
    socket->set_delegate(nullptr);
    if (socket->IsOpen()) {
      LOG(DATA) << TypeName(SocketType(socket->url())) << " Disconnected from "
                << RedactedUrl(socket->url()) << " for user "
                << account_.user_id();
      socket->Close();
    }
  }
  if (index == kNotify) heartbeat_.reset();
}

// Removes the sessions from the store and tells the windows which ones went. A second call in a
// row finds none, and the windows hear nothing.
void PushChannel::ClearPresence() {
  syncer::Changes changes(syncer::Changes::Source::CLIENT,
                          database_->clock());
  database_->presence()->ClearSessions(&changes);
  syncer::ChangesData data;
  changes.SerializeForJs(&data);
  if (Delegate::NothingForWindows(data) || windows_ == nullptr) return;
  windows_->UpdateFromNetwork(data, account_.user_id());
}

void PushChannel::DropAndReconnect(platform::WebSocket* socket,
                                   const char* what) {
  const int index = IndexOf(socket);
  // A socket let go on purpose reconnects no more.
  if (index < 0 || !Wanted(index)) return;
  // Copied now, because Disconnect destroys the socket; the pointer must not be used after it.
  const std::string url = socket->url();
  Disconnect(index);
  LOG(ERROR) << what << (url.empty() ? "(nil)" : RedactedUrl(url))
             << "; reconnecting in 5s";
  // Set after Disconnect, which resets this same timer. The delay does not grow: a failed attempt
  // comes back here and waits another 5 s. The weak pointer turns the callback into nothing once
  // the channel is gone.
  slots_[index].reconnect = main_loop_->ScheduleTimer(
      kReconnectSeconds, /*repeats=*/false, platform::TimerMode::kDefault,
      platform::BindWeak(weak_factory_.GetWeakPtr(),
                         [index](PushChannel* channel) {
                           channel->Connect(index);
                         }));
}

// --- Events --------------------------------------------------------------------

void PushChannel::WebSocketDidOpen(platform::WebSocket* socket) {
  const int type = SocketType(socket->url());
  LOG(DATA) << TypeName(type) << " Connected to " << RedactedUrl(socket->url())
            << " for user " << account_.user_id();
  if (type != kNotify) return;
  // Assigning replaces an earlier timer, so the first heartbeat comes a full 300 s after the
  // latest open.
  heartbeat_ = main_loop_->ScheduleTimer(
      kHeartbeatSeconds, /*repeats=*/true, platform::TimerMode::kDefault,
      platform::BindWeak(weak_factory_.GetWeakPtr(), [](PushChannel* channel) {
        channel->NotifyHeartbeat();
      }));
}

void PushChannel::WebSocketDidReceiveBinary(platform::WebSocket* socket,
                                            std::string data) {
  const int index = IndexOf(socket);
  // Past this check the slot has a queue, which the AddOperation below relies on.
  if (index < 0 || !Wanted(index)) return;
  const int type = SocketType(socket->url());
  // Copied to a local so that the closure, which runs on the socket's queue, does not reach
  // through the channel.
  platform::MainLoop* loop = main_loop_;
  // Windows are reached on the main loop, while the channel lives.
  WindowsPoster to_windows = [loop, weak = weak_factory_.GetWeakPtr()](
                                 std::function<void(WindowRegistry*)> deliver) {
    loop->Post([weak, deliver = std::move(deliver)] {
      // The weak pointer is resolved here on the main loop, the thread that destroys the channel,
      // and so cannot go stale between the check and the call.
      PushChannel* channel = weak.get();
      if (channel != nullptr && channel->windows_ != nullptr) {
        deliver(channel->windows_);
      }
    });
  };
  // Everything the operation needs is captured by value, since it may run after the channel is
  // gone. The engine is a bare pointer and has to outlive the queue.
  slots_[index].queue->AddOperation(
      [engine = engine_, type, user = account_.user_id(),
       data = std::move(data), to_windows = std::move(to_windows)]() {
        ApplyFrame(engine, type, user, data, to_windows);
      });
}

// Nothing but the log line follows: the socket stays open and later binary frames are applied as
// usual.
void PushChannel::WebSocketDidReceiveText(platform::WebSocket*, std::string) {
  LOG(ERROR) << "Expected a binary payload from the web socket";
}

void PushChannel::WebSocketDidFail(platform::WebSocket* socket,
                                   const std::string& /*error*/) {
  DropAndReconnect(socket, "Could not connect to ");
}

// The code, the reason and the clean flag make no difference: an orderly close by the server is
// followed by a reconnection just like a failure.
void PushChannel::WebSocketDidClose(platform::WebSocket* socket, int, const std::string&,
                                    bool) {
  DropAndReconnect(socket, "Server closed connection to ");
}

// --- Outgoing --------------------------------------------------------------------

bool PushChannel::ListenOpen() const {
  return slots_[kListen].socket != nullptr && slots_[kListen].socket->IsOpen();
}

// False when LISTEN is not open or the socket does not take the bytes. Nothing is kept for a later
// try.
bool PushChannel::SendOnListen(const std::string& bytes) {
  return ListenOpen() && slots_[kListen].socket->SendBinary(bytes);
}

void PushChannel::NotifyHeartbeat() {
  platform::WebSocket* notify = slots_[kNotify].socket.get();
  if (notify != nullptr && notify->IsOpen()) notify->SendBinary("");
}

void PushChannel::SendPresence(const syncer::Session& session,
                               int64_t window_index) {
  if (account_.presence_session_id().empty() || account_.user_id().empty() ||
      !ListenOpen()) {
    return;
  }
  // A copy, so the caller's message stays as it was. Fields not set below, such as the thread id
  // and the active flag, go out as the window gave them.
  syncer::Session presence(session);
  presence.set_user_id(account_.user_id());
  presence.set_session_id(
      Application::PresenceSessionId(account_.presence_session_id(), window_index));
  presence.set_device(proto::http::Device::MAC);
  const int64_t micros =
      platform::Platform::Current()->wall_clock()->NowMicros();
  // Microseconds rounded to the nearest millisecond, not cut off: 1234567 becomes 1235.
  presence.set_now(std::llround(static_cast<double>(micros) / 1000.0));
  SendOnListen(presence.SerializeAsString());
}

void PushChannel::RecordRootIdsSubscription(std::vector<std::string> root_ids,
                                            int32_t window_index) {
  // Stored even while LISTEN is down, so the map stays current for the next message that can be
  // sent.
  root_ids_by_window_[window_index] = std::move(root_ids);
  debouncer_.Debounce(kSubscriptionOperation,
                      platform::BindWeak(weak_factory_.GetWeakPtr(),
                                         [](PushChannel* channel) {
                                           channel->SendRootIdsSubscription();
                                         }));
}

void PushChannel::RemoveRootIdsSubscriptionForWindowIndex(int64_t window_index) {
  // The keys are 32 bits wide, so an index outside that range cannot have been recorded. Cast
  // without this check, 4294967297 would become 1 and erase another window's ids.
  if (window_index >= INT32_MIN && window_index <= INT32_MAX) {
    root_ids_by_window_.erase(static_cast<int32_t>(window_index));
  }
  // Scheduled even if nothing was erased; the union is then sent again unchanged.
  debouncer_.Debounce(kSubscriptionOperation,
                      platform::BindWeak(weak_factory_.GetWeakPtr(),
                                         [](PushChannel* channel) {
                                           channel->SendRootIdsSubscription();
                                         }));
}

void PushChannel::SendRootIdsSubscription() {
  // A call made while LISTEN is down is dropped and leaves no retry behind. The next recorded or
  // removed window sends the whole union again.
  if (account_.presence_session_id().empty() || account_.user_id().empty() ||
      !ListenOpen()) {
    return;
  }
  // The set both sorts and removes duplicates: {02, 01} from one window and {03, 01} from another
  // give 01, 02, 03.
  std::set<std::string> root_ids;
  for (const auto& [window, ids] : root_ids_by_window_) {
    root_ids.insert(ids.begin(), ids.end());
  }
  syncer::Session subscription;
  for (const std::string& id : root_ids) subscription.add_subscribed_root_ids(id);
  // With no ids the message serialises to zero bytes and is sent all the same, which tells the
  // server that no ids are left.
  SendOnListen(subscription.SerializeAsString());
}

void PushChannel::SendTransientSections(const syncer::TransientSections& sections,
                                        const std::string& /*thread_id*/) {
  // An open LISTEN is the one condition here; unlike presence and subscriptions, sections need
  // neither a presence session nor a user id.
  if (!ListenOpen()) return;
  syncer::Session session;
  *session.mutable_transient_sections() = sections;
  SendOnListen(session.SerializeAsString());
}

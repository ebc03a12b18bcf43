// The script bridge between the page of a window's web view and native code.
//
// The page posts proto.bridge.FromJs messages, each as the standard base64
// text of its binary form (HandleMessageBinary). The bridge decodes them and
// dispatches each by its operation to the handler registered for it: a plain
// handler, or a handler that answers through a Responder, which calls the
// page's callback for that request with a proto.bridge.FromJsResponse.
// Invoke sends proto.bridge.ToJs messages to the page. Every answer and
// message travels as a script call whose argument is the quoted base64 of the
// message.
//
// The bridge itself handles the two operations that reach the engine:
// LOAD_DATA and CALL_HANDLER run their engine step on the delegate's
// operation queue and answer on the main thread. A CALL_HANDLER answer
// carries the handler's response and its change set; the account's other
// windows get the change set first (UpdateWithHandlerChanges). What an
// answer held is let go on the operation queue after it was sent: freeing
// a large change set would hold up the main thread.
//
// Everything that arrives from the page is outside input: text that is not
// base64, bytes that are not a FromJs and operations the schema does not
// know are refused with an ERROR line that gives sizes, never the text.
//
// Ownership: the delegate (the window's content view) owns the bridge
// through a shared_ptr; the bridge holds the delegate weakly. A responder
// holds the bridge until it has answered or is dropped; the bridge's own
// handlers hold it weakly.
//
// Thread contract: main thread only, except the engine steps, which run on
// the delegate's operation queue and come back to the main thread only as
// blocks posted to the platform's main loop. The handler tables are touched
// on the main thread only and take no lock.

#ifndef COCOA_CORE_JS_NATIVE_BRIDGE_H_
#define COCOA_CORE_JS_NATIVE_BRIDGE_H_

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {
class OperationQueue;
}  // namespace platform

namespace proto::bridge {
class FromJs;
class FromJsResponse;
class ToJs;
enum FromJs_Op : int;
enum ToJs_Op : int;
}  // namespace proto::bridge

namespace proto::handlers {
class LoadData_Request;
class LoadData_Response;
enum Handler : int;
}  // namespace proto::handlers

namespace syncer {
class Changes;
class ChangesData;
}  // namespace syncer

class JsNativeBridge;

// The window's side of the bridge (its content view).
class JsNativeBridgeDelegate {
 public:
  virtual ~JsNativeBridgeDelegate() = default;

  // Main thread: run `script` in the page, without waiting and waiting.
  virtual void ExecuteJs(const std::string& script) = 0;
  virtual void ExecuteJsBlocking(const std::string& script) = 0;

  // Main thread: the account's queue for engine calls; null once the
  // account's queues are stopped (the engine steps are then not run and the
  // page gets no answer).
  virtual platform::OperationQueue* SyncerOperationQueue() = 0;

  // The engine steps, on the operation queue: the account's request
  // handlers load data for the page and run one handler. Both return
  // whether they succeeded; what they write is collected in `changes`.
  virtual bool LoadData(const proto::handlers::LoadData_Request& request,
                        proto::handlers::LoadData_Response* response,
                        syncer::Changes* changes) = 0;
  virtual bool CallHandler(proto::handlers::Handler handler,
                           const std::string& request_binary,
                           std::string* response_binary,
                           syncer::Changes* changes) = 0;
  // On the operation queue: tags the metrics this thread records with the
  // page's navigation action, until cleared.
  virtual void SetNavActionId(const std::string& nav_action_id) = 0;
  virtual void ClearNavActionId() = 0;

  // Optional. On the operation queue: the change set of a finished handler
  // call, before it is serialized.
  virtual void NotifySyncerDelegatesOfHandlerChanges(const syncer::Changes& /*changes*/) {}
  // Optional. Main thread: the serialized change set of a handler call that
  // changed something, just before the page gets its answer.
  virtual void UpdateWithHandlerChanges(const syncer::ChangesData& /*changes*/) {}
};

class JsNativeBridge : public std::enable_shared_from_this<JsNativeBridge> {
 public:
  // Answers one request of the page. Copies share one answer: the first call
  // sends it, later calls are ignored with an ERROR line. Dropping every copy
  // unanswered leaves the page's callback uncalled.
  class Responder {
   public:
    void Respond(const proto::bridge::FromJsResponse& response) const;

   private:
    friend class JsNativeBridge;
    struct State;
    explicit Responder(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  using Handler = std::function<void(const proto::bridge::FromJs& message)>;
  using ResponderHandler =
      std::function<void(const proto::bridge::FromJs& message, Responder responder)>;
  // Writes one message argument into `out`; false when it cannot.
  using MessageWriter = std::function<bool(std::ostream& out)>;

  // One slot per FromJs operation value.
  static constexpr size_t kTableSize = 152;

  // A bridge with LOAD_DATA and CALL_HANDLER registered.
  static std::shared_ptr<JsNativeBridge> Create(std::weak_ptr<JsNativeBridgeDelegate> delegate);

  JsNativeBridge(const JsNativeBridge&) = delete;
  JsNativeBridge& operator=(const JsNativeBridge&) = delete;

  // Replace what the op's slot held. The op must be one the schema defines.
  void HandleOp(proto::bridge::FromJs_Op op, Handler handler);
  void HandleOpWithResponder(proto::bridge::FromJs_Op op, ResponderHandler handler);

  // One message from the page: the base64 text of a FromJs.
  void HandleMessageBinary(std::string_view text);
  // Dispatches a decoded message: the op's plain handler if there is one
  // (no answer then), else its responder handler.
  void HandleMessage(const proto::bridge::FromJs& message);

  // Send a message to the page, without waiting and waiting. An op outside
  // ToJs.Op is a fatal error.
  void Invoke(const proto::bridge::ToJs& message);
  void InvokeOp(proto::bridge::ToJs_Op op);
  void InvokeBlocking(const proto::bridge::ToJs& message);
  void InvokeBlockingOp(proto::bridge::ToJs_Op op);

  // Runs `function(before..., <message>, after...)` through the delegate's
  // ExecuteJs. Arguments are written as they are (a caller quotes its own
  // string literals). When `message` fails, logs a WARN and runs nothing.
  static void ExecuteJsFunction(JsNativeBridgeDelegate* delegate, std::string_view function,
                                const std::vector<std::string>& before,
                                const MessageWriter& message,
                                const std::vector<std::string>& after);

  // None once the delegate is gone.
  std::shared_ptr<JsNativeBridgeDelegate> delegate() const { return delegate_.lock(); }

 private:
  explicit JsNativeBridge(std::weak_ptr<JsNativeBridgeDelegate> delegate);

  void InitCommonHandlers();
  void LoadData(const proto::bridge::FromJs& message, Responder responder);
  void CallHandler(const proto::bridge::FromJs& message, Responder responder);
  // Sends the answer to request `request_id`.
  void Answer(int32_t request_id, const proto::bridge::FromJsResponse& response);

  const std::weak_ptr<JsNativeBridgeDelegate> delegate_;
  // The last answer's script text, its capacity kept for the next one.
  std::string script_buffer_;
  std::array<Handler, kTableSize> handlers_;
  std::array<ResponderHandler, kTableSize> handlers_with_responders_;
};

#endif  // COCOA_CORE_JS_NATIVE_BRIDGE_H_

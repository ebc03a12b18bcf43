/*
 * Turns base64 messages from the page into handler calls, and answers and outgoing messages into
 * script the delegate executes. HandleMessageBinary decodes and parses, then HandleMessage picks
 * the handler by operation. The built-in handlers for LOAD_DATA and CALL_HANDLER work on the
 * delegate's operation queue and post the result to the main loop, where a Responder passes it to
 * Answer. Between these steps the delegate is held weakly and locked anew, so a request whose
 * delegate has gone ends without an answer.
 */
#include "cocoa/Core/js_native_bridge.h"

#include <google/protobuf/arena.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <sstream>
#include <utility>

#include "bridge.pb.h"
#include "cocoa/Core/js_message_literal.h"
#include "handlers.pb.h"
#include "platform/main_loop.h"
#include "platform/operation_queue.h"
#include "platform/platform.h"
#include "syncer.pb.h"
#include "syncer/core/base/base64.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/proto_io.h"
#include "syncer/core/store/changes.h"

namespace {

using proto::bridge::FromJs;
using proto::bridge::FromJsResponse;
using proto::bridge::ToJs;

// Operation numbers index the handler tables directly, so the largest one has to fit.
static_assert(proto::bridge::FromJs_Op_Op_MAX < JsNativeBridge::kTableSize);

constexpr char kCouldNotGenerate[] = "Could not generate pblite for argument";
constexpr std::string_view kToJsFunction = "platform.native.bridge.handleToJsMessageBinary";
constexpr std::string_view kResponseFunction =
    "platform.native.bridge.invokeResponseCallbackBinary";
// The largest script buffer kept between answers.
constexpr size_t kKeptScriptBuffer = 1 << 20;
// Object ids named in a log line, at most.
constexpr int kLoggedIds = 10;

// Whether `message` would serialize to nothing, without the pass over all
// it holds that measuring its size makes.
bool HasNoFields(const google::protobuf::Message& message) {
  // ListFields gives only the fields that are set. Unknown fields are looked at apart because they
  // would be serialized too.
  const google::protobuf::Reflection* reflection = message.GetReflection();
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  reflection->ListFields(message, &fields);
  return fields.empty() && reflection->GetUnknownFields(message).empty();
}

// What the windows would be sent: nothing changed.
bool IsEmpty(const syncer::ChangesData& changes) {
  return changes.ids_size() == 0 && changes.indexes_size() == 0 &&
         changes.temp_ids_size() == 0 && changes.index_temp_ids_size() == 0 &&
         changes.presence_ids_size() == 0 && changes.cell_sections_size() == 0 &&
         changes.fragment_collections_size() == 0 && HasNoFields(changes.data()) &&
         !changes.unread_count_changed() && !changes.leveldb_write_error();
}

// With 12 ids the first 10 are joined by commas and ",... (12 ids)" follows, so a large request
// cannot flood the log.
std::string LoggedIds(const google::protobuf::RepeatedPtrField<std::string>& ids) {
  std::string text;
  for (int i = 0; i < ids.size() && i < kLoggedIds; ++i) {
    if (i > 0) text += ",";
    text += ids[i];
  }
  if (ids.size() > kLoggedIds) text += ",... (" + std::to_string(ids.size()) + " ids)";
  return text.empty() ? "(none)" : text;
}

const syncer::Clock* WallClock() { return platform::Platform::Current()->wall_clock(); }

// What one handler call made, from the engine step to the answer. The
// answer lives on an arena: a change set's ids can be thousands of small
// strings.
struct HandlerCall {
  // Declared before the answer because the answer is created on it. The arena owns that message,
  // so the reference must not be used once this struct is gone.
  google::protobuf::Arena arena;
  syncer::Changes changes{syncer::Changes::Source::CLIENT, WallClock()};
  // The answer when the call succeeded; its change data goes to the other
  // windows either way.
  FromJsResponse& answer = *google::protobuf::Arena::CreateMessage<FromJsResponse>(&arena);
  bool ok = false;
  bool empty = true;
};

// Lets `value` go on `queue` (here when there is none): freeing what a
// large call made would hold up the main thread.
template <typename T>
void ReleaseOn(platform::OperationQueue* queue, std::shared_ptr<T> value) {
  // Without a queue the reference is dropped as this returns, on the calling thread. Callers move
  // their own reference in; a copy kept by them could be the last to go and free the value there
  // after all.
  if (queue == nullptr) return;
  queue->AddOperation([value = std::move(value)]() mutable { value.reset(); });
}

void PostToMain(platform::Task task) {
  platform::Platform::Current()->main_loop()->Post(std::move(task));
}

// `function(before,<message>)`, or without `before` when it is empty. False
// when the message cannot be serialized.
bool BuildCall(std::string_view function, std::string_view before,
               const google::protobuf::MessageLite& message, std::string* script) {
  // assign drops the text a reused buffer may still hold. Request 7 with a message of no bytes
  // gives function(7,""), and an empty `before` gives function("").
  script->assign(function);
  script->push_back('(');
  if (!before.empty()) {
    script->append(before);
    script->push_back(',');
  }
  if (!AppendMessageLiteral(message, script)) return false;
  script->push_back(')');
  return true;
}

}  // namespace

// Shared by the copies of a Responder, so an answer through one closes the others. The strong
// reference keeps the bridge alive while a request waits for its answer.
struct JsNativeBridge::Responder::State {
  std::shared_ptr<JsNativeBridge> bridge;
  int32_t request_id = 0;
  bool answered = false;
};

void JsNativeBridge::Responder::Respond(const FromJsResponse& response) const {
  if (state_->answered) {
    LOG(ERROR) << "JsNativeBridge ignored a second answer to request "
               << state_->request_id;
    return;
  }
  // Set before the script runs, so an answer made from within ExecuteJs already counts as the
  // second.
  state_->answered = true;
  state_->bridge->Answer(state_->request_id, response);
}

std::shared_ptr<JsNativeBridge> JsNativeBridge::Create(
    std::weak_ptr<JsNativeBridgeDelegate> delegate) {
  std::shared_ptr<JsNativeBridge> bridge(new JsNativeBridge(std::move(delegate)));
  // weak_from_this gives an empty pointer until a shared_ptr owns the object, so the handlers are
  // registered here and not in the constructor.
  bridge->InitCommonHandlers();
  return bridge;
}

JsNativeBridge::JsNativeBridge(std::weak_ptr<JsNativeBridgeDelegate> delegate)
    : delegate_(std::move(delegate)) {}

void JsNativeBridge::InitCommonHandlers() {
  // The bridge stores these handlers itself; a strong reference in them would make a cycle that
  // keeps it alive for good.
  const std::weak_ptr<JsNativeBridge> weak = weak_from_this();
  HandleOpWithResponder(proto::bridge::FromJs_Op_LOAD_DATA,
                        [weak](const FromJs& message, Responder responder) {
                          if (auto bridge = weak.lock()) bridge->LoadData(message, std::move(responder));
                        });
  HandleOpWithResponder(proto::bridge::FromJs_Op_CALL_HANDLER,
                        [weak](const FromJs& message, Responder responder) {
                          if (auto bridge = weak.lock()) bridge->CallHandler(message, std::move(responder));
                        });
}

// The operation is a table index, so an undefined value ends the process here. A later
// registration replaces the earlier one, and a handler set here wins over one with a responder for
// the same operation.
void JsNativeBridge::HandleOp(proto::bridge::FromJs_Op op, Handler handler) {
  CHECK(proto::bridge::FromJs_Op_IsValid(op));
  handlers_[op] = std::move(handler);
}

void JsNativeBridge::HandleOpWithResponder(proto::bridge::FromJs_Op op,
                                           ResponderHandler handler) {
  CHECK(proto::bridge::FromJs_Op_IsValid(op));
  handlers_with_responders_[op] = std::move(handler);
}

void JsNativeBridge::HandleMessageBinary(std::string_view text) {
  // Each 4 characters make at most 3 bytes, and the extra 3 cover an incomplete last group. 8
  // characters give a buffer of 9 for at most 6 bytes, which is cut to the decoded length below.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  const int64_t length = syncer::modp_b64_decode(bytes.data(), text.data(), text.size());
  if (length < 0) {
    LOG(ERROR) << "JsNativeBridge refused a bridge message that is not base64 ("
               << text.size() << " characters)";
    return;
  }
  bytes.resize(length);
  FromJs message;
  if (!syncer::ParseMessage(bytes, &message)) {
    LOG(ERROR) << "Could not parse binary-encoded bridge message: " << text.size()
               << " characters";
    return;
  }
  // An op the schema does not define is kept as an unknown field and leaves
  // op unset; a message without one names no handler.
  if (!message.has_op()) {
    LOG(ERROR) << "JsNativeBridge refused a bridge message without a known operation ("
               << bytes.size() << " bytes, request " << message.request_id() << ")";
    return;
  }
  HandleMessage(message);
}

void JsNativeBridge::HandleMessage(const FromJs& message) {
  const int op = message.op();
  if (handlers_[op]) {
    // Held for the call: the handler may replace itself.
    const Handler handler = handlers_[op];
    handler(message);
    return;
  }
  if (handlers_with_responders_[op]) {
    const ResponderHandler handler = handlers_with_responders_[op];
    auto state = std::make_shared<Responder::State>();
    state->bridge = shared_from_this();
    state->request_id = message.request_id();
    handler(message, Responder(std::move(state)));
    return;
  }
  LOG(ERROR) << "JsNativeBridge received FromJs operation " << op
             << " with no registered handler";
}

void JsNativeBridge::Answer(int32_t request_id, const FromJsResponse& response) {
  const std::shared_ptr<JsNativeBridgeDelegate> delegate = delegate_.lock();
  if (delegate == nullptr) return;
  // Written into the kept buffer (taken, so that a nested answer gets its
  // own): a fresh one for every large answer costs an allocation and its
  // page faults.
  std::string script = std::move(script_buffer_);
  // On failure the taken buffer is dropped and the request stays unanswered; the next answer grows
  // a new one.
  if (!BuildCall(kResponseFunction, std::to_string(request_id), response, &script)) {
    LOG(WARN) << kCouldNotGenerate;
    return;
  }
  delegate->ExecuteJs(script);
  // A buffer above 1 MiB (1,048,576) is let go, so one huge answer does not hold its memory:
  // 900,000 message bytes make 1,200,000 characters, which is over.
  if (script.capacity() <= kKeptScriptBuffer) script_buffer_ = std::move(script);
}

void JsNativeBridge::Invoke(const ToJs& message) {
  const std::shared_ptr<JsNativeBridgeDelegate> delegate = delegate_.lock();
  if (delegate == nullptr) return;
  std::string script;
  if (!BuildCall(kToJsFunction, "", message, &script)) {
    LOG(WARN) << kCouldNotGenerate;
    return;
  }
  delegate->ExecuteJs(script);
}

void JsNativeBridge::InvokeOp(proto::bridge::ToJs_Op op) {
  CHECK(proto::bridge::ToJs_Op_IsValid(op));
  ToJs message;
  message.set_op(op);
  Invoke(message);
}

void JsNativeBridge::InvokeBlocking(const ToJs& message) {
  const std::shared_ptr<JsNativeBridgeDelegate> delegate = delegate_.lock();
  if (delegate == nullptr) return;
  std::string script;
  if (!BuildCall(kToJsFunction, "", message, &script)) return;
  delegate->ExecuteJsBlocking(script);
}

void JsNativeBridge::InvokeBlockingOp(proto::bridge::ToJs_Op op) {
  CHECK(proto::bridge::ToJs_Op_IsValid(op));
  ToJs message;
  message.set_op(op);
  InvokeBlocking(message);
}

// Arguments are put in as they are, so each must already be valid script text. For f with "1"
// before and "2" after, the call reads f(1,MESSAGE,2), where the writer supplies MESSAGE. The
// writer runs even when the delegate is null; only the execution is skipped.
void JsNativeBridge::ExecuteJsFunction(JsNativeBridgeDelegate* delegate,
                                       std::string_view function,
                                       const std::vector<std::string>& before,
                                       const MessageWriter& message,
                                       const std::vector<std::string>& after) {
  std::ostringstream script;
  script << function << "(";
  for (const std::string& argument : before) script << argument << ",";
  if (!message(script)) {
    LOG(WARN) << kCouldNotGenerate;
    return;
  }
  for (const std::string& argument : after) script << "," << argument;
  script << ")";
  if (delegate != nullptr) delegate->ExecuteJs(script.str());
}

// Copies the request, loads on the queue and responds on the main loop. A missing delegate or
// queue ends this with no answer, whereas a failed load is answered with an empty response.
void JsNativeBridge::LoadData(const FromJs& message, Responder responder) {
  const std::shared_ptr<JsNativeBridgeDelegate> delegate = delegate_.lock();
  if (delegate == nullptr) return;
  platform::OperationQueue* queue = delegate->SyncerOperationQueue();
  if (queue == nullptr) {
    LOG(WARN) << "LOAD_DATA after the account's queues stopped; not answered";
    return;
  }
  auto request = std::make_shared<proto::handlers::LoadData_Request>();
  *request->mutable_load_data_request() = message.load_data();
  request->mutable_load_data_request()->set_binary_pbs(true);

  queue->AddOperation(
      [weak = delegate_, request, responder = std::move(responder)]() mutable {
        std::shared_ptr<JsNativeBridgeDelegate> delegate = weak.lock();
        if (delegate == nullptr) return;
        proto::handlers::LoadData_Response response;
        syncer::Changes changes(syncer::Changes::Source::CLIENT, WallClock());
        bool ok = delegate->LoadData(*request, &response, &changes);
        syncer::ChangesData written;
        changes.MoveForJs(&written);
        // Loading never writes. When it failed or wrote anyway, the page
        // gets an empty answer rather than the process ending.
        if (!ok || !IsEmpty(written)) {
          LOG(ERROR) << "LOAD_DATA " << (ok ? "wrote changes" : "failed") << " for objects "
                     << LoggedIds(request->load_data_request().object_ids());
          ok = false;
        } else {
          LOG(INFO) << "LOAD_DATA answered for objects "
                    << LoggedIds(request->load_data_request().object_ids()) << " with "
                    << response.load_data_response().failures_size() << " failures";
        }
        request.reset();
        auto answer = std::make_shared<FromJsResponse>();
        // Swap exchanges the contents instead of copying them, as neither message lives on an
        // arena.
        if (ok) answer->mutable_load_data()->Swap(response.mutable_load_data_response());
        // The last references to the delegate and the bridge are let go on
        // the main thread.
        PostToMain([weak, keep = std::move(delegate), answer = std::move(answer),
                    responder = std::move(responder)]() mutable {
          // Let go before the lock below: if this was the last owner, the lock fails and nothing
          // is sent to a delegate that is already destroyed.
          keep.reset();
          const std::shared_ptr<JsNativeBridgeDelegate> delegate = weak.lock();
          if (delegate == nullptr) return;
          responder.Respond(*answer);
          // The queue is asked for again because it may have stopped since; the answer is then
          // freed right here.
          ReleaseOn(delegate->SyncerOperationQueue(), std::move(answer));
        });
      });
}

// Follows the steps of LoadData, but the handler may write. Its changes reach the other windows
// even when the call failed, since it may have made some before failing.
void JsNativeBridge::CallHandler(const FromJs& message, Responder responder) {
  const std::shared_ptr<JsNativeBridgeDelegate> delegate = delegate_.lock();
  if (delegate == nullptr) return;
  platform::OperationQueue* queue = delegate->SyncerOperationQueue();
  if (queue == nullptr) {
    LOG(WARN) << "CALL_HANDLER after the account's queues stopped; not answered";
    return;
  }
  auto request = std::make_shared<syncer::CallHandler_Request>(message.call_handler());

  queue->AddOperation(
      [weak = delegate_, request, responder = std::move(responder)]() mutable {
        std::shared_ptr<JsNativeBridgeDelegate> delegate = weak.lock();
        if (delegate == nullptr) return;
        auto call = std::make_shared<HandlerCall>();
        call->changes.set_payload_mode(syncer::Changes::PayloadMode::ALL_BUT_SECTIONS);
        // The handler writes its response, and the change set then moves,
        // straight into the answer.
        syncer::CallHandler_Response* answer = call->answer.mutable_call_handler();
        // Set ahead of the outcome: a failed call is answered with a fresh empty response below,
        // so this value goes out only on success.
        answer->set_success(true);
        const bool tagged = request->has_nav_action_id();
        // The id applies to this one handler call and is cleared straight after, so it does not
        // carry over to the next call on the queue.
        if (tagged) delegate->SetNavActionId(request->nav_action_id());
        call->ok = delegate->CallHandler(request->handler(), request->request_binary(),
                                         answer->mutable_response_binary(), &call->changes);
        if (tagged) delegate->ClearNavActionId();
        // Has to come before MoveForJs, which takes the contents out of the change set.
        delegate->NotifySyncerDelegatesOfHandlerChanges(call->changes);
        call->changes.MoveForJs(answer->mutable_changes());
        // Worked out on the queue so that the main thread only reads a flag.
        call->empty = IsEmpty(answer->changes());
        request.reset();
        PostToMain([weak, keep = std::move(delegate), call = std::move(call),
                    responder = std::move(responder)]() mutable {
          keep.reset();
          const std::shared_ptr<JsNativeBridgeDelegate> delegate = weak.lock();
          if (delegate == nullptr) return;
          // The other windows hear of the changes before this one's answer.
          if (!call->empty) {
            delegate->UpdateWithHandlerChanges(call->answer.call_handler().changes());
          }
          if (call->ok) {
            responder.Respond(call->answer);
          } else {
            responder.Respond(FromJsResponse());
          }
          // Comes last because the answer used above lives on the arena inside `call`.
          ReleaseOn(delegate->SyncerOperationQueue(), std::move(call));
        });
      });
}

#include "cocoa/Core/js_native_bridge.h"

#include <sstream>
#include <utility>

#include "bridge.pb.h"
#include "cocoa/Core/js_message_literal.h"
#include "handlers.pb.h"
#include "platform/main_loop.h"
#include "platform/operation_queue.h"
#include "platform/platform.h"
#include "syncer.pb.h"
#include "syncer/core/base64.h"
#include "syncer/core/changes.h"
#include "syncer/core/log.h"
#include "syncer/core/proto_io.h"

namespace {

using proto::bridge::FromJs;
using proto::bridge::FromJsResponse;
using proto::bridge::ToJs;

static_assert(proto::bridge::FromJs_Op_Op_MAX < JsNativeBridge::kTableSize);

constexpr char kCouldNotGenerate[] = "Could not generate pblite for argument";
constexpr std::string_view kToJsFunction = "platform.native.bridge.handleToJsMessageBinary";
constexpr std::string_view kResponseFunction =
    "platform.native.bridge.invokeResponseCallbackBinary";
// Object ids named in a log line, at most.
constexpr int kLoggedIds = 10;

// What the windows would be sent: nothing changed.
bool IsEmpty(const syncer::ChangesData& changes) {
  return changes.ids_size() == 0 && changes.indexes_size() == 0 &&
         changes.temp_ids_size() == 0 && changes.index_temp_ids_size() == 0 &&
         changes.presence_ids_size() == 0 && changes.cell_sections_size() == 0 &&
         changes.fragment_collections_size() == 0 && changes.data().ByteSizeLong() == 0 &&
         !changes.unread_count_changed() && !changes.leveldb_write_error();
}

std::string LoggedIds(const google::protobuf::RepeatedPtrField<std::string>& ids) {
  std::string text;
  for (int i = 0; i < ids.size() && i < kLoggedIds; ++i) {
    if (i > 0) text += ",";
    text += ids[i];
  }
  if (ids.size() > kLoggedIds) text += ",... (" + std::to_string(ids.size()) + " ids)";
  return text.empty() ? "(none)" : text;
}

void PostToMain(platform::Task task) {
  platform::Platform::Current()->main_loop()->Post(std::move(task));
}

const syncer::Clock* WallClock() { return platform::Platform::Current()->wall_clock(); }

// `function(before,<message>)`, or without `before` when it is empty. False
// when the message cannot be serialized.
bool BuildCall(std::string_view function, std::string_view before,
               const google::protobuf::MessageLite& message, std::string* script) {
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
  state_->answered = true;
  state_->bridge->Answer(state_->request_id, response);
}

std::shared_ptr<JsNativeBridge> JsNativeBridge::Create(
    std::weak_ptr<JsNativeBridgeDelegate> delegate) {
  std::shared_ptr<JsNativeBridge> bridge(new JsNativeBridge(std::move(delegate)));
  bridge->InitCommonHandlers();
  return bridge;
}

JsNativeBridge::JsNativeBridge(std::weak_ptr<JsNativeBridgeDelegate> delegate)
    : delegate_(std::move(delegate)) {}

void JsNativeBridge::InitCommonHandlers() {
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
  std::string script;
  if (!BuildCall(kResponseFunction, std::to_string(request_id), response, &script)) {
    LOG(WARN) << kCouldNotGenerate;
    return;
  }
  delegate->ExecuteJs(script);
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

void JsNativeBridge::LoadData(const FromJs& message, Responder responder) {
  const std::shared_ptr<JsNativeBridgeDelegate> delegate = delegate_.lock();
  if (delegate == nullptr) return;
  auto request = std::make_shared<proto::handlers::LoadData_Request>();
  *request->mutable_load_data_request() = message.load_data();
  request->mutable_load_data_request()->set_binary_pbs(true);

  delegate->SyncerOperationQueue()->AddOperation(
      [weak = delegate_, request, responder = std::move(responder)]() mutable {
        std::shared_ptr<JsNativeBridgeDelegate> delegate = weak.lock();
        if (delegate == nullptr) return;
        auto response = std::make_shared<proto::handlers::LoadData_Response>();
        syncer::Changes changes(syncer::Changes::Source::CLIENT, WallClock());
        bool ok = delegate->LoadData(*request, response.get(), &changes);
        syncer::ChangesData written;
        changes.SerializeForJs(&written);
        // Loading never writes. When it failed or wrote anyway, the page
        // gets an empty answer rather than the process ending.
        if (!ok || !IsEmpty(written)) {
          LOG(ERROR) << "LOAD_DATA " << (ok ? "wrote changes" : "failed") << " for objects "
                     << LoggedIds(request->load_data_request().object_ids());
          ok = false;
        }
        request.reset();
        // The last references to the delegate and the bridge are let go on
        // the main thread.
        PostToMain([weak, keep = std::move(delegate), ok, response,
                    responder = std::move(responder)]() mutable {
          keep.reset();
          if (weak.expired()) return;
          FromJsResponse answer;
          if (ok) {
            // Lent, not copied: the answer owns it until it goes.
            answer.mutable_load_data()->Swap(response->mutable_load_data_response());
          }
          responder.Respond(answer);
        });
      });
}

void JsNativeBridge::CallHandler(const FromJs& message, Responder responder) {
  const std::shared_ptr<JsNativeBridgeDelegate> delegate = delegate_.lock();
  if (delegate == nullptr) return;
  auto request = std::make_shared<syncer::CallHandler_Request>(message.call_handler());

  delegate->SyncerOperationQueue()->AddOperation(
      [weak = delegate_, request, responder = std::move(responder)]() mutable {
        std::shared_ptr<JsNativeBridgeDelegate> delegate = weak.lock();
        if (delegate == nullptr) return;
        syncer::Changes changes(syncer::Changes::Source::CLIENT, WallClock());
        changes.set_payload_mode(syncer::Changes::PayloadMode::ALL_BUT_SECTIONS);
        auto response = std::make_shared<std::string>();
        const bool tagged = request->has_nav_action_id();
        if (tagged) delegate->SetNavActionId(request->nav_action_id());
        const bool ok = delegate->CallHandler(request->handler(), request->request_binary(),
                                              response.get(), &changes);
        if (tagged) delegate->ClearNavActionId();
        delegate->NotifySyncerDelegatesOfHandlerChanges(changes);
        auto data = std::make_shared<syncer::ChangesData>();
        changes.SerializeForJs(data.get());
        const bool empty = IsEmpty(*data);
        request.reset();
        PostToMain([weak, keep = std::move(delegate), ok, empty, response, data,
                    responder = std::move(responder)]() mutable {
          keep.reset();
          const std::shared_ptr<JsNativeBridgeDelegate> delegate = weak.lock();
          if (delegate == nullptr) return;
          // The other windows hear of the changes before this one's answer.
          if (!empty) delegate->UpdateWithHandlerChanges(*data);
          FromJsResponse answer;
          if (ok) {
            // Lent, not copied: the answer owns them until it goes.
            syncer::CallHandler_Response* call = answer.mutable_call_handler();
            call->set_success(true);
            call->mutable_response_binary()->swap(*response);
            call->mutable_changes()->Swap(data.get());
          }
          responder.Respond(answer);
        });
      });
}

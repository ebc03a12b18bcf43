// The script bridge's CALL_HANDLER round trip for a handler call that changed
// 1,000 messages, as the page waits for it: from the page's base64 text
// (decoded, parsed, dispatched) through the account's operation queue (a
// worker thread, as in the program), where the change set is serialized for
// the page, back on the main thread to the answer's script (serialized,
// base64-encoded, written into its call) reaching the web view. The engine
// step itself (here: copying a ready change set) is timed apart and taken
// out; what is freed after the answer has gone is not counted.
//
// Yardsticks, measured in the same iterations: serializing the ChangesData of
// that change set alone (serialize_us), and making that ChangesData from the
// change set and serializing it (for_js_us). Also measured: writing the
// answer's script call from the ready ChangesData (answer_script_us: the
// serialization, base64 and call text that the round trip does on the main
// thread). Counters give the medians and the overheads over serialize_us:
// (x - serialize) / serialize.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "bridge.pb.h"
#include "cocoa/Core/js_message_literal.h"
#include "cocoa/Core/js_native_bridge.h"
#include "handlers.pb.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/linux_platform.h"
#include "platform/operation_queue.h"
#include "syncer.pb.h"
#include "syncer/core/base64.h"
#include "syncer/core/changes.h"
#include "syncer/core/log.h"
#include "syncer/core/type.h"

namespace {

constexpr int kChangedMessages = 1000;
constexpr char kUser[] = "abcAEuser01";
constexpr char kThread[] = "abcAAthrd01";

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double NowMicros() {
  return std::chrono::duration<double, std::micro>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The window: its engine step hands over a ready change set and times the
// copy; the answer's script is only measured.
class Window : public JsNativeBridgeDelegate {
 public:
  Window(const syncer::Changes* changes, platform::OperationQueue* queue)
      : changes_(changes), queue_(queue) {}

  void ExecuteJs(const std::string& script) override {
    answered_at = NowMicros();
    script_size = script.size();
  }
  void ExecuteJsBlocking(const std::string& script) override { ExecuteJs(script); }
  platform::OperationQueue* SyncerOperationQueue() override { return queue_; }
  bool LoadData(const proto::handlers::LoadData_Request&, proto::handlers::LoadData_Response*,
                syncer::Changes*) override {
    return false;
  }
  bool CallHandler(proto::handlers::Handler, const std::string&, std::string* response,
                   syncer::Changes* changes) override {
    const double start = NowMicros();
    *changes = *changes_;
    response->assign("ok");
    engine_us = NowMicros() - start;
    return true;
  }
  void SetNavActionId(const std::string&) override {}
  void ClearNavActionId() override {}

  size_t script_size = 0;
  double answered_at = 0;
  // Written on the worker, read after the answer was posted from there.
  std::atomic<double> engine_us{0};

 private:
  const syncer::Changes* const changes_;
  platform::OperationQueue* const queue_;
};

syncer::Message MakeMessage(int i) {
  char id[12];
  snprintf(id, sizeof(id), "abcAD%06d", i);
  syncer::Message message;
  message.set_id(id);
  message.set_thread_id(kThread);
  message.set_root_id(kThread);
  message.set_sequence(i + 1);
  message.set_created_usec(1700000000000000 + i);
  message.set_author_id(kUser);
  message.add_dirty(8);
  message.mutable_text()->assign(
      "Notes from the planning meeting: budget, hiring and the report.");
  return message;
}

void BM_CallHandlerRoundTrip1000(benchmark::State& state) {
  syncer::Log::instance();  // the default channel before timing
  platform::LinuxPlatform linux_platform;
  syncer::Changes changes(syncer::Changes::Source::CLIENT);
  changes.set_payload_mode(syncer::Changes::PayloadMode::ALL_BUT_SECTIONS);
  for (int i = 0; i < kChangedMessages; ++i) {
    const syncer::Message message = MakeMessage(i);
    changes.AddObject(*syncer::Type::Get(message), message, false);
  }
  syncer::ChangesData data;
  changes.SerializeForJs(&data);

  std::unique_ptr<platform::OperationQueue> queue = linux_platform.NewOperationQueue(
      "Syncer Operation Queue", platform::QueueKind::kConcurrent);
  auto window = std::make_shared<Window>(&changes, queue.get());
  std::shared_ptr<JsNativeBridge> bridge = JsNativeBridge::Create(window);
  proto::bridge::FromJs message;
  message.set_op(proto::bridge::FromJs_Op_CALL_HANDLER);
  message.set_request_id(12);
  message.mutable_call_handler()->set_handler(proto::handlers::EDIT_PROFILE);
  message.mutable_call_handler()->set_request_binary(std::string(40, 'r'));
  std::string text = message.SerializeAsString();
  syncer::modp_b64_encode(&text);

  std::vector<double> bridge_us;
  std::vector<double> serialize_us;
  std::vector<double> for_js_us;
  std::vector<double> answer_script_us;
  proto::bridge::FromJsResponse answer;
  answer.mutable_call_handler()->set_success(true);
  answer.mutable_call_handler()->set_response_binary("ok");
  std::string bytes;
  std::string script;
  for (auto _ : state) {
    double start = NowMicros();
    CHECK(data.SerializeToString(&bytes));
    serialize_us.push_back(NowMicros() - start);

    start = NowMicros();
    syncer::ChangesData fresh;
    changes.SerializeForJs(&fresh);
    CHECK(fresh.SerializeToString(&bytes));
    for_js_us.push_back(NowMicros() - start);

    start = NowMicros();
    answer.mutable_call_handler()->mutable_changes()->Swap(&data);
    script.assign("platform.native.bridge.invokeResponseCallbackBinary(12,");
    CHECK(AppendMessageLiteral(answer, &script));
    script.push_back(')');
    answer.mutable_call_handler()->mutable_changes()->Swap(&data);
    answer_script_us.push_back(NowMicros() - start);

    window->script_size = 0;
    start = NowMicros();
    bridge->HandleMessageBinary(text);
    linux_platform.glib_main_loop()->RunUntil([&] { return window->script_size > 0; }, 10);
    bridge_us.push_back(window->answered_at - start - window->engine_us);
    queue->WaitUntilAllOperationsAreFinished();
    CHECK(window->script_size > bytes.size());
  }
  const double serialize = Median(serialize_us);
  const auto overhead = [serialize](double value) {
    return serialize > 0 ? (value - serialize) / serialize : 0;
  };
  state.counters["serialize_us"] = serialize;
  state.counters["for_js_us"] = Median(for_js_us);
  state.counters["answer_script_us"] = Median(answer_script_us);
  state.counters["bridge_us"] = Median(bridge_us);
  state.counters["answer_script_overhead"] = overhead(Median(answer_script_us));
  state.counters["for_js_overhead"] = overhead(Median(for_js_us));
  state.counters["bridge_overhead"] = overhead(Median(bridge_us));
  state.counters["script_kb"] = static_cast<double>(window->script_size) / 1024;
}
BENCHMARK(BM_CallHandlerRoundTrip1000)->Iterations(300);

}  // namespace

// The script bridge's CALL_HANDLER round trip for a handler call that changed
// 1,000 messages: from the page's base64 text (decoded, parsed, dispatched)
// through the engine step, where the change set is made ready for the page,
// to the answer's script (serialized, base64-encoded, written into its call)
// reaching the web view. The engine step itself (here: copying a ready
// change set) is timed apart and taken out.
//
// Rows, measured in the same iterations:
//   serialize_us      the yardstick: serializing that change set's
//                     ChangesData alone;
//   answer_script_us  writing the answer's script call from the ready
//                     ChangesData (serialization, base64, call text);
//   round_trip_us     the whole round trip on one thread: the operation
//                     queue runs the engine step at once, and the answer,
//                     posted to a main loop with nothing to wake, runs
//                     right after. This is the CPU cost that the target
//                     compares, with its overhead over the yardstick:
//                     round_trip_overhead = (round_trip - serialize) / serialize;
//   threaded_us       the same with the engine step on a worker thread, as
//                     in the program, from the page's message to the script
//                     on the main thread; thread_hops_us is what the two
//                     hand-offs add (wake-up latency, not CPU work, so it is
//                     reported apart from the comparison).
// What is freed after the answer has gone (the bridge leaves it to the
// operation queue) is not counted.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "benchmark/benchmark.h"
#include "bridge.pb.h"
#include "cocoa/Core/js_message_literal.h"
#include "cocoa/Core/js_native_bridge.h"
#include "handlers.pb.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/linux_platform.h"
#include "platform/main_loop.h"
#include "platform/operation_queue.h"
#include "syncer.pb.h"
#include "syncer/core/base/base64.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/type.h"

namespace {

constexpr int kChangedMessages = 1000;
constexpr char kUser[] = "abcAEuser01";
constexpr char kThread[] = "abcAAthrd01";

using bench::Median;

double NowMicros() {
  return std::chrono::duration<double, std::micro>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Runs each block at once on the thread that adds it.
class InlineQueue : public platform::OperationQueue {
 public:
  const std::string& name() const override { return name_; }
  platform::QueueKind kind() const override { return platform::QueueKind::kConcurrent; }
  void AddOperation(platform::Task operation) override { operation(); }
  void CancelAllOperations() override {}
  void WaitUntilAllOperationsAreFinished() override {}
  void SetSuspended(bool) override {}
  bool IsSuspended() const override { return false; }
  size_t OperationCount() const override { return 0; }

 private:
  const std::string name_ = "Inline";
};

// A main loop that runs what was posted to it when asked, on the asking
// thread, with nothing to wake.
class DirectMainLoop : public platform::MainLoop {
 public:
  using MainLoop::MainLoop;
  void RunPosted() { RunDueTasks(false); }
  void Run() override {}
  void Quit() override {}
  int RunModal() override { return 0; }
  void StopModal(int) override {}
  bool InModalRun() const override { return false; }

 protected:
  void WakeUp() override {}
};

// The Linux platform, whose main loop is GLib's or, while `direct` is set,
// the direct one.
class BenchPlatform : public platform::LinuxPlatform {
 public:
  platform::MainLoop* main_loop() override {
    return direct ? &direct_loop : LinuxPlatform::main_loop();
  }

  bool direct = false;
  DirectMainLoop direct_loop{monotonic_clock()};
};

// The window: its engine step hands over a copy of a ready change set and
// times the copy; the answer's script is only measured.
class Window : public JsNativeBridgeDelegate {
 public:
  explicit Window(const syncer::Changes* changes) : changes_(changes) {}

  void ExecuteJs(const std::string& script) override {
    answered_at = NowMicros();
    script_size = script.size();
    last_script = script;
  }
  void ExecuteJsBlocking(const std::string& script) override { ExecuteJs(script); }
  platform::OperationQueue* SyncerOperationQueue() override { return queue; }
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

  platform::OperationQueue* queue = nullptr;
  size_t script_size = 0;
  std::string last_script;  // copied after the time was taken
  double answered_at = 0;
  // Written on the worker, read after the answer was posted from there.
  std::atomic<double> engine_us{0};

 private:
  const syncer::Changes* const changes_;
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

// Microseconds from the page's message to the script, without the engine
// step: on one thread, or with the engine step on `worker` and the answer
// through the GLib main loop.
double RoundTrip(JsNativeBridge* bridge, Window* window, BenchPlatform* bench_platform,
                 platform::OperationQueue* worker, const std::string& text) {
  InlineQueue inline_queue;
  bench_platform->direct = worker == nullptr;
  window->queue = worker != nullptr ? worker : &inline_queue;
  window->script_size = 0;
  const double start = NowMicros();
  bridge->HandleMessageBinary(text);
  if (worker == nullptr) {
    bench_platform->direct_loop.RunPosted();
  } else {
    bench_platform->glib_main_loop()->RunUntil([&] { return window->script_size > 0; }, 10);
    worker->WaitUntilAllOperationsAreFinished();
  }
  CHECK(window->script_size > 0);
  return window->answered_at - start - window->engine_us;
}

void BM_CallHandlerRoundTrip1000(benchmark::State& state) {
  syncer::Log::instance();  // the default channel before timing
  BenchPlatform bench_platform;
  syncer::Changes changes(syncer::Changes::Source::CLIENT);
  changes.set_payload_mode(syncer::Changes::PayloadMode::ALL_BUT_SECTIONS);
  for (int i = 0; i < kChangedMessages; ++i) {
    const syncer::Message message = MakeMessage(i);
    changes.AddObject(*syncer::Type::Get(message), message, false);
  }
  syncer::ChangesData data;
  changes.SerializeForJs(&data);

  std::unique_ptr<platform::OperationQueue> worker = bench_platform.NewOperationQueue(
      "Syncer Operation Queue", platform::QueueKind::kConcurrent);
  auto window = std::make_shared<Window>(&changes);
  std::shared_ptr<JsNativeBridge> bridge = JsNativeBridge::Create(window);
  proto::bridge::FromJs message;
  message.set_op(proto::bridge::FromJs_Op_CALL_HANDLER);
  message.set_request_id(12);
  message.mutable_call_handler()->set_handler(proto::handlers::EDIT_PROFILE);
  message.mutable_call_handler()->set_request_binary(std::string(40, 'r'));
  std::string text = message.SerializeAsString();
  syncer::modp_b64_encode(&text);

  std::vector<double> serialize_us;
  std::vector<double> answer_script_us;
  std::vector<double> round_trip_us;
  std::vector<double> threaded_us;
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
    answer.mutable_call_handler()->mutable_changes()->Swap(&data);
    script.assign("platform.native.bridge.invokeResponseCallbackBinary(12,");
    CHECK(AppendMessageLiteral(answer, &script));
    script.push_back(')');
    answer.mutable_call_handler()->mutable_changes()->Swap(&data);
    answer_script_us.push_back(NowMicros() - start);

    round_trip_us.push_back(
        RoundTrip(bridge.get(), window.get(), &bench_platform, nullptr, text));
    // The answer is the one written from the copied change data.
    CHECK(window->last_script == script);
    threaded_us.push_back(
        RoundTrip(bridge.get(), window.get(), &bench_platform, worker.get(), text));
  }
  const double serialize = Median(serialize_us);
  const auto overhead = [serialize](double value) {
    return serialize > 0 ? (value - serialize) / serialize : 0;
  };
  const double round_trip = Median(round_trip_us);
  state.counters["serialize_us"] = serialize;
  state.counters["answer_script_us"] = Median(answer_script_us);
  state.counters["answer_script_overhead"] = overhead(Median(answer_script_us));
  state.counters["round_trip_us"] = round_trip;
  state.counters["round_trip_overhead"] = overhead(round_trip);
  state.counters["threaded_us"] = Median(threaded_us);
  state.counters["thread_hops_us"] = Median(threaded_us) - round_trip;
  state.counters["script_kb"] = static_cast<double>(window->script_size) / 1024;
}
BENCHMARK(BM_CallHandlerRoundTrip1000)->Iterations(300);

}  // namespace

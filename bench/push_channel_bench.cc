// 1,000 pushed frames of 100 threads each through an account's push
// channel: from the frames' arrival at the LISTEN socket (bytes, delivered
// on the main loop) through the socket's serial queue, the parse and the
// engine's UpdateFromNetwork, to the change sets reaching the account's
// window on the main loop; against calling UpdateFromNetwork directly with
// the same responses, parsed beforehand, each on a fresh store in the same
// run, the change sets reaching the window the same way. The direct calls
// run once on the main thread and once on a thread of their own, where the
// engine merges (glibc serves a thread other than the first from an arena
// of its own, which makes the same merge dearer there). Each round rotates
// which goes first. Counters: medians channel_ms, direct_ms (main thread),
// direct_thread_ms, overhead_pct = (channel / direct - 1) * 100 and
// overhead_thread_pct against the direct calls on their own thread.

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api.pb.h"
#include "benchmark/benchmark.h"
#include "cocoa/Core/account.h"
#include "cocoa/Core/host.h"
#include "desktop/mac/Desktop/Core/push_channel.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/Core/window_registry.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_web_socket.h"
#include "platform/linux/thread_operation_queue.h"
#include "syncer.pb.h"
#include "syncer/app/engine/application.h"
#include "syncer/core/base/log.h"

namespace {

constexpr int kFrames = 1000;
constexpr int kThreadsPerFrame = 100;
const char kListenUrl[] = "wss://push.drux.example/listen/bench";

// The fake platform with queues on real threads, as the program has.
class BenchPlatform : public platform::FakePlatform {
 public:
  BenchPlatform()
      : global_(std::make_unique<platform::ThreadOperationQueue>(
            "global", platform::QueueKind::kConcurrent)) {}

  std::unique_ptr<platform::OperationQueue> NewOperationQueue(
      std::string name, platform::QueueKind kind) override {
    return std::make_unique<platform::ThreadOperationQueue>(std::move(name),
                                                            kind);
  }
  platform::OperationQueue* global_queue() override { return global_.get(); }

  // Turns the main loop until `done`, resting when it has nothing to do
  // (as a real loop waits) so that it takes no time from the queues.
  void RunUntil(const std::function<bool()>& done) {
    while (!done()) {
      if (RunUntilIdle() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
  // Until releases are through.
  void Settle() {
    RunUntil([this] {
      return global_->OperationCount() == 0 && RunUntilIdle() == 0 &&
             global_->OperationCount() == 0;
    });
  }

 private:
  std::unique_ptr<platform::OperationQueue> global_;
};

// Counts the change sets the account's window gets.
class CountingWindow : public AccountWindow {
 public:
  explicit CountingWindow(std::string user_id) : user_id_(std::move(user_id)) {}
  const std::string& user_id() const override { return user_id_; }
  bool page_initialized() const override { return true; }
  std::string presence_session_id() const override { return ""; }
  void UpdateFromNetwork(const syncer::ChangesData&) override { ++changes; }
  void UpdateWithTransientSections(const syncer::TransientSections&) override {}
  void UpdateUnsavedChanges(const syncer::UnsavedChanges&) override {}
  void UpdateLinkedAccountData(const std::string&) override {}

  int changes = 0;

 private:
  const std::string user_id_;
};

std::string ThreadId(int frame, int i) {
  char id[12];
  std::snprintf(id, sizeof(id), "%cbcAA%06d", 'a' + i % 26,
                frame * kThreadsPerFrame + i);
  return id;
}

std::vector<proto::api::SyncerResponse> Responses() {
  std::vector<proto::api::SyncerResponse> responses(kFrames);
  for (int f = 0; f < kFrames; ++f) {
    syncer::Payload* payload = responses[f].mutable_payloads();
    for (int i = 0; i < kThreadsPerFrame; ++i) {
      syncer::Thread* thread = payload->add_threads();
      thread->set_id(ThreadId(f, i));
      thread->set_sequence(1);
      thread->set_part_checksum(1);
      thread->set_inbox_position(f * kThreadsPerFrame + i);
      thread->mutable_inbox_record()->set_effective_title(
          "Planning notes for the quarterly report " + std::to_string(i));
    }
  }
  return responses;
}

double Millis(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now() - start)
      .count();
}

// One account's owner on a store of its own, with its window.
struct BenchAccount {
  explicit BenchAccount(int run) : window(UserId(run)) {
    windows.Add(&window);
    ::Account account(UserId(run), "token", "desktopFold", kListenUrl, "",
                      "presence");
    syncer = Syncer::Create(account, Host::WithBaseUrl("https://drux.example"),
                            false, true, {nullptr, &windows, nullptr});
    CHECK(syncer != nullptr);
  }
  static std::string UserId(int run) {
    char id[12];
    std::snprintf(id, sizeof(id), "abcAEuse%03d", run);
    return id;
  }

  WindowRegistry windows;
  CountingWindow window;
  std::shared_ptr<Syncer> syncer;
};

void BM_PushedFramesThroughTheChannel(benchmark::State& state) {
  BenchPlatform platform;
  const std::vector<proto::api::SyncerResponse> responses = Responses();
  std::vector<std::string> frames;
  for (const auto& response : responses) {
    frames.push_back(response.SerializeAsString());
  }
  std::vector<double> channel_ms;
  std::vector<double> direct_ms;
  int run = 0;
  const auto channel = [&] {
    auto account = std::make_unique<BenchAccount>(run++);
    account->syncer->push_channel()->Connect(PushChannel::kListen);
    platform::FakeWebSocket* socket = platform.web_sockets()->Find(kListenUrl);
    socket->ServerAccept();
    platform.RunUntilIdle();
    CHECK(socket->IsOpen());
    const auto begin = std::chrono::steady_clock::now();
    for (const std::string& frame : frames) socket->ServerSendBinary(frame);
    platform.RunUntil([&] { return account->window.changes == kFrames; });
    channel_ms.push_back(Millis(begin));
    account.reset();
    platform.Settle();
  };
  std::vector<double> thread_ms;
  const auto direct = [&](bool own_thread) {
    auto account = std::make_unique<BenchAccount>(run++);
    syncer::Application* engine = account->syncer->application();
    const auto merge = [&] {
      for (const auto& response : responses) {
        CHECK(engine->UpdateFromNetwork(response, syncer::Source::LISTEN));
      }
    };
    const auto begin = std::chrono::steady_clock::now();
    if (own_thread) {
      std::thread(merge).join();
    } else {
      merge();
    }
    platform.RunUntil([&] { return account->window.changes == kFrames; });
    (own_thread ? thread_ms : direct_ms).push_back(Millis(begin));
    account.reset();
    platform.Settle();
  };
  const std::function<void()> runs[] = {
      channel, [&] { direct(false); }, [&] { direct(true); }};
  int round = 0;
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) runs[(round + i) % 3]();
    ++round;
  }
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  const double c = median(channel_ms);
  const double d = median(direct_ms);
  const double t = median(thread_ms);
  state.counters["channel_ms"] = c;
  state.counters["direct_ms"] = d;
  state.counters["direct_thread_ms"] = t;
  state.counters["overhead_pct"] = (c / d - 1) * 100;
  state.counters["overhead_thread_pct"] = (c / t - 1) * 100;
}
BENCHMARK(BM_PushedFramesThroughTheChannel)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

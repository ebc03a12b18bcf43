// A new window's seed: the start options' road (resolve the first object
// from the store, build the request, Handlers::LoadData, move request and
// answer into the options) against Handlers::LoadData alone with the same
// request, in the same run, alternating which goes first. The window opens
// a message of a chat of 5,000 messages, in a store of 50,000 objects on
// disk. Counters: medians seed_us, load_us and ratio = seed / load.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "api.pb.h"
#include "bench/bench_stats.h"
#include "bench/bench_store.h"
#include "bench/quiet_log.h"
#include "benchmark/benchmark.h"
#include "desktop/mac/Desktop/Application/start_options.h"
#include "handlers.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"
#include "threads_common.pb.h"

namespace syncer {
namespace {

constexpr char kUser[] = "abcAEuser01";
constexpr char kApi[] = "https://api.drux.example";
constexpr int kObjects = 50000;
constexpr int kChatMessages = 5000;

std::string Id(char type, int i) {
  char id[12];
  // Six digits: an id is eleven characters.
  snprintf(id, sizeof(id), "%cbcA%c%06u", 'a' + i % 26, type,
           static_cast<unsigned>(i) % 1000000);
  return id;
}

const std::string kChat = Id('A', 0);
const std::string kOpenedMessage = Id('D', kChatMessages / 2);

// The user, a 5,000-message chat, and threads with a document and a few
// messages each.
struct FilledStore {
  FilledStore() {
    Payload payload;
    int count = 0;
    const auto flush_at = [&] {
      if (++count % 5000 == 0) ApplySyncAnswer(database, &payload);
    };
    User* user = payload.add_users();
    user->set_id(kUser);
    user->set_name("Ada");
    flush_at();
    Thread* chat = payload.add_threads();
    chat->set_id(kChat);
    chat->set_sequence(1);
    chat->set_thread_class(proto::threads::ThreadEnum::GROUP_CHAT);
    chat->set_title("Team chat");
    flush_at();
    for (int m = 0; m < kChatMessages; ++m) {
      Message* message = payload.add_messages();
      message->set_id(Id('D', m));
      message->set_thread_id(kChat);
      message->set_root_id(kChat);
      message->set_sequence(1);
      message->set_created_usec(m);
      message->set_text("Are we still on for the review this afternoon?");
      flush_at();
    }
    for (int t = 2; count < kObjects; ++t) {
      Thread* thread = payload.add_threads();
      thread->set_id(Id('A', t));
      thread->set_sequence(1);
      thread->set_title("Quarterly planning " + std::to_string(t));
      thread->set_inbox_position(t);
      flush_at();
      for (int m = 0; m < 3 && count < kObjects; ++m) {
        Message* message = payload.add_messages();
        message->set_id(Id('D', 1000000 + t * 3 + m));
        message->set_thread_id(Id('A', t));
        message->set_root_id(Id('A', t));
        message->set_sequence(1);
        message->set_text("Notes from the planning meeting.");
        flush_at();
      }
    }
    ApplySyncAnswer(database, &payload);
    handlers = std::make_unique<Handlers>(database, nullptr);
  }
  BenchStore bench_store{"seed_data_bench", kUser, kApi};
  Database* const database = bench_store.database();
  std::unique_ptr<Handlers> handlers;
};

FilledStore* Store() {
  static FilledStore* store = [] {
    Log::instance()->AddChannel(std::make_shared<QuietLogChannel>());
    return new FilledStore();
  }();
  return store;
}

double Micros(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

using bench::Median;

// The options' road, as the seed operation runs it on the account's queue.
size_t SeedRoad(FilledStore* store) {
  InitOptions options;
  proto::handlers::LoadData_Request request;
  std::string initial;
  *request.mutable_load_data_request() =
      StartOptions::BuildSeedRequest(store->database, kUser, kOpenedMessage, {}, &initial);
  options.set_initial_object_id(initial);
  proto::handlers::LoadData_Response response;
  Changes changes(Changes::Source::CLIENT);
  CHECK(store->handlers->LoadData(request, &response, &changes));
  StartOptions::WriteSeed(&request, &response, &options);
  return options.seed_data().ByteSizeLong();
}

// The yardstick: the loader alone with the request built beforehand.
size_t LoadRoad(FilledStore* store, const proto::handlers::LoadData_Request& request) {
  proto::handlers::LoadData_Response response;
  Changes changes(Changes::Source::CLIENT);
  CHECK(store->handlers->LoadData(request, &response, &changes));
  return response.load_data_response().ByteSizeLong();
}

void BM_SeedOfMessageIn5000MessageChat(benchmark::State& state) {
  FilledStore* store = Store();
  proto::handlers::LoadData_Request request;
  std::string initial;
  *request.mutable_load_data_request() =
      StartOptions::BuildSeedRequest(store->database, kUser, kOpenedMessage, {}, &initial);
  CHECK(initial == kOpenedMessage);
  std::vector<double> seed_us;
  std::vector<double> load_us;
  size_t seed_size = 0;
  size_t load_size = 0;
  int round = 0;
  for (auto _ : state) {
    const auto seed = [&] {
      const auto begin = std::chrono::steady_clock::now();
      seed_size = SeedRoad(store);
      seed_us.push_back(Micros(begin));
    };
    const auto load = [&] {
      const auto begin = std::chrono::steady_clock::now();
      load_size = LoadRoad(store, request);
      load_us.push_back(Micros(begin));
    };
    if (round++ % 2 == 0) {
      seed();
      load();
    } else {
      load();
      seed();
    }
    proto::api::RecordMetricsRequest drained;
    store->handlers->metrics()->Claim(&drained);
  }
  CHECK(seed_size == load_size);
  const double s = Median(seed_us);
  const double l = Median(load_us);
  state.counters["seed_us"] = s;
  state.counters["load_us"] = l;
  state.counters["ratio"] = s / l;
  state.counters["seed_kb"] = static_cast<double>(seed_size) / 1024;
}
BENCHMARK(BM_SeedOfMessageIn5000MessageChat)->Iterations(201)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace syncer

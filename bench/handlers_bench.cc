// The user interface's data loads through the handlers, as the script bridge
// runs them: request bytes, Handlers::Call with LOAD_DATA, the change set
// serialized for the page, and the base64 text of the answer and the change
// set; on a store of 100,000 objects on disk. Cases: 10 ids, the THREAD bulk
// load of a 30-message chat and of a 20,000-section document. Each is
// measured against reading the same objects with Database::LoadObject and
// serializing them the same way, in the same run, alternating which goes
// first. Counters: medians handler_us, raw_us and ratio = handler / raw.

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
#include "bench/load_data_road.h"
#include "benchmark/benchmark.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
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
constexpr int kObjects = 100000;
constexpr int kChatMessages = 30;
constexpr int kSections = 20000;
constexpr int kLoadedIds = 10;

// Id('C', 27) is bbcAC000027. The digits wrap at a million but the first letter comes from the
// full number, so i and i + 1000000 still give different ids.
std::string Id(char type, int i) {
  char id[12];
  // Six digits: an id is eleven characters.
  snprintf(id, sizeof(id), "%cbcA%c%06u", 'a' + i % 26, type,
           static_cast<unsigned>(i) % 1000000);
  return id;
}

const std::string kChat = Id('A', 0);
const std::string kDocThread = Id('A', 1);
// A document carries the same number as its thread, here 1; the filler threads below are paired
// with their documents in the same way.
const std::string kDocument = Id('B', 1);

// A chat, a document thread with its sections, and document threads with
// a document and a few messages each, 100,000 objects in all.
struct FilledStore {
  // The member initializers have already opened the store when this body runs, so database is
  // usable throughout; handlers stays null until the data is in.
  FilledStore() {
    Payload payload;
    int count = 0;
    // Counts the object just added and hands the payload over at each multiple of `every`. Call it
    // once per object, after its last setter, because the object's pointer should not be used once
    // the payload has gone out.
    const auto flush_at = [&](int every) {
      if (++count % every == 0) ApplySyncAnswer(database, &payload);
    };
    Thread* chat = payload.add_threads();
    chat->set_id(kChat);
    chat->set_sequence(1);
    chat->set_thread_class(proto::threads::ThreadEnum::GROUP_CHAT);
    chat->set_title("Team chat");
    flush_at(5000);
    for (int m = 0; m < kChatMessages; ++m) {
      Message* message = payload.add_messages();
      message->set_id(Id('D', m));
      message->set_thread_id(kChat);
      message->set_root_id(kChat);
      message->set_sequence(1);
      message->set_created_usec(m);
      message->set_text("Are we still on for the review this afternoon?");
      flush_at(5000);
    }
    Thread* doc_thread = payload.add_threads();
    doc_thread->set_id(kDocThread);
    doc_thread->set_sequence(1);
    doc_thread->set_document_id(kDocument);
    doc_thread->set_title("Design notes");
    flush_at(5000);
    Document* document = payload.add_documents();
    document->set_id(kDocument);
    document->set_sequence(1);
    document->set_thread_id(kDocThread);
    document->set_root_id(kDocThread);
    flush_at(5000);
    for (int s = 0; s < kSections; ++s) {
      Section* section = payload.add_sections();
      section->set_id(Id('C', s));
      section->set_sequence(1);
      section->set_document_id(kDocument);
      section->set_thread_id(kDocThread);
      char position[16];
      // Zero padding makes text order equal number order: p00000009 sorts before p00000010, where
      // p9 would sort after p10.
      snprintf(position, sizeof(position), "p%08d", s);
      section->set_position_path(position);
      section->mutable_content()->mutable_text()->set_text(
          "A paragraph of the design notes, long enough to look like one.");
      flush_at(5000);
    }
    // Numbers 0 and 1 belong to the chat and the document thread. 20,033 objects exist by now,
    // leaving 79,967 to add at five per round: 15,993 full rounds, then a last thread and document
    // that reach 100,000 without messages.
    for (int t = 2; count < kObjects; ++t) {
      Thread* thread = payload.add_threads();
      thread->set_id(Id('A', t));
      thread->set_sequence(1);
      thread->set_document_id(Id('B', t));
      thread->set_title("Quarterly planning " + std::to_string(t));
      thread->set_inbox_position(t);
      flush_at(5000);
      Document* filler = payload.add_documents();
      filler->set_id(Id('B', t));
      filler->set_sequence(1);
      filler->set_thread_id(Id('A', t));
      filler->set_root_id(Id('A', t));
      flush_at(5000);
      for (int m = 0; m < 3 && count < kObjects; ++m) {
        Message* message = payload.add_messages();
        // The offset keeps these ids clear of the chat's messages, which use 0 to 29. For t = 2, m
        // = 0 the number 1000006 gives ubcAD000006, while chat message 6 is gbcAD000006.
        message->set_id(Id('D', 1000000 + t * 3 + m));
        message->set_thread_id(Id('A', t));
        message->set_root_id(Id('A', t));
        message->set_sequence(1);
        message->set_created_usec(m);
        message->set_text("Notes from the planning meeting.");
        flush_at(5000);
      }
    }
    // 100,000 is a multiple of 5,000, so the last object has already triggered a flush. A total of
    // 102,000 would leave its last 2,000 objects to this call.
    ApplySyncAnswer(database, &payload);
    CHECK(database->MarkRootIdSafeToOpen(kDocThread));
    handlers = std::make_unique<Handlers>(database, nullptr);
  }
  BenchStore bench_store{"handlers_bench", kUser, kApi};
  // Initialised from bench_store, so it has to stay declared after it.
  Database* const database = bench_store.database();
  std::unique_ptr<Handlers> handlers;
};

// The first caller builds the store and later cases share it, so the 100,000 objects are written
// once. RunCase calls this ahead of its loop, which keeps the filling out of the timings.
FilledStore* Store() {
  static FilledStore* store = [] {
    // Added before the store is built, so the channel is in place while the store is being filled.
    Log::instance()->AddChannel(std::make_shared<QuietLogChannel>());
    return new FilledStore();
  }();
  return store;
}

double Micros(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(
             std::chrono::steady_clock::now() - start)
      .count();
}

using bench::Median;

void RunCase(benchmark::State& state, const LoadData_Request& load) {
  FilledStore* store = Store();
  proto::handlers::LoadData::Request request;
  *request.mutable_load_data_request() = load;
  // Serialized once, outside the timing: the handler side starts from finished bytes in every
  // round.
  const std::string bytes = request.SerializeAsString();
  // The plain side reads the ids the handlers answer with, not those the request names. A THREAD
  // load names just the thread, so its list has to come from the answer.
  const std::vector<std::string> ids = AnsweredIds(store->handlers.get(), bytes);
  std::vector<double> handler_us;
  std::vector<double> raw_us;
  size_t handler_size = 0;
  size_t raw_size = 0;
  // The sizes are overwritten each round, so the counters show those of the last one; the times
  // are all kept.
  const auto handler = [&] {
    const auto begin = std::chrono::steady_clock::now();
    handler_size = HandlerRoad(store->handlers.get(), bytes);
    handler_us.push_back(Micros(begin));
  };
  const auto raw = [&] {
    const auto begin = std::chrono::steady_clock::now();
    raw_size = RawRoad(store->database, ids);
    raw_us.push_back(Micros(begin));
  };
  int round = 0;
  for (auto _ : state) {
    // Alternating shares out the advantage of running second, when records may already be cached.
    // The odd iteration counts below give the handler one more first turn: 16 against 15 in 31
    // rounds.
    if (round++ % 2 == 0) {
      handler();
      raw();
    } else {
      raw();
      handler();
    }
    // Drops the metrics the THREAD loads record, outside the timing.
    proto::api::RecordMetricsRequest drained;
    store->handlers->metrics()->Claim(&drained);
  }
  const double h = Median(handler_us);
  const double r = Median(raw_us);
  state.counters["handler_us"] = h;
  state.counters["raw_us"] = r;
  // A ratio of the two medians, not a median of per-round ratios: 300 us against 200 us gives 1.5.
  state.counters["ratio"] = h / r;
  // Shows how many objects the answer held, and so whether a case loaded what its name says.
  state.counters["objects"] = static_cast<double>(ids.size());
  state.counters["script_kb"] = static_cast<double>(handler_size) / 1024;
  state.counters["raw_script_kb"] = static_cast<double>(raw_size) / 1024;
}

void BM_LoadDataOf10Ids(benchmark::State& state) {
  LoadData_Request load;
  // The numbers run from 100 to 9073, below the last filler thread, 15995, so all ten exist. Steps
  // of 997 also give ten different first letters, such as wbcAA000100 and fbcAA001097, which
  // scatters the reads over the key range.
  for (int i = 0; i < kLoadedIds; ++i) load.add_object_ids(Id('A', 100 + i * 997));
  RunCase(state, load);
}
BENCHMARK(BM_LoadDataOf10Ids)->Iterations(3001)->Unit(benchmark::kMicrosecond);

void BM_ThreadLoadOf30MessageChat(benchmark::State& state) {
  LoadData_Request load;
  LoadData_Request_BulkLoad* bulk = load.add_bulk_loads();
  bulk->set_type(LoadData_Request_BulkLoad::THREAD);
  bulk->set_arg0(kChat);
  RunCase(state, load);
}
BENCHMARK(BM_ThreadLoadOf30MessageChat)
    ->Iterations(1001)
    ->Unit(benchmark::kMicrosecond);

void BM_ThreadLoadOf20kSectionDocument(benchmark::State& state) {
  LoadData_Request load;
  LoadData_Request_BulkLoad* bulk = load.add_bulk_loads();
  bulk->set_type(LoadData_Request_BulkLoad::THREAD);
  bulk->set_arg0(kDocThread);
  RunCase(state, load);
}
// Far fewer rounds than the other cases, as each one loads some 20,000 objects twice. The unit
// changes the framework's time columns; handler_us and raw_us stay in microseconds.
BENCHMARK(BM_ThreadLoadOf20kSectionDocument)
    ->Iterations(31)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace syncer

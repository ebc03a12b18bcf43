// An inbox answer of 20,000 objects through the engine: from the bytes'
// arrival at the server API to the data being readable through the store's
// facade (Application::UpdateInbox on its synchronous path, the funnel, the
// change set for the shell), against parsing the same bytes and applying
// them with Database::UpdateFromNetwork on a fresh store in the same run,
// alternating which goes first. Counters: medians engine_ms, raw_ms and
// ratio = engine / raw.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "api.pb.h"
#include "bench/bench_store.h"
#include "bench/quiet_delegate.h"
#include "benchmark/benchmark.h"
#include "syncer.pb.h"
#include "syncer/app/api/api.h"
#include "syncer/app/api/delegate.h"
#include "syncer/app/engine/application.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"

namespace syncer {
namespace {

constexpr char kUser[] = "abcAEuser01";
constexpr char kApi[] = "https://api.drux.example";
constexpr int kThreads = 1000;
constexpr int kMessagesPerThread = 18;  // with thread and document: 20,000

// The first letter cycles through the alphabet with the number, and the fifth character carries
// the type. Id('D', 17999) gives "hbcAD017999", since 17999 % 26 is 7. The buffer holds exactly
// eleven characters and the terminator, so a number above six digits would be cut short and could
// collide with another id.
std::string Id(char type, int i) {
  char id[12];
  snprintf(id, sizeof(id), "%cbcA%c%06d", 'a' + i % 26, type, i);
  return id;
}

// Must follow the numbering in InboxAnswer: 1000 * 18 - 1 = 17999 is the last message added there.
// Both sides read this object back to show that the end of the answer has been applied.
std::string LastMessageId() {
  return Id('D', kThreads * kMessagesPerThread - 1);
}

// Builds the answer once as bytes, so that both sides start from the same serialized input and
// each pays for its own parsing.
std::string InboxAnswer() {
  proto::api::SyncerResponse response;
  Payload* payload = response.mutable_payloads();
  for (int t = 0; t < kThreads; ++t) {
    const std::string thread_id = Id('A', t);
    Thread* thread = payload->add_threads();
    thread->set_id(thread_id);
    thread->set_sequence(1);
    thread->set_part_checksum(1);
    thread->set_inbox_position(t);
    thread->mutable_inbox_record()->set_effective_title(
        "Planning notes for the quarterly report " + std::to_string(t));
    Document* document = payload->add_documents();
    document->set_id(Id('B', t));
    document->set_thread_id(thread_id);
    document->set_root_id(thread_id);
    document->set_sequence(1);
    document->set_part_checksum(1);
    for (int m = 0; m < kMessagesPerThread; ++m) {
      Message* message = payload->add_messages();
      // Numbers messages across all threads, so ids stay unique: thread 2, message 3 gets 2 * 18 +
      // 3 = 39.
      message->set_id(Id('D', t * kMessagesPerThread + m));
      message->set_thread_id(thread_id);
      message->set_root_id(thread_id);
      message->set_sequence(1);
      message->set_part_checksum(1);
      message->set_created_usec(m);
      message->set_text("Budget, hiring and the report for next quarter.");
    }
  }
  payload->set_min_updated_usec(1);
  return response.SerializeAsString();
}

// The server API with the answer already arrived.
class ArrivedAPI : public API {
 public:
  // Keeps only a pointer to the answer, so the string must outlive this object and its copies.
  ArrivedAPI(Delegate* delegate, const std::string* answer)
      : API(delegate, kApi, "token", "https://cdn.drux.example", kUser),
        answer_(answer) {}

  // The copy shares the same answer bytes and delegate, so it replies exactly as the original
  // does.
  std::unique_ptr<API> Copy() override {
    return std::make_unique<ArrivedAPI>(delegate(), answer_);
  }
  void StopAcceptingRequests() override {}
  void ResumeAcceptingRequests() override {}
  void FillDeviceVersion(proto::api::DeviceVersion*) override {}
  // Only the path word "zero-partial" gets the answer; other calls return false, though the status
  // still reads 200. Parsing happens here, so it falls inside the engine's timed span, as the raw
  // side's own parsing does.
  bool ApiCall(const std::string& path_word, const std::string&,
               google::protobuf::MessageLite* response, bool,
               int* status) override {
    if (status != nullptr) *status = 200;
    return path_word == "zero-partial" && response->ParseFromString(*answer_);
  }
  bool DownloadBulkPayload(const std::string&, Payload*) override {
    return false;
  }
  bool CdnDownloadHashToPath(const std::string&, const std::string&) override {
    return false;
  }

 private:
  const std::string* const answer_;
};

double Millis(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now() - start)
      .count();
}

void BM_InboxAnswerOf20kObjects(benchmark::State& state) {
  const std::string answer = InboxAnswer();
  QuietDelegate delegate;
  std::vector<double> engine_ms;
  std::vector<double> raw_ms;
  // Store, API and application are built before the clock starts and destroyed after the sample is
  // taken, so set-up and teardown stay out of the figure. The application is declared last because
  // it holds pointers to the other two and must be destroyed first.
  const auto engine = [&] {
    BenchStore store("application_bench", kUser, kApi);
    ArrivedAPI api(&delegate, &answer);
    Application application(&api, store.database(), &delegate,
                            store.dir() + "/resources", false);
    Message message;
    const auto begin = std::chrono::steady_clock::now();
    CHECK(application.UpdateInbox(false));
    // Part of the timing: the span ends only when the last message can be read through the store.
    CHECK(store.database()->LoadObject(LastMessageId(), &message, false));
    engine_ms.push_back(Millis(begin));
  };
  // Uses a fresh store for each sample, as the engine side does; applying the answer to a store
  // that already holds these objects would be different work.
  const auto raw = [&] {
    BenchStore store("application_bench", kUser, kApi);
    Message message;
    const auto begin = std::chrono::steady_clock::now();
    {
      // Freed inside the timing, as the engine frees its own.
      proto::api::SyncerResponse response;
      CHECK(response.ParseFromString(answer));
      Changes changes(Changes::Source::SYNC);
      CHECK(store.database()->UpdateFromNetwork(response, &changes,
                                                Source::ZERO_PARTIAL));
    }
    CHECK(store.database()->LoadObject(LastMessageId(), &message, false));
    raw_ms.push_back(Millis(begin));
  };
  int round = 0;
  for (auto _ : state) {
    if (round++ % 2 == 0) {
      engine();
      raw();
    } else {
      raw();
      engine();
    }
  }
  std::sort(engine_ms.begin(), engine_ms.end());
  std::sort(raw_ms.begin(), raw_ms.end());
  // With nine samples this is index 4, the true middle value. An even iteration count would pick
  // the upper of the two middle ones.
  const double e = engine_ms[engine_ms.size() / 2];
  const double r = raw_ms[raw_ms.size() / 2];
  state.counters["engine_ms"] = e;
  state.counters["raw_ms"] = r;
  state.counters["ratio"] = e / r;
}
BENCHMARK(BM_InboxAnswerOf20kObjects)->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace syncer

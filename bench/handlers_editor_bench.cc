// Store-wide handlers against a plain leveldb iteration that parses the same
// records, in the same run, alternating which goes first:
//   MARK_ALL_THREADS_READ over 100,000 threads, with none and with 1,000
//     qualifying (the marked threads are made unread again between rounds,
//     outside the timing);
//   GET_EDITOR_DIAGNOSTIC_REPORT on 50,000 messages and 50,000 sections (the
//     iteration parses the five record kinds it visits);
//   GET_MOVE_TARGET_FOLDERS with 10,000 folders (the iteration parses the
//     folders).
// Counters: the medians (handler_ms, plain_ms) and ratio = handler / plain.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api.pb.h"
#include "bench/bench_store.h"
#include "benchmark/benchmark.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"

namespace syncer {
namespace {

namespace ph = proto::handlers;

// Each case builds its own Store, loads it through Fill and gives Compare two callables: a handler
// request sent with Store::Call, and one or more PlainIteration scans over the same kinds of
// records. Compare times them in pairs and reports medians. The scans also guard the yardstick,
// since most of their counts are checked against the number of objects filled in, so a short or
// failing scan stops the run instead of flattering the ratio. Filling comes first and lies outside
// the timed calls.
constexpr char kUser[] = "abcAEuser01";
constexpr char kApi[] = "https://api.drux.example";
constexpr int kThreads = 100000;
constexpr int kQualifying = 1000;
constexpr int kReportThreads = 1000;
constexpr int kMessages = 50000;
constexpr int kSections = 50000;
constexpr int kFolders = 10000;
// Bounds the calls of `add` per update, not the objects: 100,000 threads go in as ten updates,
// while a callback that adds three objects per call could put 30,000 in one.
constexpr int kBatch = 10000;

std::string Id(char type, int i) {
  // Room for eleven characters and the terminating zero. Id('O', 5) gives "fbcAO000005": the
  // letter comes from 5 % 26, then "bcA", the type and six digits.
  char id[12];
  // Six digits: an id is eleven characters.
  snprintf(id, sizeof(id), "%cbcA%c%06u", 'a' + i % 26, type,
           static_cast<unsigned>(i) % 1000000);
  return id;
}

double Millis(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now() - start)
      .count();
}

// A store in a temporary directory with handlers but no engine.
class Store {
 public:
  // Applies `objects` as server data, kBatch at a time.
  void Fill(int count, const std::function<void(int, Payload*)>& add) {
    // `add` sees every index from 0 to count - 1 once, in order. The minimum below cuts the last
    // batch short, so a count of 1,000 makes a single update of 1,000 calls.
    for (int begin = 0; begin < count; begin += kBatch) {
      proto::api::SyncerResponse response;
      for (int i = begin; i < std::min(count, begin + kBatch); ++i) {
        add(i, response.mutable_payloads());
      }
      Changes changes(Changes::Source::SYNC);
      CHECK(database()->UpdateFromNetwork(response, &changes, Source::PARTIAL));
    }
  }

  Handlers* handlers() {
    // Created on first use. In these cases that is the first Call, so the first handler timing
    // includes the construction; as one sample of eleven it hardly affects the median.
    if (handlers_ == nullptr) {
      handlers_ = std::make_unique<Handlers>(database(), nullptr);
    }
    return handlers_.get();
  }

  bool Call(ph::Handler number, const google::protobuf::MessageLite& request,
            std::string* response) {
    // Callers may pass the same string again, so an earlier answer is dropped first. The change
    // set is new for each call and is discarded afterwards.
    response->clear();
    Changes changes(Changes::Source::CLIENT);
    return handlers()->Call(number, request.SerializeAsString(), response,
                            &changes);
  }

  // Parses every record under `prefix` with a fresh iterator on a
  // snapshot, as the store's scans read; returns how many parsed.
  template <typename Record>
  int PlainIteration(const std::string& prefix) {
    db::ReadOptions options;
    // A full scan that filled the block cache would push out blocks that other reads could still
    // use.
    options.set_fill_cache(false);
    const db::Snapshot* snapshot = database()->db()->GetSnapshot();
    options.set_snapshot(snapshot);
    std::unique_ptr<db::Iterator> it(database()->db()->NewIterator(options));
    // One record serves the whole scan. Parsing clears it first, so nothing carries over from the
    // previous value, and its memory can be used again.
    Record record;
    int parsed = 0;
    // Keys are sorted, so Seek lands on the first key with the prefix, if there is one, and the
    // first key without it ends the scan.
    for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix);
         it->Next()) {
      // The slice points into the iterator's memory and is valid until Next, so it is parsed
      // before the iterator moves.
      const db::Slice value = it->value();
      if (record.ParseFromArray(value.data(), static_cast<int>(value.size()))) {
        ++parsed;
      }
    }
    // Valid() turns false on a read error as well as at the end of the data; the status tells the
    // two apart.
    CHECK(it->status().ok());
    // The iterator reads through the snapshot, so it goes first. A snapshot that is never released
    // would make the database keep old versions of its records.
    it.reset();
    database()->db()->ReleaseSnapshot(snapshot);
    return parsed;
  }

  Database* database() const { return bench_store_.database(); }

 private:
  // Declared before the handlers, so it is destroyed after them and the database outlives the
  // object that uses it.
  BenchStore bench_store_{"handlers_editor_bench", kUser, kApi};
  std::unique_ptr<Handlers> handlers_;
};

// Runs `handler` and `plain` alternately, one pair per iteration, with
// `between` (untimed) before each pair, and reports the medians.
void Compare(benchmark::State& state, const std::function<void()>& handler,
             const std::function<void()>& plain,
             const std::function<void()>& between = nullptr) {
  std::vector<double> handler_ms;
  std::vector<double> plain_ms;
  const auto time = [](const std::function<void()>& f,
                       std::vector<double>* out) {
    const auto begin = std::chrono::steady_clock::now();
    f();
    out->push_back(Millis(begin));
  };
  int round = 0;
  for (auto _ : state) {
    if (between) {
      // Pausing affects the library's own clock. The medians come from the timestamps taken in
      // `time`, which `between` is outside of anyway.
      state.PauseTiming();
      between();
      state.ResumeTiming();
    }
    // Round 0 runs the handler first, round 1 the plain scan, and so on, so the benefit of a warm
    // cache is shared out.
    if (round++ % 2 == 0) {
      time(handler, &handler_ms);
      time(plain, &plain_ms);
    } else {
      time(plain, &plain_ms);
      time(handler, &handler_ms);
    }
  }
  std::sort(handler_ms.begin(), handler_ms.end());
  std::sort(plain_ms.begin(), plain_ms.end());
  // With eleven samples this is index 5, the middle one after sorting. At least one round must
  // have run, or the vector is empty.
  const double h = handler_ms[handler_ms.size() / 2];
  const double p = plain_ms[plain_ms.size() / 2];
  state.counters["handler_ms"] = h;
  state.counters["plain_ms"] = p;
  state.counters["ratio"] = h / p;
  std::printf("handler %.2f ms, plain iteration %.2f ms, ratio %.2f\n", h, p,
              h / p);
}

// An inbox thread; unread (3 unread, snippet 20, seen 18) or read.
Thread InboxThread(int i, bool unread) {
  Thread thread;
  thread.set_id(Id('A', i));
  thread.set_sequence(1);
  thread.set_title("Thread number " + std::to_string(i));
  thread.set_inbox_position(1700000000000000 + i);
  thread.set_unread_count(unread ? 3 : 0);
  // An unread thread was seen up to 18 while its last message is 20; a read one has both at 20 and
  // a count of 0.
  thread.set_seen_message_sequence(unread ? 18 : 20);
  thread.mutable_inbox_record()->mutable_snippet_message()->set_sequence(20);
  thread.mutable_inbox_record()->mutable_snippet_message()->set_text(
      "The last message of the thread, as the inbox shows it");
  return thread;
}

void BM_MarkAllThreadsRead(benchmark::State& state) {
  const int qualifying = static_cast<int>(state.range(0));
  const int every = qualifying > 0 ? kThreads / qualifying : kThreads + 1;
  Store store;
  store.Fill(kThreads, [&](int i, Payload* payload) {
    Type::AddCopyToPayload(payload, InboxThread(i, i % every == 0));
  });
  // Makes the marked threads unread again, as local copies.
  const auto unmark = [&] {
    if (qualifying == 0) return;
    std::vector<Thread> threads;
    // With 1,000 qualifying threads the step is 100,000 / 1,000 = 100, so this visits 0, 100 and
    // so on up to 99,900, the same indexes that were filled in as unread.
    for (int i = 0; i < kThreads; i += every) {
      Thread thread;
      CHECK(store.database()->storage()->Read(Id('A', i), &thread, false));
      // These two values repeat the unread ones in InboxThread and must change together with them,
      // or later rounds would start from a different state than the first.
      thread.set_unread_count(3);
      thread.set_seen_message_sequence(18);
      threads.push_back(thread);
    }
    std::vector<const Object*> objects;
    // The pointers are taken once the vector is complete, because push_back may move its elements
    // and leave earlier pointers dangling.
    for (const Thread& thread : threads) objects.push_back(&thread);
    Changes changes(Changes::Source::CLIENT);
    CHECK(store.database()->storage()->Write(objects, &changes));
  };
  ph::MarkAllThreadsRead::Request request;
  request.set_inbox_only(true);
  Compare(
      state,
      [&] {
        std::string response;
        CHECK(store.Call(ph::MARK_ALL_THREADS_READ, request, &response));
      },
      [&] {
        // An empty id makes the key a prefix for all threads. The count holds in every round
        // because `unmark` rewrites existing ids and adds none.
        CHECK(store.PlainIteration<Thread>(ObjectKey(proto::id::THREAD, "")) ==
              kThreads);
      },
      unmark);
}
BENCHMARK(BM_MarkAllThreadsRead)
    ->Arg(0)
    ->Arg(kQualifying)
    ->Iterations(11)
    ->Unit(benchmark::kMillisecond);

void BM_GetEditorDiagnosticReport(benchmark::State& state) {
  Store store;
  store.Fill(kReportThreads, [](int i, Payload* payload) {
    Thread thread;
    thread.set_id(Id('A', i));
    thread.set_sequence(1);
    Type::AddCopyToPayload(payload, thread);
    ThreadMember member;
    member.set_id(Id('F', i));
    member.set_sequence(1);
    member.set_thread_id(thread.id());
    Type::AddCopyToPayload(payload, member);
    Document document;
    document.set_id(Id('B', i));
    document.set_sequence(1);
    document.set_thread_id(thread.id());
    Type::AddCopyToPayload(payload, document);
  });
  store.Fill(kMessages, [](int i, Payload* payload) {
    Message message;
    message.set_id(Id('D', i));
    message.set_sequence(1);
    // Spreads the messages evenly, 50 to a thread: thread 7 gets 7, 1,007 and so on up to 49,007.
    // Id receives the reduced index, so the leading letter matches the stored thread as well.
    message.set_thread_id(Id('A', i % kReportThreads));
    message.set_text("A message of some ordinary length, said in the thread");
    Type::AddCopyToPayload(payload, message);
  });
  store.Fill(kSections, [](int i, Payload* payload) {
    Section section;
    section.set_id(Id('C', i));
    section.set_sequence(1);
    section.set_thread_id(Id('A', i % kReportThreads));
    // Taken from the same remainder as the thread, so a section's document always belongs to the
    // section's thread.
    section.set_document_id(Id('B', i % kReportThreads));
    section.set_position(std::to_string(i));
    section.mutable_content()->mutable_text()->set_text(
        "A paragraph of the document, of an ordinary length.");
    Type::AddCopyToPayload(payload, section);
  });
  ph::GetEditorDiagnosticReport::Request request;
  // Thread 7 has one member, one document, 50 messages and 50 sections, while the plain side reads
  // the records of every thread.
  request.set_thread_id(Id('A', 7));
  Compare(
      state,
      [&] {
        std::string response;
        CHECK(store.Call(ph::GET_EDITOR_DIAGNOSTIC_REPORT, request, &response));
      },
      [&] {
        store.PlainIteration<ThreadMember>(
            ObjectKey(proto::id::THREAD_MEMBER, ""));
        // The fills above add no records of this kind, so this scan contributes little more than a
        // seek.
        store.PlainIteration<InvitedThreadMember>(
            ObjectKey(proto::id::INVITED_THREAD_MEMBER, ""));
        store.PlainIteration<Document>(ObjectKey(proto::id::DOCUMENT, ""));
        CHECK(store.PlainIteration<Message>(
                  ObjectKey(proto::id::MESSAGE, "")) == kMessages);
        CHECK(store.PlainIteration<Section>(
                  ObjectKey(proto::id::SECTION, "")) == kSections);
      });
}
BENCHMARK(BM_GetEditorDiagnosticReport)
    ->Iterations(11)
    ->Unit(benchmark::kMillisecond);

void BM_GetMoveTargetFolders(benchmark::State& state) {
  Store store;
  store.Fill(kFolders, [](int i, Payload* payload) {
    Folder folder;
    folder.set_id(Id('O', i));
    folder.set_sequence(1);
    folder.set_title("Folder " + std::to_string(i));
    // Groups folders by hundreds: folder 205 has root 200, a path of "200,205" written with full
    // ids, and 200 as parent. Folder 200 is its own root, with just itself in the path and no
    // parent. That makes 100 roots with 99 children each.
    const std::string root = Id('O', i - i % 100);
    folder.set_full_path(i % 100 == 0 ? root : root + "," + folder.id());
    if (i % 100 != 0) folder.set_parent_id(root);
    // Cycles through 1 to 37, so many folders share an affinity, while the update times below all
    // differ.
    folder.set_affinity(1 + i % 37);
    folder.set_updated_usec(1700000000000000 + i);
    Type::AddCopyToPayload(payload, folder);
  });
  ph::GetMoveTargetFolders::Request request;
  // Folder 5 is a child of folder 0, so the request names an existing folder and its real parent.
  request.set_object_id(Id('O', 5));
  request.set_from_folder_id(Id('O', 0));
  Compare(
      state,
      [&] {
        std::string response;
        CHECK(store.Call(ph::GET_MOVE_TARGET_FOLDERS, request, &response));
      },
      [&] {
        CHECK(store.PlainIteration<Folder>(ObjectKey(proto::id::FOLDER, "")) ==
              kFolders);
      });
}
// An odd count gives a true middle sample, and the fixed number keeps the run short, since every
// round scans all the folders.
BENCHMARK(BM_GetMoveTargetFolders)
    ->Iterations(11)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace syncer

// Storage::Write against a plain leveldb write of the same records (object,
// dirty marker, list entries), on a database on disk: a single local edit (a
// new message in a thread of 1,000 messages), a batch of 1,000 edited
// messages, and a handler's edit of a stored message, clean or already
// holding an unsaved edit. Each iteration makes one
// write of each kind, alternating which goes first, so both meet the same
// machine; the counters give the medians (storage_us, raw_us) and
// ratio = storage median / raw median.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/bench_storage.h"
#include "benchmark/benchmark.h"
#include "syncer.pb.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/index.h"
#include "syncer/core/store/storage.h"
#include "syncer/db/db.h"

namespace syncer {
namespace {

constexpr char kUser[] = "abcAEuser01";
constexpr char kThread[] = "abcAAthrd01";
constexpr int kThreadMessages = 1000;

std::string MessageId(int i) {
  char id[12];
  snprintf(id, sizeof(id), "abcAD%06d", i);
  return id;
}

Message MakeMessage(const std::string& id, int64_t sequence) {
  Message message;
  message.set_id(id);
  message.set_thread_id(kThread);
  message.set_root_id(kThread);
  message.set_sequence(sequence);
  message.set_part_checksum(1000 + sequence);
  message.set_created_usec(1700000000000000 + sequence);
  message.set_author_id(kUser);
  message.mutable_text()->assign(
      "Notes from the planning meeting: budget, hiring and the report.");
  return message;
}

// One account store on disk with a thread of 1,000 stored messages.
class Store {
 public:
  Store() {
    std::vector<Message> messages;
    for (int i = 0; i < kThreadMessages; ++i) {
      messages.push_back(MakeMessage(MessageId(i), i + 1));
    }
    std::vector<const Object*> objects;
    for (const Message& m : messages) objects.push_back(&m);
    Changes changes(Changes::Source::SYNC);
    CHECK(storage()->Write(objects, &changes));
  }

  Storage* storage() { return store_.storage(); }
  db::DB* db() { return store_.db(); }

 private:
  BenchStorage store_{"storage_bench", kUser};
};

using bench::Median;

template <typename F>
double TimeMicros(F f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::micro>(
             std::chrono::steady_clock::now() - start)
      .count();
}

// The records a local write of these dirty messages puts (the object, its
// dirty marker and its two list entries), written plainly.
void RawWrite(db::DB* db, const std::vector<Message>& messages) {
  db::WriteBatch batch;
  for (const Message& m : messages) {
    batch.Put(ObjectKey(proto::id::MESSAGE, m.id()), m.SerializeAsString());
    batch.Put("dirty/" + m.id(), db::Slice());
    const std::string sort = Index::LexicographicInteger(m.created_usec(), false);
    batch.Put(IndexKey("Message/" + m.thread_id(), sort, m.id()), m.id());
    batch.Put(IndexKey("Message/top-level/" + m.thread_id(), sort, m.id()),
              m.id());
  }
  CHECK(db->Write(db::WriteOptions(), &batch).ok());
}

void StorageWrite(Storage* storage, const std::vector<Message>& messages) {
  std::vector<const Object*> objects;
  for (const Message& m : messages) objects.push_back(&m);
  Changes changes(Changes::Source::CLIENT);
  CHECK(storage->Write(objects, &changes));
}

void RunPair(benchmark::State& state, int batch_size) {
  Store store;
  std::vector<double> ours;
  std::vector<double> raw;
  int next = 0;
  for (auto _ : state) {
    // Fresh ids each round, so both writes insert, like a new message.
    std::vector<Message> edits;
    std::vector<Message> raw_edits;
    for (int i = 0; i < batch_size; ++i, ++next) {
      Message m = MakeMessage("temp:D" + std::to_string(next), 0);
      m.add_dirty(8);
      edits.push_back(m);
      m.set_id("temp:D" + std::to_string(next) + "r");
      raw_edits.push_back(std::move(m));
    }
    const bool ours_first = (next / batch_size) % 2 == 0;
    if (ours_first) {
      ours.push_back(TimeMicros([&] { StorageWrite(store.storage(), edits); }));
      raw.push_back(TimeMicros([&] { RawWrite(store.db(), raw_edits); }));
    } else {
      raw.push_back(TimeMicros([&] { RawWrite(store.db(), raw_edits); }));
      ours.push_back(TimeMicros([&] { StorageWrite(store.storage(), edits); }));
    }
  }
  const double ours_median = Median(ours);
  const double raw_median = Median(raw);
  state.counters["storage_us"] = ours_median;
  state.counters["raw_us"] = raw_median;
  state.counters["ratio"] = raw_median > 0 ? ours_median / raw_median : 0;
}

// A handler's edit of a stored message: it reads the message, changes the
// text, marks it and writes it back; only the write is timed, against the
// same records written plainly. `unsaved`: the message already holds an
// unsaved edit (a user typing), so the copy carries what it read.
void RunEditPair(benchmark::State& state, bool unsaved) {
  Store store;
  if (unsaved) {
    std::vector<Message> edits;
    for (int i = 0; i < kThreadMessages; ++i) {
      Message m = MakeMessage(MessageId(i), i + 1);
      m.add_dirty(Message::kTextFieldNumber);
      edits.push_back(std::move(m));
    }
    StorageWrite(store.storage(), edits);
  }
  std::vector<double> ours;
  std::vector<double> raw;
  int next = 0;
  for (auto _ : state) {
    const int i = next % kThreadMessages;
    Message copy;
    CHECK(store.storage()->Read(MessageId(i), &copy, false));
    copy.set_text("Edited notes " + std::to_string(next));
    if (std::find(copy.dirty().begin(), copy.dirty().end(),
                  Message::kTextFieldNumber) == copy.dirty().end()) {
      copy.add_dirty(Message::kTextFieldNumber);
    }
    Message plain = copy;
    plain.set_id(MessageId(i) + "r");
    const std::vector<Message> raw_edits = {plain};
    const auto write = [&] {
      Changes changes(Changes::Source::CLIENT);
      CHECK(store.storage()->Write(copy, &changes));
    };
    if (++next % 2 == 0) {
      ours.push_back(TimeMicros(write));
      raw.push_back(TimeMicros([&] { RawWrite(store.db(), raw_edits); }));
    } else {
      raw.push_back(TimeMicros([&] { RawWrite(store.db(), raw_edits); }));
      ours.push_back(TimeMicros(write));
    }
  }
  const double ours_median = Median(ours);
  const double raw_median = Median(raw);
  state.counters["storage_us"] = ours_median;
  state.counters["raw_us"] = raw_median;
  state.counters["ratio"] = raw_median > 0 ? ours_median / raw_median : 0;
}

void BM_StorageWriteSingleEdit(benchmark::State& state) { RunPair(state, 1); }
BENCHMARK(BM_StorageWriteSingleEdit)->Iterations(5000);

void BM_StorageWriteBatch1000(benchmark::State& state) { RunPair(state, 1000); }
BENCHMARK(BM_StorageWriteBatch1000)->Iterations(40);

// Each stored message is edited once, so every edit finds it clean.
void BM_StorageEditStored(benchmark::State& state) { RunEditPair(state, false); }
BENCHMARK(BM_StorageEditStored)->Iterations(kThreadMessages);

void BM_StorageEditUnsaved(benchmark::State& state) { RunEditPair(state, true); }
BENCHMARK(BM_StorageEditUnsaved)->Iterations(5000);

}  // namespace
}  // namespace syncer

// The two directions of sync on a database on disk:
// - applying a sync response of 50,000 messages (1,000 threads of 50)
//   through Storage::UpdateFromNetwork, against writing the same serialized
//   records (every record the apply left: objects, list entries, checksum
//   records) with plain leveldb batches, one per root (rate_ratio = raw time
//   / ours, the share of the raw write rate the apply reaches);
// - claiming and answering 10,000 dirty messages;
// - applying 10,000 contacts, each its own root group, which rebuilds the
//   contact lists after every group.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_storage.h"
#include "benchmark/benchmark.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/storage.h"
#include "syncer/db/db.h"

namespace syncer {
namespace {

constexpr char kUser[] = "abcAEuser01";

std::string Id(char type, int i) {
  // Four letters, the type, six digits and the terminator fill the twelve bytes, so i must stay
  // below 1,000,000: Id('D', 42) is "abcAD000042".
  char id[12];
  snprintf(id, sizeof(id), "abcA%c%06d", type, i);
  return id;
}

// One account store in a fresh temporary directory.
class Store {
 public:
  Storage* storage() { return store_.storage(); }
  db::DB* db() { return store_.db(); }

 private:
  BenchStorage store_{"sync_bench", kUser};
};

Payload SyncResponse(int threads, int messages_per_thread, int64_t sequence) {
  Payload payload;
  for (int t = 0; t < threads; ++t) {
    const std::string thread_id = Id('A', t);
    for (int m = 0; m < messages_per_thread; ++m) {
      Message* message = payload.add_messages();
      // Numbers messages across all threads, so ids never repeat: with 50 per thread, message 3 of
      // thread 2 is number 103. Checksums and creation times depend on m alone and do repeat from
      // thread to thread.
      message->set_id(Id('D', t * messages_per_thread + m));
      message->set_thread_id(thread_id);
      message->set_root_id(thread_id);
      message->set_sequence(sequence);
      message->set_part_checksum(1000 + m);
      message->set_created_usec(1700000000000000 + m);
      message->set_author_id(kUser);
      message->set_text("Notes from the planning meeting: budget and hiring.");
    }
  }
  return payload;
}

// Every record of a database, in key order.
std::vector<std::pair<std::string, std::string>> AllRecords(db::DB* db) {
  std::vector<std::pair<std::string, std::string>> records;
  db::ReadOptions options;
  std::unique_ptr<db::Iterator> it(db->NewIterator(options));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    // The iterator's slices are valid only until it moves, so both are copied into strings.
    records.emplace_back(it->key().ToString(), it->value().ToString());
  }
  // Valid() turns false on a read error as well as at the end; the status tells a full copy from a
  // cut one.
  CHECK(it->status().ok());
  return records;
}

void RawWrite(db::DB* db,
              const std::vector<std::pair<std::string, std::string>>& records,
              int batches) {
  // Rounds up so that no more than `batches` batches hold records: 10 records in 4 batches gives 3
  // each, written as 3, 3, 3 and 1. Batches are cut by count in key order, and `batches` must be
  // positive.
  const size_t per_batch = (records.size() + batches - 1) / batches;
  db::WriteBatch batch;
  size_t n = 0;
  for (const auto& [key, value] : records) {
    batch.Put(key, value);
    if (++n % per_batch == 0) {
      CHECK(db->Write(db::WriteOptions(), &batch).ok());
      batch.Clear();
    }
  }
  // Writes the remainder; when the records divide evenly, this batch is empty.
  CHECK(db->Write(db::WriteOptions(), &batch).ok());
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

void BM_NetworkApply50k(benchmark::State& state) {
  constexpr int kThreads = 1000;
  constexpr int kPerThread = 50;
  const Payload payload = SyncResponse(kThreads, kPerThread, 1);
  // The records the apply writes, taken from a first run.
  std::vector<std::pair<std::string, std::string>> records;
  {
    // The trial store lives only in this block, and just the copied records are kept for the raw
    // side.
    Store store;
    Changes changes(Changes::Source::SYNC);
    CHECK(store.storage()->UpdateFromNetwork(payload, &changes,
                                             Source::PARTIAL));
    records = AllRecords(store.db());
  }
  std::vector<double> ours;
  std::vector<double> raw;
  int round = 0;
  for (auto _ : state) {
    // Both sides start from new stores in each round, so neither writes over earlier records.
    // Opening them is outside the spans that feed the counters.
    Store ours_store;
    Store raw_store;
    const auto run_ours = [&] {
      const auto start = std::chrono::steady_clock::now();
      Changes changes(Changes::Source::SYNC);
      CHECK(ours_store.storage()->UpdateFromNetwork(payload, &changes,
                                                    Source::PARTIAL));
      ours.push_back(Seconds(start));
    };
    const auto run_raw = [&] {
      const auto start = std::chrono::steady_clock::now();
      // One batch per thread in number, matching the 1,000 root groups of the payload.
      RawWrite(raw_store.db(), records, kThreads);
      raw.push_back(Seconds(start));
    };
    // Even rounds run the apply first and odd rounds the raw write, so neither side always goes
    // second.
    if (round++ % 2 == 0) {
      run_ours();
      run_raw();
    } else {
      run_raw();
      run_ours();
    }
  }
  std::sort(ours.begin(), ours.end());
  std::sort(raw.begin(), raw.end());
  // The middle of the sorted times: with three iterations, index 1.
  const double o = ours[ours.size() / 2];
  const double r = raw[raw.size() / 2];
  state.counters["ours_s"] = o;
  state.counters["raw_s"] = r;
  // Raw time over apply time, so higher is better for the apply: 2 s raw against 4 s gives 0.5.
  state.counters["rate_ratio"] = r / o;
  state.counters["records"] = static_cast<double>(records.size());
}
BENCHMARK(BM_NetworkApply50k)->Iterations(3)->Unit(benchmark::kMillisecond);

// Fills a new store with dirty messages off the clock, then times one whole exchange: claiming
// them into a request, making up the answer and saving it.
void BM_ClaimAndAnswer10k(benchmark::State& state) {
  constexpr int kObjects = 10000;
  for (auto _ : state) {
    state.PauseTiming();
    Store store;
    std::vector<Message> edits;
    for (int i = 0; i < kObjects; ++i) {
      Message message;
      message.set_id(Id('D', i));
      // Integer division puts 50 messages in each thread: 0 to 49 in thread 0, and 200 threads in
      // all.
      message.set_thread_id(Id('A', i / 50));
      message.set_root_id(Id('A', i / 50));
      message.set_text("edited text of the message");
      message.add_dirty(13);
      edits.push_back(message);
    }
    std::vector<const Object*> objects;
    // The pointers are taken only once edits is complete, because a growing vector may move its
    // elements.
    for (const Message& m : edits) objects.push_back(&m);
    Changes local(Changes::Source::CLIENT);
    CHECK(store.storage()->Write(objects, &local));
    state.ResumeTiming();

    Payload request;
    std::string client_id;
    int64_t sequence = 0;
    Changes claim(Changes::Source::SYNC);
    CHECK(store.storage()->ClaimDirtyObjects(
        &request, &client_id, &sequence, &claim,
        proto::rollouts::RolloutState()));
    // The answer is the claimed request itself, with the dirty marks cleared and a sequence and
    // checksum set, as if the server had accepted each edit. This copy is part of the measured
    // time.
    Payload response = request;
    for (Message& message : *response.mutable_messages()) {
      message.clear_dirty();
      message.set_sequence(1);
      message.set_part_checksum(7);
    }
    Changes answer(Changes::Source::SYNC);
    // Takes the request next to the response, so the request must still be as it was claimed; the
    // edits above touch only the copy.
    CHECK(store.storage()->SavePayloads(request, response, &answer));
  }
}
BENCHMARK(BM_ClaimAndAnswer10k)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Contacts10kInOwnGroups(benchmark::State& state) {
  constexpr int kContacts = 10000;
  for (auto _ : state) {
    state.PauseTiming();
    Store store;
    Payload payload;
    for (int i = 0; i < kContacts; ++i) {
      Contact* contact = payload.add_contacts();
      contact->set_id(Id('J', i));
      contact->set_sequence(1);
      contact->set_part_checksum(3);
      // Affinities cycle through 0 to 96, so contact 97 has 0 again and each value is shared by
      // 103 or 104 contacts.
      contact->set_affinity(i % 97);
    }
    state.ResumeTiming();
    Changes changes(Changes::Source::SYNC);
    // All contacts arrive in a single call, so the time covers every group of the payload;
    // building the payload stays off the clock.
    CHECK(store.storage()->UpdateFromNetwork(payload, &changes,
                                             Source::PARTIAL));
  }
  state.counters["contacts"] = kContacts;
}
BENCHMARK(BM_Contacts10kInOwnGroups)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace syncer

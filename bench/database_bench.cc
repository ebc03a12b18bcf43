// An account's start: Database::Open + InitializeObjects + InitializeIndexes
// on a database of 100,000 objects (upgrades already done, as on every start
// after the first), against a plain leveldb scan of every record of the same
// database in the same run, alternating which goes first. The counters give
// the medians (start_ms, scan_ms) and ratio = start / scan.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "api.pb.h"
#include "bench/bench_store.h"
#include "benchmark/benchmark.h"
#include "leveldb/db.h"
#include "syncer.pb.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"
#include "threads_common.pb.h"

namespace syncer {
namespace {

constexpr char kUser[] = "abcAEuser01";
constexpr char kApi[] = "https://api.drux.example";

// Builds an eleven-character id, which with its terminator fills the buffer exactly: Id('A', 27)
// is bbcAA000027. The first letter cycles through a to z, so consecutive numbers land far apart in
// key order. From 1,000,000 on, snprintf would cut off the last digit.
std::string Id(char type, int i) {
  char id[12];
  snprintf(id, sizeof(id), "%cbcA%c%06d", 'a' + i % 26, type, i);
  return id;
}

// 100,000 objects: 10,000 threads (documents and chats) with 60,000
// messages, 10,000 documents, 10,000 users with contacts.
void Fill(Database* database) {
  for (int chunk = 0; chunk < 10; ++chunk) {
    proto::api::SyncerResponse response;
    Payload* payload = response.mutable_payloads();
    // Each t adds ten objects: a thread, a document, six messages, a user and a contact. One chunk
    // is therefore an answer of 10,000 objects, and ten chunks make the 100,000.
    for (int t = chunk * 1000; t < (chunk + 1) * 1000; ++t) {
      const std::string thread_id = Id('A', t);
      Thread* thread = payload->add_threads();
      thread->set_id(thread_id);
      thread->set_sequence(1);
      thread->set_part_checksum(1);
      thread->set_inbox_position(t);
      // Every third thread is a chat, 3,334 of the 10,000. The document below is added for chats
      // too.
      thread->set_thread_class(t % 3 == 0 ? proto::threads::ThreadEnum::GROUP_CHAT
                                          : proto::threads::ThreadEnum::DOCUMENT);
      thread->mutable_inbox_record()->set_effective_title(
          "Planning notes for the quarterly report " + std::to_string(t));
      Document* document = payload->add_documents();
      document->set_id(Id('B', t));
      document->set_thread_id(thread_id);
      document->set_root_id(thread_id);
      document->set_sequence(1);
      document->set_part_checksum(1);
      for (int m = 0; m < 6; ++m) {
        Message* message = payload->add_messages();
        // Gives each message its own number: t = 2, m = 3 is 15, and the last one, t = 9999, m =
        // 5, is 59999.
        message->set_id(Id('D', t * 6 + m));
        message->set_thread_id(thread_id);
        message->set_root_id(thread_id);
        message->set_sequence(1);
        message->set_part_checksum(1);
        message->set_created_usec(m);
        message->set_text("Budget, hiring and the report for next quarter.");
      }
      User* user = payload->add_users();
      user->set_id(Id('E', t));
      user->set_sequence(1);
      user->set_part_checksum(1);
      user->set_name("Person " + std::to_string(t));
      Contact* contact = payload->add_contacts();
      contact->set_id(Id('J', t));
      contact->set_user_id(user->id());
      // Contacts hang under the signed-in user, not under the person they describe.
      contact->set_root_id(kUser);
      contact->set_sequence(1);
      contact->set_part_checksum(1);
      contact->set_affinity(t % 100);
    }
    Changes changes(Changes::Source::SYNC);
    CHECK(database->UpdateFromNetwork(response, &changes, Source::PARTIAL));
  }
}

double Millis(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now() - start)
      .count();
}

void BM_StartWith100kObjects(benchmark::State& state) {
  // Opened and initialised once: the first start's upgrades.
  BenchStore store("database_bench", kUser, kApi);
  Fill(store.database());
  // Copied while the database is still open, since the scan uses it after the store is closed.
  const std::string path = store.database()->path();
  // LevelDB locks an open database, so neither side could open the files while the store still
  // held them.
  store.Close();
  const std::string& dir = store.dir();
  std::vector<double> starts;
  std::vector<double> scans;
  // Timed up to the end of the start; closing the store is not part of it.
  const auto start = [&] {
    // Both objects are made before the clock starts. They are destroyed when the lambda returns,
    // which also frees the database for the next open.
    auto database = std::make_unique<Database>();
    auto payload = std::make_unique<Payload>();
    const auto begin = std::chrono::steady_clock::now();
    CHECK(database->Open(kUser, dir, kApi, false, true, false, nullptr,
                         nullptr));
    // Fills the payload that InitializeIndexes reads, so the two calls cannot change places.
    CHECK(database->InitializeObjects(payload.get()));
    CHECK(database->InitializeIndexes(*payload, nullptr));
    starts.push_back(Millis(begin));
  };
  const auto scan = [&] {
    const auto begin = std::chrono::steady_clock::now();
    // By default LevelDB does not create a missing database, so a wrong path fails the CHECK
    // instead of timing an empty scan.
    leveldb::Options options;
    leveldb::DB* raw = nullptr;
    CHECK(leveldb::DB::Open(options, path, &raw).ok());
    std::unique_ptr<leveldb::DB> db(raw);
    std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
    size_t bytes = 0;
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
      bytes += it->key().size() + it->value().size();
    }
    // The iterator also stops being valid on a read error; the status tells that apart from
    // reaching the end.
    CHECK(it->status().ok());
    benchmark::DoNotOptimize(bytes);
    scans.push_back(Millis(begin));
    // LevelDB requires iterators to be deleted before their database.
    it.reset();
  };
  int round = 0;
  for (auto _ : state) {
    // Whichever runs second may find the files already in the system's cache. Over five rounds the
    // start goes first three times and the scan twice.
    if (round++ % 2 == 0) {
      start();
      scan();
    } else {
      scan();
      start();
    }
  }
  // Sorting puts the median in the middle: with five samples it is index 2. At least one round is
  // needed for that element to exist.
  std::sort(starts.begin(), starts.end());
  std::sort(scans.begin(), scans.end());
  const double s = starts[starts.size() / 2];
  const double r = scans[scans.size() / 2];
  state.counters["start_ms"] = s;
  state.counters["scan_ms"] = r;
  state.counters["ratio"] = s / r;
}
BENCHMARK(BM_StartWith100kObjects)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace syncer

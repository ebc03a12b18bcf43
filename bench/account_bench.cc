// The object store on a realistic account (bench/realistic_account.h: about
// 106,000 objects of every kind, built through the store's own apply, then
// compacted), each operation against plain leveldb doing the same work on an
// identical copy of the account, in the same run, alternating which goes
// first:
// - NetworkApply: Database::UpdateFromNetwork of a response of about 21,000
//   objects in about 1,800 root groups, against writing the very batches that
//   apply logged (captured by RecordingEnv from a first run) with leveldb
//   opened with the engine's options;
// - LocalEdit: a new message in the 1,000-message chat written as sending
//   writes it (the message and its thread, Storage::Write), against writing
//   the batch that write logged;
// - Open: Database::Open with the start-up loading (InitializeObjects,
//   InitializeIndexes), against opening with leveldb and scanning every
//   record;
// - LoadDataOf10Ids, ThreadLoadOf30MessageChat: LOAD_DATA as the bridge runs
//   it, against reading the same objects and serializing them alike.
// Counters: medians ours and raw (ms or us), ratio = ours / raw; for the
// writes also the batches and records (puts and deletes) written, and
// ratio_cpu, the same ratio of the writing thread's processor time: it leaves
// out waits for leveldb's background thread (which the raw side's wall time
// is mostly made of) and holds steadier than wall time on a loaded machine.
//
// Every database in the process shares leveldb's one background thread, so
// the compactions one side's large write leaves behind would stall the other
// side's memtable flushes. The network apply therefore lets that thread go
// idle before each side; each side still waits for the work its own write
// causes.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "api.pb.h"
#include "bench/bench_dir.h"
#include "bench/quiet_log.h"
#include "bench/bench_stats.h"
#include "bench/load_data_road.h"
#include "bench/realistic_account.h"
#include "bench/recording_env.h"
#include "benchmark/benchmark.h"
#include "handlers.pb.h"
#include "leveldb/db.h"
#include "leveldb/env.h"
#include "leveldb/filter_policy.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/storage.h"

namespace syncer {
namespace {

using Account = RealisticAccount;
using Clock = std::chrono::steady_clock;

double Micros(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start)
      .count();
}

using bench::Median;

double ThreadCpuMicros() {
  timespec now;
  CHECK(clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) == 0);
  return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

// Wall and thread processor time of the calls made through it.
struct Timings {
  template <typename F>
  void Time(F f) {
    const auto start = Clock::now();
    const double cpu_start = ThreadCpuMicros();
    f();
    cpu.push_back(ThreadCpuMicros() - cpu_start);
    wall.push_back(Micros(start));
  }
  std::vector<double> wall;
  std::vector<double> cpu;
};

// Runs on leveldb's background thread after whatever was queued before it.
void Barrier(void* arg) { static_cast<std::promise<void>*>(arg)->set_value(); }

// Waits until leveldb's background thread has nothing queued or running: a
// compaction that ends queues the next one behind a barrier, so the wait
// ends only once two barriers in a row come back at once.
void SettleBackgroundWork() {
  int quick = 0;
  for (int round = 0; round < 1000 && quick < 2; ++round) {
    std::promise<void> done;
    const auto start = Clock::now();
    leveldb::Env::Default()->Schedule(&Barrier, &done);
    done.get_future().wait();
    quick = Micros(start) < 1000 ? quick + 1 : 0;
  }
}

// Runs `ours` and `raw` in turn, alternating which goes first.
template <typename Ours, typename Raw>
void Alternate(int round, Ours ours, Raw raw) {
  if (round % 2 == 0) {
    ours();
    raw();
  } else {
    raw();
    ours();
  }
}

void Report(benchmark::State& state, const char* unit,
            const std::vector<double>& ours, const std::vector<double>& raw,
            double scale) {
  const double o = Median(ours) * scale;
  const double r = Median(raw) * scale;
  state.counters[std::string("ours_") + unit] = o;
  state.counters[std::string("raw_") + unit] = r;
  state.counters["ratio"] = o / r;
}

void Report(benchmark::State& state, const char* unit, const Timings& ours,
            const Timings& raw, double scale) {
  Report(state, unit, ours.wall, raw.wall, scale);
  state.counters["ratio_cpu"] = Median(ours.cpu) / Median(raw.cpu);
}

void ReportBatches(benchmark::State& state,
                   const std::vector<LoggedBatch>& batches) {
  size_t puts = 0;
  size_t deletes = 0;
  for (const LoggedBatch& logged : batches) {
    puts += logged.puts;
    deletes += logged.deletes;
  }
  state.counters["batches"] = static_cast<double>(batches.size());
  state.counters["records"] = static_cast<double>(puts + deletes);
  state.counters["deletes"] = static_cast<double>(deletes);
}

std::unique_ptr<Database> OpenStore(const std::string& data_dir,
                                    leveldb::Env* env) {
  auto database = std::make_unique<Database>();
  if (env != nullptr) database->SetEnvForTesting(env);
  CHECK(database->Open(Account::kUser, data_dir, Account::kApi, false, true,
                       false, nullptr, nullptr));
  CHECK(database->Initialize());
  return database;
}

// A plain leveldb handle with the options the engine opens its store with.
class RawDB {
 public:
  explicit RawDB(const std::string& path)
      : filter_(leveldb::NewBloomFilterPolicy(10)) {
    leveldb::Options options;
    options.filter_policy = filter_.get();
    options.max_open_files = 20;
    leveldb::DB* db = nullptr;
    CHECK(leveldb::DB::Open(options, path, &db).ok());
    db_.reset(db);
  }
  leveldb::DB* db() { return db_.get(); }

  void Write(std::vector<LoggedBatch>* batches) {
    for (LoggedBatch& logged : *batches) {
      CHECK(db_->Write(leveldb::WriteOptions(), &logged.batch).ok());
    }
  }

 private:
  std::unique_ptr<const leveldb::FilterPolicy> filter_;
  std::unique_ptr<leveldb::DB> db_;
};

// The account, built once per process and compacted; benchmarks work on
// copies of it.
class Template {
 public:
  static const Template& Get() {
    static const Template* instance = [] {
      Log::instance()->AddChannel(std::make_shared<QuietLogChannel>());
      return new Template();
    }();
    return *instance;
  }

  // A fresh copy of the account's data directory under `dir`.
  std::string CopyTo(const BenchDir& dir) const {
    const std::string data = dir.path() + "/data";
    std::filesystem::copy(data_dir_, data,
                          std::filesystem::copy_options::recursive);
    return data;
  }
  // The database directory inside a data directory.
  std::string DatabasePathIn(const std::string& data_dir) const {
    return data_dir + "/" + database_name_;
  }

 private:
  Template() {
    data_dir_ = dir_.path() + "/data";
    std::filesystem::create_directory(data_dir_);
    std::string path;
    {
      std::unique_ptr<Database> database = OpenStore(data_dir_, nullptr);
      for (const Payload& payload : Account::Objects()) {
        proto::api::SyncerResponse response;
        *response.mutable_payloads() = payload;
        Changes changes(Changes::Source::SYNC);
        CHECK(database->UpdateFromNetwork(response, &changes,
                                          Source::PARTIAL));
      }
      CHECK(database->MarkRootIdSafeToOpen(Account::Chat()));
      path = database->path();
    }
    database_name_ = std::filesystem::path(path).filename();
    RawDB raw(path);
    raw.db()->CompactRange(nullptr, nullptr);
  }

  BenchDir dir_{"account_bench"};
  std::string data_dir_;
  std::string database_name_;
};

void BM_AccountNetworkApply(benchmark::State& state) {
  const Template& account = Template::Get();
  proto::api::SyncerResponse response;
  *response.mutable_payloads() = Account::Response();
  const auto apply = [&response](Database* database) {
    Changes changes(Changes::Source::SYNC);
    CHECK(database->UpdateFromNetwork(response, &changes, Source::PARTIAL));
  };
  // The batches the apply writes, logged on a first copy.
  RecordingEnv env;
  std::vector<LoggedBatch> captured;
  {
    BenchDir dir("account_bench_capture");
    std::unique_ptr<Database> database = OpenStore(account.CopyTo(dir), &env);
    env.TakeBatches();
    apply(database.get());
    captured = env.TakeBatches();
  }
  Timings ours;
  Timings raw;
  int round = 0;
  for (auto _ : state) {
    BenchDir ours_dir("account_bench_ours");
    BenchDir raw_dir("account_bench_raw");
    std::unique_ptr<Database> database = OpenStore(account.CopyTo(ours_dir), nullptr);
    RawDB raw_db(account.DatabasePathIn(account.CopyTo(raw_dir)));
    Alternate(
        round++,
        [&] {
          SettleBackgroundWork();
          ours.Time([&] { apply(database.get()); });
        },
        [&] {
          SettleBackgroundWork();
          raw.Time([&] { raw_db.Write(&captured); });
        });
  }
  Report(state, "ms", ours, raw, 1e-3);
  ReportBatches(state, captured);
}
BENCHMARK(BM_AccountNetworkApply)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_AccountLocalEdit(benchmark::State& state) {
  const Template& account = Template::Get();
  const int edits = static_cast<int>(state.max_iterations);
  constexpr int64_t kNow = 1700000000000000 + 3000000000;
  // One new message and its thread, as sending writes them.
  const auto send = [](Storage* storage, int n) {
    const Message message = Account::NewMessage(n, kNow + 1000 * n);
    Thread thread;
    CHECK(storage->Read(Account::LargeChat(), &thread, false));
    Account::RecordSend(message, &thread);
    return std::make_pair(message, thread);
  };
  const auto write = [](Storage* storage, const Message& message,
                        const Thread& thread) {
    Changes changes(Changes::Source::CLIENT);
    CHECK(storage->Write({&message, &thread}, &changes));
  };
  // Each edit's batch, logged on a copy that goes through the same edits.
  std::vector<std::vector<LoggedBatch>> captured;
  {
    RecordingEnv env;
    BenchDir dir("account_bench_capture");
    std::unique_ptr<Database> database = OpenStore(account.CopyTo(dir), &env);
    env.TakeBatches();
    for (int n = 0; n < edits; ++n) {
      const auto [message, thread] = send(database->storage(), n);
      write(database->storage(), message, thread);
      captured.push_back(env.TakeBatches());
    }
  }
  BenchDir ours_dir("account_bench_ours");
  BenchDir raw_dir("account_bench_raw");
  std::unique_ptr<Database> database = OpenStore(account.CopyTo(ours_dir), nullptr);
  RawDB raw_db(account.DatabasePathIn(account.CopyTo(raw_dir)));
  Timings ours;
  Timings raw;
  int n = 0;
  for (auto _ : state) {
    const auto [message, thread] = send(database->storage(), n);
    Alternate(
        n,
        // By name: clang 14 captures no structured binding.
        [&, &message = message, &thread = thread] {
          ours.Time([&] { write(database->storage(), message, thread); });
        },
        [&] { raw.Time([&] { raw_db.Write(&captured[n]); }); });
    ++n;
  }
  Report(state, "us", ours, raw, 1);
  ReportBatches(state, captured.front());
}
BENCHMARK(BM_AccountLocalEdit)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_AccountOpen(benchmark::State& state) {
  const Template& account = Template::Get();
  BenchDir dir("account_bench_open");
  const std::string data_dir = account.CopyTo(dir);
  const std::string path = account.DatabasePathIn(data_dir);
  OpenStore(data_dir, nullptr);  // the first start's own writes, untimed
  std::vector<double> ours;
  std::vector<double> raw;
  size_t records = 0;
  size_t bytes = 0;
  int round = 0;
  for (auto _ : state) {
    Alternate(
        round++,
        [&] {
          auto database = std::make_unique<Database>();
          auto payload = std::make_unique<Payload>();
          const auto start = Clock::now();
          CHECK(database->Open(Account::kUser, data_dir, Account::kApi, false,
                               true, false, nullptr, nullptr));
          CHECK(database->InitializeObjects(payload.get()));
          CHECK(database->InitializeIndexes(*payload, nullptr));
          ours.push_back(Micros(start));
        },
        [&] {
          const auto start = Clock::now();
          RawDB raw_db(path);
          std::unique_ptr<leveldb::Iterator> it(
              raw_db.db()->NewIterator(leveldb::ReadOptions()));
          records = 0;
          bytes = 0;
          for (it->SeekToFirst(); it->Valid(); it->Next()) {
            ++records;
            bytes += it->key().size() + it->value().size();
          }
          CHECK(it->status().ok());
          raw.push_back(Micros(start));
        });
  }
  Report(state, "ms", ours, raw, 1e-3);
  state.counters["records"] = static_cast<double>(records);
  state.counters["mb"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_AccountOpen)->Iterations(5)->Unit(benchmark::kMillisecond);

// One opened copy of the account with its handlers, for the loads.
struct LoadStore {
  LoadStore() : database(OpenStore(Template::Get().CopyTo(dir), nullptr)) {
    handlers = std::make_unique<Handlers>(database.get(), nullptr);
  }
  BenchDir dir{"account_bench_load"};
  std::unique_ptr<Database> database;
  std::unique_ptr<Handlers> handlers;
};

LoadStore* Loads() {
  static LoadStore* store = new LoadStore();
  return store;
}

void RunLoad(benchmark::State& state, const LoadData_Request& load) {
  LoadStore* store = Loads();
  proto::handlers::LoadData::Request request;
  *request.mutable_load_data_request() = load;
  const std::string bytes = request.SerializeAsString();
  const std::vector<std::string> ids = AnsweredIds(store->handlers.get(), bytes);
  std::vector<double> ours;
  std::vector<double> raw;
  int round = 0;
  for (auto _ : state) {
    Alternate(
        round++,
        [&] {
          const auto start = Clock::now();
          benchmark::DoNotOptimize(HandlerRoad(store->handlers.get(), bytes));
          ours.push_back(Micros(start));
        },
        [&] {
          const auto start = Clock::now();
          benchmark::DoNotOptimize(RawRoad(store->database.get(), ids));
          raw.push_back(Micros(start));
        });
    // Drops the metrics the loads record, outside the timing.
    proto::api::RecordMetricsRequest drained;
    store->handlers->metrics()->Claim(&drained);
  }
  Report(state, "us", ours, raw, 1);
  state.counters["objects"] = static_cast<double>(ids.size());
}

void BM_AccountLoadDataOf10Ids(benchmark::State& state) {
  LoadData_Request load;
  for (const std::string& id : Account::TenThreads()) load.add_object_ids(id);
  RunLoad(state, load);
}
BENCHMARK(BM_AccountLoadDataOf10Ids)->Iterations(3001)->Unit(benchmark::kMicrosecond);

void BM_AccountThreadLoadOf30MessageChat(benchmark::State& state) {
  LoadData_Request load;
  LoadData_Request_BulkLoad* bulk = load.add_bulk_loads();
  bulk->set_type(LoadData_Request_BulkLoad::THREAD);
  bulk->set_arg0(Account::Chat());
  RunLoad(state, load);
}
BENCHMARK(BM_AccountThreadLoadOf30MessageChat)
    ->Iterations(1001)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace syncer

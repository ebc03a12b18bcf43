// Two requests that name thousands of ids, through Handlers::Call, each
// against the plain store reads and writes of the same records, in the same
// run, alternating which goes first:
//   - UPDATE_THREAD_MEMBERS naming every member of a 3,000-member thread
//     with a new access level, against reading the member list and each
//     member and writing all 3,000 back in one Storage::Write;
//   - LOAD_DATA of 10,000 ids of which half are absent, against reading the
//     10,000 ids one by one into a payload.
// On a store on disk. Counters: the medians handler_us and plain_us, and
// ratio = handler / plain.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "access.pb.h"
#include "api.pb.h"
#include "bench/bench_stats.h"
#include "bench/bench_store.h"
#include "bench/quiet_log.h"
#include "benchmark/benchmark.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/index.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"

namespace syncer {
namespace {

namespace ph = proto::handlers;
using proto::access::ThreadAccess;

constexpr char kUser[] = "abcAEuser01";
constexpr char kApi[] = "https://api.drux.example";
constexpr int kMembers = 3000;
constexpr int kLoadedIds = 10000;

std::string Id(char type, int i) {
  char id[12];
  snprintf(id, sizeof(id), "%cbcA%c%06d", 'a' + i % 26, type, i);
  return id;
}

const std::string kThread = Id('A', 0);

void Apply(Database* database, const proto::api::SyncerResponse& response) {
  Changes changes(Changes::Source::SYNC);
  CHECK(database->UpdateFromNetwork(response, &changes, Source::PARTIAL));
}

// The signed-in user, a thread of 3,000 members with EDIT access, and
// 5,000 threads to load.
void Fill(Database* database) {
  proto::api::SyncerResponse response;
  Payload* payload = response.mutable_payloads();
  User* user = payload->add_users();
  user->set_id(kUser);
  user->set_sequence(1);
  Thread* thread = payload->add_threads();
  thread->set_id(kThread);
  thread->set_sequence(1);
  thread->set_title("Everyone");
  for (int i = 0; i < kMembers; ++i) {
    ThreadMember* member = payload->add_thread_members();
    member->set_id(Id('F', i));
    member->set_sequence(1);
    member->set_thread_id(kThread);
    member->set_root_id(kThread);
    member->set_user_id(Id('E', i));
    member->set_thread_access_level(ThreadAccess::EDIT);
  }
  Apply(database, response);
  for (int chunk = 0; chunk < kLoadedIds / 2; chunk += 1000) {
    proto::api::SyncerResponse threads;
    for (int i = chunk; i < chunk + 1000; ++i) {
      Thread* loaded = threads.mutable_payloads()->add_threads();
      loaded->set_id(Id('A', 1 + i));
      loaded->set_sequence(1);
      loaded->set_title("Planning notes " + std::to_string(i));
    }
    Apply(database, threads);
  }
}

struct Store {
  Store() : bench_store("handlers_bulk_bench", kUser, kApi) {
    Log::instance()->AddChannel(std::make_shared<QuietLogChannel>());
    Fill(database());
    handlers = std::make_unique<Handlers>(database(), nullptr);
  }

  Database* database() const { return bench_store.database(); }

  BenchStore bench_store;
  std::unique_ptr<Handlers> handlers;
};

// Built on first use and closed at exit, which removes its directory.
Store& SharedStore() {
  static Store store;
  return store;
}

double Micros(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(
             std::chrono::steady_clock::now() - start)
      .count();
}

using bench::Median;

// Runs `handler` and `plain` alternately, one of each per iteration.
template <typename Handler, typename Plain>
void Compare(benchmark::State& state, Handler handler, Plain plain) {
  std::vector<double> handler_us, plain_us;
  int round = 0;
  for (auto _ : state) {
    const int i = round++;
    const auto run_handler = [&] {
      const auto begin = std::chrono::steady_clock::now();
      handler();
      handler_us.push_back(Micros(begin));
    };
    const auto run_plain = [&] {
      const auto begin = std::chrono::steady_clock::now();
      plain();
      plain_us.push_back(Micros(begin));
    };
    if (i % 2 == 0) {
      run_handler();
      run_plain();
    } else {
      run_plain();
      run_handler();
    }
  }
  const double h = Median(handler_us);
  const double p = Median(plain_us);
  state.counters["handler_us"] = h;
  state.counters["plain_us"] = p;
  state.counters["ratio"] = h / p;
}

ThreadAccess::Level Other(ThreadAccess::Level level) {
  return level == ThreadAccess::EDIT ? ThreadAccess::VIEW : ThreadAccess::EDIT;
}

// Every iteration moves all 3,000 members to the other level, so that both
// sides read and write every member each time.
void BM_UpdateThreadMembersNamingAll3000(benchmark::State& state) {
  Store& store = SharedStore();
  Storage* storage = store.database()->storage();
  ThreadAccess::Level level = ThreadAccess::EDIT;
  Compare(
      state,
      [&] {
        level = Other(level);
        ph::UpdateThreadMembers::Request request;
        request.set_thread_id(kThread);
        for (int i = 0; i < kMembers; ++i) {
          proto::access::AccessUpdate* entry = request.add_users_to_update();
          entry->set_id(Id('E', i));
          entry->set_thread_access_level(level);
        }
        std::string response;
        Changes changes(Changes::Source::CLIENT);
        CHECK(store.handlers->Call(ph::UPDATE_THREAD_MEMBERS,
                                   request.SerializeAsString(), &response,
                                   &changes));
        CHECK_EQ(changes.payload().thread_members_size(), kMembers);
      },
      [&] {
        level = Other(level);
        std::vector<std::string> ids;
        CHECK(store.database()->index()->Load("ThreadMember/" + kThread, &ids));
        std::vector<ThreadMember> members(ids.size());
        std::vector<const Object*> written;
        for (size_t i = 0; i < ids.size(); ++i) {
          CHECK(storage->Read(ids[i], &members[i], true));
          members[i].set_thread_access_level(level);
          members[i].add_dirty(ThreadMember::kThreadAccessLevelFieldNumber);
          written.push_back(&members[i]);
        }
        Changes changes(Changes::Source::CLIENT);
        changes.set_payload_mode(Changes::PayloadMode::ALL);
        CHECK(storage->Write(written, &changes));
        CHECK_EQ(static_cast<int>(written.size()), kMembers);
      });
}
BENCHMARK(BM_UpdateThreadMembersNamingAll3000)
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

// The stored threads and as many absent ones, interleaved.
std::vector<std::string> LoadedIds() {
  std::vector<std::string> ids;
  for (int i = 0; i < kLoadedIds / 2; ++i) {
    ids.push_back(Id('A', 1 + i));
    ids.push_back(Id('A', 500000 + i));
  }
  return ids;
}

void BM_LoadDataOf10000IdsHalfAbsent(benchmark::State& state) {
  Store& store = SharedStore();
  const std::vector<std::string> ids = LoadedIds();
  ph::LoadData::Request request;
  for (const std::string& id : ids) {
    request.mutable_load_data_request()->add_object_ids(id);
  }
  const std::string bytes = request.SerializeAsString();
  Compare(
      state,
      [&] {
        std::string response;
        Changes changes(Changes::Source::CLIENT);
        CHECK(store.handlers->Call(ph::LOAD_DATA, bytes, &response, &changes));
        benchmark::DoNotOptimize(response.data());
      },
      [&] {
        Payload payload;
        int found = 0;
        for (const std::string& id : ids) {
          Object* object = Type::CreateObjectInPayload(&payload, id);
          found += store.database()->LoadObject(id, object, true);
        }
        CHECK_EQ(found, kLoadedIds / 2);
        benchmark::DoNotOptimize(payload.SerializeAsString());
      });
}
BENCHMARK(BM_LoadDataOf10000IdsHalfAbsent)
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace syncer

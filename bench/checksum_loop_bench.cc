// The checksum loop's filter request: BuildFilterRequest against a stored
// filter base of 100,000 roots of which 1% changed since, against building
// the full request from the store (Database::GetChecksumFilterRequest) in the
// same run, alternating which goes first. The counters give the medians
// (delta_ms, full_ms) and ratio = delta / full; the delta is the cheaper one
// when ratio < 1.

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
#include "syncer/app/api/delegate.h"
#include "syncer/app/api/mac_api.h"
#include "syncer/app/runtime/checksum_loop.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"

namespace syncer {
namespace {

// Fill writes the roots through the network update path, and the store's own request then becomes
// the loop's filter base. After that, some signatures in that same request are changed, so the
// delta build has a known number of differences to find. Each iteration times both builds and
// checks the size of each result outside the timed span.
constexpr char kUser[] = "abcAEuser01";
constexpr char kApi[] = "https://api.drux.example";
constexpr int kRoots = 100000;
constexpr int kChangedEvery = 100;  // 1%

std::string RootId(int i) {
  // Exactly 11 characters and the terminator: one letter, "bcAA" and six digits, so 27 gives
  // "bbcAA000027". An index above 999999 would be cut short.
  char id[12];
  snprintf(id, sizeof(id), "%cbcAA%06d", 'a' + i % 26, i);
  return id;
}

// A receipt for every root, as checksum answers leave them.
void Fill(Database* database) {
  // Ten responses of 10,000 roots each. kRoots has to stay a multiple of 10,000, or the remainder
  // is never written and the size check on the full request fails.
  for (int chunk = 0; chunk < kRoots / 10000; ++chunk) {
    proto::api::SyncerResponse response;
    for (int i = chunk * 10000; i < (chunk + 1) * 10000; ++i) {
      proto::api::RootData* marker = response.add_group_marker_updates();
      marker->set_root_id(RootId(i));
      Receipt* receipt = marker->mutable_receipt();
      Receipt::ReceiptData* data = receipt->mutable_receipt_data();
      data->set_root_id(RootId(i));
      for (const proto::id::Type type :
           {proto::id::THREAD, proto::id::MESSAGE, proto::id::SECTION}) {
        Receipt::ReceiptData::GroupSequences* group =
            data->add_group_sequences();
        group->set_id_type(type);
        group->set_marker_sequence(1000 + i);
      }
      receipt->set_version(1700000000000000 + i);
      // The unsigned product wraps modulo 2^64; as the multiplier is odd, each root still gets a
      // different value.
      receipt->set_signature(0x9e3779b97f4a7c15ull * (i + 1));
    }
    Changes changes(Changes::Source::SYNC);
    CHECK(database->UpdateFromNetwork(response, &changes, Source::CHECKSUM));
  }
}

double Millis(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now() - start)
      .count();
}

void BM_FilterDeltaAgainstFullRequest(benchmark::State& state) {
  {
    // The loop takes pointers to the three objects above it, so it is declared last and destroyed
    // first.
    QuietDelegate delegate;
    MacAPI api(&delegate, kApi, "token", kApi, kUser);
    BenchStore store("checksum_loop_bench", kUser, kApi);
    Database& database = *store.database();
    Fill(&database);
    ChecksumLoop loop(&api, &database, &delegate);

    // The base is the store's request; 1% of the roots changed since.
    proto::api::ChecksumRequest full;
    CHECK(database.GetChecksumFilterRequest(&full));
    CHECK(full.root_data_size() == kRoots);
    // Must come before the edits below: the delta is what differs between full and this base.
    loop.StoreFilterBase(77, full);
    // Touches indexes 0, 100, ... 99,900, which makes 1,000 roots. Only the signature moves;
    // version and sequences stay as stored.
    for (int i = 0; i < kRoots; i += kChangedEvery) {
      Receipt* receipt = full.mutable_root_data(i)->mutable_receipt();
      receipt->set_signature(receipt->signature() + 1);
    }

    std::vector<double> deltas;
    std::vector<double> fulls;
    const auto delta = [&] {
      proto::api::ChecksumRequest out;
      const auto begin = std::chrono::steady_clock::now();
      loop.BuildFilterRequest(full, &out);
      // The time is taken before the check, so checking and freeing the result are not measured.
      deltas.push_back(Millis(begin));
      CHECK(out.root_data_size() == kRoots / kChangedEvery);
    };
    const auto from_store = [&] {
      proto::api::ChecksumRequest out;
      const auto begin = std::chrono::steady_clock::now();
      CHECK(database.GetChecksumFilterRequest(&out));
      fulls.push_back(Millis(begin));
      CHECK(out.root_data_size() == kRoots);
    };
    int round = 0;
    for (auto _ : state) {
      // Over 21 rounds the delta goes first in 11 and the full build in 10.
      if (round++ % 2 == 0) {
        delta();
        from_store();
      } else {
        from_store();
        delta();
      }
    }
    std::sort(deltas.begin(), deltas.end());
    std::sort(fulls.begin(), fulls.end());
    // With 21 samples this is index 10, with ten on either side. No samples at all would make the
    // index invalid.
    const double d = deltas[deltas.size() / 2];
    const double f = fulls[fulls.size() / 2];
    state.counters["delta_ms"] = d;
    state.counters["full_ms"] = f;
    state.counters["ratio"] = d / f;
  }
}
// A fixed count avoids trial runs to pick one, each of which would repeat the whole fill. The
// library's own time covers both builds together, so the counters carry the comparison.
BENCHMARK(BM_FilterDeltaAgainstFullRequest)
    ->Iterations(21)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace syncer

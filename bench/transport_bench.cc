// The server API's transport: 1,000 small calls (one metric each) against the
// fake sync service, over https and over http, with the process's shared
// connection pool against a new connection and a full handshake per call, in
// the same run. Counters: calls_per_s, and connections opened per 1,000
// calls.

#include <memory>
#include <string>

#include "api.pb.h"
#include "bench/quiet_delegate.h"
#include "benchmark/benchmark.h"
#include "syncer.pb.h"
#include "syncer/app/api/delegate.h"
#include "syncer/app/api/http_connection.h"
#include "syncer/app/api/mac_api.h"
#include "syncer/app/api/testing/fake_sync_service.h"
#include "syncer/app/api/testing/test_certificates.h"
#include "syncer/core/base/log.h"

namespace syncer {
namespace {

constexpr int kCalls = 1000;

// Drops the DATA lines of every exchange, which would otherwise dominate.
class NullChannel : public Log::Channel {
 public:
  void AddMessage(const LogMessage&) override {}
};

// Arguments: https (1) or http (0); pooled (1) or one connection per call (0).
void BM_ThousandSmallCalls(benchmark::State& state) {
  static const bool quiet = [] {
    Log::instance()->AddChannel(std::make_shared<NullChannel>());
    return true;
  }();
  (void)quiet;
  const bool tls = state.range(0) != 0;
  const bool pooled = state.range(1) != 0;
  testing::TestCertificates certificates;
  if (!testing::MakeTestCertificates(&certificates)) {
    state.SkipWithError("no test certificates");
    return;
  }
  testing::FakeSyncService service;
  if (tls) service.EnableTls(certificates);
  if (!service.Start()) {
    state.SkipWithError("fake service did not start");
    return;
  }
  QuietDelegate delegate;
  MacAPI api(&delegate, service.base_url(), "bench-token",
             service.cdn_base_url(), "abcAEuser01");
  api.SetCaCertificatesForTesting(certificates.ca_pem);
  api.SetConnectionReuseForTesting(pooled);
  proto::api::RecordMetricsRequest request;
  request.add_metrics()->set_name("open_window");

  long connections = 0;
  int64_t calls = 0;
  for (auto _ : state) {
    const long before = HttpConnection::ConnectionsOpenedForTesting();
    for (int i = 0; i < kCalls; ++i) {
      proto::api::GenericResponse response;
      if (!api.RecordMetrics(request, &response)) {
        state.SkipWithError("a call failed");
        return;
      }
    }
    connections += HttpConnection::ConnectionsOpenedForTesting() - before;
    calls += kCalls;
  }
  state.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
  state.counters["connections_per_1000"] =
      static_cast<double>(connections) * kCalls / static_cast<double>(calls);
}
BENCHMARK(BM_ThousandSmallCalls)
    ->ArgNames({"https", "pooled"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace syncer

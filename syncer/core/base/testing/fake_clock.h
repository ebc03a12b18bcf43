// A clock for tests, in place of the wall or the monotonic clock: it stands
// still until the test sets or advances it.
//
// Thread contract: any thread may read or change it; the time is atomic.

#ifndef SYNCER_CORE_BASE_TESTING_FAKE_CLOCK_H_
#define SYNCER_CORE_BASE_TESTING_FAKE_CLOCK_H_

#include <atomic>
#include <cstdint>

#include "syncer/core/base/clock.h"

namespace syncer::testing {

class FakeClock : public Clock {
 public:
  // A fixed, realistic start: 2026-01-01 00:00:00 UTC.
  static constexpr int64_t kStartMicros = 1767225600LL * 1000000;

  explicit FakeClock(int64_t now_micros = kStartMicros) : now_(now_micros) {}

  int64_t NowMicros() const override { return now_.load(); }

  void SetMicros(int64_t micros) { now_.store(micros); }
  void AdvanceMicros(int64_t micros) { now_.fetch_add(micros); }
  void AdvanceSeconds(int64_t seconds) { now_.fetch_add(seconds * 1000000); }
  void AdvanceMillis(int64_t millis) { now_.fetch_add(millis * 1000); }

  int64_t NowMillis() const { return NowMicros() / 1000; }
  int64_t NowSeconds() const { return NowMicros() / 1000000; }

 private:
  std::atomic<int64_t> now_;
};

}  // namespace syncer::testing

#endif  // SYNCER_CORE_BASE_TESTING_FAKE_CLOCK_H_

// The engine's clocks, behind one interface so that tests can set the time.
//
// Wall() reads microseconds since the Unix epoch; the object store and the
// metrics stamp with it because their readers take the values as dates.
// Monotonic() never moves when the wall clock is set, so the loops and
// timeouts measure on it; its readings only mean something relative to each
// other. testing::FakeClock stands in for either.
//
// Thread contract: the system clocks are stateless and may be read from any
// thread; every implementation must be safe to read from several threads.

#ifndef SYNCER_CORE_BASE_CLOCK_H_
#define SYNCER_CORE_BASE_CLOCK_H_

#include <cstdint>

namespace syncer {

class Clock {
 public:
  virtual ~Clock() = default;

  // Microseconds on this clock's scale; always positive for system clocks.
  virtual int64_t NowMicros() const = 0;

  // The system wall clock. Never deleted.
  static const Clock* Wall();
  // The system monotonic clock (CLOCK_MONOTONIC). Never deleted.
  static const Clock* Monotonic();
};

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_CLOCK_H_

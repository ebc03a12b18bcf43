// The wall clock of the object store, behind an interface so that tests can
// set the time.
//
// Thread contract: Clock::Default() is stateless and may be called from any
// thread; implementations must be safe to read from several threads.

#ifndef SYNCER_CORE_CLOCK_H_
#define SYNCER_CORE_CLOCK_H_

#include <cstdint>

namespace syncer {

class Clock {
 public:
  virtual ~Clock() = default;

  // Microseconds since the Unix epoch.
  virtual int64_t NowMicros() const = 0;

  // The system clock. Never deleted.
  static const Clock* Default();
};

}  // namespace syncer

#endif  // SYNCER_CORE_CLOCK_H_

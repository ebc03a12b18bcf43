// A log channel that drops every line, so benchmarks time the work and not
// the terminal.
//
// Thread contract: keeps no state; any thread may call it.

#ifndef BENCH_QUIET_LOG_H_
#define BENCH_QUIET_LOG_H_

#include "syncer/core/base/log.h"

namespace syncer {

class QuietLogChannel : public Log::Channel {
 public:
  void AddMessage(const LogMessage&) override {}
};

}  // namespace syncer

#endif  // BENCH_QUIET_LOG_H_

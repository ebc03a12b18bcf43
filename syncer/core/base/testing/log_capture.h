// Records the engine's log messages for the lifetime of a scope, so that tests
// can check what was (or was never) logged. Captures may nest; each sees every
// record posted during its own lifetime.
//
// One process-wide channel is registered with Log::instance() the first time a
// capture starts (channels are never removed) and forwards records to the
// captures alive at that moment.
//
// Thread contract: any thread may log while a capture is alive; mu_ guards
// the recorded messages, so the queries may run anywhere. A capture is
// created and destroyed on the test's thread.

#ifndef SYNCER_CORE_BASE_TESTING_LOG_CAPTURE_H_
#define SYNCER_CORE_BASE_TESTING_LOG_CAPTURE_H_

#include <string>
#include <vector>

#include "syncer.pb.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/mutex.h"

namespace syncer::testing {

class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();

  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  std::vector<LogMessage> messages() const;
  // The texts of the records at `level`, in order.
  std::vector<std::string> Texts(LogLevel level) const;
  // Whether the text of a record at `level` contains `text`.
  bool Contains(LogLevel level, const std::string& text) const;
  // Whether the text of any record, of any level, contains `text`.
  bool ContainsAnywhere(const std::string& text) const;

 private:
  friend class CaptureChannel;
  void Add(const LogMessage& message);

  mutable Mutex mu_;
  std::vector<LogMessage> messages_;  // guarded by mu_
};

}  // namespace syncer::testing

#endif  // SYNCER_CORE_BASE_TESTING_LOG_CAPTURE_H_

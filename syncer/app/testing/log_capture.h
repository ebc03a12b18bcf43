// Collects the texts the engine logs while an object of this class lives, so
// tests can check what was (or was never) logged. Captures may nest; each
// sees every line logged during its own lifetime.
//
// Thread contract: lines arrive from any logging thread; every operation is
// thread-safe. mu_ guards lines_.

#ifndef SYNCER_APP_TESTING_LOG_CAPTURE_H_
#define SYNCER_APP_TESTING_LOG_CAPTURE_H_

#include <string>
#include <vector>

#include "syncer/core/log.h"
#include "syncer/core/mutex.h"

namespace syncer::testing {

class LogCapture {
 public:
  struct Line {
    LogLevel level;
    std::string text;
  };

  LogCapture();
  ~LogCapture();

  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> lines();
  // Whether a line at `level` contains `text`.
  bool Contains(LogLevel level, const std::string& text);
  // Whether any line, of any level, contains `text`.
  bool ContainsAnywhere(const std::string& text);

  // Called by the logger's channel.
  void Add(Line line);

 private:
  Mutex mu_;
  std::vector<Line> lines_;  // guarded by mu_
};

}  // namespace syncer::testing

#endif  // SYNCER_APP_TESTING_LOG_CAPTURE_H_

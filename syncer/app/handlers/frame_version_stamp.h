// The live-app frame version stamp: the time of the process's first frame
// request, in microseconds since the epoch as decimal text. It goes into the
// framework URLs of every frame, so that they differ from one run of the
// program to the next but stay the same, and cached, within one run.
//
// Thread contract: mu_ guards value_; Get may run on any thread. The
// process's stamp is shared by every account and never reset.

#ifndef SYNCER_APP_HANDLERS_FRAME_VERSION_STAMP_H_
#define SYNCER_APP_HANDLERS_FRAME_VERSION_STAMP_H_

#include <string>

#include "syncer/core/base/mutex.h"

namespace syncer {

class Clock;

class FrameVersionStamp {
 public:
  FrameVersionStamp() = default;

  FrameVersionStamp(const FrameVersionStamp&) = delete;
  FrameVersionStamp& operator=(const FrameVersionStamp&) = delete;

  // The stamp every account's frames carry.
  static FrameVersionStamp* ForProcess();

  // The stamp, read from `clock` by the first call and kept from then on.
  std::string Get(const Clock* clock);

 private:
  Mutex mu_;
  std::string value_;  // guarded by mu_
};

}  // namespace syncer

#endif  // SYNCER_APP_HANDLERS_FRAME_VERSION_STAMP_H_

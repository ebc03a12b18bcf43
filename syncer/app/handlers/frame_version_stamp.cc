/*
 * Reads the clock on the first Get and answers later calls with the text kept then, whichever
 * clock they pass.
 */
#include "syncer/app/handlers/frame_version_stamp.h"

#include "syncer/core/base/clock.h"

namespace syncer {

FrameVersionStamp* FrameVersionStamp::ForProcess() {
  static FrameVersionStamp* const stamp = new FrameVersionStamp();
  return stamp;
}

std::string FrameVersionStamp::Get(const Clock* clock) {
  MutexLock lock(&mu_);
  if (value_.empty()) value_ = std::to_string(clock->NowMicros());
  return value_;
}

}  // namespace syncer

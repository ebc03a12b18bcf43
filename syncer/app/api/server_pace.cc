/*
 * Both public functions read one optional message field and leave the choice between the caller's
 * default and a clamped value to HeldPace.
 */
#include "syncer/app/api/server_pace.h"

#include <algorithm>
#include <cstdint>

#include "api.pb.h"
#include "syncer.pb.h"

namespace syncer {
namespace {

double HeldPace(bool present, int64_t seconds, double default_seconds) {
  // The default is returned as given, without the clamp.
  if (!present || seconds < 0) return default_seconds;
  return std::clamp(static_cast<double>(seconds), kMinServerPaceSeconds,
                    kMaxServerPaceSeconds);
}

}  // namespace

double ChecksumPaceSeconds(const proto::api::SyncerResponse& response,
                           double default_seconds) {
  return HeldPace(response.has_checksum_loop_schedule_seconds(),
                  response.checksum_loop_schedule_seconds(), default_seconds);
}

double BacklogPaceSeconds(const Payload& payload, double default_seconds) {
  // The sign is judged before the division: -5 ms divides to 0.
  const int64_t ms = payload.next_backlog_ms();
  // The division comes before the clamp: 999 ms gives 0, which is raised to 1.
  return HeldPace(payload.has_next_backlog_ms() && ms >= 0, ms / 1000,
                  default_seconds);
}

}  // namespace syncer

// The delay the servers set before a background loop's next request.
//
// The checksum loop takes it from checksum_loop_schedule_seconds of each
// filter answer, the backlog loop from next_backlog_ms of each backlog
// payload. A server that omits the field, or sends a negative delay, gets the
// loop's own default; any other value is held between kMinServerPaceSeconds
// and kMaxServerPaceSeconds, so that no answer can start a tight request loop
// or put a loop to sleep for good.
//
// Thread contract: pure functions.

#ifndef SYNCER_APP_API_SERVER_PACE_H_
#define SYNCER_APP_API_SERVER_PACE_H_

namespace proto::api {
class SyncerResponse;
}  // namespace proto::api

namespace syncer {

class Payload;

inline constexpr double kMinServerPaceSeconds = 1;
inline constexpr double kMaxServerPaceSeconds = 3600;

// Seconds until the checksum loop's next pass after `response`.
double ChecksumPaceSeconds(const proto::api::SyncerResponse& response,
                           double default_seconds);

// Seconds until the next backlog poll after `payload`; whole seconds, the
// milliseconds rounded toward zero.
double BacklogPaceSeconds(const Payload& payload, double default_seconds);

}  // namespace syncer

#endif  // SYNCER_APP_API_SERVER_PACE_H_

/*
 * Runs both pace functions through one table of field values and expected seconds. Each row builds
 * a fresh message, sets the field only if the row has a value, and passes the default of the loop
 * concerned.
 */
#include "syncer/app/api/server_pace.h"

#include <climits>
#include <optional>
#include <string>

#include "api.pb.h"
#include "gtest/gtest.h"
#include "syncer.pb.h"
#include "syncer/app/runtime/backlog_loop.h"
#include "syncer/app/runtime/checksum_loop.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

// Selects the message, setter and function that a row exercises.
enum class Field { kChecksumSeconds, kBacklogMillis };

TEST(ServerPaceTest, AbsentOrNegativeTakesTheDefaultOthersAreHeld) {
  const struct {
    const char* name;
    Field field;
    // No value leaves the field unset, which differs from setting it to 0: unset gives the
    // default, 0 gives the minimum of 1.
    std::optional<int32_t> value;
    // Compared exactly; INT32_MAX milliseconds become 2147483 seconds and are held at 3600.
    double seconds;
  } kCases[] = {
      {"absent", Field::kChecksumSeconds, std::nullopt,
       ChecksumLoop::kRetrySeconds},
      {"absent", Field::kBacklogMillis, std::nullopt,
       BacklogLoop::kDefaultPaceSeconds},
      {"-5", Field::kChecksumSeconds, -5, ChecksumLoop::kRetrySeconds},
      {"-5", Field::kBacklogMillis, -5, BacklogLoop::kDefaultPaceSeconds},
      {"0", Field::kChecksumSeconds, 0, 1},
      {"0", Field::kBacklogMillis, 0, 1},
      {"999 ms", Field::kBacklogMillis, 999, 1},
      {"1999 ms", Field::kBacklogMillis, 1999, 1},
      {"300 s", Field::kChecksumSeconds, 300, 300},
      {"90000 ms", Field::kBacklogMillis, 90000, 90},
      {"int32 maximum", Field::kChecksumSeconds, INT32_MAX, 3600},
      {"int32 maximum", Field::kBacklogMillis, INT32_MAX, 3600},
  };
  for (const auto& c : kCases) {
    const bool checksum = c.field == Field::kChecksumSeconds;
    // Row names repeat across the two fields, so the prefix is needed to identify a failing row.
    SCOPED_TRACE(std::string(checksum ? "checksum " : "backlog ") + c.name);
    if (checksum) {
      proto::api::SyncerResponse response;
      if (c.value) response.set_checksum_loop_schedule_seconds(*c.value);
      EXPECT_EQ(ChecksumPaceSeconds(response, ChecksumLoop::kRetrySeconds),
                c.seconds);
    } else {
      Payload payload;
      if (c.value) payload.set_next_backlog_ms(*c.value);
      EXPECT_EQ(BacklogPaceSeconds(payload, BacklogLoop::kDefaultPaceSeconds),
                c.seconds);
    }
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

/*
 * Each pass turns the store's backlog request into one API call, hands the answer to
 * MergeLoopAnswer and sets the time of the next pass; both ways out of ExecuteUpdate schedule
 * again, so polling goes on after a failure.
 */
#include "syncer/app/runtime/backlog_loop.h"

#include "api.pb.h"
#include "syncer.pb.h"
#include "syncer/app/api/api.h"
#include "syncer/app/api/server_pace.h"
#include "syncer/app/runtime/loop_merge.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/database.h"

namespace syncer {

BacklogLoop::BacklogLoop(API* api, Database* database, Delegate* delegate,
                         const Clock* clock)
    : Loop(clock != nullptr ? clock : Clock::Monotonic()),
      api_(api),
      database_(database),
      delegate_(delegate),
      changes_clock_(clock) {
  CHECK(api_ != nullptr && database_ != nullptr && delegate_ != nullptr);
}

// Stops here rather than leaving it to the base destructor, since a pass calls this class's
// ExecuteUpdate and uses its members.
BacklogLoop::~BacklogLoop() { Stop(); }

std::string BacklogLoop::Name() { return "BacklogLoop"; }

void BacklogLoop::ExecuteUpdate() {
  proto::api::BacklogRequest request;
  database_->GetBacklogRequest(&request);
  proto::api::SyncerResponse response;
  if (!api_->Backlog(request, &response)) {
    ScheduleAgain(kDefaultPaceSeconds);
    return;
  }
  // The pace holds whether or not the merge succeeded.
  MergeLoopAnswer(database_, delegate_, changes_clock_, response,
                  Source::BACKLOG);
  ScheduleAgain(BacklogPaceSeconds(response.payloads(), kDefaultPaceSeconds));
}

}  // namespace syncer

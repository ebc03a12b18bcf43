#include "syncer/app/backlog_loop.h"

#include "api.pb.h"
#include "syncer.pb.h"
#include "syncer/app/api.h"
#include "syncer/app/loop_merge.h"
#include "syncer/app/server_pace.h"
#include "syncer/core/clock.h"
#include "syncer/core/database.h"
#include "syncer/core/log.h"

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

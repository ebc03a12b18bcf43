/*
 * Each pass turns the store's list of wanted parcels into one request, merges the answer and picks
 * the wait before the next pass: none after progress, kIdleSeconds when nothing was wanted or
 * nothing wanted came, kRetrySeconds after a failed call. Every path through a pass schedules the
 * next one.
 */
#include "syncer/app/runtime/parcels_loop.h"

#include <set>
#include <utility>

#include "api.pb.h"
#include "syncer.pb.h"
#include "syncer/app/api/api.h"
#include "syncer/app/runtime/loop_merge.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/database.h"

namespace syncer {

namespace {

// Whether the answer carries at least one of the parcels asked for.
bool AnswersAny(const proto::api::GetParcelsRequest& request,
                const proto::api::SyncerResponse& response) {
  // Type and key together identify a parcel here; the version is not compared.
  std::set<std::pair<int, std::string>> asked;
  for (const Parcel& parcel : request.parcels()) {
    asked.emplace(parcel.type(), parcel.key());
  }
  for (const Parcel& parcel : response.payloads().parcels()) {
    if (asked.count({parcel.type(), parcel.key()}) > 0) return true;
  }
  return false;
}

}  // namespace

// A null clock gives the base loop the monotonic clock, while clock_ stays null and is handed on
// as such when merging.
ParcelsLoop::ParcelsLoop(API* api, Database* database, Delegate* delegate,
                         const Clock* clock)
    : Loop(clock != nullptr ? clock : Clock::Monotonic()),
      api_(api),
      database_(database),
      delegate_(delegate),
      clock_(clock) {
  CHECK(api_ != nullptr && database_ != nullptr && delegate_ != nullptr);
}

// Stops the loop while this class's part still exists, since a pass calls its overrides and uses
// its members.
ParcelsLoop::~ParcelsLoop() { Stop(); }

std::string ParcelsLoop::Name() { return "ParcelsLoop"; }

void ParcelsLoop::ExecuteUpdate() {
  proto::api::GetParcelsRequest request;
  request.set_from_parcels_loop(true);
  if (!database_->GetParcelsRequest(&request)) {
    ScheduleAgain(kIdleSeconds);
    return;
  }
  proto::api::SyncerResponse response;
  if (!api_->GetParcels(request, &response)) {
    ScheduleAgain(kRetrySeconds);
    return;
  }

  // Merged before the check below, so parcels that were not asked for are still handed on.
  MergeLoopAnswer(database_, delegate_, clock_, response, Source::GET_PARCELS);

  if (!AnswersAny(request, response)) {
    LOG(WARN) << "ParcelsLoop: the answer carried none of the "
              << request.parcels_size() << " parcels asked for";
    ScheduleAgain(kIdleSeconds);
    return;
  }
  ScheduleAgain(0);  // until nothing is left to download
}

}  // namespace syncer

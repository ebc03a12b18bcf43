/*
 * Merges one server answer through a change set that lives for this call only; the outcome decides
 * whether it is logged and handed on.
 */
#include "syncer/app/runtime/loop_merge.h"

#include "api.pb.h"
#include "syncer.pb.h"
#include "syncer/app/api/delegate.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"

namespace syncer {

bool MergeLoopAnswer(Database* database, Delegate* delegate, const Clock* clock,
                     const proto::api::SyncerResponse& response,
                     Source_Type source, bool log) {
  Changes changes(Changes::Source::SYNC, clock);
  const bool merged = database->UpdateFromNetwork(response, &changes, source);
  if (merged && log) changes.Log(source);
  // After a write error the caller still gets false, although the delegate was told.
  if (merged || changes.write_error()) delegate->ApplyChanges(changes);
  return merged;
}

}  // namespace syncer

// How a background loop merges a server answer into the store.
//
// The loops merge their own answers (they do not pass through the engine's
// top object): one change set per merge, source SYNC, handed to the shell when
// the merge succeeded. A merge that failed on a store write is handed on too,
// since its change set carries the write error the shell must show; any other
// failed merge reports nothing, and the loop's next pass repairs it.
//
// Thread contract: called on the loop's own thread; the store and the
// delegate carry their own contracts.

#ifndef SYNCER_APP_RUNTIME_LOOP_MERGE_H_
#define SYNCER_APP_RUNTIME_LOOP_MERGE_H_

namespace proto::api {
class SyncerResponse;
}  // namespace proto::api

namespace syncer {

class Clock;
class Database;
class Delegate;
enum Source_Type : int;

// Merges `response` into `database` under `source` and hands the change set
// to `delegate`; with `log`, a successful merge is logged under `source`
// first. `clock` stamps the change set (null: the wall clock). True when the
// merge succeeded.
bool MergeLoopAnswer(Database* database, Delegate* delegate, const Clock* clock,
                     const proto::api::SyncerResponse& response,
                     Source_Type source, bool log = true);

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_LOOP_MERGE_H_

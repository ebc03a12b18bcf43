// Finds the roots whose local copy differs from the servers' and repairs them.
//
// Each pass sends the checksum (and receipt) of every root the store holds to
// the checksum-filter endpoint, whole or as a delta against a filter base the
// server remembers, and the server answers with the roots that need syncing;
// those are then fetched through the checksum endpoint and merged. The server
// also hands out load-object states, which the loop sends back with the next
// checksum requests until the server answers them or they age out. The server
// sets the pace; a failed request is tried again in kRetrySeconds.
//
// The bulk-download loop stops this loop while it downloads and starts and
// wakes it when its queue is empty.
//
// Thread contract: the pass runs on the loop's own thread, which alone uses
// the filter base, the load-object states and the last-reported times.
// BuildFilterRequest, StoreFilterBase and ResetFilterBase are for that thread,
// or for a caller while the loop does not run. Other threads use only Start,
// Stop, ExecuteNow and DebugExecuteNow.

#ifndef SYNCER_APP_RUNTIME_CHECKSUM_LOOP_H_
#define SYNCER_APP_RUNTIME_CHECKSUM_LOOP_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "syncer/app/runtime/loop.h"

namespace proto::api {
class ChecksumRequest;
class LoadObjectState;
class SyncerResponse;
}  // namespace proto::api

namespace syncer {

class API;
class Database;
class Delegate;

class ChecksumLoop : public Loop {
 public:
  // Seconds until the next pass after a failed request, and the pace when
  // the server sets none.
  static constexpr double kRetrySeconds = 20;
  // A load-object state is sent again only while the server reported it
  // this recently.
  static constexpr int64_t kLoadObjectStateMaxAgeMicros = 600 * 1000000LL;

  // None of the arguments is owned; all must outlive the loop. `clock` may be
  // null for the system clocks.
  ChecksumLoop(API* api, Database* database, Delegate* delegate,
               const Clock* clock = nullptr);
  ~ChecksumLoop() override;

  // The filter request to send for the store's `full` request: `full` itself
  // without a filter base; otherwise only the roots whose checksum or receipt
  // signature differ from the base's, the base's roots that `full` lacks in
  // remove_roots_from_filter_base, and the base's checksum.
  void BuildFilterRequest(const proto::api::ChecksumRequest& full,
                          proto::api::ChecksumRequest* out) const;
  // Remembers the roots of `full` as the filter base the server knows by
  // `checksum`.
  void StoreFilterBase(uint64_t checksum,
                       const proto::api::ChecksumRequest& full);
  void ResetFilterBase();

  // For the shell's debug menu.
  bool DebugExecuteNow() { return ExecuteNow(); }

  // How many ids have a last-reported time. For tests, between passes.
  size_t LastReportedCountForTesting() const { return last_reported_.size(); }

 protected:
  void ExecuteUpdate() override;
  std::string Name() override;

 private:
  // What the delta compares of a root of the filter base.
  struct BaseRoot {
    uint64_t checksum;
    uint64_t signature;
  };

  // The position of `root_id` in the filter base, -1 when it has none.
  // `hint` is where the base's order puts it: the store lists roots in the
  // same order every time, so that guess spares most lookups.
  int FindBaseRoot(const std::string& root_id, int hint) const;
  // One pass; returns early where a stop or a failure ends it.
  void RunPass();
  // The filter step: sends the filter request (the full one again when the
  // server lost the base), keeps the base the answer names and merges the
  // answer. False when the pass is to end: a stop, or a failed request with
  // the retry scheduled.
  bool Filter(const proto::api::ChecksumRequest& full,
              proto::api::SyncerResponse* response);
  // The checksum step for the roots `filtered` names, with the load-object
  // states; false as for Filter.
  bool Repair(const proto::api::SyncerResponse& filtered);
  // Sends `request` to the filter endpoint; on failure schedules the retry.
  bool SendFilter(const proto::api::ChecksumRequest& request,
                  proto::api::SyncerResponse* response);
  // Drops the load-object states, and the last-reported times, older than
  // kLoadObjectStateMaxAgeMicros; states without a time go too.
  void PruneLoadObjectStates();
  // The answer's states first, then the earlier ones it did not answer.
  void CarryLoadObjectStates(const proto::api::SyncerResponse& response);

  API* const api_;
  Database* const database_;
  Delegate* const delegate_;
  const Clock* const changes_clock_;  // stamps change sets; null: wall clock
  const Clock* const clock_;          // ages the load-object states

  uint64_t filter_base_checksum_ = 0;  // 0: no filter base
  std::unique_ptr<proto::api::ChecksumRequest> filter_base_;  // its roots
  std::vector<BaseRoot> filter_base_roots_;  // by position in filter_base_
  // Positions of filter_base_'s roots by id (views into filter_base_).
  std::unordered_map<std::string_view, int> filter_base_index_;
  // To send with the next checksum request.
  std::vector<proto::api::LoadObjectState> load_object_states_;
  // When (clock_) the server last reported a state for the id.
  std::unordered_map<std::string, int64_t> last_reported_;
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_CHECKSUM_LOOP_H_

// Uploads the user's local edits and merges the servers' answers back.
//
// Each pass claims the store's dirty objects into one save request, sends it
// through the save API, and merges the answer. After a failed pass the loop
// backs off (2, 4, 8, 16, 32, then 60 s) and holds off the store's requests to
// save sooner; from the third failed pass in a row it tells the shell which
// edits are still unsaved. A pass whose answer leaves claimed objects out
// counts as failed for the back-off and the report, since the store makes
// those objects dirty again and an immediate pass would ask the same server
// the same thing.
//
// Thread contract: the pass runs on the loop's own thread; the saving flag
// and the failure count belong to it. EndSavingState is for the engine's
// thread after Stop, when the loop's thread no longer runs. The API, store,
// delegate and metrics carry their own contracts.

#ifndef SYNCER_APP_RUNTIME_SAVE_PAYLOADS_LOOP_H_
#define SYNCER_APP_RUNTIME_SAVE_PAYLOADS_LOOP_H_

#include <string>

#include "syncer/app/runtime/loop.h"

namespace proto::api {
class SavePayloadsRequest;
class SyncerResponse;
}  // namespace proto::api

namespace syncer {

class API;
class Database;
class Delegate;
class Metrics;
class UnsavedChanges;

class SavePayloadsLoop : public Loop {
 public:
  // Seconds until the next pass after the n-th failure in a row (the last
  // step repeats), and between looks when nothing is dirty.
  static constexpr double kBackOffSeconds[] = {2, 4, 8, 16, 32, 60};
  static constexpr double kIdleSeconds = 60;
  // From this many failed passes in a row the shell hears of unsaved edits.
  static constexpr int kReportAfterFailures = 3;

  // None of the arguments is owned; all must outlive the loop. `clock` may be
  // null for the wall clock.
  SavePayloadsLoop(API* api, Database* database, Delegate* delegate,
                   Metrics* metrics, const Clock* clock = nullptr);
  ~SavePayloadsLoop() override;

  // Appends to `out` one entry per live thread that the request's unsaved
  // sections, never-accepted messages and cell sections belong to, in
  // ascending order of thread id.
  void GetUnsavedChanges(const proto::api::SavePayloadsRequest& request,
                         UnsavedChanges* out);

  // For the engine after Stop: a saving state the shell was shown ends, so
  // it never shows "saving" for good. A later pass with work reports true
  // again.
  void EndSavingState();

 protected:
  void ExecuteUpdate() override;
  void FirstUpdate() override;
  std::string Name() override;

 private:
  void SetSaving(bool saving);
  // The claimed objects go back to dirty; the failure is counted and
  // reported.
  void OnRequestFailed(const proto::api::SavePayloadsRequest& request,
                       int status);
  // Merges a successful answer; false when it left claimed objects out.
  bool MergeAnswer(const proto::api::SavePayloadsRequest& request,
                   const proto::api::SyncerResponse& response);
  // Counts a failed pass, reports the unsaved edits of `unsent` from the
  // third in a row, and schedules the next pass on the back-off step.
  void BackOff(const proto::api::SavePayloadsRequest& unsent, int status);

  API* const api_;
  Database* const database_;
  Delegate* const delegate_;
  Metrics* const metrics_;
  const Clock* const clock_;

  bool saving_ = false;  // what the shell was last told
  int failures_ = 0;     // failed (or omitting) passes in a row
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_SAVE_PAYLOADS_LOOP_H_

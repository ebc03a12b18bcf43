// Downloads the bulk payloads that sync answers name, one at a time.
//
// A sync answer may list further objects as separate downloads; each URL is
// queued once, fetched (a second attempt follows a failure at once), merged
// into the store and then leaves the queue. While URLs are queued the checksum
// loop is kept stopped, so that it does not repair what a download is about to
// bring; the pass that finds the queue empty starts the checksum loop and asks
// it for a pass, but only while the engine allows the checksum loop to run
// (SetChecksumLoopAllowed), so that a loop the engine stopped stays stopped.
//
// Thread contract: Download and SetChecksumLoopAllowed may be called from any
// thread; the pass runs on the loop's own thread. queue_mu_ guards the queue
// and is never held during a fetch, a merge or a call into the checksum loop.
// allowed_mu_ guards the permission and is held while the pass starts and
// wakes the checksum loop, so once SetChecksumLoopAllowed(false) returns no
// start can follow. Lock order: allowed_mu_, then the checksum loop's own.

#ifndef SYNCER_APP_RUNTIME_BULK_DOWNLOAD_LOOP_H_
#define SYNCER_APP_RUNTIME_BULK_DOWNLOAD_LOOP_H_

#include <deque>
#include <set>
#include <string>

#include "syncer/app/runtime/loop.h"
#include "syncer/core/base/mutex.h"

namespace proto::api {
class SyncerResponse;
}  // namespace proto::api

namespace syncer {

class API;
class Database;
class Delegate;

class BulkDownloadLoop : public Loop {
 public:
  // None of the arguments is owned; all must outlive the loop. `clock` may be
  // null for the system clocks.
  BulkDownloadLoop(API* api, Database* database, Delegate* delegate,
                   Loop* checksum_loop, const Clock* clock = nullptr);
  ~BulkDownloadLoop() override;

  // Queues `url` and has the loop run at once, or right after the pass in
  // progress; a URL already queued is left alone.
  void Download(const std::string& url);

  // Whether a pass that finds the queue empty may start and wake the checksum
  // loop. False after construction.
  void SetChecksumLoopAllowed(bool allowed);

 protected:
  void ExecuteUpdate() override;
  std::string Name() override;

 private:
  // Starts and wakes the checksum loop when allowed.
  void ResumeChecksumLoop();
  enum class Fetched { kPayload, kFailed, kStopped };
  // Fetches `url` into the payloads of `response`: a second attempt follows
  // a failure unless a stop came first.
  Fetched Fetch(const std::string& url, proto::api::SyncerResponse* response);
  // The front of the queue, `url`, leaves it.
  void Dequeue(const std::string& url);

  API* const api_;
  Database* const database_;
  Delegate* const delegate_;
  Loop* const checksum_loop_;
  const Clock* const changes_clock_;  // stamps change sets; null: wall clock

  Mutex queue_mu_;
  std::set<std::string> queued_;   // guarded by queue_mu_; the queue's URLs
  std::deque<std::string> queue_;  // guarded by queue_mu_; oldest first

  Mutex allowed_mu_;
  bool checksum_loop_allowed_ = false;  // guarded by allowed_mu_
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_BULK_DOWNLOAD_LOOP_H_

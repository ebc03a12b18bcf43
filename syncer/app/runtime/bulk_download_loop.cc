#include "syncer/app/runtime/bulk_download_loop.h"

#include "api.pb.h"
#include "syncer.pb.h"
#include "syncer/app/api/api.h"
#include "syncer/app/runtime/loop_merge.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"

namespace syncer {

BulkDownloadLoop::BulkDownloadLoop(API* api, Database* database,
                                   Delegate* delegate, Loop* checksum_loop,
                                   const Clock* clock)
    : Loop(clock != nullptr ? clock : Clock::Monotonic()),
      api_(api),
      database_(database),
      delegate_(delegate),
      checksum_loop_(checksum_loop),
      changes_clock_(clock) {
  CHECK(api_ != nullptr && database_ != nullptr && delegate_ != nullptr &&
        checksum_loop_ != nullptr);
}

BulkDownloadLoop::~BulkDownloadLoop() { Stop(); }

std::string BulkDownloadLoop::Name() { return "BulkDownloadLoop"; }

void BulkDownloadLoop::Download(const std::string& url) {
  {
    MutexLock lock(&queue_mu_);
    if (!queued_.insert(url).second) return;
    queue_.push_back(url);
  }
  // Unlike ExecuteNow, this also acts while a pass runs: a pass that found
  // the queue empty and is still starting the checksum loop would otherwise
  // leave the URL waiting for an unrelated wake-up.
  ScheduleAgain(0);
}

void BulkDownloadLoop::SetChecksumLoopAllowed(bool allowed) {
  MutexLock lock(&allowed_mu_);
  checksum_loop_allowed_ = allowed;
}

void BulkDownloadLoop::ExecuteUpdate() {
  std::string url;
  bool queued = false;
  {
    MutexLock lock(&queue_mu_);
    queued = !queue_.empty();
    if (queued) url = queue_.front();
  }
  if (!queued) {
    ResumeChecksumLoop();
    return;
  }

  // Waits for a checksum pass in progress to end.
  checksum_loop_->Stop();
  if (Stopping()) return;
  proto::api::SyncerResponse response;
  switch (Fetch(url, &response)) {
    case Fetched::kStopped:
      return;  // stays queued for the next start
    case Fetched::kFailed:
      LOG(WARN) << "BULK Skipping after two attempts: " << url;
      break;
    case Fetched::kPayload:
      // A failed merge drops the URL too; the checksum loop repairs it.
      MergeLoopAnswer(database_, delegate_, changes_clock_, response,
                      Source::BULK_PAYLOAD);
      break;
  }
  Dequeue(url);
  ScheduleAgain(0);
}

void BulkDownloadLoop::ResumeChecksumLoop() {
  MutexLock lock(&allowed_mu_);
  if (!checksum_loop_allowed_) return;
  checksum_loop_->Start();
  checksum_loop_->ExecuteNow();
}

BulkDownloadLoop::Fetched BulkDownloadLoop::Fetch(
    const std::string& url, proto::api::SyncerResponse* response) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    response->Clear();
    if (api_->DownloadBulkPayload(url, response->mutable_payloads())) {
      return Fetched::kPayload;
    }
    if (Stopping()) return Fetched::kStopped;
  }
  return Fetched::kFailed;
}

void BulkDownloadLoop::Dequeue(const std::string& url) {
  MutexLock lock(&queue_mu_);
  CHECK(!queue_.empty());
  CHECK(*queue_.begin() == url);
  queue_.pop_front();
  queued_.erase(url);
}

}  // namespace syncer

/*
 * Runs updates on background threads and hands each outcome to the callers blocked in Update. A
 * caller registers an id and starts a thread if no other id is waiting; RunUpdate takes the whole
 * waiting set, runs Exchange without the mutex and stores the outcome under the ids it took. One
 * condition variable carries every wake-up, so each waiter rechecks its own condition in a loop.
 * Stop lets the count of live threads fall to zero before it marks the updater stopped, and Start
 * undoes that unless destruction has begun.
 */
#include "syncer/app/runtime/updater.h"

#include <utility>

#include "api.pb.h"
#include "syncer.pb.h"
#include "syncer/app/api/api.h"
#include "syncer/app/runtime/engine.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/database.h"

namespace syncer {

namespace {

constexpr int64_t kUpdateSpacingUsec = 1000000;

// Deadlines and start times use the monotonic clock, so a change of the wall clock does not move
// them.
int64_t Now() { return Clock::Monotonic()->NowMicros(); }

}  // namespace

struct UpdaterImpl::ThreadStart {
  UpdaterImpl* updater;
  int64_t not_before_usec;
};

// static
std::unique_ptr<Updater> Updater::New(Engine* engine,
                                      Metrics* metrics) {
  return std::make_unique<UpdaterImpl>(engine, metrics);
}

UpdaterImpl::UpdaterImpl(Engine* engine, Metrics* metrics)
    : engine_(engine), metrics_(metrics), cond_(&mu_) {}

UpdaterImpl::~UpdaterImpl() {
  {
    MutexLock lock(&mu_);
    // Set before Stop, so that a Start arriving or already waiting can no longer clear stopped_.
    destroying_ = true;
  }
  Stop();
  // Calls still inside Start or another Stop use mu_ and cond_, so the members must outlive them.
  MutexLock lock(&mu_);
  while (threads_in_start_ > 0 || stopping_) cond_.Wait();
}

void UpdaterImpl::Start() {
  MutexLock lock(&mu_);
  if (!stopped_ && !stopping_ && !destroying_) return;
  // Counted so that the destructor waits until this call has finished with the members.
  ++threads_in_start_;
  while (stopping_) cond_.Wait();
  if (!destroying_) stopped_ = false;
  --threads_in_start_;
  cond_.SignalAll();
}

void UpdaterImpl::Stop() {
  MutexLock lock(&mu_);
  if (stopped_) return;
  if (stopping_) {  // another Stop is under way; it ends for both
    while (stopping_) cond_.Wait();
    return;
  }
  // From here Update refuses callers and threads yet to start give theirs false. A running
  // Exchange notices only between requests, so Stop lasts as long as the request in flight.
  stopping_ = true;
  // Threads waiting for their start time notice the stop now rather than
  // at that time.
  cond_.SignalAll();
  while (threads_alive_ > 0) cond_.Wait();
  stopping_ = false;
  stopped_ = true;
  cond_.SignalAll();
}

bool UpdaterImpl::Update(const std::map<std::string, std::string>&,
                         float timeout_seconds) {
  const int64_t deadline =
      Now() + static_cast<int64_t>(static_cast<double>(timeout_seconds) * 1e6);
  MutexLock lock(&mu_);
  if (stopping_ || stopped_) return false;
  const int id = next_id_++;
  // A waiting id means a thread is on its way that will take this one too. If the running update
  // began at 5,000,000, a new thread may start at 6,000,000; with none running, 0 means at once.
  if (waiting_ids_.empty()) {
    StartThreadLocked(updates_in_progress_ > 0
                          ? latest_start_usec_ + kUpdateSpacingUsec
                          : 0);
  }
  waiting_ids_.insert(id);
  callers_.insert(id);
  // The result is looked up before the clock, so one that arrives during the last wait still
  // counts.
  while (results_.count(id) == 0) {
    const int64_t left = deadline - Now();
    if (left <= 0) break;
    cond_.TimedWait(static_cast<double>(left) / 1e6);
  }
  // A caller that gives up withdraws: no result is kept for it.
  callers_.erase(id);
  // Usually gone already, since the update took it; still here if the time ran out first.
  waiting_ids_.erase(id);
  const auto result = results_.find(id);
  if (result == results_.end()) return false;
  const bool answer = result->second;
  results_.erase(result);
  return answer;
}

size_t UpdaterImpl::WaitingCountForTesting() {
  MutexLock lock(&mu_);
  return waiting_ids_.size();
}

size_t UpdaterImpl::ResultCountForTesting() {
  MutexLock lock(&mu_);
  return results_.size();
}

void UpdaterImpl::StartThreadLocked(int64_t not_before_usec) {
  // Counted under mu_ before the thread runs, or Stop could see zero and return with a thread on
  // its way.
  ++threads_alive_;
  auto start = std::make_unique<ThreadStart>(ThreadStart{this, not_before_usec});
  // ThreadMain takes ownership of the released argument.
  thread_.Start(&UpdaterImpl::ThreadMain, start.release());
}

// static
void* UpdaterImpl::ThreadMain(void* arg) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  BackgroundThread::SetCurrentThreadName("Updater");
  start->updater->RunUpdate(start->not_before_usec);
  return nullptr;
}

void UpdaterImpl::RunUpdate(int64_t not_before_usec) {
  std::set<int> taken;
  {
    MutexLock lock(&mu_);
    // The wait ends at the start time, or earlier when a stop begins or no update is running any
    // more.
    while (!stopping_ && updates_in_progress_ > 0) {
      const int64_t left = not_before_usec - Now();
      if (left <= 0) break;
      cond_.TimedWait(static_cast<double>(left) / 1e6);
    }
    // The swap empties the waiting set, so the next caller starts a new thread. It precedes the
    // stop check because these callers need their false too.
    taken.swap(waiting_ids_);
    if (stopping_) {
      StoreResultsLocked(taken, false);
      --threads_alive_;
      cond_.SignalAll();
      return;
    }
    ++updates_in_progress_;
    latest_start_usec_ = Now();
  }
  const bool result = Exchange();
  MutexLock lock(&mu_);
  StoreResultsLocked(taken, result);
  --updates_in_progress_;
  --threads_alive_;
  cond_.SignalAll();
}

bool UpdaterImpl::StoppingNow() {
  MutexLock lock(&mu_);
  return stopping_;
}

bool UpdaterImpl::Exchange() {
  proto::api::UpdateRequest request;
  engine_->database()->GetUpdateRequest(&request);
  const bool zero = request.checkpoint_usec() <= 0;
  API* api = engine_->api();
  for (int exchanges = 1;; ++exchanges) {
    if (StoppingNow()) return false;
    proto::api::SyncerResponse response;
    if (!(zero ? api->ZeroUpdate(request, &response)
               : api->Update(request, &response))) {
      metrics_->Record("update_failure");
      return false;
    }
    // An answer that came in while a stop began is dropped before the merge.
    if (StoppingNow()) return false;
    const bool merged =
        engine_->UpdateFromNetwork(response, Source::PARTIAL);
    if (!response.more_data()) {
      metrics_->Record("update_complete");
      return merged;
    }
    if (exchanges >= Engine::kMaxExchanges) {
      LOG(ERROR) << "Update still had more data after " << exchanges
                 << " exchanges; giving up";
      metrics_->Record("update_exchange_limit");
      return false;
    }
  }
}

void UpdaterImpl::StoreResultsLocked(const std::set<int>& ids, bool result) {
  for (int id : ids) {
    // A caller that gave up would never erase its result, so none is stored.
    if (callers_.count(id) > 0) results_[id] = result;
  }
}

}  // namespace syncer

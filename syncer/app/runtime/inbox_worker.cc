/*
 * Runs one request sequence on a thread of its own while callers wait for its stages. The worker
 * thread prepares, then exchanges until the hook returns false, and sets done_ last. Stage
 * changes, counted failures and the end all signal the one condition variable that Await and Stop
 * share. The failed flag is never cleared here, so one failure is reported to later callers too.
 */
#include "syncer/app/runtime/inbox_worker.h"

#include <cstdint>

#include "syncer/app/runtime/engine.h"
#include "syncer/core/base/clock.h"

namespace syncer {

InboxWorker::InboxWorker(const char* thread_name, int initial_stage,
                         int retries)
    : thread_name_(thread_name),
      retries_(retries),
      cond_(&mu_),
      stage_(initial_stage) {}

InboxWorker::~InboxWorker() = default;

void InboxWorker::Start() {
  // The void* argument cannot carry a shared_ptr, so a heap copy travels and ThreadMain takes
  // ownership. shared_from_this requires that a shared_ptr already owns the worker.
  auto share =
      std::make_unique<std::shared_ptr<InboxWorker>>(shared_from_this());
  thread_.Start(&InboxWorker::ThreadMain, share.release());
}

// static
void* InboxWorker::ThreadMain(void* arg) {
  // The share goes when the thread has let go of the worker's mutex.
  std::unique_ptr<std::shared_ptr<InboxWorker>> share(
      static_cast<std::shared_ptr<InboxWorker>*>(arg));
  BackgroundThread::SetCurrentThreadName((*share)->thread_name_);
  (*share)->Run();
  return nullptr;
}

void InboxWorker::Run() {
  PrepareRequest();
  int exchanges = 0;
  while (ExchangeAndMerge()) {
    if (++exchanges >= Engine::kMaxExchanges) {
      OnExchangeLimit(exchanges);
      Fail();
      break;
    }
  }
  MutexLock lock(&mu_);
  done_ = true;
  cond_.SignalAll();
}

bool InboxWorker::Await(int wanted, double timeout_seconds) {
  const Clock* clock = Clock::Monotonic();
  MutexLock lock(&mu_);
  const int64_t deadline =
      clock->NowMicros() + static_cast<int64_t>(timeout_seconds * 1e6);
  // With retries_ at 2, the third counted failure makes failures_ 3 and ends the wait.
  while (stage_ < wanted && !done_ && failures_ <= retries_) {
    const int64_t left = deadline - clock->NowMicros();
    if (left <= 0) break;
    cond_.TimedWait(static_cast<double>(left) / 1e6);
  }
  // An ended sequence or used-up retries lead here as well, not only the deadline.
  if (stage_ < wanted) {
    failed_ = true;
    OnTimeoutLocked();
  }
  return !failed_;
}

void InboxWorker::Stop() {
  MutexLock lock(&mu_);
  stop_requested_ = true;
  cond_.SignalAll();
  while (!done_) cond_.Wait();
}

bool InboxWorker::IsDone() {
  MutexLock lock(&mu_);
  return done_;
}

bool InboxWorker::StopRequested() {
  MutexLock lock(&mu_);
  if (stop_requested_) failed_ = true;
  return stop_requested_;
}

void InboxWorker::Fail() {
  MutexLock lock(&mu_);
  failed_ = true;
}

bool InboxWorker::CountFailureLocked() {
  const bool retry = failures_ < retries_;
  ++failures_;
  cond_.SignalAll();
  return retry;
}

bool InboxWorker::AdvanceStageLocked(int stage) {
  if (stage_ >= stage) return false;
  stage_ = stage;
  cond_.SignalAll();
  return true;
}

}  // namespace syncer

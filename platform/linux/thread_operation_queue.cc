/*
 * Runs queued blocks on threads the queue starts as needed. AddOperation and SetSuspended change
 * state under mu_, then DispatchLocked wakes idle workers or starts new ones. A worker takes the
 * front block, moves its count from waiting_ to running_ in one locked step, runs it unlocked and
 * signals finished_cv_, so a waiter never sees a started block missing from both counts.
 */
#include "platform/linux/thread_operation_queue.h"

#include <pthread.h>

#include <algorithm>

#include "syncer/core/base/log.h"

namespace platform {

ThreadOperationQueue::ThreadOperationQueue(std::string name, QueueKind kind)
    : name_(std::move(name)),
      kind_(kind),
      max_running_(kind == QueueKind::kSerial ? 1 : kMaxThreads),
      work_cv_(&mu_),
      finished_cv_(&mu_) {}

ThreadOperationQueue::~ThreadOperationQueue() {
  std::vector<std::thread> workers;
  {
    syncer::MutexLock lock(&mu_);
    // A block destroying its own queue would have its thread join itself.
    CHECK(!OnWorkerThreadLocked());
    stopping_ = true;
    waiting_.clear();
    work_cv_.SignalAll();
    // The handles move out so that the joins run without mu_, which workers must retake to leave
    // Wait and see stopping_.
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) worker.join();
}

void ThreadOperationQueue::AddOperation(Task operation) {
  syncer::MutexLock lock(&mu_);
  waiting_.push_back(std::move(operation));
  DispatchLocked();
}

void ThreadOperationQueue::CancelAllOperations() {
  std::deque<Task> dropped;
  {
    syncer::MutexLock lock(&mu_);
    dropped.swap(waiting_);
    // If nothing is running, no block will finish later to wake a waiter, so the emptied queue has
    // to signal here.
    finished_cv_.SignalAll();
  }
  // The blocks' captures are released here, outside the lock.
}

void ThreadOperationQueue::WaitUntilAllOperationsAreFinished() {
  syncer::MutexLock lock(&mu_);
  CHECK(!OnWorkerThreadLocked());
  while (!waiting_.empty() || running_ > 0) finished_cv_.Wait();
}

void ThreadOperationQueue::SetSuspended(bool suspended) {
  syncer::MutexLock lock(&mu_);
  suspended_ = suspended;
  DispatchLocked();
}

bool ThreadOperationQueue::IsSuspended() const {
  syncer::MutexLock lock(&mu_);
  return suspended_;
}

size_t ThreadOperationQueue::OperationCount() const {
  syncer::MutexLock lock(&mu_);
  return waiting_.size() + static_cast<size_t>(running_);
}

bool ThreadOperationQueue::MayStartLocked() const {
  return !suspended_ && !waiting_.empty() && running_ < max_running_;
}

void ThreadOperationQueue::DispatchLocked() {
  if (suspended_) return;
  // With 5 blocks waiting, 62 running and a limit of 64, startable is 2; with 1 idle worker, one
  // thread is added.
  const int startable = std::min(static_cast<int>(waiting_.size()),
                                 max_running_ - running_);
  if (startable <= 0) return;
  if (idle_workers_ > 0) work_cv_.SignalAll();
  for (int missing = startable - idle_workers_;
       missing > 0 && static_cast<int>(workers_.size()) < max_running_;
       --missing) {
    workers_.emplace_back([this] { WorkerMain(); });
  }
}

bool ThreadOperationQueue::OnWorkerThreadLocked() const {
  const std::thread::id self = std::this_thread::get_id();
  return std::any_of(workers_.begin(), workers_.end(),
                     [self](const std::thread& t) { return t.get_id() == self; });
}

void ThreadOperationQueue::WorkerMain() {
  // Thread names are cut to 15 bytes.
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  syncer::MutexLock lock(&mu_);
  for (;;) {
    while (!stopping_ && !MayStartLocked()) {
      ++idle_workers_;
      work_cv_.Wait();
      --idle_workers_;
    }
    if (stopping_) return;
    Task operation = std::move(waiting_.front());
    waiting_.pop_front();
    ++running_;
    // The block runs unlocked so that it may add to this queue and other workers can proceed.
    mu_.Unlock();
    operation();
    operation = nullptr;  // captures go before the block counts as finished
    mu_.Lock();
    --running_;
    finished_cv_.SignalAll();
    DispatchLocked();
  }
}

}  // namespace platform

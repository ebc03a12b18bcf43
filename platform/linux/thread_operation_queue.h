// An operation queue on worker threads of its own: one for a serial queue,
// for a concurrent one a new thread whenever a block waits and no worker is
// idle (up to kMaxThreads). Workers stay until the queue goes.
//
// Thread contract: mu_ guards every member below it; any thread may call,
// except that a block must not wait for or destroy its own queue (a fatal
// check).

#ifndef PLATFORM_LINUX_THREAD_OPERATION_QUEUE_H_
#define PLATFORM_LINUX_THREAD_OPERATION_QUEUE_H_

#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "platform/operation_queue.h"
#include "syncer/core/base/mutex.h"

namespace platform {

class ThreadOperationQueue : public OperationQueue {
 public:
  static constexpr int kMaxThreads = 64;

  ThreadOperationQueue(std::string name, QueueKind kind);
  ~ThreadOperationQueue() override;

  const std::string& name() const override { return name_; }
  QueueKind kind() const override { return kind_; }
  void AddOperation(Task operation) override;
  void CancelAllOperations() override;
  void WaitUntilAllOperationsAreFinished() override;
  void SetSuspended(bool suspended) override;
  bool IsSuspended() const override;
  size_t OperationCount() const override;

 private:
  void WorkerMain();
  // Wakes or starts a worker for a waiting block.
  void DispatchLocked();
  bool OnWorkerThreadLocked() const;
  bool MayStartLocked() const;

  const std::string name_;
  const QueueKind kind_;
  const int max_running_;

  mutable syncer::Mutex mu_;
  syncer::CondVar work_cv_;      // a block may start, or the queue stops
  syncer::CondVar finished_cv_;  // a block finished
  std::deque<Task> waiting_;
  std::vector<std::thread> workers_;
  int idle_workers_ = 0;
  int running_ = 0;
  bool suspended_ = false;
  bool stopping_ = false;
};

}  // namespace platform

#endif  // PLATFORM_LINUX_THREAD_OPERATION_QUEUE_H_

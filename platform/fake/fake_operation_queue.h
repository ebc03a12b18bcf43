// Operation queues for tests. A queue runs its blocks on the test's thread:
// on demand (the default; RunNext, RunPending, or the fake platform's
// RunUntilIdle) or inline, as soon as they are added. A concurrent queue runs
// them one after another, which is one of the orders a real one may take.
//
// Thread contract: single-threaded; everything runs on the test's thread.

#ifndef PLATFORM_FAKE_FAKE_OPERATION_QUEUE_H_
#define PLATFORM_FAKE_FAKE_OPERATION_QUEUE_H_

#include <deque>
#include <string>
#include <vector>

#include "platform/operation_queue.h"

namespace platform {

class FakeQueueSet;

class FakeOperationQueue : public OperationQueue {
 public:
  enum class Mode { kOnDemand, kInline };

  // Registers with `set` (may be null) so that it can run all queues.
  FakeOperationQueue(std::string name, QueueKind kind,
                     FakeQueueSet* set = nullptr);
  ~FakeOperationQueue() override;

  const std::string& name() const override { return name_; }
  QueueKind kind() const override { return kind_; }
  void AddOperation(Task operation) override;
  void CancelAllOperations() override;
  // Runs what waits; waiting on a suspended queue that holds blocks, or from
  // one of its own blocks, would never end and fails a check.
  void WaitUntilAllOperationsAreFinished() override;
  void SetSuspended(bool suspended) override;
  bool IsSuspended() const override { return suspended_; }
  size_t OperationCount() const override {
    return waiting_.size() + (running_ ? 1 : 0);
  }

  void set_mode(Mode mode) { mode_ = mode; }
  // Runs the next waiting block; false when none may run now.
  bool RunNext();
  // Runs blocks until none may run; returns how many ran.
  int RunPending();

 private:
  const std::string name_;
  const QueueKind kind_;
  FakeQueueSet* const set_;
  Mode mode_ = Mode::kOnDemand;
  std::deque<Task> waiting_;
  bool running_ = false;
  bool suspended_ = false;
};

// The queues of one fake platform.
class FakeQueueSet {
 public:
  // Runs every queue's waiting blocks; returns how many ran.
  int RunPending();

 private:
  friend class FakeOperationQueue;
  std::vector<FakeOperationQueue*> queues_;
};

}  // namespace platform

#endif  // PLATFORM_FAKE_FAKE_OPERATION_QUEUE_H_

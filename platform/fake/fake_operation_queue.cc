/*
 * Holds blocks in order of arrival and runs them on the caller's thread. Every path ends in
 * RunNext, which alone takes a block out to run it; suspension and a block already running both
 * stop it there. A set keeps plain pointers to its queues, which enter and leave it in their
 * constructor and destructor.
 */
#include "platform/fake/fake_operation_queue.h"

#include <algorithm>

#include "syncer/core/base/log.h"

namespace platform {

FakeOperationQueue::FakeOperationQueue(std::string name, QueueKind kind,
                                       FakeQueueSet* set)
    : name_(std::move(name)), kind_(kind), set_(set) {
  if (set_ != nullptr) set_->queues_.push_back(this);
}

FakeOperationQueue::~FakeOperationQueue() {
  CHECK(!running_);
  if (set_ != nullptr) std::erase(set_->queues_, this);
}

void FakeOperationQueue::AddOperation(Task operation) {
  waiting_.push_back(std::move(operation));
  // A block added by a running block of this queue runs after it.
  if (mode_ == Mode::kInline && !running_) RunPending();
}

void FakeOperationQueue::CancelAllOperations() { waiting_.clear(); }

void FakeOperationQueue::WaitUntilAllOperationsAreFinished() {
  CHECK(!running_);
  RunPending();
  // Blocks are left here only when the queue is suspended, since RunPending otherwise goes on
  // until it is empty.
  CHECK(waiting_.empty());
}

void FakeOperationQueue::SetSuspended(bool suspended) {
  suspended_ = suspended;
  if (!suspended_ && mode_ == Mode::kInline && !running_) RunPending();
}

bool FakeOperationQueue::RunNext() {
  if (suspended_ || running_ || waiting_.empty()) return false;
  // The block leaves the deque before it runs, so it can add to or cancel the waiting ones without
  // touching itself.
  Task operation = std::move(waiting_.front());
  waiting_.pop_front();
  running_ = true;
  operation();
  running_ = false;
  return true;
}

int FakeOperationQueue::RunPending() {
  int ran = 0;
  while (RunNext()) ++ran;
  return ran;
}

int FakeQueueSet::RunPending() {
  int ran = 0;
  // A block may make or destroy queues; walk a copy and skip the gone ones.
  const std::vector<FakeOperationQueue*> queues = queues_;
  for (FakeOperationQueue* queue : queues) {
    if (std::find(queues_.begin(), queues_.end(), queue) == queues_.end()) {
      continue;
    }
    ran += queue->RunPending();
  }
  return ran;
}

}  // namespace platform

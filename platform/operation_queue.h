// A named queue of blocks that run off the main thread, one at a time
// (serial) or as many at once as are waiting (concurrent).
//
// Cancelling drops the blocks that have not started; a running block always
// finishes. A suspended queue starts nothing until it is resumed. Destroying a
// queue cancels what has not started and waits for the running blocks.
//
// Thread contract: every operation may be called from any thread, except that
// a block must not wait for or destroy its own queue.

#ifndef PLATFORM_OPERATION_QUEUE_H_
#define PLATFORM_OPERATION_QUEUE_H_

#include <cstddef>
#include <string>

#include "platform/task_schedule.h"

namespace platform {

enum class QueueKind { kSerial, kConcurrent };

class OperationQueue {
 public:
  virtual ~OperationQueue() = default;

  virtual const std::string& name() const = 0;
  virtual QueueKind kind() const = 0;

  virtual void AddOperation(Task operation) = 0;
  virtual void CancelAllOperations() = 0;
  // Returns once no block waits or runs. Waiting on a suspended queue that
  // holds blocks lasts until another thread resumes it.
  virtual void WaitUntilAllOperationsAreFinished() = 0;

  virtual void SetSuspended(bool suspended) = 0;
  virtual bool IsSuspended() const = 0;

  // Blocks waiting or running.
  virtual size_t OperationCount() const = 0;
};

}  // namespace platform

#endif  // PLATFORM_OPERATION_QUEUE_H_

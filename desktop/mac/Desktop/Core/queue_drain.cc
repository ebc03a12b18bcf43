/*
 * Keeps a count of retired queues in pending_: Retire raises it, and a block on the global queue
 * lowers it after that queue is gone. The blocks hold a shared_ptr to this object, so it outlives
 * them.
 */
#include "desktop/mac/Desktop/Core/queue_drain.h"

#include <utility>

#include "platform/main_loop.h"
#include "platform/platform.h"

std::shared_ptr<QueueDrain> QueueDrain::Create() {
  return std::shared_ptr<QueueDrain>(new QueueDrain());
}

QueueDrain::QueueDrain() : idle_(&mu_) {}

void QueueDrain::Retire(std::unique_ptr<platform::OperationQueue> queue,
                        platform::Task then) {
  if (queue == nullptr) return;
  queue->CancelAllOperations();
  queue->SetSuspended(true);
  {
    // Counted before the block is added, so a WhenDrained that follows cannot see zero too early.
    syncer::MutexLock lock(&mu_);
    ++pending_;
  }
  platform::Platform* platform = platform::Platform::Current();
  // A shared_ptr: the platform's tasks are copyable.
  std::shared_ptr<platform::OperationQueue> held(std::move(queue));
  platform->global_queue()->AddOperation(
      [self = shared_from_this(), held = std::move(held),
       then = std::move(then), loop = platform->main_loop()]() mutable {
        held->WaitUntilAllOperationsAreFinished();
        // Destroyed before the count falls: a drained task finds no retired queue left.
        held.reset();
        if (then) loop->Post(std::move(then));
        syncer::MutexLock lock(&self->mu_);
        --self->pending_;
        self->idle_.SignalAll();
      });
}

void QueueDrain::WhenDrained(platform::Task task) {
  platform::Platform* platform = platform::Platform::Current();
  platform->global_queue()->AddOperation(
      [self = shared_from_this(), task = std::move(task),
       loop = platform->main_loop()]() mutable {
        {
          // A queue retired during this wait prolongs it.
          syncer::MutexLock lock(&self->mu_);
          while (self->pending_ > 0) self->idle_.Wait();
        }
        loop->Post(std::move(task));
      });
}

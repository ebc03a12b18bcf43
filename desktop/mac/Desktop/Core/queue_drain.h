// Lets an account's queues go without the main thread waiting for them.
// Blocks that already run on a queue may be in a server call for minutes;
// the queue is cancelled and handed over here, and a block on the
// platform's global queue waits for it and then destroys it. What those
// blocks use (the engine) is released only once every queue handed over is
// idle: WhenDrained runs its task on the main loop at that point.
//
// Thread contract: Retire and WhenDrained are called on the main thread;
// mu_ guards pending_, which the global queue's blocks count down.

#ifndef DESKTOP_MAC_DESKTOP_CORE_QUEUE_DRAIN_H_
#define DESKTOP_MAC_DESKTOP_CORE_QUEUE_DRAIN_H_

#include <memory>

#include "platform/operation_queue.h"
#include "syncer/core/base/mutex.h"

class QueueDrain : public std::enable_shared_from_this<QueueDrain> {
 public:
  static std::shared_ptr<QueueDrain> Create();

  QueueDrain(const QueueDrain&) = delete;
  QueueDrain& operator=(const QueueDrain&) = delete;

  // Drops what waits on `queue`, keeps it from starting anything more and
  // takes it. `then` (may be empty) runs on the main loop once the blocks
  // that were running have finished.
  void Retire(std::unique_ptr<platform::OperationQueue> queue,
              platform::Task then = nullptr);
  // Runs `task` on the main loop once every queue retired so far is idle.
  void WhenDrained(platform::Task task);

 private:
  QueueDrain();

  syncer::Mutex mu_;
  syncer::CondVar idle_;
  int pending_ = 0;  // guarded by mu_
};

#endif  // DESKTOP_MAC_DESKTOP_CORE_QUEUE_DRAIN_H_

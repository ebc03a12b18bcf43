// The ordered work of a main loop, shared by its back ends: blocks and timers
// by due time, ties broken by the order they were scheduled, split by the
// modes they may run in.
//
// Thread contract: mu_ guards the heaps and every task's due time and
// sequence; any thread may add. A task's flags are atomic so that a handle
// may cancel it from any thread without the lock.

#ifndef PLATFORM_TASK_SCHEDULE_H_
#define PLATFORM_TASK_SCHEDULE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "syncer/core/base/mutex.h"

namespace platform {

using Task = std::function<void()>;

namespace internal {

enum class TaskKind { kPost, kDefaultTimer, kModalTimer };

struct ScheduledTask {
  ScheduledTask(TaskKind kind, int64_t due_micros, int64_t interval_micros,
                Task run)
      : kind(kind),
        due_micros(due_micros),
        interval_micros(interval_micros),
        run(std::move(run)) {}

  const TaskKind kind;
  int64_t due_micros;       // guarded by the schedule's mutex
  uint64_t sequence = 0;    // guarded by the schedule's mutex
  const int64_t interval_micros;  // 0: runs once
  const Task run;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> started{false};  // has run at least once
};

}  // namespace internal

class TaskSchedule {
 public:
  TaskSchedule() = default;
  TaskSchedule(const TaskSchedule&) = delete;
  TaskSchedule& operator=(const TaskSchedule&) = delete;

  void Add(std::shared_ptr<internal::ScheduledTask> task);

  // The earliest due time of live work that may run in the mode.
  std::optional<int64_t> NextDue(bool modal);

  // Removes and returns the earliest live task due at or before `now` that
  // may run in the mode and was added before `sequence_limit`; none when
  // there is none.
  std::shared_ptr<internal::ScheduledTask> TakeDue(int64_t now, bool modal,
                                                   uint64_t sequence_limit);

  // The sequence the next added task will get.
  uint64_t NextSequence();

  // Puts a repeating timer back for its first fire time after `now`.
  void Reschedule(std::shared_ptr<internal::ScheduledTask> task, int64_t now);

 private:
  using Heap = std::vector<std::shared_ptr<internal::ScheduledTask>>;

  void AddLocked(std::shared_ptr<internal::ScheduledTask> task);
  // The live head of `heap`, after dropping cancelled tasks from its top.
  internal::ScheduledTask* LiveHead(Heap* heap);
  // The heap whose live head runs first in the mode; null when all are empty.
  Heap* FirstHeap(bool modal);

  syncer::Mutex mu_;
  Heap heaps_[3];               // guarded by mu_; indexed by TaskKind
  uint64_t next_sequence_ = 0;  // guarded by mu_
};

}  // namespace platform

#endif  // PLATFORM_TASK_SCHEDULE_H_

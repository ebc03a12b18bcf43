/*
 * Keeps one heap per task kind, all under one mutex, and picks the next task by comparing the
 * heads of the heaps the mode allows. Tasks enter through Add and leave through TakeDue; a
 * repeating one comes back through Reschedule with a new sequence number. Cancelled tasks stay in
 * place until they reach the top of their heap.
 */
#include "platform/task_schedule.h"

#include <algorithm>

namespace platform {
namespace {

using internal::ScheduledTask;
using internal::TaskKind;

// std::push_heap keeps the largest on top; the earliest must be on top.
bool RunsLater(const std::shared_ptr<ScheduledTask>& a,
               const std::shared_ptr<ScheduledTask>& b) {
  // Of two tasks due at 500 with sequences 3 and 7, the one with 3 runs first.
  if (a->due_micros != b->due_micros) return a->due_micros > b->due_micros;
  return a->sequence > b->sequence;
}

// Posted blocks run in both modes; a timer of the other mode stays in its heap and may be overdue
// when its mode returns.
bool MayRun(TaskKind kind, bool modal) {
  switch (kind) {
    case TaskKind::kPost:
      return true;
    case TaskKind::kDefaultTimer:
      return !modal;
    case TaskKind::kModalTimer:
      return modal;
  }
  return false;
}

}  // namespace

void TaskSchedule::Add(std::shared_ptr<ScheduledTask> task) {
  syncer::MutexLock lock(&mu_);
  AddLocked(std::move(task));
}

// The caller must hold mu_.
void TaskSchedule::AddLocked(std::shared_ptr<ScheduledTask> task) {
  task->sequence = next_sequence_++;
  Heap& heap = heaps_[static_cast<int>(task->kind)];
  heap.push_back(std::move(task));
  std::push_heap(heap.begin(), heap.end(), RunsLater);
}

ScheduledTask* TaskSchedule::LiveHead(Heap* heap) {
  while (!heap->empty() && heap->front()->cancelled.load()) {
    std::pop_heap(heap->begin(), heap->end(), RunsLater);
    heap->pop_back();
  }
  return heap->empty() ? nullptr : heap->front().get();
}

TaskSchedule::Heap* TaskSchedule::FirstHeap(bool modal) {
  Heap* first = nullptr;
  for (int kind = 0; kind < 3; ++kind) {
    if (!MayRun(static_cast<TaskKind>(kind), modal)) continue;
    Heap* heap = &heaps_[kind];
    if (LiveHead(heap) == nullptr) continue;
    if (first == nullptr || RunsLater(first->front(), heap->front())) {
      first = heap;
    }
  }
  return first;
}

std::optional<int64_t> TaskSchedule::NextDue(bool modal) {
  syncer::MutexLock lock(&mu_);
  Heap* heap = FirstHeap(modal);
  if (heap == nullptr) return std::nullopt;
  return heap->front()->due_micros;
}

std::shared_ptr<ScheduledTask> TaskSchedule::TakeDue(int64_t now, bool modal,
                                                     uint64_t sequence_limit) {
  syncer::MutexLock lock(&mu_);
  Heap* heap = FirstHeap(modal);
  if (heap == nullptr) return nullptr;
  const ScheduledTask& head = *heap->front();
  if (head.due_micros > now || head.sequence >= sequence_limit) return nullptr;
  // pop_heap moves the first entry to the back, so `head` must not be read from here on.
  std::pop_heap(heap->begin(), heap->end(), RunsLater);
  std::shared_ptr<ScheduledTask> task = std::move(heap->back());
  heap->pop_back();
  return task;
}

uint64_t TaskSchedule::NextSequence() {
  syncer::MutexLock lock(&mu_);
  return next_sequence_;
}

void TaskSchedule::Reschedule(std::shared_ptr<ScheduledTask> task,
                              int64_t now) {
  syncer::MutexLock lock(&mu_);
  const int64_t interval = task->interval_micros;
  int64_t due = task->due_micros + interval;
  // Skips missed fires but keeps the rhythm. With due 100, interval 50 and now 270, the next due
  // is 150; adding (120 / 50 + 1) * 50 = 150 gives 300. The interval must not be 0 here, as it is
  // the divisor.
  if (due <= now) due += ((now - due) / interval + 1) * interval;
  // The heap is ordered by this value, so it may change only while the task is outside the heap.
  task->due_micros = due;
  AddLocked(std::move(task));
}

}  // namespace platform

/*
 * Runs posted work, timers and idle work by hand against a fake clock. Each way of running goes
 * through RunUntilIdle, which drains what is due at the present time; the others then move the
 * clock to the next due time and drain again. A flag ends Run, while a stack entry ends each modal
 * run.
 */
#include "platform/fake/fake_main_loop.h"

#include <algorithm>

#include "syncer/core/base/log.h"

namespace platform {

FakeMainLoop::FakeMainLoop(syncer::testing::FakeClock* clock)
    : MainLoop(clock), clock_(clock) {}

int FakeMainLoop::RunUntilIdle() {
  int total = 0;
  for (;;) {
    int ran = RunDueTasks(InModalRun());
    if (idle_work_) ran += idle_work_();
    // Idle work may post blocks and blocks may fill queues, so only a pass where both ran nothing
    // ends the loop.
    if (ran == 0) return total;
    total += ran;
  }
}

void FakeMainLoop::AdvanceBy(double seconds) {
  const int64_t target =
      clock_->NowMicros() + static_cast<int64_t>(seconds * 1e6);
  RunUntilIdle();
  for (;;) {
    const std::optional<int64_t> next = schedule().NextDue(InModalRun());
    if (!next || *next > target) break;
    clock_->SetMicros(std::max(*next, clock_->NowMicros()));
    RunUntilIdle();
  }
  clock_->SetMicros(target);
  RunUntilIdle();
}

void FakeMainLoop::RunUntil(const std::function<bool()>& done) {
  for (;;) {
    RunUntilIdle();
    if (done()) return;
    const std::optional<int64_t> next = schedule().NextDue(InModalRun());
    // Nothing is left that could end the run: a real loop would wait forever.
    CHECK(next.has_value());
    clock_->SetMicros(std::max(*next, clock_->NowMicros()));
  }
}

void FakeMainLoop::Run() {
  // A Quit before this Run ends it at once.
  if (!quit_) RunUntil([this] { return quit_; });
  quit_ = false;
}

void FakeMainLoop::Quit() { quit_ = true; }

int FakeMainLoop::RunModal() {
  modal_runs_.push_back(ModalRun());
  const size_t depth = modal_runs_.size();
  // A nested modal run can reallocate the vector, so the test looks its entry up by index and
  // keeps no reference.
  RunUntil([this, depth] { return modal_runs_[depth - 1].stopped; });
  const int response = modal_runs_.back().response;
  modal_runs_.pop_back();
  return response;
}

void FakeMainLoop::StopModal(int response) {
  CHECK(!modal_runs_.empty());
  modal_runs_.back().stopped = true;
  modal_runs_.back().response = response;
}

}  // namespace platform

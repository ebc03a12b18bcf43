// A main loop for tests that runs only when the test says so, on a fake
// clock that moves only when the test moves it.
//
// RunUntilIdle runs everything due now, including what that work posts, and
// the idle work of the platform (on-demand queues). AdvanceBy moves the clock
// in steps to each piece of work due within the span and runs it at its own
// time. Run and RunModal do not block: they move the clock from one due piece
// of work to the next until Quit or StopModal, and fail a check when nothing
// left could ever end them.
//
// Thread contract: single-threaded; everything runs on the test's thread.

#ifndef PLATFORM_FAKE_FAKE_MAIN_LOOP_H_
#define PLATFORM_FAKE_FAKE_MAIN_LOOP_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/main_loop.h"
#include "syncer/core/base/testing/fake_clock.h"

namespace platform {

class FakeMainLoop : public MainLoop {
 public:
  explicit FakeMainLoop(syncer::testing::FakeClock* clock);

  // Work that runs whenever the loop is idle; returns how much it ran.
  void set_idle_work(std::function<int()> idle_work) {
    idle_work_ = std::move(idle_work);
  }

  // Returns how many blocks, timers and idle operations ran.
  int RunUntilIdle();
  void AdvanceBy(double seconds);
  // When the next block or timer that may run now is due; none when none is.
  std::optional<int64_t> NextDueMicros() {
    return schedule().NextDue(InModalRun());
  }

  void Run() override;
  void Quit() override;
  int RunModal() override;
  void StopModal(int response) override;
  bool InModalRun() const override { return !modal_runs_.empty(); }

 protected:
  void WakeUp() override {}

 private:
  struct ModalRun {
    bool stopped = false;
    int response = 0;
  };

  // Runs work due now in the current mode, then moves the clock to the next
  // due work, until `done` says so.
  void RunUntil(const std::function<bool()>& done);

  syncer::testing::FakeClock* const clock_;
  std::function<int()> idle_work_;
  std::vector<ModalRun> modal_runs_;
  bool quit_ = false;
};

}  // namespace platform

#endif  // PLATFORM_FAKE_FAKE_MAIN_LOOP_H_

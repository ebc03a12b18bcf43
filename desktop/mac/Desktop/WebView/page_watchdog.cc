#include "desktop/mac/Desktop/WebView/page_watchdog.h"

#include <algorithm>
#include <utility>

#include "platform/platform.h"

namespace {

platform::MainLoop* MainLoop() { return platform::Platform::Current()->main_loop(); }

}  // namespace

PageWatchdog::PageWatchdog(std::function<void()> send_ping, std::function<void()> hung)
    : send_ping_(std::move(send_ping)), hung_(std::move(hung)) {}

PageWatchdog::~PageWatchdog() { Stop(); }

void PageWatchdog::Start() { SchedulePing(kPingDelaySeconds); }

void PageWatchdog::SendPing() {
  hang_timer_ = MainLoop()->ScheduleTimer(
      kAnswerSeconds, false, platform::TimerMode::kDefault,
      platform::BindWeak(weak_factory_.GetWeakPtr(),
                         [](PageWatchdog* watchdog) { watchdog->HangTimerFired(); }));
  send_ping_();
}

void PageWatchdog::DidReceivePong() {
  hang_timer_.reset();
  CancelPendingPings();
  SchedulePing(kPingDelaySeconds);
}

void PageWatchdog::HangTimerFired() {
  hang_timer_.reset();
  // The callback may stop the watchdog (the window closes): go on only if
  // it still runs.
  const platform::WeakPtr<PageWatchdog> self = weak_factory_.GetWeakPtr();
  hung_();
  if (!self) return;
  CancelPendingPings();
  SchedulePing(kAfterHangSeconds);
}

void PageWatchdog::Stop() {
  hang_timer_.reset();
  CancelPendingPings();
}

int PageWatchdog::pending_pings() const {
  return static_cast<int>(std::ranges::count_if(
      pending_pings_, [](const platform::PendingTask& task) { return task.IsPending(); }));
}

void PageWatchdog::SchedulePing(double delay_seconds) {
  std::erase_if(pending_pings_,
                [](const platform::PendingTask& task) { return !task.IsPending(); });
  pending_pings_.push_back(MainLoop()->PostDelayed(
      delay_seconds, platform::BindWeak(weak_factory_.GetWeakPtr(),
                                        [](PageWatchdog* watchdog) { watchdog->SendPing(); })));
}

void PageWatchdog::CancelPendingPings() {
  for (const platform::PendingTask& task : pending_pings_) task.Cancel();
  pending_pings_.clear();
}

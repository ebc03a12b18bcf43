// Watches one window's page for hangs: a ping 10 s after the start and
// after each answer; no answer within 2 s is a hang, after which the next
// ping goes 100 s later. An answer cancels every ping still pending, so a
// page is never pinged twice for one answer.
//
// Times come from the platform's main loop (its clock), so tests drive it
// with the fake clock.
//
// Thread contract: main thread only. The callbacks run on the main loop and
// may stop or destroy the watchdog.

#ifndef DESKTOP_MAC_DESKTOP_WEBVIEW_PAGE_WATCHDOG_H_
#define DESKTOP_MAC_DESKTOP_WEBVIEW_PAGE_WATCHDOG_H_

#include <functional>
#include <memory>
#include <vector>

#include "platform/main_loop.h"
#include "platform/weak_ptr.h"

class PageWatchdog {
 public:
  static constexpr double kPingDelaySeconds = 10.0;
  static constexpr double kAnswerSeconds = 2.0;
  static constexpr double kAfterHangSeconds = 100.0;

  // `send_ping` sends the page a ping; `hung` hears of an unanswered one.
  PageWatchdog(std::function<void()> send_ping, std::function<void()> hung);
  ~PageWatchdog();

  PageWatchdog(const PageWatchdog&) = delete;
  PageWatchdog& operator=(const PageWatchdog&) = delete;

  // The page started: the first ping in 10 s.
  void Start();
  void SendPing();
  void DidReceivePong();
  // No more pings or hangs until the next Start.
  void Stop();

  bool hang_timer_pending() const { return hang_timer_ != nullptr && hang_timer_->IsValid(); }
  // Pings scheduled and not yet sent.
  int pending_pings() const;

 private:
  void SchedulePing(double delay_seconds);
  void CancelPendingPings();
  void HangTimerFired();

  const std::function<void()> send_ping_;
  const std::function<void()> hung_;
  std::unique_ptr<platform::Timer> hang_timer_;
  std::vector<platform::PendingTask> pending_pings_;
  platform::WeakPtrFactory<PageWatchdog> weak_factory_{this};
};

#endif  // DESKTOP_MAC_DESKTOP_WEBVIEW_PAGE_WATCHDOG_H_

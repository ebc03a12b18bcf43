/*
 * These tests drive the slot with a fake delegate that records what reaches it. The first walks
 * one slot through unregistered, registered and unregistered again. The second uses two threads
 * and a delegate that blocks inside a call, to show that Set returns after that call has ended.
 */
#include "syncer/core/store/network_delegate_slot.h"

#include <atomic>
#include <thread>

#include "gtest/gtest.h"
#include "syncer/core/base/mutex.h"
#include "syncer/core/store/testing/fake_network_delegate.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

TEST(NetworkDelegateSlotTest, ForwardsToTheRegisteredDelegateOnly) {
  NetworkDelegateSlot slot;
  testing::FakeNetworkDelegate delegate;
  slot.SavePayloads(1);  // nothing registered: dropped
  EXPECT_TRUE(slot.ShouldRequestThumbnailParcelsOnUpdate());
  EXPECT_FALSE(slot.HasTarget());

  // The delay of 1 sent before this point must not turn up later: the recorded delays are expected
  // to hold just the 2.
  slot.Set(&delegate);
  delegate.set_request_thumbnails(false);
  slot.SavePayloads(2);
  slot.DownloadParcels();
  slot.ProcessPendingParcels();
  slot.RecordMetric("a");
  slot.RecordMetric("b", {{"k", "v"}});
  EXPECT_FALSE(slot.ShouldRequestThumbnailParcelsOnUpdate());
  EXPECT_EQ(delegate.save_delays(), std::vector<double>{2});
  EXPECT_EQ(delegate.download_parcels(), 1);
  EXPECT_EQ(delegate.process_pending_parcels(), 1);
  EXPECT_EQ(delegate.metrics().size(), 2u);

  slot.Set(nullptr);
  slot.SavePayloads(3);
  EXPECT_EQ(delegate.save_delays(), std::vector<double>{2});
}

// A delegate whose SavePayloads blocks until the test lets it go.
class BlockingDelegate : public testing::FakeNetworkDelegate {
 public:
  BlockingDelegate() : cond_(&mu_) {}
  void SavePayloads(double) override {
    MutexLock lock(&mu_);
    entered_ = true;
    cond_.SignalAll();
    while (!released_) cond_.Wait();
    finished_ = true;
  }
  void WaitUntilEntered() {
    MutexLock lock(&mu_);
    while (!entered_) cond_.Wait();
  }
  void Release() {
    MutexLock lock(&mu_);
    released_ = true;
    cond_.SignalAll();
  }
  bool finished() {
    MutexLock lock(&mu_);
    return finished_;
  }

 private:
  Mutex mu_;
  // Both waits share this one condition, so each waiter loops on its own flag and the signals wake
  // all.
  CondVar cond_;
  bool entered_ = false;
  bool released_ = false;
  bool finished_ = false;
};

TEST(NetworkDelegateSlotTest, UnregisteringWaitsForCallsInFlight) {
  NetworkDelegateSlot slot;
  auto delegate = std::make_unique<BlockingDelegate>();
  slot.Set(delegate.get());
  std::thread store([&] { slot.SavePayloads(0); });
  // From here the store thread is inside the delegate and holds the slot's lock shared. Without
  // this wait, Set(nullptr) could get the lock first and the call would be dropped.
  delegate->WaitUntilEntered();
  std::atomic<bool> unregistered{false};
  std::atomic<bool> finished_first{false};
  std::thread runtime([&] {
    slot.Set(nullptr);
    // Read right after Set returns: true shows that the blocked call had already run to its end.
    finished_first = delegate->finished();
    unregistered = true;
  });
  // Holds however far the runtime thread has got, since Set cannot return before Release.
  EXPECT_FALSE(unregistered);
  delegate->Release();
  runtime.join();
  store.join();
  EXPECT_TRUE(finished_first);
  // Safe to go now.
  delegate.reset();
  slot.SavePayloads(0);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

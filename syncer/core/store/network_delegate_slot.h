// The store's one registered network delegate, safe to swap while the store
// works.
//
// The store's parts call the slot; the slot forwards to the runtime that
// registered last, or does nothing while none is registered. Set waits until
// no call is inside the delegate it replaces, so a runtime that unregisters
// may be destroyed as soon as Set returns.
//
// Thread contract: any thread; calls run concurrently under a shared lock,
// Set takes it exclusively. A delegate must not call back into the slot.

#ifndef SYNCER_CORE_STORE_NETWORK_DELEGATE_SLOT_H_
#define SYNCER_CORE_STORE_NETWORK_DELEGATE_SLOT_H_

#include <map>
#include <shared_mutex>
#include <string>

#include "syncer/core/store/network_delegate.h"

namespace syncer {

class NetworkDelegateSlot : public NetworkDelegate {
 public:
  NetworkDelegateSlot() = default;
  NetworkDelegateSlot(const NetworkDelegateSlot&) = delete;
  NetworkDelegateSlot& operator=(const NetworkDelegateSlot&) = delete;

  // Registers `target` (null to unregister) once no call is inside the
  // previous one. Not owned.
  void Set(NetworkDelegate* target);
  bool HasTarget();

  void SavePayloads(double delay) override;
  void DownloadParcels() override;
  void ProcessPendingParcels() override;
  // True while nothing is registered, as for a store without a runtime.
  bool ShouldRequestThumbnailParcelsOnUpdate() override;
  void RecordMetric(const std::string& name) override;
  void RecordMetric(const std::string& name,
                    const std::map<std::string, std::string>& args) override;

 private:
  std::shared_mutex mu_;
  NetworkDelegate* target_ = nullptr;  // guarded by mu_
};

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_NETWORK_DELEGATE_SLOT_H_

// The object store's callbacks toward the sync runtime.
//
// The store asks for network work through this interface: upload the dirty
// objects (now, or after a typing delay), fetch requested parcels, process
// received resource manifests, and record metrics. The runtime implements it
// and registers itself once it exists; the store never owns it.
//
// Thread contract: the store calls every operation with its write mutex held,
// so implementations only schedule or wake work and return at once; they must
// not call back into a writing store operation.

#ifndef SYNCER_CORE_STORE_NETWORK_DELEGATE_H_
#define SYNCER_CORE_STORE_NETWORK_DELEGATE_H_

#include <map>
#include <string>

namespace syncer {

class NetworkDelegate {
 public:
  // Upload the dirty objects after `delay` seconds.
  virtual void SavePayloads(double delay) = 0;
  virtual void DownloadParcels() = 0;
  virtual void ProcessPendingParcels() = 0;
  // Whether a document write should request its thumbnail parcel.
  virtual bool ShouldRequestThumbnailParcelsOnUpdate() = 0;
  virtual void RecordMetric(const std::string& name) = 0;
  virtual void RecordMetric(const std::string& name,
                            const std::map<std::string, std::string>& args) = 0;
  virtual ~NetworkDelegate() = default;
};

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_NETWORK_DELEGATE_H_

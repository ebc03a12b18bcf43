// A network delegate for the store's tests: records every call.
//
// Thread contract: any thread; mu_ guards the records.

#ifndef SYNCER_CORE_STORE_TESTING_FAKE_NETWORK_DELEGATE_H_
#define SYNCER_CORE_STORE_TESTING_FAKE_NETWORK_DELEGATE_H_

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "syncer/core/base/mutex.h"
#include "syncer/core/store/network_delegate.h"

namespace syncer::testing {

// Answers the store's network calls without any network: each override only notes the call under
// mu_ and returns. A test runs the store, then reads the notes through getters that return copies,
// so a result it holds doesn't change while other threads go on recording.
class FakeNetworkDelegate : public NetworkDelegate {
 public:
  using Metric = std::pair<std::string, std::map<std::string, std::string>>;

  void SavePayloads(double delay) override {
    MutexLock lock(&mu_);
    save_delays_.push_back(delay);
  }
  void DownloadParcels() override {
    MutexLock lock(&mu_);
    ++download_parcels_;
  }
  void ProcessPendingParcels() override {
    MutexLock lock(&mu_);
    ++process_pending_parcels_;
  }
  bool ShouldRequestThumbnailParcelsOnUpdate() override {
    MutexLock lock(&mu_);
    return request_thumbnails_;
  }
  void RecordMetric(const std::string& name) override {
    // Takes no lock itself: the two-argument overload locks mu_, and a call without arguments is
    // recorded with an empty map.
    RecordMetric(name, {});
  }
  void RecordMetric(const std::string& name,
                    const std::map<std::string, std::string>& args) override {
    MutexLock lock(&mu_);
    metrics_.emplace_back(name, args);
  }

  void set_request_thumbnails(bool value) {
    MutexLock lock(&mu_);
    request_thumbnails_ = value;
  }
  std::vector<double> save_delays() const {
    MutexLock lock(&mu_);
    return save_delays_;
  }
  int download_parcels() const {
    MutexLock lock(&mu_);
    return download_parcels_;
  }
  int process_pending_parcels() const {
    MutexLock lock(&mu_);
    return process_pending_parcels_;
  }
  std::vector<Metric> metrics() const {
    MutexLock lock(&mu_);
    return metrics_;
  }
  void Clear() {
    // One lock covers the whole reset, so a reader can't see some records cleared and others not.
    // request_thumbnails_ is a setting rather than a record, so it keeps its value.
    MutexLock lock(&mu_);
    save_delays_.clear();
    metrics_.clear();
    download_parcels_ = process_pending_parcels_ = 0;
  }

 private:
  // Mutable so that the const getters can lock it.
  mutable Mutex mu_;
  std::vector<double> save_delays_;
  std::vector<Metric> metrics_;
  int download_parcels_ = 0;
  int process_pending_parcels_ = 0;
  bool request_thumbnails_ = true;
};

}  // namespace syncer::testing

#endif  // SYNCER_CORE_STORE_TESTING_FAKE_NETWORK_DELEGATE_H_

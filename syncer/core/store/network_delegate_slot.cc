/*
 * Every forwarding call keeps the shared lock for its whole stay inside the target, not just while
 * it reads the pointer. That is what makes Set, which needs the lock exclusively, wait for calls
 * in flight before it swaps the pointer. With a null target the void calls are dropped and the
 * thumbnail question is answered true.
 */
#include "syncer/core/store/network_delegate_slot.h"

#include <mutex>

namespace syncer {

void NetworkDelegateSlot::Set(NetworkDelegate* target) {
  std::unique_lock lock(mu_);
  target_ = target;
}

bool NetworkDelegateSlot::HasTarget() {
  std::shared_lock lock(mu_);
  return target_ != nullptr;
}

void NetworkDelegateSlot::SavePayloads(double delay) {
  std::shared_lock lock(mu_);
  if (target_ != nullptr) target_->SavePayloads(delay);
}

void NetworkDelegateSlot::DownloadParcels() {
  std::shared_lock lock(mu_);
  if (target_ != nullptr) target_->DownloadParcels();
}

void NetworkDelegateSlot::ProcessPendingParcels() {
  std::shared_lock lock(mu_);
  if (target_ != nullptr) target_->ProcessPendingParcels();
}

bool NetworkDelegateSlot::ShouldRequestThumbnailParcelsOnUpdate() {
  std::shared_lock lock(mu_);
  return target_ == nullptr || target_->ShouldRequestThumbnailParcelsOnUpdate();
}

void NetworkDelegateSlot::RecordMetric(const std::string& name) {
  std::shared_lock lock(mu_);
  if (target_ != nullptr) target_->RecordMetric(name);
}

void NetworkDelegateSlot::RecordMetric(
    const std::string& name, const std::map<std::string, std::string>& args) {
  std::shared_lock lock(mu_);
  if (target_ != nullptr) target_->RecordMetric(name, args);
}

}  // namespace syncer

/*
 * Keeps secrets in a map keyed by the pair of service and account. Each call takes the lock, then
 * looks at the failure switches before it touches the map, so a refused call changes neither the
 * items nor the save count.
 */
#include "platform/fake/fake_secret_store.h"

#include "syncer/core/base/log.h"

namespace platform {

SecretResult FakeSecretStore::Find(const std::string& service,
                                   const std::string& account,
                                   std::string* secret) {
  syncer::MutexLock lock(&mu_);
  // Tested before the lookup, so even an item that was never saved gives kFailed and not
  // kNotFound.
  if (unavailable_) {
    LOG(ERROR) << "Could not read the secret of " << service << "/" << account;
    return SecretResult::kFailed;
  }
  auto it = items_.find({service, account});
  // A miss leaves *secret as it was. With corrupt_ set, a hit still reports kOk, and the halved
  // size rounds down: five characters come back as two, one as none.
  if (it == items_.end()) return SecretResult::kNotFound;
  *secret = corrupt_ ? it->second.substr(0, it->second.size() / 2)
                     : it->second;
  return SecretResult::kOk;
}

SecretResult FakeSecretStore::Save(const std::string& service,
                                   const std::string& account,
                                   const std::string& secret) {
  syncer::MutexLock lock(&mu_);
  if (unavailable_ || fail_writes_) {
    LOG(ERROR) << "Could not save the secret of " << service << "/" << account;
    return SecretResult::kFailed;
  }
  items_[{service, account}] = secret;
  // Overwriting an item counts as another save; deleting leaves the count alone.
  ++save_count_;
  return SecretResult::kOk;
}

SecretResult FakeSecretStore::Delete(const std::string& service,
                                     const std::string& account) {
  syncer::MutexLock lock(&mu_);
  if (unavailable_ || fail_writes_) {
    LOG(ERROR) << "Could not delete the secret of " << service << "/"
               << account;
    return SecretResult::kFailed;
  }
  return items_.erase({service, account}) == 0 ? SecretResult::kNotFound
                                                : SecretResult::kOk;
}

void FakeSecretStore::set_unavailable(bool unavailable) {
  syncer::MutexLock lock(&mu_);
  unavailable_ = unavailable;
}

void FakeSecretStore::set_fail_writes(bool fail_writes) {
  syncer::MutexLock lock(&mu_);
  fail_writes_ = fail_writes;
}

void FakeSecretStore::set_corrupt(bool corrupt) {
  syncer::MutexLock lock(&mu_);
  // The cut is made while reading, so stored items stay whole and read back in full once this is
  // off.
  corrupt_ = corrupt;
}

int FakeSecretStore::save_count() const {
  syncer::MutexLock lock(&mu_);
  return save_count_;
}

size_t FakeSecretStore::size() const {
  syncer::MutexLock lock(&mu_);
  return items_.size();
}

}  // namespace platform

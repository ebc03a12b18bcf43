/*
 * Splits the fake in two: short-lived Storage objects handed to callers, and the owner that holds
 * the dictionary, the switches and the write count. Every Storage made by one owner reads and
 * writes the same dictionary under the owner's mutex, so what one writes the next one loads.
 */
#include "platform/fake/fake_defaults_storage.h"

#include "syncer/core/base/log.h"

namespace platform {

class FakeDefaultsStorage::Storage : public DefaultsStorage {
 public:
  explicit Storage(FakeDefaultsStorage* owner) : owner_(owner) {}

  bool Load(DefaultsDictionary* values) override {
    syncer::MutexLock lock(&owner_->mu_);
    // On failure the caller's dictionary is left untouched.
    if (owner_->corrupt_) {
      LOG(ERROR) << "Stored user defaults could not be read";
      return false;
    }
    *values = owner_->stored_;
    return true;
  }

  bool Write(const DefaultsDictionary& values) override {
    syncer::MutexLock lock(&owner_->mu_);
    // A refused write keeps the old values and is not counted.
    if (owner_->fail_writes_) return false;
    owner_->stored_ = values;
    ++owner_->write_count_;
    return true;
  }

 private:
  FakeDefaultsStorage* const owner_;
};

std::unique_ptr<DefaultsStorage> FakeDefaultsStorage::NewStorage() {
  return std::make_unique<Storage>(this);
}

void FakeDefaultsStorage::set_fail_writes(bool fail_writes) {
  syncer::MutexLock lock(&mu_);
  fail_writes_ = fail_writes;
}

void FakeDefaultsStorage::set_corrupt(bool corrupt) {
  syncer::MutexLock lock(&mu_);
  corrupt_ = corrupt;
}

DefaultsDictionary FakeDefaultsStorage::stored() const {
  syncer::MutexLock lock(&mu_);
  return stored_;
}

int FakeDefaultsStorage::write_count() const {
  syncer::MutexLock lock(&mu_);
  return write_count_;
}

}  // namespace platform

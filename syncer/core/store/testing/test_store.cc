/*
 * Wires the store's parts over one test database and rebuilds them on demand. Storage works
 * through plain pointers to the other parts, so Build and Reopen both drop it first.
 */
#include "syncer/core/store/testing/test_store.h"

#include "rollouts.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/type.h"

namespace syncer::testing {

TestStore::TestStore() : TestStore(TestDB::InMemory()) {}

TestStore::TestStore(std::unique_ptr<TestDB> test_db)
    : test_db_(std::move(test_db)) {
  Build();
}

TestStore::~TestStore() = default;

void TestStore::Build() {
  // Storage must go before the parts it points to are replaced below.
  storage_.reset();
  checksum_ = std::make_unique<Checksum>(db());
  local_indexes_ =
      std::make_unique<LocalIndexes>(kUserId, proto::rollouts::RolloutState());
  presence_ = std::make_unique<Presence>(kUserId, &clock_);
  storage_ = std::make_unique<Storage>(
      db(), checksum_.get(), local_indexes_.get(), presence_.get(),
      Storage::kDefaultLocalDocumentSnapshotCapacity, &clock_);
  storage_->SetNetworkDelegate(&delegate_);
}

// The clock and the delegate are not rebuilt, so the time set and the calls recorded carry over a
// reopening.
void TestStore::Reopen() {
  storage_.reset();
  test_db_->Reopen();
  Build();
}

std::vector<std::string> TestStore::Keys() const { return Keys(""); }

std::vector<std::string> TestStore::Keys(const std::string& prefix) const {
  std::vector<std::string> keys;
  for (const auto& [key, value] : Contents()) {
    if (key.starts_with(prefix)) keys.push_back(key);
  }
  return keys;
}

// Bypasses Storage, so no list, checksum or in-memory index learns of the object.
void TestStore::PutObject(const Object& object) {
  const std::string id = Type::Get(object)->id(object);
  Put(ObjectKey(ID::Type(id), id), object.SerializeAsString());
}

bool TestStore::WriteLocal(const Object& object) {
  // Each write gets a change set of its own, dropped on return.
  Changes changes(Changes::Source::CLIENT, &clock_);
  return storage_->Write(object, &changes);
}

}  // namespace syncer::testing

// One account's object store for tests: a TestDB with the checksum store,
// local indexes, presence and Storage over it, a settable clock and a
// recording network delegate.
//
// Thread contract: as for its parts; built and rebuilt on the test's thread.

#ifndef SYNCER_CORE_STORE_TESTING_TEST_STORE_H_
#define SYNCER_CORE_STORE_TESTING_TEST_STORE_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "syncer/core/base/testing/fake_clock.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/presence.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/testing/fake_network_delegate.h"
#include "syncer/db/testing/test_db.h"

namespace syncer::testing {

class TestStore {
 public:
  static constexpr char kUserId[] = "abcAEuser01";

  // A store on an empty database in memory.
  TestStore();
  // A store over `test_db` (for example one on disk, or reopened).
  explicit TestStore(std::unique_ptr<TestDB> test_db);
  ~TestStore();

  // Closes and reopens the database and builds the store parts again.
  void Reopen();

  db::DB* db() const { return test_db_->db(); }
  TestDB* test_db() const { return test_db_.get(); }
  FaultInjectionEnv* env() const { return test_db_->env(); }
  Storage* storage() const { return storage_.get(); }
  Checksum* checksum() const { return checksum_.get(); }
  LocalIndexes* local_indexes() const { return local_indexes_.get(); }
  Presence* presence() const { return presence_.get(); }
  FakeClock* clock() { return &clock_; }
  FakeNetworkDelegate* delegate() { return &delegate_; }

  std::map<std::string, std::string> Contents() const {
    return test_db_->Contents();
  }
  std::vector<std::string> Keys() const;
  // The keys that begin with `prefix`.
  std::vector<std::string> Keys(const std::string& prefix) const;
  void Put(const std::string& key, const std::string& value) {
    test_db_->Put(key, value);
  }
  // Stores the object's record directly.
  void PutObject(const Object& object);

  // A local write through Storage::Write with a client change set.
  bool WriteLocal(const Object& object);

 private:
  void Build();

  FakeClock clock_;
  FakeNetworkDelegate delegate_;
  std::unique_ptr<TestDB> test_db_;
  std::unique_ptr<Checksum> checksum_;
  std::unique_ptr<LocalIndexes> local_indexes_;
  std::unique_ptr<Presence> presence_;
  std::unique_ptr<Storage> storage_;
};

}  // namespace syncer::testing

#endif  // SYNCER_CORE_STORE_TESTING_TEST_STORE_H_

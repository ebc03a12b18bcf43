// The world of a sync runtime test: the fake sync service on loopback, a
// fresh account store in a temporary directory, the server API pointed at the
// service, and a delegate that records what the engine reports.
//
// OpenStore is the one place that builds the store: a TestStore (storage,
// checksum records, local indexes and presence over a database on disk), to
// be replaced by the database facade.
//
// Thread contract: built and torn down on the test's thread; the parts carry
// their own contracts.

#ifndef SYNCER_APP_TESTING_RUNTIME_FIXTURE_H_
#define SYNCER_APP_TESTING_RUNTIME_FIXTURE_H_

#include <memory>

#include "gtest/gtest.h"
#include "syncer/app/mac_api.h"
#include "syncer/app/testing/fake_sync_service.h"
#include "syncer/app/testing/recording_delegate.h"
#include "syncer/core/testing/test_db.h"
#include "syncer/core/testing/test_store.h"

namespace syncer::testing {

class RuntimeFixture : public ::testing::Test {
 protected:
  using Store = TestStore;

  static constexpr char kToken[] = "fake-session-token";
  static constexpr const char* kUserId = TestStore::kUserId;

  static std::unique_ptr<Store> OpenStore() {
    return std::make_unique<TestStore>(TestDB::OnDisk());
  }

  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    store_ = OpenStore();
    api_ = std::make_unique<MacAPI>(&delegate_, service_.base_url(), kToken,
                                    service_.cdn_base_url(), kUserId);
  }

  void TearDown() override {
    // Nothing may stay blocked on a held or silent answer.
    if (api_) api_->StopAcceptingRequests();
    service_.Stop();
  }

  FakeSyncService service_;
  RecordingDelegate delegate_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<MacAPI> api_;
};

}  // namespace syncer::testing

#endif  // SYNCER_APP_TESTING_RUNTIME_FIXTURE_H_

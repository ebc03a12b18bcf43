// The world of a sync runtime test: the fake sync service on loopback, a
// fresh account database in a temporary directory, opened and initialised as
// the engine's owner does, the server API pointed at the service, and a
// delegate that records what the engine reports.
//
// Thread contract: built and torn down on the test's thread; the parts carry
// their own contracts.

#ifndef SYNCER_APP_RUNTIME_TESTING_RUNTIME_FIXTURE_H_
#define SYNCER_APP_RUNTIME_TESTING_RUNTIME_FIXTURE_H_

#include <memory>

#include "gtest/gtest.h"
#include "syncer/app/api/mac_api.h"
#include "syncer/app/api/testing/fake_sync_service.h"
#include "syncer/app/api/testing/recording_delegate.h"
#include "syncer/core/base/testing/fake_clock.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/testing/fake_network_delegate.h"

namespace syncer::testing {

class RuntimeFixture : public ::testing::Test {
 protected:
  static constexpr char kToken[] = "fake-session-token";
  static constexpr char kUserId[] = "abcAEuser01";

  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    OpenDatabase();
    api_ = std::make_unique<MacAPI>(&delegate_, service_.base_url(), kToken,
                                    service_.cdn_base_url(), kUserId);
  }

  void TearDown() override {
    // Nothing may stay blocked on a held or silent answer.
    if (api_) api_->StopAcceptingRequests();
    service_.Stop();
  }

  // Opens (again) the account's database in the test's directory, on `env`
  // (not owned) when one is given.
  void OpenDatabase(leveldb::Env* env = nullptr) {
    database_.reset();
    database_ = std::make_unique<Database>(&clock_);
    if (env != nullptr) database_->SetEnvForTesting(env);
    ASSERT_TRUE(database_->Open(kUserId, dir_.path(), service_.base_url(),
                                /*wipe=*/false, /*create_if_missing=*/true,
                                /*migrate=*/false, nullptr, nullptr));
    database_->SetNetworkDelegate(&network_delegate_);
    ASSERT_TRUE(database_->Initialize());
  }

  FakeClock clock_;
  FakeSyncService service_;
  RecordingDelegate delegate_;
  FakeNetworkDelegate network_delegate_;
  ScopedTempDir dir_;
  std::unique_ptr<Database> database_;
  std::unique_ptr<MacAPI> api_;
};

}  // namespace syncer::testing

#endif  // SYNCER_APP_RUNTIME_TESTING_RUNTIME_FIXTURE_H_

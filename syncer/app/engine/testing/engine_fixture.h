// A runtime test world with an account engine: the fake sync service, a
// fresh database, the server API and a recording delegate (RuntimeFixture),
// plus an Application over them with its resources directory, created but
// not started.
//
// Thread contract: built and torn down on the test's thread.

#ifndef SYNCER_APP_ENGINE_TESTING_ENGINE_FIXTURE_H_
#define SYNCER_APP_ENGINE_TESTING_ENGINE_FIXTURE_H_

#include <functional>
#include <memory>

#include "rollouts.pb.h"
#include "syncer/app/engine/application.h"
#include "syncer/app/runtime/testing/runtime_fixture.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/preferences.h"

namespace syncer::testing {

class EngineFixture : public RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    MakeApplication(/*use_updater=*/false);
  }

  void TearDown() override {
    application_.reset();
    RuntimeFixture::TearDown();
  }

  void MakeApplication(bool use_updater) {
    application_.reset();
    application_ = std::make_unique<Application>(
        api_.get(), database_.get(), &delegate_, resources_.path(),
        use_updater);
  }

  void SetRollouts(
      const std::function<void(proto::rollouts::RolloutState*)>& change) {
    proto::rollouts::RolloutState rollouts;
    database_->preferences()->GetRolloutState(&rollouts);
    change(&rollouts);
    ASSERT_TRUE(database_->preferences()->SetRolloutState(rollouts, nullptr));
  }

  // A local edit through the facade.
  bool Write(const Object& object) {
    Changes changes(Changes::Source::CLIENT, &clock_);
    return database_->WriteLocalChange(object, &changes);
  }

  ScopedTempDir resources_;
  std::unique_ptr<Application> application_;
};

}  // namespace syncer::testing

#endif  // SYNCER_APP_ENGINE_TESTING_ENGINE_FIXTURE_H_

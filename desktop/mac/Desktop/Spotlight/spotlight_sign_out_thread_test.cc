// Signing accounts out while one of their chunks is still being written on
// the indexer's queue thread: whole accounts with the real indexer over a
// recording index.

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/multi_account.h"
#include "desktop/mac/Desktop/Core/testing/account_fixture.h"
#include "desktop/mac/Desktop/Spotlight/drux_spotlight.h"
#include "desktop/mac/Desktop/Spotlight/drux_spotlight_indexers.h"
#include "desktop/mac/Desktop/Spotlight/testing/recording_spotlight_index.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/application.h"
#include "platform/fake/fake_desktop.h"
#include "syncer.pb.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/preferences.h"

namespace {
namespace DRUX_UNITY_ID {

using spotlight_testing::RecordingSpotlightIndex;

class SpotlightSignOutTest : public account_testing::AccountFixture {
 protected:
  void TearDown() override {
    Application::set_instance(nullptr);
    AccountFixture::TearDown();
  }

  std::unique_ptr<Application> MakeContainer() {
    MultiAccount::Accounts accounts;
    accounts.emplace(kUserA, MakeAccount(kUserA));
    Syncer::Services services{&accounts_, &windows_, &indexers_};
    return std::make_unique<Application>(TestHost(),
                                         MultiAccount("multi", std::move(accounts)),
                                         std::string(kUserA), false, services);
  }

  static syncer::ChangesData OneDocument(const std::string& thread_id) {
    syncer::ChangesData changes;
    syncer::Document* document = changes.mutable_data()->add_documents();
    document->set_id("doc" + thread_id.substr(3));
    document->set_thread_id(thread_id);
    document->set_title("Private title");
    return changes;
  }

  platform::FakeDesktop desktop_;
  platform::Application app_{&desktop_};
  // Holds a chunk of the account's indexer inside its index write, with a
  // second change set waiting behind it; `sign_out` then runs while a
  // thread opens the gate once the indexer's queue has stopped.
  void SignOutWhileAChunkIsHeld(Syncer* syncer,
                                const std::function<void()>& sign_out) {
    index_.CloseGate();
    syncer->spotlight()->UpdateSpotlightFromChanges(OneDocument("thrAAAAAAA1"));
    syncer->spotlight()->UpdateSpotlightFromChanges(OneDocument("thrAAAAAAA2"));
    index_.WaitUntilHeldAtGate();
    auto* spotlight = static_cast<DruxSpotlight*>(syncer->spotlight());
    std::thread opener([this, spotlight] {
      while (!spotlight->queue_stopped()) std::this_thread::yield();
      index_.OpenGate();
    });
    sign_out();
    opener.join();
  }

  // The account's owner in `container`, once its initial indexing (a wipe,
  // then the empty store) is done; none when that does not happen.
  Syncer* IndexedAccount(Application* container) {
    Syncer* syncer = container->SyncerForUserId(kUserA);
    if (syncer == nullptr || syncer->spotlight() == nullptr) return nullptr;
    const bool indexed = RunUntil([syncer] {
      return syncer->database()->preferences()->Get(Syncer::kSpotlightInitialized) ==
             Syncer::kSpotlightStorageVersion;
    });
    return indexed ? syncer : nullptr;
  }

  RecordingSpotlightIndex index_;
  DruxSpotlightIndexers indexers_{&index_};
};

TEST_F(SpotlightSignOutTest, ARunningChunkDoesNotIndexAfterTheWipe) {
  std::unique_ptr<Application> container = MakeContainer();
  Syncer* syncer = IndexedAccount(container.get());
  ASSERT_NE(syncer, nullptr);

  SignOutWhileAChunkIsHeld(syncer, [&] { container->LogoutForUser(kUserA); });

  EXPECT_EQ(index_.calls().back(), "delete domain abcAEuser01/thread");
  EXPECT_TRUE(index_.items().empty());
  platform_.Settle();
  EXPECT_EQ(index_.calls().back(), "delete domain abcAEuser01/thread");
  EXPECT_TRUE(index_.items().empty());
}

// Signing every account out asks for the wipe first and then stops the
// queues: the wipe waits behind the running chunk, and the stop runs it
// instead of dropping it; the version is forgotten after it.
TEST_F(SpotlightSignOutTest, AWipeAskedBeforeTheStopStillRuns) {
  std::unique_ptr<Application> container = MakeContainer();
  Syncer* syncer = IndexedAccount(container.get());
  ASSERT_NE(syncer, nullptr);
  const size_t calls_before = index_.calls().size();

  SignOutWhileAChunkIsHeld(syncer, [&] {
    container->WipeSpotlight();
    container->StopUpdating();
    container->StopQueues();
  });

  const std::vector<std::string> calls = index_.calls();
  EXPECT_EQ(std::vector<std::string>(calls.begin() + calls_before, calls.end()),
            (std::vector<std::string>{"index 1", "delete domain abcAEuser01/thread"}));
  EXPECT_TRUE(index_.items().empty());
  EXPECT_EQ(syncer->database()->preferences()->Get(Syncer::kSpotlightInitialized), "");
  container.reset();
  platform_.Settle();
  EXPECT_EQ(index_.calls().back(), "delete domain abcAEuser01/thread");
}

}  // namespace DRUX_UNITY_ID
}  // namespace

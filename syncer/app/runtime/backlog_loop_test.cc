/*
 * Drives a BacklogLoop against a fake sync service through six polls and checks, for each, the
 * request sent, the state of the store and the time of the next pass. One loop serves the whole
 * table, so the cursor in a later request shows what the earlier polls left in the store.
 */
#include "syncer/app/runtime/backlog_loop.h"

#include <memory>
#include <string>

#include "api.pb.h"
#include "gtest/gtest.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/app/runtime/testing/loop_pass.h"
#include "syncer/app/runtime/testing/runtime_fixture.h"
#include "syncer/core/store/storage.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using testing::FakeSyncService;
using Endpoint = FakeSyncService::Endpoint;
using Pace = FakeSyncService::Pace;

class BacklogLoopTest : public testing::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    loop_ = std::make_unique<BacklogLoop>(api_.get(), database_.get(),
                                          &delegate_, &clock_);
  }

  void TearDown() override {
    RuntimeFixture::TearDown();
    loop_.reset();
  }

  void RunPass(double next_seconds) {
    ASSERT_TRUE(testing::RunPasses(loop_.get(), clock_, next_seconds));
  }

  std::unique_ptr<BacklogLoop> loop_;
};

TEST_F(BacklogLoopTest, PollsMergeAndFollowTheServersPace) {
  const struct {
    const char* name;
    Pace pace;
    bool fails;
    double next_seconds;
  } kPolls[] = {
      {"60,000 ms", Pace::kNormal, false, 60},
      {"absent", Pace::kAbsent, false, 60},
      {"negative", Pace::kNegative, false, 60},
      {"zero is held at 1 s", Pace::kZero, false, 1},
      {"int32 maximum is held at an hour", Pace::kHuge, false, 3600},
      {"a failed poll", Pace::kZero, true, 60},
  };
  loop_->Start();
  int64_t cursor = 0;
  for (const auto& poll : kPolls) {
    SCOPED_TRACE(poll.name);
    Thread thread;
    thread.set_id(service_.NewId(proto::id::THREAD));
    thread.set_title(poll.name);
    service_.Put(thread);
    service_.SetPace(Endpoint::kBacklog, poll.pace);
    // The failing row's pace is kZero, which would give 1 s if it were read, so its expected 60 s
    // can only be the loop's default.
    if (poll.fails) service_.FailNext(Endpoint::kBacklog, 1);
    RunPass(poll.next_seconds);

    const auto requests =
        service_.Requests<proto::api::BacklogRequest>(Endpoint::kBacklog);
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(requests.back().use_element_index());
    EXPECT_EQ(requests.back().backlog_updated_usec(), cursor);
    EXPECT_EQ(database_->storage()->Read(thread.id(), &thread, false),
              !poll.fails);
    // The next request must carry the service's time at the last poll that succeeded; the first
    // one carries 0.
    if (!poll.fails) cursor = service_.now_usec();
  }
  // Six polls with one failure leave five applied change sets.
  EXPECT_EQ(delegate_.calls().applied.size(), 5u);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

#include "syncer/app/runtime/bulk_download_loop.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/app/runtime/checksum_loop.h"
#include "syncer/app/runtime/testing/runtime_fixture.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/base/testing/wait_until.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/storage.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using testing::FakeSyncService;
using testing::PollUntil;
using Endpoint = FakeSyncService::Endpoint;

class BulkDownloadLoopTest : public testing::RuntimeFixture {
 protected:
  struct Bulk {
    std::string url;
    std::string path;  // as the service receives it
    std::string thread_id;
  };

  void SetUp() override {
    RuntimeFixture::SetUp();
    checksum_ = std::make_unique<ChecksumLoop>(api_.get(), database_.get(),
                                               &delegate_, &clock_);
    bulk_ = std::make_unique<BulkDownloadLoop>(
        api_.get(), database_.get(), &delegate_, checksum_.get(), &clock_);
  }

  void TearDown() override {
    RuntimeFixture::TearDown();
    bulk_.reset();
    checksum_.reset();
  }

  // A bulk payload holding one thread.
  Bulk PutBulk() {
    Thread thread;
    thread.set_id(service_.NewId(proto::id::THREAD));
    thread.set_title("bulk");
    service_.Put(thread);
    EXPECT_TRUE(service_.Get(thread.id(), &thread));
    Payload payload;
    *payload.add_threads() = thread;
    Bulk bulk;
    bulk.url = service_.PutBulkPayload(payload);
    bulk.path = bulk.url.substr(service_.base_url().size());
    bulk.thread_id = thread.id();
    return bulk;
  }

  bool Stored(const Bulk& bulk) {
    Thread thread;
    return database_->storage()->Read(bulk.thread_id, &thread, false);
  }

  // Starts the loop and runs it on what is queued. (ExecuteNow does nothing
  // when a run scheduled before a stop is under way already.)
  void StartBulk() {
    bulk_->Start();
    bulk_->ExecuteNow();
  }

  // Runs one pass with nothing queued, and stops the loop once it ended.
  void RunEmptyPassAndStop() {
    bulk_->Start();
    ASSERT_TRUE(bulk_->ExecuteNow());
    // The thread has taken the run once the schedule is clear again.
    ASSERT_TRUE(
        PollUntil([this] { return bulk_->ScheduledTimeForTesting() == 0; }));
    bulk_->Stop();
  }

  // A stopped checksum loop refuses to be woken; a running one would have
  // asked the service.
  bool ChecksumStopped() {
    return service_.CallCount(Endpoint::kChecksumFilter) == 0 &&
           !checksum_->ExecuteNow();
  }

  std::unique_ptr<ChecksumLoop> checksum_;
  std::unique_ptr<BulkDownloadLoop> bulk_;
};

TEST_F(BulkDownloadLoopTest, ChecksumLoopStaysStoppedUntilTheLastUrlLeaves) {
  const Bulk a = PutBulk();
  const Bulk b = PutBulk();
  checksum_->Start();
  bulk_->SetChecksumLoopAllowed(true);
  service_.HoldReplies(Endpoint::kBulkPayload, true);
  bulk_->Download(a.url);
  bulk_->Download(b.url);
  StartBulk();

  ASSERT_TRUE(service_.WaitForHeld(Endpoint::kBulkPayload, 1));
  EXPECT_TRUE(ChecksumStopped());
  EXPECT_EQ(service_.ReleaseHeld(Endpoint::kBulkPayload), 1);

  ASSERT_TRUE(service_.WaitForHeld(Endpoint::kBulkPayload, 1));
  EXPECT_TRUE(Stored(a));
  EXPECT_FALSE(Stored(b));
  EXPECT_TRUE(ChecksumStopped());
  service_.HoldReplies(Endpoint::kBulkPayload, false);
  EXPECT_EQ(service_.ReleaseHeld(Endpoint::kBulkPayload), 1);

  // Once B left the queue, the checksum loop runs a pass at once.
  ASSERT_TRUE(service_.WaitForCalls(Endpoint::kChecksumFilter, 1));
  EXPECT_TRUE(Stored(b));
  EXPECT_THAT(service_.Received(Endpoint::kBulkPayload),
              ElementsAre(a.path, b.path));
  const auto applied = delegate_.calls().applied;
  ASSERT_GE(applied.size(), 2u);
  EXPECT_THAT(applied[0].ids(), ElementsAre(a.thread_id));
  EXPECT_THAT(applied[1].ids(), ElementsAre(b.thread_id));
}

TEST_F(BulkDownloadLoopTest, FailedAttempts) {
  const struct {
    const char* name;
    int failures;
    bool stored;  // the first URL's payload
  } kCases[] = {
      {"the second attempt brings it", 1, true},
      {"two failures skip it with a warning", 2, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::ScopedLogCapture log;
    const Bulk first = PutBulk();
    const Bulk next = PutBulk();
    const int calls = service_.CallCount(Endpoint::kBulkPayload);
    service_.FailNext(Endpoint::kBulkPayload, c.failures);
    bulk_->Download(first.url);
    bulk_->Download(next.url);
    StartBulk();
    ASSERT_TRUE(PollUntil([&] { return Stored(next); }));
    bulk_->Stop();

    EXPECT_EQ(Stored(first), c.stored);
    // Two attempts at most, then the next URL.
    EXPECT_EQ(service_.CallCount(Endpoint::kBulkPayload) - calls, 3);
    EXPECT_EQ(log.Contains(LogLevel::WARN,
                           "BULK Skipping after two attempts: " + first.url),
              !c.stored);
  }
}

TEST_F(BulkDownloadLoopTest, UrlIsQueuedOnceUntilItLeaves) {
  const Bulk a = PutBulk();
  const Bulk b = PutBulk();
  bulk_->SetChecksumLoopAllowed(true);
  for (const Bulk* bulk : {&a, &b, &a, &b, &a}) bulk_->Download(bulk->url);
  StartBulk();
  ASSERT_TRUE(service_.WaitForCalls(Endpoint::kChecksumFilter, 1));
  EXPECT_THAT(service_.Received(Endpoint::kBulkPayload),
              ElementsAre(a.path, b.path));

  // Gone from the queue, it is fetched again.
  bulk_->Download(a.url);
  ASSERT_TRUE(service_.WaitForCalls(Endpoint::kBulkPayload, 3));
  EXPECT_THAT(service_.Received(Endpoint::kBulkPayload),
              ElementsAre(a.path, b.path, a.path));
}

TEST_F(BulkDownloadLoopTest, EmptyQueueStartsTheChecksumLoopOnlyWhileAllowed) {
  // Never allowed, and then withdrawn after the engine stopped the loop: the
  // checksum loop stays stopped.
  RunEmptyPassAndStop();
  EXPECT_TRUE(ChecksumStopped());

  bulk_->SetChecksumLoopAllowed(true);
  StartBulk();
  ASSERT_TRUE(service_.WaitForCalls(Endpoint::kChecksumFilter, 1));
  bulk_->Stop();

  bulk_->SetChecksumLoopAllowed(false);
  checksum_->Stop();
  RunEmptyPassAndStop();
  EXPECT_FALSE(checksum_->ExecuteNow());
  EXPECT_EQ(service_.CallCount(Endpoint::kChecksumFilter), 1);
  EXPECT_EQ(service_.CallCount(Endpoint::kBulkPayload), 0);
}

// A loop whose thread, once started, waits for the test before it reports
// that it runs: whoever starts it waits too.
class GatedLoop : public Loop {
 public:
  GatedLoop() : opened_(&mu_) {}
  ~GatedLoop() override {
    Open();
    Stop();
  }

  void Open() {
    MutexLock lock(&mu_);
    open_ = true;
    opened_.SignalAll();
  }
  bool WaitEntered() {
    MutexLock lock(&mu_);
    return testing::WaitUntil(
        &opened_, [this] { return entered_; }, 20);
  }

 protected:
  void ExecuteUpdate() override {}
  std::string Name() override {
    MutexLock lock(&mu_);
    entered_ = true;
    opened_.SignalAll();
    while (!open_) opened_.Wait();
    return "GatedLoop";
  }

 private:
  Mutex mu_;
  CondVar opened_;
  bool entered_ = false;
  bool open_ = false;
};

TEST_F(BulkDownloadLoopTest, UrlQueuedWhileTheEmptyPassEndsIsFetched) {
  GatedLoop checksum;
  BulkDownloadLoop bulk(api_.get(), database_.get(), &delegate_, &checksum,
                        &clock_);
  bulk.SetChecksumLoopAllowed(true);
  bulk.Start();
  ASSERT_TRUE(bulk.ExecuteNow());
  // The empty pass is starting the checksum loop when the URL comes.
  ASSERT_TRUE(checksum.WaitEntered());
  const Bulk a = PutBulk();
  bulk.Download(a.url);
  checksum.Open();
  ASSERT_TRUE(PollUntil([&] { return Stored(a); }));
  bulk.Stop();
}

TEST_F(BulkDownloadLoopTest, StopDuringAFetchKeepsTheUrlForTheNextStart) {
  const Bulk a = PutBulk();
  bulk_->SetChecksumLoopAllowed(true);
  service_.HoldReplies(Endpoint::kBulkPayload, true);
  bulk_->Download(a.url);
  StartBulk();
  ASSERT_TRUE(service_.WaitForHeld(Endpoint::kBulkPayload, 1));
  std::thread stopper([this] { bulk_->Stop(); });
  ASSERT_TRUE(PollUntil([this] { return bulk_->Stopping(); }));
  api_->StopAcceptingRequests();  // cancels the fetch
  stopper.join();
  api_->ResumeAcceptingRequests();
  service_.HoldReplies(Endpoint::kBulkPayload, false);
  service_.ReleaseHeld(Endpoint::kBulkPayload);
  EXPECT_FALSE(Stored(a));
  EXPECT_TRUE(ChecksumStopped());

  StartBulk();
  ASSERT_TRUE(service_.WaitForCalls(Endpoint::kChecksumFilter, 1));
  EXPECT_TRUE(Stored(a));
  EXPECT_THAT(service_.Received(Endpoint::kBulkPayload),
              ElementsAre(a.path, a.path));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

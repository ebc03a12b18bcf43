/*
 * Runs a ParcelsLoop against a fake service with a test clock, checking what each pass asks for,
 * what ends up in the store and how long the loop then waits. Ask() marks a parcel as wanted in
 * the store, RunPasses() drives the loop, and Asked() reads back the requests the service
 * received.
 */
#include "syncer/app/runtime/parcels_loop.h"

#include <memory>
#include <string>
#include <vector>

#include "api.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "syncer.pb.h"
#include "syncer/app/runtime/testing/loop_pass.h"
#include "syncer/app/runtime/testing/runtime_fixture.h"
#include "syncer/core/store/storage.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using testing::FakeSyncService;
using Endpoint = FakeSyncService::Endpoint;

constexpr char kDoc[] = "abcABdoc001";
constexpr char kLateDoc[] = "abcABdoc009";
constexpr char kConfig[] = "abcAjconf01";

Parcel MakeParcel(Parcel_Type type, const std::string& key,
                  const std::string& data) {
  Parcel parcel;
  parcel.set_type(type);
  parcel.set_key(key);
  // The same version that Ask() requests.
  parcel.set_version("5");
  parcel.set_data(data);
  return parcel;
}

class ParcelsLoopTest : public testing::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    loop_ = std::make_unique<ParcelsLoop>(api_.get(), database_.get(),
                                          &delegate_, &clock_);
  }

  void TearDown() override {
    RuntimeFixture::TearDown();
    loop_.reset();
  }

  // `next_seconds` is the wait expected after the last pass. Passes that ask again at once run
  // within the same call, so one call can cover several requests.
  void RunPasses(double next_seconds) {
    ASSERT_TRUE(testing::RunPasses(loop_.get(), clock_, next_seconds));
  }

  void Ask(Parcel_Type type, const std::string& key) {
    ASSERT_TRUE(
        database_->storage()->RequestParcelBatch({{type, key}}, "5", nullptr));
  }

  // The (type, key) pairs each get-parcels request asked for.
  std::vector<std::vector<std::string>> Asked() const {
    std::vector<std::vector<std::string>> asked;
    for (const auto& request :
         service_.Requests<proto::api::GetParcelsRequest>(
             Endpoint::kGetParcels)) {
      // Checked for every recorded request, so each test that calls Asked() also verifies the flag
      // the loop sets.
      EXPECT_TRUE(request.from_parcels_loop());
      asked.emplace_back();
      for (const Parcel& parcel : request.parcels()) {
        asked.back().push_back(std::to_string(parcel.type()) + "/" +
                               parcel.key());
      }
    }
    return asked;
  }

  std::unique_ptr<ParcelsLoop> loop_;
};

TEST_F(ParcelsLoopTest, AsksAgainAtOnceUntilOnlyUnansweredParcelsAreLeft) {
  service_.PutParcel(MakeParcel(Parcel::THUMBNAIL, kDoc, "png"));
  service_.PutParcel(
      MakeParcel(Parcel::ELEMENT_RESOURCE_MANIFEST, kConfig, "manifest"));
  Ask(Parcel::THUMBNAIL, kDoc);
  Ask(Parcel::ELEMENT_RESOURCE_MANIFEST, kConfig);
  Ask(Parcel::THUMBNAIL, kLateDoc);  // the servers do not have it yet
  // Started only after all three asks, so the first pass finds them together and sends them in one
  // request.
  loop_->Start();

  // The answer brings two; the next pass at once asks for the third alone,
  // gets nothing and then waits as if idle, rather than asking on and on.
  RunPasses(ParcelsLoop::kIdleSeconds);
  // Within a request the parcels come by type and then by key, not in the order of the Ask()
  // calls: kLateDoc was asked for last but precedes kConfig.
  EXPECT_THAT(Asked(), ElementsAre(ElementsAre("0/abcABdoc001", "0/abcABdoc009",
                                               "2/abcAjconf01"),
                                   ElementsAre("0/abcABdoc009")));
  Parcel stored;
  ASSERT_TRUE(database_->LoadParcel(Parcel::THUMBNAIL, kDoc, &stored));
  EXPECT_EQ(stored.data(), "png");
  // A manifest waits for its files.
  EXPECT_TRUE(database_->storage()->ReadPendingParcel(
      Parcel::ELEMENT_RESOURCE_MANIFEST, kConfig, &stored));
  EXPECT_GE(network_delegate_.process_pending_parcels(), 1);
  // Both answers reach the delegate, even the one without any wanted parcel, because the loop
  // merges before it checks what came. The first of them carries the content.
  ASSERT_EQ(delegate_.calls().applied.size(), 2u);
  EXPECT_TRUE(delegate_.calls().applied[0].HasContent());

  // Once it is there, one pass brings it and the next finds nothing to ask.
  service_.PutParcel(MakeParcel(Parcel::THUMBNAIL, kLateDoc, "late png"));
  RunPasses(ParcelsLoop::kIdleSeconds);
  // Two requests came before and one brings the late thumbnail. The pass after that finds nothing
  // wanted and makes no call, so the total is three.
  EXPECT_EQ(Asked().size(), 3u);
  ASSERT_TRUE(database_->LoadParcel(Parcel::THUMBNAIL, kLateDoc, &stored));
  EXPECT_EQ(stored.data(), "late png");
  proto::api::GetParcelsRequest left;
  EXPECT_FALSE(database_->GetParcelsRequest(&left));
}

TEST_F(ParcelsLoopTest, IdleOrFailedPassesWait) {
  // The calls column is a running total, since the service is shared by the rows: the idle row
  // adds none and each failing row adds one.
  const struct {
    const char* name;
    bool asked;
    int fail_status;  // 0: answer unparsable
    double next_seconds;
    int calls;
  } kCases[] = {
      {"nothing asked for", false, 0, ParcelsLoop::kIdleSeconds, 0},
      {"server error", true, 503, ParcelsLoop::kRetrySeconds, 1},
      {"unparsable answer", true, 0, ParcelsLoop::kRetrySeconds, 2},
  };
  loop_->Start();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.asked) {
      Ask(Parcel::THUMBNAIL, kDoc);
      // A non-zero status makes the call fail on the server's side; zero selects an answer that
      // arrives but cannot be parsed. The loop treats both as a failed request and waits
      // kRetrySeconds.
      if (c.fail_status != 0) {
        service_.FailNext(Endpoint::kGetParcels, 1, c.fail_status);
      } else {
        service_.AnswerUnparsable(Endpoint::kGetParcels, 1);
      }
    }
    RunPasses(c.next_seconds);
    EXPECT_EQ(service_.CallCount(Endpoint::kGetParcels), c.calls);
  }
  // A failed request returns before the merge, so none of the three rows may hand the delegate
  // anything.
  EXPECT_TRUE(delegate_.calls().applied.empty());
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

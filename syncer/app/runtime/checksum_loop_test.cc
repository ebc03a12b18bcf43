/*
 * Tests the loop at two levels. The BuildFilterRequest tests call the delta code directly on a
 * loop that is not started, and compare it with hand-written cases and with a slow reference. The
 * pass tests start the loop against a fake service, run passes under a fake clock and check the
 * requests the service recorded, the wait before the next pass and the number of last-reported
 * times. State carries over within a test, so the expected requests of one pass depend on the
 * passes before it. Two further tests cover a store that cannot be read and a stop in mid-pass.
 */
#include "syncer/app/runtime/checksum_loop.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "id.pb.h"
#include "leveldb/env.h"
#include "syncer.pb.h"
#include "syncer/app/runtime/testing/loop_pass.h"
#include "syncer/app/runtime/testing/runtime_fixture.h"
#include "syncer/core/base/random.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/base/testing/wait_until.h"
#include "syncer/core/store/changes.h"
#include "syncer/db/testing/fault_injection_env.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using proto::api::ChecksumRequest;
using proto::api::LoadObjectState;
using proto::api::RootData;
using ::testing::ElementsAreArray;
using testing::FakeSyncService;
using ::testing::IsEmpty;
using testing::PollUntil;
using ::testing::UnorderedElementsAreArray;
using Endpoint = FakeSyncService::Endpoint;
using Pace = FakeSyncService::Pace;

std::vector<std::string> List(
    const google::protobuf::RepeatedPtrField<std::string>& ids) {
  return {ids.begin(), ids.end()};
}

std::vector<std::string> RootIds(const ChecksumRequest& request) {
  std::vector<std::string> ids;
  for (const RootData& root : request.root_data()) {
    ids.push_back(root.root_id());
  }
  return ids;
}

// --- BuildFilterRequest ---------------------------------------------------

// A root entry; signature < 0 leaves the receipt out.
RootData Root(const std::string& id, int64_t signature, uint64_t checksum = 0) {
  RootData root;
  root.set_root_id(id);
  if (checksum != 0) root.set_checksum(checksum);
  // A signature of 0 creates a receipt that holds 0. It differs from an absent receipt when
  // serialized, but reads the same through receipt().signature(), which is what the delta
  // compares.
  if (signature >= 0) root.mutable_receipt()->set_signature(signature);
  return root;
}

ChecksumRequest FullRequest(const std::vector<RootData>& roots) {
  ChecksumRequest full;
  // Two fields besides the roots are set, so that the tests can see whether a delta keeps them.
  full.set_use_receipt(true);
  full.set_eliminate_checksums(true);
  for (const RootData& root : roots) *full.add_root_data() = root;
  return full;
}

// The delta, straight from its definition: for each root, a scan of the
// base.
ChecksumRequest ReferenceDelta(uint64_t base_checksum,
                               const ChecksumRequest& base,
                               const ChecksumRequest& full) {
  // Copying the request and clearing its roots replaces the field mask, and the nested scans
  // replace the hint and the index, so the reference shares none of the shortcuts it is there to
  // check.
  ChecksumRequest out = full;
  out.clear_root_data();
  out.set_filter_base_checksum(base_checksum);
  for (const RootData& root : full.root_data()) {
    bool same = false;
    for (const RootData& old : base.root_data()) {
      if (old.root_id() == root.root_id() &&
          old.checksum() == root.checksum() &&
          old.receipt().signature() == root.receipt().signature()) {
        same = true;
        break;
      }
    }
    if (!same) *out.add_root_data() = root;
  }
  for (const RootData& old : base.root_data()) {
    bool present = false;
    for (const RootData& root : full.root_data()) {
      present |= root.root_id() == old.root_id();
    }
    // Presence goes by id alone: a root whose checksum or signature changed is listed above as a
    // root to send, not here as a removal.
    if (!present) out.add_remove_roots_from_filter_base(old.root_id());
  }
  return out;
}

class BuildFilterRequestTest : public testing::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    // The loop is built but not started, which is what allows the test's own thread to store and
    // reset the filter base.
    loop_ = std::make_unique<ChecksumLoop>(api_.get(), database_.get(),
                                           &delegate_, &clock_);
  }

  std::unique_ptr<ChecksumLoop> loop_;
};

TEST_F(BuildFilterRequestTest, DeltaAgainstTheBase) {
  // Each case gives the base, the full list, the ids to be sent and the ids to be removed. In the
  // second case d keeps signature 4 but its checksum goes from 5 to 6, b goes from signature 2 to
  // 3, and e is new, while a is equal and merely stands elsewhere in the list, so d, b and e are
  // sent.
  const struct {
    const char* name;
    std::vector<RootData> base;
    std::vector<RootData> full;
    std::vector<std::string> sent;
    std::vector<std::string> removed;
  } kCases[] = {
      {"nothing changed",
       {Root("a", 1), Root("b", 2)},
       {Root("a", 1), Root("b", 2)},
       {},
       {}},
      {"changed signature, checksum, new root, in the full request's order",
       {Root("a", 1), Root("b", 2), Root("d", 4, 5)},
       {Root("d", 4, 6), Root("b", 3), Root("a", 1), Root("e", 5)},
       {"d", "b", "e"},
       {}},
      {"roots the full request lacks, in the base's order",
       {Root("c", 3), Root("a", 1), Root("b", 2)},
       {Root("a", 1)},
       {},
       {"c", "b"}},
      {"an absent receipt is a receipt of default values",
       {Root("a", -1), Root("b", 0), Root("c", -1)},
       {Root("a", 0), Root("b", -1), Root("c", 7)},
       {"c"},
       {}},
      {"empty full request", {Root("a", 1)}, {}, {}, {"a"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // One loop serves the whole table: storing a base replaces the one left by the case before.
    loop_->StoreFilterBase(77, FullRequest(c.base));
    const ChecksumRequest full = FullRequest(c.full);
    ChecksumRequest out;
    loop_->BuildFilterRequest(full, &out);
    EXPECT_EQ(out.filter_base_checksum(), 77u);
    EXPECT_TRUE(out.use_receipt());
    EXPECT_TRUE(out.eliminate_checksums());
    // The order is checked too: sent roots follow the full request, removed ids follow the base.
    EXPECT_THAT(RootIds(out), ElementsAreArray(c.sent));
    EXPECT_THAT(List(out.remove_roots_from_filter_base()),
                ElementsAreArray(c.removed));
    // Comparing serialized bytes shows that a changed root is sent whole, with its receipt, and
    // not just the value that differs.
    for (const RootData& root : out.root_data()) {
      const auto& roots = full.root_data();
      EXPECT_TRUE(std::any_of(roots.begin(), roots.end(),
                              [&](const auto& r) {
                                return r.SerializeAsString() ==
                                       root.SerializeAsString();
                              }))
          << "sent as it stands: " << root.root_id();
    }
  }

  // Without a base the full request goes as it stands.
  loop_->ResetFilterBase();
  const ChecksumRequest full = FullRequest({Root("a", 1), Root("b", -1)});
  ChecksumRequest out;
  loop_->BuildFilterRequest(full, &out);
  EXPECT_FALSE(out.has_filter_base_checksum());
  EXPECT_EQ(out.SerializeAsString(), full.SerializeAsString());
}

TEST_F(BuildFilterRequestTest, MatchesTheReferenceOnRandomRoots) {
  // A fixed seed makes a failing round come up again on the next run.
  SeedRandomForTesting(16);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Ids from a small pool, so that bases and full requests overlap.
    const auto random_request = [] {
      std::vector<RootData> roots;
      std::set<std::string> used;
      const uint32_t count = rand_uint32_in_range(0, 30);
      for (uint32_t i = 0; i < count; ++i) {
        std::string id = "r" + std::to_string(rand_uint32_in_range(0, 40));
        // A repeated id is skipped, so a request may hold fewer roots than `count`. Ids must be
        // unique here: the index keeps one position for an id, while the reference looks at every
        // entry.
        if (!used.insert(id).second) continue;
        // A draw of 0 becomes -1, no receipt, and a draw of 1 becomes signature 0, which must
        // compare as equal to it. The cast comes first because an unsigned 0 minus 1 would wrap
        // around.
        const int64_t signature =
            static_cast<int64_t>(rand_uint32_in_range(0, 3)) - 1;
        roots.push_back(Root(id, signature, rand_uint32_in_range(0, 2)));
      }
      return FullRequest(roots);
    };
    ChecksumRequest base = random_request();
    ChecksumRequest full = random_request();
    // Even rounds are sorted, so the position hint is often right; odd rounds keep the random
    // order, which leans on the index instead.
    if (round % 2 == 0) {
      // As the store lists them: by id.
      for (ChecksumRequest* request : {&base, &full}) {
        auto* roots = request->mutable_root_data();
        std::sort(roots->begin(), roots->end(),
                  [](const RootData& a, const RootData& b) {
                    return a.root_id() < b.root_id();
                  });
      }
    }
    const uint64_t checksum = rand_uint32_in_range(1, 1000);
    loop_->StoreFilterBase(checksum, base);
    ChecksumRequest out;
    loop_->BuildFilterRequest(full, &out);
    // Equal bytes cover the fields besides the roots and the order of both lists in one check.
    EXPECT_EQ(out.SerializeAsString(),
              ReferenceDelta(checksum, base, full).SerializeAsString());
  }
}

// --- Passes against the service -------------------------------------------

class ChecksumLoopTest : public testing::RuntimeFixture {
 public:
  void SetUp() override {
    RuntimeFixture::SetUp();
    // Monitoring is turned on before a loop exists, so that the first pass is already covered.
    database_->TestStartMonitoringChecksumLoop();
    loop_ = std::make_unique<ChecksumLoop>(api_.get(), database_.get(),
                                           &delegate_, &clock_);
  }

  void TearDown() override {
    RuntimeFixture::TearDown();
    loop_.reset();
  }

  // Threads on the server, each its own root, copied into the local store
  // with their receipts: both sides agree.
  void SeedRoots(int count) {
    proto::api::SyncerResponse response;
    for (int i = 0; i < count; ++i) {
      Thread thread;
      thread.set_id(service_.NewId(proto::id::THREAD));
      thread.set_title("thread " + std::to_string(i));
      service_.Put(thread);
      // The thread is read back after Put, so that the local store gets the copy the service
      // holds, to go with the receipt fetched below.
      ASSERT_TRUE(service_.Get(thread.id(), &thread));
      *response.mutable_payloads()->add_threads() = thread;
      RootData* marker = response.add_group_marker_updates();
      marker->set_root_id(thread.id());
      ASSERT_TRUE(service_.GetReceipt(thread.id(), marker->mutable_receipt()));
      // The cases are written before any id exists, so they name a root by its position in this
      // list.
      roots_.push_back(thread.id());
    }
    Changes changes(Changes::Source::SYNC, &clock_);
    ASSERT_TRUE(
        database_->UpdateFromNetwork(response, &changes, Source::PARTIAL));
  }

  // The local copy of the root no longer matches the server's.
  void Diverge(int root) {
    Changes changes(Changes::Source::SYNC, &clock_);
    database_->ClearReceipt(roots_[root], &changes);
  }

  // The store stops listing the root, as after a destroy.
  void Forget(int root) {
    // Only the local store is told. The service still has the root, so it can name it as one to
    // sync in the next filter answer.
    proto::api::SyncerResponse response;
    response.add_root_ids_to_destroy(roots_[root]);
    Changes changes(Changes::Source::SYNC, &clock_);
    ASSERT_TRUE(
        database_->UpdateFromNetwork(response, &changes, Source::CHECKSUM));
  }

  LoadObjectState State(int root, int sequence) const {
    LoadObjectState state;
    state.set_id(roots_[root]);
    // The action id is derived from the root's position, so that the pass test can work out the id
    // it expects. The request carries the next sequence: a state with 4 is expected to be sent as
    // 5.
    state.set_user_action_id("action-" + std::to_string(root));
    state.set_user_action_sequence(sequence);
    return state;
  }

  void RunPass(double next_seconds) {
    // The wait is part of the check: `next_seconds` is how far ahead the pass is expected to
    // schedule the next one.
    ASSERT_TRUE(testing::RunPasses(loop_.get(), clock_, next_seconds));
  }

  void CloseStore() {
    // The loop holds a plain pointer to the database and must go first.
    loop_.reset();
    database_.reset();
  }

  // For the cases' steps.
  FakeSyncService& service() { return service_; }
  testing::FakeClock& clock() { return clock_; }

  std::vector<std::string> Names(const std::vector<int>& roots) const {
    std::vector<std::string> ids;
    for (const int root : roots) ids.push_back(roots_[root]);
    return ids;
  }

  std::unique_ptr<ChecksumLoop> loop_;
  std::vector<std::string> roots_;
};

// One filter request as sent: a delta against a base, or the full list.
struct FilterSent {
  bool delta;
  // Positions in roots_, compared without regard to order.
  std::vector<int> roots;
  std::vector<int> removed;
};

// A root of the checksum request and the sequence of the load-object state
// it carries (0: none).
struct ChecksumSent {
  int root;
  int sequence;
};

// One pass of a case. Diverge clears a root's receipt, so the next delta
// lists that root, and the one after lists it again once the checksum
// request restored the receipt.
struct Pass {
  // Null when the pass needs no preparation.
  std::function<void(ChecksumLoopTest*)> before;
  // Requests in the order sent: two when the server lost the base, since the full list then
  // follows the delta.
  std::vector<FilterSent> filters;
  std::vector<ChecksumSent> checksum;  // empty: no checksum request
  double next_seconds;
  // Times leave by age alone, so the count still includes ids whose state was answered or deleted.
  int last_reported;  // ids with a last-reported time after the pass
};

struct Case {
  // Becomes part of the test's name, so it must be letters and digits; the sentence in `name` is
  // for the output.
  const char* label;  // the test's name
  const char* name;
  int roots;
  std::vector<Pass> passes;
};

// Lets GoogleTest print a case as its sentence instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const Case& c) {
  return out << c.name;
}

class ChecksumLoopPassesTest : public ChecksumLoopTest,
                               public ::testing::WithParamInterface<Case> {};

constexpr double kPace = 300;   // the service's pace
constexpr double kHour = 3600;  // its largest pace, held
constexpr double kRetry = ChecksumLoop::kRetrySeconds;

// The passes of a case share one loop, so each filter request shows what the pass before left
// behind. In DestroyDropsBase the first answer destroys root 1 and with it the new base, so the
// second pass sends a full list, now of root 0 alone, and the restored root 1 is named for
// syncing.
const Case kCases[] = {
    {"NoBaseThenDelta",
     "no base sends every root, nothing to sync waits the server's 300 s and "
     "sends no checksum request; the answer's base makes the next a delta",
     3,
     {
         {nullptr, {{false, {0, 1, 2}, {}}}, {}, kPace, 0},
         {[](ChecksumLoopTest* t) {
            // Against the base of roots 0, 1 and 2 the delta sends 0, whose receipt is gone, and
            // removes 2. The server names both to sync. In the third pass 0 has its receipt again
            // and 2 is back, and neither matches the base of the second pass, so both are sent
            // although nothing needs repair.
            t->Diverge(0);
            t->Forget(2);
          },
          {{true, {0}, {2}}},
          {{0, 0}, {2, 0}},  // the base the server now holds lacks root 2
          kPace,
          0},
         {nullptr, {{true, {0, 2}, {}}}, {}, kPace, 0},
     }},
    {"LostBaseResendsFull",
     "a base the server lost: the full request follows in the same pass",
     2,
     {
         {nullptr, {{false, {0, 1}, {}}}, {}, kPace, 0},
         {[](ChecksumLoopTest* t) { t->service().ForgetFilterBases(); },
          {{true, {}, {}}, {false, {0, 1}, {}}},
          {},
          kPace,
          0},
         {nullptr, {{true, {}, {}}}, {}, kPace, 0},
     }},
    {"DestroyDropsBase",
     "destroyed roots drop the base stored from the same answer",
     2,
     {
         {[](ChecksumLoopTest* t) { t->service().WithdrawRoot(t->roots_[1]); },
          {{false, {0, 1}, {}}},
          {},
          kPace,
          0},
         {[](ChecksumLoopTest* t) { t->service().RestoreRoot(t->roots_[1]); },
          {{false, {0}, {}}},
          {{1, 0}},
          kPace,
          0},
     }},
    {"FailuresRetry",
     "failed requests try again in 20 s",
     2,
     {
         {[](ChecksumLoopTest* t) {
            // The failed request stores no base, which is why the second pass sends the full list
            // again.
            t->service().FailNext(Endpoint::kChecksumFilter, 1);
          },
          {{false, {0, 1}, {}}},
          {},
          kRetry,
          0},
         {[](ChecksumLoopTest* t) {
            // Here the filter request succeeds and its base is stored before the checksum request
            // fails. The retry therefore sends an empty delta, and the server still names root 0
            // because the base holds it without a receipt.
            t->Diverge(0);
            t->service().FailNext(Endpoint::kChecksum, 1);
          },
          {{false, {0, 1}, {}}},
          {{0, 0}},
          kRetry,
          0},
         {nullptr, {{true, {}, {}}}, {{0, 0}}, kPace, 0},
         {nullptr, {{true, {0}, {}}}, {}, kPace, 0},
     }},
    {"UnansweredStatesCarried",
     "states the answer leaves unanswered are carried",
     2,
     {
         {[](ChecksumLoopTest* t) {
            // The states arrive with the answer to the first checksum request, so that request
            // itself carries none and its sequences are 0.
            t->service().SetLoadObjectStates({t->State(0, 4), t->State(1, 7)});
            t->Diverge(0);
            t->Diverge(1);
          },
          {{false, {0, 1}, {}}},
          {{0, 0}, {1, 0}},
          kPace,
          2},
         {[](ChecksumLoopTest* t) {
            // Root 0 alone is requested, with sequence 5. The state of root 1 is neither sent nor
            // answered, so it waits and goes out as 8 in the third pass. That answer settles it,
            // and the fourth pass sends root 1 with no state.
            t->service().SetLoadObjectStates({});
            t->Diverge(0);
          },
          {{true, {1}, {}}},
          {{0, 5}},
          kPace,
          2},
         {[](ChecksumLoopTest* t) { t->Diverge(1); },
          {{true, {0, 1}, {}}},
          {{1, 8}},
          kPace,
          2},
         {[](ChecksumLoopTest* t) { t->Diverge(1); },
          {{true, {}, {}}},
          {{1, 0}},
          kPace,
          2},
     }},
    {"DeletedStatesDropped",
     "states answered by load_object_ids_to_delete are dropped",
     2,
     {
         {[](ChecksumLoopTest* t) {
            t->service().SetLoadObjectStates({t->State(1, 7)});
            t->Diverge(1);
          },
          {{false, {0, 1}, {}}},
          {{1, 0}},
          kPace,
          1},
         {[](ChecksumLoopTest* t) {
            // The second request is for root 0, but its answer deletes the state of root 1. The
            // third pass then requests root 1 with sequence 0, where a carried state would have
            // given 8.
            t->service().SetLoadObjectStates({}, {t->roots_[1]});
            t->Diverge(0);
          },
          {{true, {0, 1}, {}}},
          {{0, 0}},
          kPace,
          1},
         {[](ChecksumLoopTest* t) { t->Diverge(1); },
          {{true, {0, 1}, {}}},
          {{1, 0}},
          kPace,
          1},
     }},
    {"StatesAgeOut",
     "states reported 599 s ago are sent, 601 s ago not; their times go",
     3,
     {
         {[](ChecksumLoopTest* t) {
            // The clock moves on between passes: a pace of an hour keeps the
            // loop from running on its own meanwhile.
            t->service().SetPace(Endpoint::kChecksumFilter, Pace::kHuge);
            // Both states are reported at the same moment, call it 0 s; the ages in the later
            // passes count from there.
            t->service().SetLoadObjectStates({t->State(0, 4), t->State(1, 7)});
            t->Diverge(0);
            t->Diverge(1);
          },
          {{false, {0, 1, 2}, {}}},
          {{0, 0}, {1, 0}},
          kHour,
          2},
         {[](ChecksumLoopTest* t) {
            // At 2 s the server reports root 0 again, which renews its time; root 1 keeps the time
            // 0 s.
            t->clock().AdvanceSeconds(2);
            t->service().SetLoadObjectStates({t->State(0, 5)});
            t->Diverge(0);
          },
          {{true, {1}, {}}},
          {{0, 5}},
          kHour,
          2},
         {[](ChecksumLoopTest* t) {
            // At 601 s the state of root 0 is 599 s old and is sent as 6, while that of root 1 is
            // 601 s old and is dropped along with its time. One time is left.
            t->clock().AdvanceSeconds(599);
            t->service().SetLoadObjectStates({});
            t->Diverge(0);
            t->Diverge(1);
          },
          {{true, {1}, {}}},
          {{0, 6}, {1, 0}},
          kHour,
          1},
         {[](ChecksumLoopTest* t) {
            t->clock().AdvanceSeconds(2);
            // At 603 s the last time is 601 s old. Pruning belongs to the checksum step, so some
            // root has to need syncing for the time to go; root 2 serves for that.
            t->Diverge(2);
          },
          {{true, {0, 1, 2}, {}}},
          {{2, 0}},
          kHour,
          0},
     }},
};

TEST_P(ChecksumLoopPassesTest, Passes) {
  const Case& c = GetParam();
  SeedRoots(c.roots);
  loop_->Start();
  // The service returns its requests since the start of the test, so these counts mark where the
  // current pass begins.
  size_t filters_seen = 0;
  size_t checksums_seen = 0;
  for (size_t p = 0; p < c.passes.size(); ++p) {
    SCOPED_TRACE("pass " + std::to_string(p + 1));
    const Pass& pass = c.passes[p];
    if (pass.before) pass.before(this);
    RunPass(pass.next_seconds);

    const auto filters =
        service_.Requests<ChecksumRequest>(Endpoint::kChecksumFilter);
    ASSERT_EQ(filters.size() - filters_seen, pass.filters.size());
    for (size_t i = 0; i < pass.filters.size(); ++i) {
      const ChecksumRequest& sent = filters[filters_seen + i];
      const FilterSent& expected = pass.filters[i];
      // Tests whether the field is present, not its value: a full request must leave the base
      // checksum out altogether.
      EXPECT_EQ(sent.has_filter_base_checksum(), expected.delta);
      if (expected.delta) {
        EXPECT_NE(sent.filter_base_checksum(), 0u);
      }
      // Order is left open, because the service makes the ids and the store need not list them in
      // the order of creation.
      EXPECT_THAT(RootIds(sent),
                  UnorderedElementsAreArray(Names(expected.roots)));
      EXPECT_THAT(List(sent.remove_roots_from_filter_base()),
                  UnorderedElementsAreArray(Names(expected.removed)));
      EXPECT_TRUE(sent.use_receipt());
    }
    filters_seen = filters.size();

    const auto checksums =
        service_.Requests<ChecksumRequest>(Endpoint::kChecksum);
    // A pass sends one checksum request or none; the check also makes sure that back() below is
    // this pass's request.
    ASSERT_EQ(checksums.size() - checksums_seen, pass.checksum.empty() ? 0 : 1);
    if (!pass.checksum.empty()) {
      const ChecksumRequest& sent = checksums.back();
      // The equal count together with finding each expected id rules out extra roots.
      ASSERT_EQ(sent.root_data_size(), static_cast<int>(pass.checksum.size()));
      for (const ChecksumSent& expected : pass.checksum) {
        const std::string& id = roots_[expected.root];
        const auto& roots = sent.root_data();
        const auto root =
            std::find_if(roots.begin(), roots.end(),
                         [&](const auto& r) { return r.root_id() == id; });
        ASSERT_NE(root, roots.end()) << "root " << expected.root;
        EXPECT_EQ(root->user_action_sequence(), expected.sequence)
            << "root " << expected.root;
        EXPECT_EQ(root->user_action_id(),
                  expected.sequence == 0
                      ? ""
                      : "action-" + std::to_string(expected.root));
      }
    }
    checksums_seen = checksums.size();
    EXPECT_EQ(loop_->LastReportedCountForTesting(),
              static_cast<size_t>(pass.last_reported));
  }
  // Passes report their end to the store's monitor (after scheduling the
  // next one, so it is read once the loop stopped).
  loop_->Stop();
  EXPECT_TRUE(database_->TestChecksumLoopExited());
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, ChecksumLoopPassesTest,
                         ::testing::ValuesIn(kCases), [](const auto& info) {
                           return std::string(info.param.label);
                         });

TEST_F(ChecksumLoopTest, UnreadableStoreSendsNothing) {
  // Declared before the guard below, and so destroyed after it: the store is closed while its
  // environment still exists, even when an assertion returns early.
  testing::FaultInjectionEnv env(leveldb::Env::Default());
  // The store runs on the environment, so it goes first, whatever happens.
  struct CloseFirst {
    ChecksumLoopTest* test;
    ~CloseFirst() { test->CloseStore(); }
  } close_first{this};
  // The loop from SetUp points to the database about to be replaced.
  loop_.reset();
  OpenDatabase(&env);
  // Enough roots to fill table blocks that opening the store does not read.
  proto::api::SyncerResponse markers;
  for (int i = 0; i < 2000; ++i) {
    RootData* marker = markers.add_group_marker_updates();
    // Starting at 100000 keeps the numbers at six digits, so the ids sort as text in the order
    // they are made.
    marker->set_root_id("rtsAA" + std::to_string(100000 + i));
    marker->mutable_receipt()->set_signature(i + 1);
  }
  Changes changes(Changes::Source::SYNC, &clock_);
  ASSERT_TRUE(
      database_->UpdateFromNetwork(markers, &changes, Source::CHECKSUM));
  OpenDatabase(&env);  // the records go to table files
  loop_ = std::make_unique<ChecksumLoop>(api_.get(), database_.get(),
                                         &delegate_, &clock_);
  loop_->Start();

  // A scan broken off half-way lists some roots: none may be sent, or the
  // server would take the rest for roots the client lacks.
  testing::ScopedLogCapture log;
  // The fault is armed once the store is open, since opening it has to read files through the same
  // environment.
  env.FailReadsAfter(0);
  RunPass(kRetry);
  EXPECT_EQ(service_.CallCount(Endpoint::kChecksumFilter), 0);
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, "could not be read"));

  // The same loop recovers by itself: its retry reads the store afresh and sends the complete
  // list.
  env.ClearReadFault();
  RunPass(kPace);
  const auto filters =
      service_.Requests<ChecksumRequest>(Endpoint::kChecksumFilter);
  // A total of one request also shows that the failed pass sent nothing.
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].root_data_size(), 2000);
}

TEST_F(ChecksumLoopTest, StopDuringAPassEndsItUnscheduled) {
  SeedRoots(1);
  Diverge(0);
  // Holding the reply keeps the pass inside its filter request, so that the stop arrives at a
  // known point.
  service_.HoldReplies(Endpoint::kChecksumFilter, true);
  loop_->Start();
  ASSERT_TRUE(loop_->DebugExecuteNow());
  ASSERT_TRUE(service_.WaitForHeld(Endpoint::kChecksumFilter, 1));
  // Stop needs a thread of its own: it waits for the pass, and the pass waits for the reply that
  // this thread releases below.
  std::thread stopper([this] { loop_->Stop(); });
  // The reply is let go only once the stop is visible, so the pass is bound to see it when the
  // request returns.
  ASSERT_TRUE(PollUntil([this] { return loop_->Stopping(); }));
  EXPECT_EQ(service_.ReleaseHeld(Endpoint::kChecksumFilter), 1);
  stopper.join();

  // Root 0 has lost its receipt and would have led to a checksum request, had the pass gone on.
  EXPECT_EQ(service_.CallCount(Endpoint::kChecksum), 0);
  // Zero means that no pass is scheduled.
  EXPECT_EQ(loop_->ScheduledTimeForTesting(), 0);
  EXPECT_TRUE(database_->TestChecksumLoopExited());
  EXPECT_THAT(delegate_.calls().applied, IsEmpty());

  // The next start sends the full list again: no base was stored.
  service_.HoldReplies(Endpoint::kChecksumFilter, false);
  loop_->Start();
  RunPass(kPace);
  const auto filters =
      service_.Requests<ChecksumRequest>(Endpoint::kChecksumFilter);
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_FALSE(filters[1].has_filter_base_checksum());
  // The stopped pass repaired nothing, so root 0 still differs and is requested now.
  EXPECT_EQ(service_.CallCount(Endpoint::kChecksum), 1);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

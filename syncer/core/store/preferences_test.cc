/*
 * These tests run Preferences over an in-memory test database whose environment can fail or hold
 * reads and writes. They compare three views of the same data: what the methods return, the raw
 * records in the database, and what is handed to Changes. The later tests use threads to check
 * that readers get past a held write, and that concurrent writers leave the cache and the record
 * equal.
 */
#include "syncer/core/store/preferences.h"

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/proto_io.h"
#include "syncer/core/store/changes.h"
#include "syncer/db/testing/test_db.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using ::syncer::testing::FaultInjectionEnv;
using ::syncer::testing::MemDBTest;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using proto::rollouts::RolloutState;

class PreferencesTest : public MemDBTest {
 protected:
  // Reads the raw record past the cache; an absent record gives an empty string.
  std::string StoredRollouts() {
    return test_db_->Contents()["preference/rollout_state"];
  }
};

TEST_F(PreferencesTest, SetGetAndLoad) {
  Preferences preferences(db());
  EXPECT_EQ(preferences.Get("never_set"), "");

  // The explicit length 4 keeps both zero bytes, which a plain C string would cut at the first
  // one.
  const std::string binary("a\0b\0", 4);
  ASSERT_TRUE(preferences.Set("client_id", binary));
  EXPECT_EQ(preferences.Get("client_id"), binary);
  EXPECT_EQ(test_db_->Contents()["preference/client_id"], binary);
  ASSERT_TRUE(preferences.Set("min_updated_usec", "123"));
  // The two neighbours lie on either side of the prefix: "index/..." sorts before it and is
  // skipped by the seek, while "preferenceX" sorts after "preference/" because 'X' is greater than
  // '/', and ends the scan.
  test_db_->Put("preferenceX", "not a preference");
  test_db_->Put("index/preference/x", "not a preference");

  // One name is also stored and must be overwritten; the other is not stored and must survive the
  // load.
  std::map<std::string, std::string> values = {{"min_updated_usec", "old"},
                                               {"other", "kept"}};
  ASSERT_TRUE(preferences.Load(&values));
  EXPECT_THAT(values, UnorderedElementsAre(Pair("client_id", binary),
                                           Pair("min_updated_usec", "123"),
                                           Pair("other", "kept")));
}

TEST_F(PreferencesTest, FailedWritesAreReported) {
  Preferences preferences(db());
  env()->SetFault(FaultInjectionEnv::Fault::kDiskFull);
  EXPECT_FALSE(preferences.Set("name", "value"));
  env()->SetFault(FaultInjectionEnv::Fault::kNone);
  // The failed write left no record, so the name reads as absent.
  EXPECT_EQ(preferences.Get("name"), "");
}

TEST_F(PreferencesTest, RolloutStateIsCachedAndStored) {
  Preferences preferences(db());
  RolloutState state;
  // This first read fills the cache with the empty state, so the set below has to replace a cache
  // that already exists.
  preferences.GetRolloutState(&state);
  EXPECT_EQ(state.ByteSizeLong(), 0u);

  RolloutState flags;
  flags.set_partial_eventual_sync(true);
  flags.set_skip_parcel_prefetch(true);
  Changes changes(Changes::Source::SYNC);
  preferences.SetRolloutState(flags, &changes);
  EXPECT_TRUE(changes.payload().rollout_state().skip_parcel_prefetch());
  EXPECT_EQ(StoredRollouts(), SerializeMessage(flags));

  // The cache answers without reading the database again.
  test_db_->Put("preference/rollout_state", "");
  // The record was just emptied behind the object's back, so flags that are still on can only come
  // from the cache.
  preferences.GetRolloutState(&state);
  EXPECT_TRUE(state.partial_eventual_sync());
  EXPECT_TRUE(state.skip_parcel_prefetch());

  // Storing again restores the emptied record, which the fresh object, having no cache yet, must
  // load. It also covers a null Changes.
  preferences.SetRolloutState(flags, nullptr);
  Preferences fresh(db());
  RolloutState loaded;
  fresh.GetRolloutState(&loaded);
  EXPECT_TRUE(loaded.partial_eventual_sync());
  EXPECT_TRUE(loaded.skip_parcel_prefetch());
}

TEST_F(PreferencesTest, UnparsableStoredStateReadsAsEmpty) {
  RolloutState flags;
  flags.set_partial_eventual_sync(true);
  test_db_->Put("preference/rollout_state",
                SerializeMessage(flags) + "\xff\xff\xff");
  Preferences preferences(db());
  RolloutState state;
  // Set in the caller's message beforehand, to show that the read overwrites what was there.
  state.set_live_apps_versioning(true);  // replaced, not merged
  preferences.GetRolloutState(&state);
  EXPECT_EQ(state.ByteSizeLong(), 0u);
  // The record stays until the next store.
  EXPECT_EQ(StoredRollouts(), SerializeMessage(flags) + "\xff\xff\xff");
}

// The flags in force follow the database: a state the database did not take
// is not put in force, handed on or reported as set.
TEST_F(PreferencesTest, FailedRolloutWriteLeavesTheFlagsInForce) {
  Preferences preferences(db());
  RolloutState before;
  before.set_skip_parcel_prefetch(true);
  ASSERT_TRUE(preferences.SetRolloutState(before, nullptr));

  RolloutState flags;
  flags.set_live_apps_versioning(true);
  // From here until the fault is lifted, both ways of changing the state meet a failing write.
  env()->SetFault(FaultInjectionEnv::Fault::kIOError);
  Changes changes(Changes::Source::SYNC);
  EXPECT_FALSE(preferences.SetRolloutState(flags, &changes));
  // The field exists, is boolean and is off in the state in force, so the false here comes from
  // the write and not from the name checks.
  EXPECT_FALSE(preferences.EnableRollout("partial_eventual_sync"));
  env()->SetFault(FaultInjectionEnv::Fault::kNone);

  EXPECT_FALSE(changes.payload().has_rollout_state());
  RolloutState state;
  preferences.GetRolloutState(&state);
  // Neither attempted flag may show up: the cache and the record must both still equal the first
  // state.
  EXPECT_EQ(SerializeMessage(state), SerializeMessage(before));
  EXPECT_EQ(StoredRollouts(), SerializeMessage(before));
}

// Readers of the flags do not wait behind a rollout write: while the
// database write is held, they get the state in force before it; once it
// lands, the new one.
TEST_F(PreferencesTest, ReadersDoNotWaitForARolloutWrite) {
  Preferences preferences(db());
  RolloutState before;
  before.set_skip_parcel_prefetch(true);
  ASSERT_TRUE(preferences.SetRolloutState(before, nullptr));

  env()->HoldWrites();
  std::thread writer([&preferences] {
    RolloutState flags;
    flags.set_live_apps_versioning(true);
    EXPECT_TRUE(preferences.SetRolloutState(flags, nullptr));
  });
  // The writer must be stuck in its database write before the reader starts; otherwise the read
  // could finish early and prove nothing.
  env()->WaitForHeldWrite();
  std::future<RolloutState> read = std::async(std::launch::async, [&] {
    RolloutState state;
    preferences.GetRolloutState(&state);
    return state;
  });
  // The limit is generous because a reader that does not wait answers at once; it bounds the test
  // when the reader does wait.
  const bool answered =
      read.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(answered) << "a reader waited for the write";
  // Released before the join and before read.get(), so that a reader stuck behind the write fails
  // the expectation above instead of hanging the test.
  env()->ReleaseWrites();
  writer.join();
  EXPECT_TRUE(read.get().skip_parcel_prefetch());  // the state before

  RolloutState after;
  preferences.GetRolloutState(&after);
  // The old flag is gone as well as the new one present, since a stored state replaces the former
  // one as a whole.
  EXPECT_TRUE(after.live_apps_versioning());
  EXPECT_FALSE(after.skip_parcel_prefetch());
}

TEST_F(PreferencesTest, LoadReportsAFailedRead) {
  Preferences preferences(db());
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(preferences.Set("name" + std::to_string(i),
                                std::string(100, 'v')));
  }
  // Moves the records into table files, so that the scan has file reads that can fail.
  test_db_->FlushToTables();
  Preferences reopened(db());
  // Failing after half of the reads a full scan needs breaks the scan partway, when some records
  // may already have been gathered.
  env()->FailReadsAfter(test_db_->ScanFileReads() / 2);
  std::map<std::string, std::string> values = {{"other", "kept"}};
  EXPECT_FALSE(reopened.Load(&values));
  // No stored name may have leaked into the map from the broken scan.
  EXPECT_THAT(values, UnorderedElementsAre(Pair("other", "kept")));
  env()->ClearReadFault();
  EXPECT_TRUE(reopened.Load(&values));
  // The 300 stored names plus the "other" entry that was there before.
  EXPECT_EQ(values.size(), 301u);
}

TEST_F(PreferencesTest, EnableRolloutByFieldName) {
  Preferences preferences(db());
  struct Case {
    const char* name;
    bool enabled;
  };
  // The order matters: the second case relies on the first having turned the same flag on.
  const Case cases[] = {
      {"drop_questionable_syncer_dirty_keys", true},
      {"drop_questionable_syncer_dirty_keys", false},  // already on
      {"no_such_flag", false},
      {"experiment_state", false},  // a message, not a flag
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(preferences.EnableRollout(c.name), c.enabled) << c.name;
  }
  RolloutState cached;
  preferences.GetRolloutState(&cached);
  EXPECT_TRUE(cached.drop_questionable_syncer_dirty_keys());
  RolloutState stored;
  ASSERT_TRUE(ParseMessage(StoredRollouts(), &stored));
  EXPECT_TRUE(stored.drop_questionable_syncer_dirty_keys());
  // Equal sizes guard against a further flag being set in just one of the two copies.
  EXPECT_EQ(stored.ByteSizeLong(), cached.ByteSizeLong());
}

TEST_F(PreferencesTest, RefusedRolloutNamesWriteNothing) {
  Preferences preferences(db());
  EXPECT_FALSE(preferences.EnableRollout("experiment_state"));
  EXPECT_FALSE(preferences.EnableRollout("unknown"));
  // A refusal comes before the write, so not even an empty state record may appear.
  EXPECT_TRUE(test_db_->Contents().empty());
}

// Concurrent setters leave the cache and the database agreeing, and flags
// enabled at the same time are all kept.
TEST_F(PreferencesTest, ConcurrentSettersKeepCacheAndDatabaseInStep) {
  Preferences preferences(db());
  const std::vector<std::string> flags = {
      "partial_eventual_sync", "syncer_position_path_update",
      "live_apps_versioning", "skip_parcel_prefetch"};
  std::vector<std::thread> threads;
  // Each thread turns on a different flag, so each call must return true. If reading and writing
  // the state were not one step under write_mu_, a thread could store a state that lacks another's
  // flag.
  for (const std::string& flag : flags) {
    threads.emplace_back(
        [&preferences, flag] { EXPECT_TRUE(preferences.EnableRollout(flag)); });
  }
  for (std::thread& thread : threads) thread.join();
  RolloutState cached;
  preferences.GetRolloutState(&cached);
  EXPECT_TRUE(cached.partial_eventual_sync());
  EXPECT_TRUE(cached.syncer_position_path_update());
  EXPECT_TRUE(cached.live_apps_versioning());
  EXPECT_TRUE(cached.skip_parcel_prefetch());

  // The joined thread objects are dropped so that the vector can be filled again.
  threads.clear();
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&preferences, t] {
      for (int i = 0; i < 25; ++i) {
        RolloutState state;
        // Neighbouring writes differ: thread 0 starts with true and thread 1 with false, and both
        // alternate from there.
        state.set_partial_eventual_sync((t + i) % 2 == 0);
        state.set_skip_parcel_prefetch(t % 2 == 0);
        preferences.SetRolloutState(state, nullptr);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  preferences.GetRolloutState(&cached);
  // Which write came last is open; what counts is that the cache and the record hold the same one.
  EXPECT_EQ(SerializeMessage(cached), StoredRollouts());
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

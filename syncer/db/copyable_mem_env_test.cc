/*
 * Checks that a copied in-memory environment is a store of its own, both in its data and in its
 * lock. The tests write through db::DB, copy the environment behind it, open both under the same
 * path and compare what each side sees. Environments are declared before the stores that use them,
 * so the stores are destroyed first.
 */
#include "syncer/db/testing/copyable_mem_env.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "syncer/db/db.h"

namespace syncer::testing {
namespace {
namespace DRUX_UNITY_ID {

// One path serves every environment, so a copy opens under the name its files were written with.
constexpr char kPath[] = "/copy/db";

// Returns null if the open fails. EXPECT is used because ASSERT cannot appear in a function that
// returns a value. The store keeps using env, which must outlive it.
std::unique_ptr<db::DB> Open(CopyableMemEnv* env) {
  db::Options options;
  options.set_create_if_missing(true);
  options.set_env(env);
  db::DB* raw = nullptr;
  EXPECT_TRUE(
      db::DB::Open(options, kPath, &raw, db::Type::LEVELDB, nullptr).ok());
  return std::unique_ptr<db::DB>(raw);
}

// Puts a failure in angle brackets, so a missing key gives text starting with "<NotFound" and
// cannot be taken for one of the test's values.
std::string Get(db::DB* db, const std::string& key) {
  std::string value;
  const db::Status status = db->Get(db::ReadOptions(), key, &value);
  return status.ok() ? value : "<" + status.ToString() + ">";
}

// A closed store's files, copied, open as the same store; neither copy sees
// what the other writes afterwards.
TEST(CopyableMemEnvTest, CopiesAreIndependentStores) {
  CopyableMemEnv original;
  {
    // The inner scope closes the store before its files are copied.
    std::unique_ptr<db::DB> db = Open(&original);
    ASSERT_TRUE(db->Put(db::WriteOptions(), "a", "1").ok());
    ASSERT_TRUE(db->Put(db::WriteOptions(), "b", "2").ok());
  }
  std::unique_ptr<CopyableMemEnv> copy = original.Copy();
  EXPECT_EQ(copy->TotalBytes(), original.TotalBytes());
  EXPECT_EQ(copy->AppendedBytes(), 0u);

  std::unique_ptr<db::DB> copied = Open(copy.get());
  EXPECT_EQ(Get(copied.get(), "a"), "1");
  EXPECT_EQ(Get(copied.get(), "b"), "2");
  // Taken after the open, which may itself append, so the next check measures the reads alone.
  const uint64_t appended = copy->AppendedBytes();
  EXPECT_EQ(Get(copied.get(), "a"), "1");
  EXPECT_EQ(copy->AppendedBytes(), appended);  // reads append nothing
  ASSERT_TRUE(copied->Put(db::WriteOptions(), "a", "changed").ok());
  EXPECT_GT(copy->AppendedBytes(), appended);

  std::unique_ptr<db::DB> reopened = Open(&original);
  EXPECT_EQ(Get(reopened.get(), "a"), "1");
  ASSERT_TRUE(reopened->Put(db::WriteOptions(), "c", "3").ok());
  EXPECT_EQ(Get(copied.get(), "a"), "changed");
  EXPECT_NE(Get(copied.get(), "c"), "3");
}

// A store holds its lock in one environment only; the copy has its own.
TEST(CopyableMemEnvTest, LocksBelongToOneEnvironment) {
  CopyableMemEnv original;
  std::unique_ptr<db::DB> open = Open(&original);
  // create_if_missing stays off, but the store already exists, so the refusal comes from the lock
  // held by the first open.
  db::Options options;
  options.set_env(&original);
  db::DB* second = nullptr;
  EXPECT_FALSE(
      db::DB::Open(options, kPath, &second, db::Type::LEVELDB, nullptr).ok());
  // Still null when the open is refused, which makes this a no-op; it frees the store if the open
  // wrongly succeeds.
  delete second;
  // Copied while the original is still open and holds its lock.
  std::unique_ptr<CopyableMemEnv> copy = original.Copy();
  EXPECT_NE(Open(copy.get()), nullptr);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer::testing

/*
 * Checks the index code at three levels: the byte encodings on their own, list updates and walks
 * against a test database, and the same walks when file reads fail. The database tests fill a
 * batch, commit it and read the list back, because a walk sees committed records alone. Encodings
 * are compared with exact bytes as well as by order. In the fault tests a failing walk must leave
 * the caller's batch, change set and output as they were.
 */
#include "syncer/core/store/index.h"

#include <cmath>
#include <functional>
#include <memory>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "syncer.pb.h"
#include "syncer/core/store/changes.h"
#include "syncer/db/testing/test_db.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using ::syncer::testing::MemDBTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

std::string Bytes(std::initializer_list<unsigned> bytes) {
  std::string out;
  for (unsigned b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// The bytes are part of keys stored on disk, so changing them would leave old entries out of order
// and make a removal build a key that matches nothing.
TEST(IndexEncodingTest, IntegerGoldenBytes) {
  struct Case {
    int64_t value;
    bool descending;
    std::string bytes;
  };
  const Case cases[] = {
      {1, false, Bytes({0, 0, 0, 0, 0, 0, 0, 1})},
      {1, true, Bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe})},
      {0, false, Bytes({0, 0, 0, 0, 0, 0, 0, 0})},
      {-1, false, Bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})},
      {0x0102030405060708, false, Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
      {std::numeric_limits<int64_t>::min(), false, Bytes({0x80, 0, 0, 0, 0, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Index::LexicographicInteger(c.value, c.descending), c.bytes);
    EXPECT_EQ(Index::InverseLexicographicInteger(c.bytes, c.descending),
              c.value);
  }
  // Both lengths next to 8 are refused, and the 0 is returned before the inversion, so descending
  // does not turn it into -1.
  EXPECT_EQ(Index::InverseLexicographicInteger(std::string(7, '\x01'), false), 0);
  EXPECT_EQ(Index::InverseLexicographicInteger(std::string(9, '\x01'), true), 0);
  EXPECT_EQ(Index::InverseLexicographicInteger("", false), 0);
}

// std::string compares chars as unsigned, as leveldb's default key order does, so these
// comparisons stand for the order of stored records.
TEST(IndexEncodingTest, IntegerOrderBySign) {
  // Ascending: non-negative values in order, negative ones after them.
  EXPECT_LT(Index::LexicographicInteger(3, false),
            Index::LexicographicInteger(5, false));
  EXPECT_GT(Index::LexicographicInteger(-1, false),
            Index::LexicographicInteger(5, false));
  EXPECT_LT(Index::LexicographicInteger(-2, false),
            Index::LexicographicInteger(-1, false));
  // Descending: larger first, negative values before non-negative ones.
  EXPECT_LT(Index::LexicographicInteger(5, true),
            Index::LexicographicInteger(3, true));
  // Inverted, -1 becomes eight zero bytes and 5 becomes seven 0xff bytes and 0xfa, so -1 comes
  // first.
  EXPECT_LT(Index::LexicographicInteger(-1, true),
            Index::LexicographicInteger(5, true));
}

TEST(IndexEncodingTest, DoubleGoldenBytesAndOrder) {
  EXPECT_EQ(Index::LexicographicDouble(1.0, false),
            Bytes({0xbf, 0xf0, 0, 0, 0, 0, 0, 0}));
  // 2^64 - 0xbff0000000000000 is 0x4010000000000000, below the 0x8000000000000000 that both zeros
  // share.
  EXPECT_EQ(Index::LexicographicDouble(-1.0, false),
            Bytes({0x40, 0x10, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Index::LexicographicDouble(0.0, false),
            Bytes({0x80, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Index::LexicographicDouble(-0.0, false),
            Bytes({0x80, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Index::LexicographicDouble(1.0, true),
            Bytes({0x40, 0x0f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));

  const double inf = std::numeric_limits<double>::infinity();
  // Comparing neighbours is enough, as the order is transitive. The smallest denormals sit right
  // beside zero: they encode to 0x7fffffffffffffff and 0x8000000000000001, with only zero's
  // 0x8000000000000000 between them.
  const double ascending[] = {-inf, -1e300, -2.5, -1.0,
                              -std::numeric_limits<double>::denorm_min(),
                              0.0, std::numeric_limits<double>::denorm_min(),
                              1e-300, 1.0, 2.5, 1e300, inf};
  for (size_t i = 1; i < std::size(ascending); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(Index::LexicographicDouble(ascending[i - 1], false),
              Index::LexicographicDouble(ascending[i], false));
    EXPECT_GT(Index::LexicographicDouble(ascending[i - 1], true),
              Index::LexicographicDouble(ascending[i], true));
  }
}

TEST(IndexEncodingTest, NumericListNames) {
  struct Case {
    const char* name;
    bool numeric;
  };
  // The false cases mark the limits: "Thread/all/x" only begins with a name that must match in
  // full, and "Thread/channel/workgroup/x" has "workgroup" in the wrong place. "Thread/workgroupX"
  // is true because that prefix test asks for no slash after it.
  const Case cases[] = {
      {"Thread/all", true},          {"Thread/created", true},
      {"Thread/private", true},      {"Thread/messages/all", true},
      {"Thread/messages/unread", true}, {"Thread/unread", true},
      {"Thread/channel/all", true},  {"Thread/shared", true},
      {"Signal/all", true},          {"Signal/unread", true},
      {"Thread/chat/all", true},     {"Thread/workgroup/abcAR000001", true},
      {"Thread/workgroupX", true},   {"Message/reply-chain/abcAA000001", true},
      {"Thread/starred", false},     {"Thread/channel/affinity", false},
      {"Thread/all/x", false},       {"Thread/channel/workgroup/x", false},
      {"Message/abcAA000001", false}, {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Index::ShouldLoadIndexWithNumericSortValues(c.name), c.numeric)
        << c.name;
  }
}

class IndexTest : public MemDBTest {
 protected:
  // A failed ASSERT returns from this helper alone, not from the test that called it, and leaves
  // the batch uncleared. Clearing after a good write matters: a later Commit would otherwise write
  // the earlier operations again.
  void Commit(db::WriteBatch* batch) {
    ASSERT_TRUE(db()->Write(db::WriteOptions(), batch).ok());
    batch->Clear();
  }

  // A failed read gives an empty vector too, so the status is checked here to keep it from passing
  // for an empty list.
  std::vector<std::string> Load(const std::string& name) {
    std::vector<std::string> ids;
    EXPECT_TRUE(Index(db()).Load(name, &ids));
    return ids;
  }

  bool Exists(const std::string& name) {
    // Starts as the wrong answer for an empty list, so the false must come from Index::Exists
    // itself.
    bool exists = true;
    EXPECT_TRUE(Index(db()).Exists(name, &exists));
    return exists;
  }
};

TEST_F(IndexTest, UpdateWritesTheEntryAndReportsTheList) {
  Index index(db());
  Changes changes(Changes::Source::CLIENT);
  db::WriteBatch batch;
  const std::string value = Index::LexicographicInteger(42, true);
  index.Update(&batch, &changes, "Thread/all", "abcAA000001", value, false);
  EXPECT_FALSE(Exists("Thread/all"));  // only in the batch so far
  Commit(&batch);

  EXPECT_EQ(test_db_->Contents().at(IndexKey("Thread/all", value, "abcAA000001")),
            "abcAA000001");
  EXPECT_EQ(IndexKey("L", "v", "id"), "index/L/v#id");
  EXPECT_THAT(Load("Thread/all"), ElementsAre("abcAA000001"));
  std::vector<std::pair<std::string, std::string>> entries;
  ASSERT_TRUE(index.LoadWithSortValues("Thread/all", &entries));
  EXPECT_THAT(entries, ElementsAre(Pair("abcAA000001", value)));
  EXPECT_TRUE(Exists("Thread/all"));
  EXPECT_THAT(changes.index_ids("Thread/all"), ElementsAre("abcAA000001"));
  EXPECT_TRUE(changes.index_changed().at("Thread/all"));

  // Removing an entry that does not exist still reports the list.
  index.Update(&batch, &changes, "Thread/unread", "abcAA000009", value, true);
  Commit(&batch);
  EXPECT_THAT(changes.index_ids("Thread/unread"), ElementsAre("abcAA000009"));
  index.Update(&batch, &changes, "Thread/all", "abcAA000001", value, true);
  Commit(&batch);
  EXPECT_THAT(Load("Thread/all"), IsEmpty());
  EXPECT_FALSE(Exists("Thread/all"));

  // A null change set records nothing.
  index.Update(&batch, nullptr, "Thread/x", "abcAA000002", value, false);
  Commit(&batch);
  EXPECT_THAT(Load("Thread/x"), ElementsAre("abcAA000002"));
}

TEST_F(IndexTest, ListsAreOrderedBySortValueThenId) {
  Index index(db());
  db::WriteBatch batch;
  // Times in µs, newest first.
  index.Update(&batch, nullptr, "Thread/all", "t-old", int64_t{100}, false, true);
  index.Update(&batch, nullptr, "Thread/all", "t-new", int64_t{300}, false, true);
  // This tie at 200 goes in with t-b first, so t-a can come ahead only through the id that follows
  // "#" in the key.
  index.Update(&batch, nullptr, "Thread/all", "t-b", int64_t{200}, false, true);
  index.Update(&batch, nullptr, "Thread/all", "t-a", int64_t{200}, false, true);
  // Ascending integers put negative values last.
  index.Update(&batch, nullptr, "Ints", "minus", int64_t{-1}, false, false);
  index.Update(&batch, nullptr, "Ints", "five", int64_t{5}, false, false);
  index.Update(&batch, nullptr, "Ints", "zero", int64_t{0}, false, false);
  // Doubles order numerically, negative ones first.
  index.Update(&batch, nullptr, "Affinity", "high", 2.5, false, false);
  index.Update(&batch, nullptr, "Affinity", "neg", -0.5, false, false);
  index.Update(&batch, nullptr, "Affinity", "low", 0.25, false, false);
  index.Update(&batch, nullptr, "AffinityDesc", "high", 2.5, false, true);
  index.Update(&batch, nullptr, "AffinityDesc", "neg", -0.5, false, true);
  Commit(&batch);

  EXPECT_THAT(Load("Thread/all"), ElementsAre("t-new", "t-a", "t-b", "t-old"));
  EXPECT_THAT(Load("Ints"), ElementsAre("zero", "five", "minus"));
  EXPECT_THAT(Load("Affinity"), ElementsAre("neg", "low", "high"));
  EXPECT_THAT(Load("AffinityDesc"), ElementsAre("high", "neg"));

  std::vector<std::pair<std::string, std::string>> entries;
  Index(db()).LoadWithSortValues("Thread/all", &entries);
  ASSERT_EQ(entries.size(), 4u);
  // The flag must be the one used for encoding: decoding these bytes as ascending would give ~300,
  // which is -301.
  EXPECT_EQ(Index::InverseLexicographicInteger(entries[0].second, true), 300);
  EXPECT_EQ(Index::InverseLexicographicInteger(entries[3].second, true), 100);
}

// The two names differ by one added digit. The walk for the shorter one looks for
// "index/Message/abcAA000001/", and its closing slash cannot match the extra "2".
TEST_F(IndexTest, ListNamesDoNotBleedIntoLongerNames) {
  Index index(db());
  db::WriteBatch batch;
  index.Update(&batch, nullptr, "Message/abcAA000001", "m1", "s", false);
  index.Update(&batch, nullptr, "Message/abcAA0000012", "m2", "s", false);
  Commit(&batch);
  EXPECT_THAT(Load("Message/abcAA000001"), ElementsAre("m1"));
  EXPECT_THAT(Load("Message/abcAA0000012"), ElementsAre("m2"));
}

TEST_F(IndexTest, RewriteTempIdMovesListsOfTheTemporaryId) {
  Index index(db());
  db::WriteBatch batch;
  const std::string v = Index::LexicographicInteger(7, false);
  index.Update(&batch, nullptr, "Message/temp:Athread", "m1", v, false);
  // A 9-byte sort value with the same first 8 bytes: the next byte is "#" (0x23) in m1's key and
  // "x" (0x78) here, so m1 stays first. It also shows that a move does not rely on 8-byte values.
  index.Update(&batch, nullptr, "Message/temp:Athread", "m2", v + "x", false);
  index.Update(&batch, nullptr, "ThreadMember/temp:Athread", "tm1", v, false);
  // This list and the next must stay: here the id merely starts with the temporary id, and there
  // the prefix is not passed to RewriteTempId.
  index.Update(&batch, nullptr, "Message/temp:Athread2", "other", v, false);
  index.Update(&batch, nullptr, "Section/temp:Athread", "s1", v, false);
  Commit(&batch);

  Changes changes(Changes::Source::SYNC);
  // Written into the same batch before the rename: not moved.
  index.Update(&batch, nullptr, "Message/temp:Athread", "late", v, false);
  // The walks read a snapshot of the database, where "late" does not exist yet; the moves are
  // appended after that put and touch other keys, so it stays under the temporary name.
  ASSERT_TRUE(index
                  .RewriteTempId(&batch, "temp:Athread", "abcAA000001",
                                 {"Message", "ThreadMember"}, &changes)
                  .ok());
  Commit(&batch);

  EXPECT_THAT(Load("Message/abcAA000001"), ElementsAre("m1", "m2"));
  EXPECT_THAT(Load("ThreadMember/abcAA000001"), ElementsAre("tm1"));
  EXPECT_THAT(Load("Message/temp:Athread"), ElementsAre("late"));
  EXPECT_THAT(Load("ThreadMember/temp:Athread"), IsEmpty());
  EXPECT_THAT(Load("Message/temp:Athread2"), ElementsAre("other"));
  EXPECT_THAT(Load("Section/temp:Athread"), ElementsAre("s1"));
  std::vector<std::pair<std::string, std::string>> entries;
  ASSERT_TRUE(index.LoadWithSortValues("Message/abcAA000001", &entries));
  EXPECT_THAT(entries, ElementsAre(Pair("m1", v), Pair("m2", v + "x")));

  EXPECT_THAT(changes.index_temp_ids(),
              ElementsAre(Pair("Message/temp:Athread", "Message/abcAA000001"),
                          Pair("ThreadMember/temp:Athread",
                               "ThreadMember/abcAA000001")));

  // A rename with nothing to move is still reported.
  Changes empty(Changes::Source::SYNC);
  ASSERT_TRUE(index
                  .RewriteTempId(&batch, "temp:Anone", "abcAA000002",
                                 {"Workgroup"}, &empty)
                  .ok());
  // Commit cleared the batch earlier, so the size of a fresh batch means that no operation was
  // added.
  EXPECT_EQ(batch.ApproximateSize(), db::WriteBatch().ApproximateSize());
  EXPECT_THAT(empty.index_temp_ids(),
              ElementsAre(Pair("Workgroup/temp:Anone", "Workgroup/abcAA000002")));
}

TEST_F(IndexTest, DeleteIndexesByRawPrefix) {
  Index index(db());
  db::WriteBatch batch;
  index.Update(&batch, nullptr, "Thread/all", "t1", "s", false);
  index.Update(&batch, nullptr, "ThreadMember/abcAA000001", "tm1", "s", false);
  index.Update(&batch, nullptr, "Message/abcAA000001", "m1", "s", false);
  Commit(&batch);
  // Two keys that lie outside "index/": this one has the word at its end, the next lacks the
  // slash. Both must outlive DeleteAllIndexes.
  test_db_->Put("preference/index", "kept");
  test_db_->Put("indexed", "kept");

  ASSERT_TRUE(index.DeleteIndexes(&batch, "Thread/").ok());
  Commit(&batch);
  EXPECT_THAT(Load("Thread/all"), IsEmpty());
  EXPECT_THAT(Load("ThreadMember/abcAA000001"), ElementsAre("tm1"));

  ASSERT_TRUE(index.DeleteIndexes(&batch, "Thread").ok());
  Commit(&batch);
  EXPECT_THAT(Load("ThreadMember/abcAA000001"), IsEmpty());
  EXPECT_THAT(Load("Message/abcAA000001"), ElementsAre("m1"));

  ASSERT_TRUE(index.DeleteAllIndexes(&batch).ok());
  Commit(&batch);
  EXPECT_THAT(test_db_->Contents(),
              ElementsAre(Pair("indexed", "kept"), Pair("preference/index", "kept")));
}

// A read that fails half-way through a list is reported, and nothing of the
// walk reaches the caller: no half list, no half rename or half delete in the
// batch, no rename in the change set.
TEST(IndexReadFaultTest, AFailedReadIsReportedAndLeavesEverythingAsItWas) {
  // Ids of 91 characters make key and value 127 + 91 bytes, so 300 entries come to about 65 KB
  // before any compression. That spreads one list over enough file reads to fail in the middle.
  constexpr int kEntries = 300;
  const std::string kList = "Message/temp:Athread";
  struct Case {
    const char* name;
    // Runs the walk into `batch`, `changes` and `ids`; true when it succeeded.
    std::function<bool(const Index&, db::WriteBatch*, Changes*,
                       std::vector<std::string>*)>
        walk;
  };
  const Case cases[] = {
      {"load",
       [&](const Index& index, db::WriteBatch*, Changes*,
           std::vector<std::string>* ids) { return index.Load(kList, ids); }},
      {"load with sort values",
       [&](const Index& index, db::WriteBatch*, Changes*,
           std::vector<std::string>* ids) {
         // The caller's output here is `entries`, so it starts with its own "kept" and its ids are
         // copied over `ids`. The shared check on `ids` then tells whether a failed read changed
         // it.
         std::vector<std::pair<std::string, std::string>> entries = {
             {"kept", "kept"}};
         const bool ok = index.LoadWithSortValues(kList, &entries);
         ids->clear();
         for (const auto& entry : entries) ids->push_back(entry.first);
         return ok;
       }},
      {"rewrite temp id",
       [&](const Index& index, db::WriteBatch* batch, Changes* changes,
           std::vector<std::string>*) {
         return index
             .RewriteTempId(batch, "temp:Athread", "abcAA000001",
                            {"Message"}, changes)
             .ok();
       }},
      {"delete indexes",
       [&](const Index& index, db::WriteBatch* batch, Changes*,
           std::vector<std::string>*) {
         return index.DeleteIndexes(batch, "Message/").ok();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<testing::TestDB> test_db = testing::TestDB::InMemory();
    db::WriteBatch setup;
    for (int i = 0; i < kEntries; ++i) {
      const std::string id = "abcAD" + std::to_string(100000 + i);
      Index(test_db->db())
          .Update(&setup, nullptr, kList, id + std::string(80, 'x'),
                  Index::LexicographicInteger(i, false), false);
    }
    ASSERT_TRUE(test_db->db()->Write(db::WriteOptions(), &setup).ok());
    // The fault counts file reads, so the entries have to be in table files; a read served from
    // memory would not meet it.
    test_db->FlushToTables();
    const Index index(test_db->db());
    const int64_t reads = test_db->ScanFileReads();
    // At least 5 reads put the failure after 2 or more good ones, so the walk is under way when it
    // breaks.
    ASSERT_GT(reads, 4);

    test_db->env()->FailReadsAfter(reads / 2);
    db::WriteBatch batch;
    // The batch starts with an unrelated put, so the size check notices a walk that cleared it as
    // well as one that added to it.
    batch.Put("unrelated", "kept");
    const std::string batch_before(batch.ApproximateSize(), '\0');
    Changes changes(Changes::Source::SYNC);
    std::vector<std::string> ids = {"kept"};
    EXPECT_FALSE(c.walk(index, &batch, &changes, &ids));
    EXPECT_EQ(batch.ApproximateSize(), batch_before.size());
    EXPECT_THAT(changes.index_temp_ids(), IsEmpty());
    EXPECT_THAT(ids, ElementsAre("kept"));

    test_db->env()->ClearReadFault();
    // The same walk on the same objects must now succeed, which shows that the fault alone caused
    // the failure and that it does not stick.
    EXPECT_TRUE(c.walk(index, &batch, &changes, &ids));
  }
}

TEST_F(IndexTest, ExistsReportsAFailedRead) {
  test_db_->Put(IndexKey("Thread/all", "v", "abcAA000001"), "abcAA000001");
  test_db_->FlushToTables();
  // With 0 reads allowed the first one fails, so the walk ends without a record although the list
  // has one.
  env()->FailReadsAfter(0);
  bool exists = false;
  EXPECT_FALSE(Index(db()).Exists("Thread/all", &exists));
  EXPECT_FALSE(exists);
  env()->ClearReadFault();
  EXPECT_TRUE(Exists("Thread/all"));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

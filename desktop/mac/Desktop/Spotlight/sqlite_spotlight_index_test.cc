/*
 * Runs the SQLite index against a real file in a temporary folder and checks what ends up on disk.
 * The fixture gives each test an empty folder, and StoredIds reads the table through a second,
 * read-only connection, so it sees committed rows and not the index's own view. The tests cover
 * replacing and deleting, quoting, file modes and journal, links in place of the folder or file,
 * and the rollback of a failed batch.
 */
#include "desktop/mac/Desktop/Spotlight/sqlite_spotlight_index.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Item("userAAAAAAA", "t1") gets the id "userAAAAAAA/t1" and the domain "userAAAAAAA/thread", so
// one user's items share a domain and can be deleted together.
SpotlightItem Item(const std::string& user, const std::string& thread) {
  const std::string id = user + "/" + thread;
  return {id, user + "/thread", id, "Title of " + thread, std::nullopt,
          "Drux Document", "org.example.document"};
}

class SqliteSpotlightIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time apart; the removal clears what
    // an earlier run may have left under the same id.
    dir_ = std::filesystem::temp_directory_path() /
           ("spotlight_index_test_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path() const { return SqliteSpotlightIndex::PathIn(dir_); }

  // The stored unique ids, in order, read through a connection of our own.
  std::vector<std::string> StoredIds() const {
    sqlite3* db = nullptr;
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(sqlite3_open_v2(Path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT unique_id FROM items ORDER BY unique_id", -1,
                       &statement, nullptr);
    std::vector<std::string> ids;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      // The column's text is valid only until the next step, so it is copied into the vector at
      // once.
      ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return ids;
  }

  static mode_t Mode(const std::string& path) {
    struct stat info;
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
  }

  std::filesystem::path dir_;
};

TEST_F(SqliteSpotlightIndexTest, IndexesAndDeletesByIdDomainAndAll) {
  std::unique_ptr<SqliteSpotlightIndex> index = SqliteSpotlightIndex::Open(dir_);
  ASSERT_NE(index, nullptr);
  ASSERT_TRUE(index->IndexItems({Item("userAAAAAAA", "t1"), Item("userAAAAAAA", "t2"),
                                 Item("userBBBBBBB", "t1")})
                  .ok());
  // Writing an item again replaces it.
  ASSERT_TRUE(index->IndexItems({Item("userAAAAAAA", "t1")}).ok());
  // Four writes leave three rows, since the second write of t1 replaced the first.
  EXPECT_THAT(StoredIds(), ElementsAre("userAAAAAAA/t1", "userAAAAAAA/t2",
                                       "userBBBBBBB/t1"));
  // The unknown id must not fail the batch or keep t2 from being deleted.
  ASSERT_TRUE(index->DeleteItems({"userAAAAAAA/t2", "not/there"}).ok());
  EXPECT_THAT(StoredIds(), ElementsAre("userAAAAAAA/t1", "userBBBBBBB/t1"));
  ASSERT_TRUE(index->DeleteDomain("userAAAAAAA/thread").ok());
  EXPECT_THAT(StoredIds(), ElementsAre("userBBBBBBB/t1"));
  ASSERT_TRUE(index->DeleteAll().ok());
  EXPECT_THAT(StoredIds(), IsEmpty());
}

TEST_F(SqliteSpotlightIndexTest, ValuesWithQuotesAreDataNotQueryText) {
  std::unique_ptr<SqliteSpotlightIndex> index = SqliteSpotlightIndex::Open(dir_);
  ASSERT_NE(index, nullptr);
  // Pasted into the SQL, this text would close the string literal and start a statement of its
  // own.
  const std::string hostile = "u'); DROP TABLE items; --\"";
  ASSERT_TRUE(index->IndexItems({Item(hostile, "t1"), Item("userAAAAAAA", "t1")}).ok());
  // As a bound value this is one odd domain name that matches no row; as query text the OR would
  // match them all.
  ASSERT_TRUE(index->DeleteDomain("userAAAAAAA/thread' OR '1'='1").ok());
  // The quote after the "u" sorts before the "s" of "user", so the odd id comes first.
  EXPECT_THAT(StoredIds(), ElementsAre(hostile + "/t1", "userAAAAAAA/t1"));
  ASSERT_TRUE(index->DeleteItems({hostile + "/t1"}).ok());
  EXPECT_THAT(StoredIds(), ElementsAre("userAAAAAAA/t1"));
}

TEST_F(SqliteSpotlightIndexTest, FolderAndFileAreOwnerOnlyAndJournalIsWal) {
  // A folder left open by someone else is closed again.
  std::filesystem::create_directories(dir_ / SqliteSpotlightIndex::kFolderName);
  chmod((dir_ / SqliteSpotlightIndex::kFolderName).c_str(), 0755);
  // With no mask, the modes checked below come from the index's own calls and not from the
  // process's settings. The mask is process-wide, so it is put back right after the open.
  const mode_t old_mask = umask(0);
  std::unique_ptr<SqliteSpotlightIndex> index = SqliteSpotlightIndex::Open(dir_);
  umask(old_mask);
  ASSERT_NE(index, nullptr);
  // A write makes sure there is a "-wal" file to check; `index` stays open because SQLite removes
  // that file when the last connection closes.
  ASSERT_TRUE(index->IndexItems({Item("userAAAAAAA", "t1")}).ok());
  EXPECT_EQ(Mode((dir_ / SqliteSpotlightIndex::kFolderName).string()), 0700u);
  EXPECT_EQ(Mode(Path()), 0600u);
  EXPECT_EQ(Mode(Path() + "-wal"), 0600u);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(Path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  // WAL mode is stored in the database file, so a separate connection reports it too.
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal");
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

TEST_F(SqliteSpotlightIndexTest, RefusesLinksInPlaceOfFolderOrFile) {
  const std::filesystem::path elsewhere = dir_ / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::filesystem::create_directory_symlink(elsewhere,
                                            dir_ / SqliteSpotlightIndex::kFolderName);
  EXPECT_EQ(SqliteSpotlightIndex::Open(dir_), nullptr);

  // Removes the link and not the folder it points to, so the second half can put a real folder in
  // its place.
  std::filesystem::remove(dir_ / SqliteSpotlightIndex::kFolderName);
  std::filesystem::create_directories(dir_ / SqliteSpotlightIndex::kFolderName);
  // The link's target does not exist. An open that followed it would create the target, which the
  // last check rules out.
  std::filesystem::create_symlink(elsewhere / "target", Path());
  EXPECT_EQ(SqliteSpotlightIndex::Open(dir_), nullptr);
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "target"));
}

TEST_F(SqliteSpotlightIndexTest, FailedWritesAreReportedAndLeaveNothingHalfDone) {
  std::unique_ptr<SqliteSpotlightIndex> index = SqliteSpotlightIndex::Open(dir_);
  ASSERT_NE(index, nullptr);
  ASSERT_TRUE(index->IndexItems({Item("userAAAAAAA", "t1")}).ok());
  // A rule of the file refuses the second item of the batch.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Path().c_str(), &db), SQLITE_OK);
  // The trigger is stored in the file, so it also binds the index's connection. ABORT undoes just
  // the refused statement and leaves the transaction open, so t2 disappears only if the index
  // rolls back.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TRIGGER refuse BEFORE INSERT ON items"
                         " WHEN NEW.unique_id = 'userAAAAAAA/t3'"
                         " BEGIN SELECT RAISE(ABORT, 'refused'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const IndexStatus status =
      index->IndexItems({Item("userAAAAAAA", "t2"), Item("userAAAAAAA", "t3")});
  EXPECT_FALSE(status.ok());
  // The trigger's own text arrives only if the error was read before the rollback.
  EXPECT_THAT(status.message(), ::testing::HasSubstr("refused"));
  EXPECT_THAT(StoredIds(), ElementsAre("userAAAAAAA/t1"));
  // The connection is usable again afterwards.
  EXPECT_TRUE(index->IndexItems({Item("userAAAAAAA", "t2")}).ok());
}

}  // namespace DRUX_UNITY_ID
}  // namespace

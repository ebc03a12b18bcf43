/*
 * Stores index items in one SQLite table and deletes them by id, by domain or altogether. Open
 * prepares the folder and the file first, then the connection, the journal settings and the
 * schema, and hands out an object only when these steps succeed. The write methods take `mu_`, and
 * batches run in one transaction, so an item that fails part way leaves the table as it was. Exec
 * and Failure do not lock; they rely on their caller for that.
 */
#include "desktop/mac/Desktop/Spotlight/sqlite_spotlight_index.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "syncer/core/base/log.h"

namespace {

// The primary key on unique_id is what lets INSERT OR REPLACE swap a row instead of adding a
// second one, and the domain index serves DeleteDomain. IF NOT EXISTS lets the same text run on
// every open.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS items ("
    " unique_id TEXT PRIMARY KEY NOT NULL,"
    " domain TEXT NOT NULL,"
    " identifier TEXT NOT NULL,"
    " title TEXT NOT NULL,"
    " content_description TEXT,"
    " kind TEXT NOT NULL,"
    " content_type TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS items_domain ON items (domain);"
    "CREATE INDEX IF NOT EXISTS items_identifier ON items (identifier);";

constexpr char kInsert[] =
    "INSERT OR REPLACE INTO items (unique_id, domain, identifier, title,"
    " content_description, kind, content_type) VALUES (?, ?, ?, ?, ?, ?, ?)";

// Waits this long for the preview program's reads to let a write through.
constexpr int kBusyTimeoutMs = 5000;

// A folder of our own: made owner-only, never a link to elsewhere.
bool MakePrivateFolder(const std::string& path) {
  // An existing path is no error yet; the checks below judge what stands there.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    LOG(ERROR) << "Could not make the document index folder: "
               << std::strerror(errno);
    return false;
  }
  struct stat info;
  // lstat describes a link itself and not its target, so a symbolic link to a folder fails
  // S_ISDIR.
  if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    LOG(ERROR) << "The document index folder is not a folder";
    return false;
  }
  if ((info.st_mode & 0777) != 0700 && chmod(path.c_str(), 0700) != 0) {
    LOG(ERROR) << "Could not make the document index folder private: "
               << std::strerror(errno);
    return false;
  }
  return true;
}

// Makes the file owner-only before SQLite opens it; SQLite gives its
// journal files the same mode.
bool MakePrivateFile(const std::string& path) {
  // O_NOFOLLOW fails the open when the file name is a symbolic link. The mode given here counts
  // only when the file is created, so the fchmod below covers a file that already exists.
  const int fd =
      open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    LOG(ERROR) << "Could not open the document index file: "
               << std::strerror(errno);
    return false;
  }
  const bool ok = fchmod(fd, 0600) == 0;
  if (!ok) {
    LOG(ERROR) << "Could not make the document index file private: "
               << std::strerror(errno);
  }
  close(fd);
  return ok;
}

// Finalises a statement when it goes out of scope.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      stmt_ = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return stmt_; }
  bool Bind(int index, const std::string& value) {
    // The length is passed, so the text need not end at a NUL. SQLITE_TRANSIENT makes SQLite copy
    // the bytes, so `value` may go away before the statement runs. An empty string is bound as
    // empty text and not as NULL, which the NOT NULL columns would refuse.
    return sqlite3_bind_text(stmt_, index, value.data(),
                             static_cast<int>(value.size()),
                             SQLITE_TRANSIENT) == SQLITE_OK;
  }
  bool BindNull(int index) {
    return sqlite3_bind_null(stmt_, index) == SQLITE_OK;
  }
  // Runs the bound statement and readies it for the next values.
  bool Run() {
    // The result is kept before the reset, which has to come before new values can be bound.
    const bool done = sqlite3_step(stmt_) == SQLITE_DONE;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return done;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// The parameter numbers, counted from 1, must follow the column order in kInsert. The description
// is the one column that may be NULL.
bool BindItem(Statement& insert, const SpotlightItem& item) {
  bool ok = insert.Bind(1, item.unique_id) && insert.Bind(2, item.domain) &&
            insert.Bind(3, item.identifier) && insert.Bind(4, item.title);
  ok = ok && (item.content_description
                  ? insert.Bind(5, *item.content_description)
                  : insert.BindNull(5));
  return ok && insert.Bind(6, item.kind) && insert.Bind(7, item.content_type);
}

}  // namespace

std::string SqliteSpotlightIndex::PathIn(const std::string& data_directory) {
  return data_directory + "/" + kFolderName + "/" + kFileName;
}

std::unique_ptr<SqliteSpotlightIndex> SqliteSpotlightIndex::Open(
    const std::string& data_directory) {
  if (!MakePrivateFolder(data_directory + "/" + kFolderName)) return nullptr;
  const std::string path = PathIn(data_directory);
  if (!MakePrivateFile(path)) return nullptr;
  sqlite3* db = nullptr;
  // There is no create flag: MakePrivateFile has already made the file, and SQLite takes an empty
  // file as a new database.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX |
                    SQLITE_OPEN_NOFOLLOW;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    LOG(ERROR) << "Could not open the document index: "
               << (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    // A failed open can still return a handle that must be closed; closing null does nothing.
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // From here the object owns the connection, so an early return below closes it.
  std::unique_ptr<SqliteSpotlightIndex> index(new SqliteSpotlightIndex(db));
  // WAL with NORMAL sync: a crash may lose the last writes but never
  // corrupts the file, and the index is rebuilt from the store anyway.
  for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
                          kSchema}) {
    if (!index->Exec(sql).ok()) return nullptr;
  }
  return index;
}

SqliteSpotlightIndex::SqliteSpotlightIndex(sqlite3* db) : db_(db) {}

// Statements live only inside the write methods, so none is left open to make the close fail.
SqliteSpotlightIndex::~SqliteSpotlightIndex() { sqlite3_close(db_); }

IndexStatus SqliteSpotlightIndex::IndexItems(
    const std::vector<SpotlightItem>& items) {
  syncer::MutexLock lock(&mu_);
  // IMMEDIATE takes the write lock up front, so waiting for another writer happens here and not in
  // the middle of the batch.
  if (!Exec("BEGIN IMMEDIATE").ok()) return Failure("begin");
  Statement insert(db_, kInsert);
  bool ok = insert.get() != nullptr;
  for (size_t i = 0; ok && i < items.size(); ++i) {
    ok = BindItem(insert, items[i]) && insert.Run();
  }
  if (!ok) {
    // The message is read before the rollback, which would replace the connection's last error.
    IndexStatus failure = Failure("index");
    Exec("ROLLBACK");
    return failure;
  }
  return Exec("COMMIT");
}

IndexStatus SqliteSpotlightIndex::DeleteItems(
    const std::vector<std::string>& unique_ids) {
  syncer::MutexLock lock(&mu_);
  // An id that is not stored matches no row and still counts as success.
  return RunForEach("DELETE FROM items WHERE unique_id = ?", unique_ids);
}

IndexStatus SqliteSpotlightIndex::DeleteDomain(const std::string& domain) {
  syncer::MutexLock lock(&mu_);
  return RunForEach("DELETE FROM items WHERE domain = ?", {domain});
}

IndexStatus SqliteSpotlightIndex::DeleteAll() {
  syncer::MutexLock lock(&mu_);
  return Exec("DELETE FROM items");
}

// The caller holds `mu_`. An empty list commits an empty transaction and succeeds.
IndexStatus SqliteSpotlightIndex::RunForEach(
    const char* sql, const std::vector<std::string>& values) {
  if (!Exec("BEGIN IMMEDIATE").ok()) return Failure("begin");
  Statement statement(db_, sql);
  bool ok = statement.get() != nullptr;
  for (size_t i = 0; ok && i < values.size(); ++i) {
    ok = statement.Bind(1, values[i]) && statement.Run();
  }
  if (!ok) {
    IndexStatus failure = Failure("delete");
    Exec("ROLLBACK");
    return failure;
  }
  return Exec("COMMIT");
}

IndexStatus SqliteSpotlightIndex::Exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Failure("statement");
  }
  return IndexStatus::Ok();
}

// Reads the connection's latest error, so call it before any further SQLite call on that
// connection.
IndexStatus SqliteSpotlightIndex::Failure(const char* step) {
  // SQLite's messages name tables and codes, never the bound values.
  return IndexStatus::Error(std::string("document index ") + step + ": " +
                            sqlite3_errmsg(db_));
}

/*
 * Looks up one item in an SQLite index and reports a match, no match or a read error as separate
 * variant alternatives. The database is opened on the first Find that sees the file, and the
 * handle is kept for later calls.
 */
#include "desktop/mac/Desktop/Spotlight/Peekview/preview_index_reader.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace peekview {

namespace {

constexpr char kFind[] =
    "SELECT title, content_description FROM items"
    " WHERE identifier = ? AND content_type = ? LIMIT 1";
constexpr int kBusyTimeoutMs = 5000;

std::optional<std::string> ColumnText(sqlite3_stmt* statement, int column) {
  // Keeps NULL apart from an empty string, which comes back as a present but empty value.
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
  const auto* text =
      reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  // The byte count is asked for after the text, so it measures the UTF-8 form just fetched.
  return std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

}  // namespace

std::string PreviewIndexReader::IndexPath(const std::string& data_folder) {
  return data_folder + "/SpotlightIndex/index.sqlite";
}

PreviewIndexReader::PreviewIndexReader(std::string path) : path_(std::move(path)) {}

// Closing a null handle is harmless, so a reader that never opened the index needs no check.
PreviewIndexReader::~PreviewIndexReader() { sqlite3_close(db_); }

FindResult PreviewIndexReader::Find(const std::string& identifier,
                                    const std::string& content_type) {
  struct stat info;
  // Checked before opening, so a missing index counts as no match instead of an open error.
  if (stat(path_.c_str(), &info) != 0) {
    if (errno == ENOENT) return NotFound{};
    return ReadError{"cannot reach the document index"};
  }
  if (db_ == nullptr) {
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
      return ReadError{std::string("cannot open the document index: ") +
                       (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory")};
    }
    // A lock held by another connection is waited on for up to five seconds before the step fails.
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, kFind, -1, &statement, nullptr) != SQLITE_OK) {
    return ReadError{std::string("cannot read the document index: ") +
                     sqlite3_errmsg(db_)};
  }
  // Parameters count from 1, while the result columns below count from 0.
  sqlite3_bind_text(statement, 1, identifier.data(),
                    static_cast<int>(identifier.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(statement, 2, content_type.data(),
                    static_cast<int>(content_type.size()), SQLITE_TRANSIENT);
  FindResult result = NotFound{};
  // One step is enough, as the query returns at most one row.
  const int step = sqlite3_step(statement);
  if (step == SQLITE_ROW) {
    result = PreviewItem{ColumnText(statement, 0), ColumnText(statement, 1)};
  } else if (step != SQLITE_DONE) {
    result = ReadError{std::string("cannot read the document index: ") +
                       sqlite3_errmsg(db_)};
  }
  // Column text dies with the statement, so the result holds its own copies by now.
  sqlite3_finalize(statement);
  return result;
}

}  // namespace peekview

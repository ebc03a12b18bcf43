// The document index on SQLite, at "SpotlightIndex/index.sqlite" under the
// program's data folder. The folder is owner-only (0700) and so is the file
// (0600): it holds the titles of private documents. The journal is WAL so
// that the preview program reads while the program writes; readers open
// the file read-only. Every value goes in as a bound parameter.
//
// Thread contract: any thread; one connection, its statements serialised
// by `mu_`.

#ifndef DESKTOP_MAC_DESKTOP_SPOTLIGHT_SQLITE_SPOTLIGHT_INDEX_H_
#define DESKTOP_MAC_DESKTOP_SPOTLIGHT_SQLITE_SPOTLIGHT_INDEX_H_

#include <memory>
#include <string>
#include <vector>

#include "desktop/mac/Desktop/Spotlight/spotlight_index.h"
#include "syncer/core/base/mutex.h"

struct sqlite3;

class SqliteSpotlightIndex : public SpotlightIndex {
 public:
  static constexpr char kFolderName[] = "SpotlightIndex";
  static constexpr char kFileName[] = "index.sqlite";

  // The index file under `data_directory`.
  static std::string PathIn(const std::string& data_directory);

  // Opens (making when missing) the index under `data_directory`; none,
  // with an ERROR line, when the folder or the file cannot be made private
  // or the database cannot be opened.
  static std::unique_ptr<SqliteSpotlightIndex> Open(
      const std::string& data_directory);
  ~SqliteSpotlightIndex() override;

  SqliteSpotlightIndex(const SqliteSpotlightIndex&) = delete;
  SqliteSpotlightIndex& operator=(const SqliteSpotlightIndex&) = delete;

  IndexStatus IndexItems(const std::vector<SpotlightItem>& items) override;
  IndexStatus DeleteItems(const std::vector<std::string>& unique_ids) override;
  IndexStatus DeleteDomain(const std::string& domain) override;
  IndexStatus DeleteAll() override;

 private:
  explicit SqliteSpotlightIndex(sqlite3* db);

  // Runs `sql` once per value of `values`, each bound as parameter 1, in
  // one transaction.
  IndexStatus RunForEach(const char* sql, const std::vector<std::string>& values);
  IndexStatus Exec(const char* sql);
  IndexStatus Failure(const char* step);

  syncer::Mutex mu_;
  sqlite3* const db_;
};

#endif  // DESKTOP_MAC_DESKTOP_SPOTLIGHT_SQLITE_SPOTLIGHT_INDEX_H_

// Everything an account's store holds, read on one snapshot and sorted by
// kind, for tests that check the store whole: objects by id, spreadsheet
// cells by id, temp-id renames, dirty markers and checksum records. Records
// that do not read as what their keys say are listed, not dropped.
//
// Thread contract: the test's thread; the database may be written meanwhile
// (the view is of one snapshot).

#ifndef SYNCER_CORE_STORE_TESTING_STORE_VIEW_H_
#define SYNCER_CORE_STORE_TESTING_STORE_VIEW_H_

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "syncer.pb.h"
#include "syncer/core/store/object.h"
#include "syncer/db/db.h"

namespace syncer::testing {

// The numbers of the dirty and pending fields of an object or cell.
std::set<int> UnsavedFields(const Object& object);

struct StoreView {
  // Reads every record; a failed walk fails the test.
  static StoreView Read(db::DB* db);

  const Object* Find(const std::string& id) const;
  bool Has(const std::string& id) const {
    return objects.count(id) > 0 || cells.count(id) > 0;
  }

  std::map<std::string, std::shared_ptr<Object>> objects;
  std::map<std::string, Section> cells;
  std::map<std::string, std::string> cell_threads;  // cell id -> thread id
  std::set<std::string> chunks_with_edits;          // "thread/row"
  std::map<std::string, std::string> temp_ids;      // temp id -> server id
  std::set<std::string> dirty_markers;              // object ids
  std::set<std::string> chunk_markers;              // "thread/row"
  std::set<std::string> checksums;                  // object ids
  // Keys of records that do not read as what the key says.
  std::vector<std::string> malformed;
};

}  // namespace syncer::testing

#endif  // SYNCER_CORE_STORE_TESTING_STORE_VIEW_H_

/*
 * Walks the keys that begin with a prefix, in key order, and hands each to a visitor until it
 * returns false, reading from one snapshot throughout.
 */
#include "syncer/db/scan.h"

#include <memory>

namespace syncer {

db::Status ScanPrefix(db::DB* db, const db::Snapshot* snapshot,
                      const db::Slice& prefix, bool fill_cache,
                      const ScanVisitor& visit) {
  db::ReadOptions options;
  options.set_snapshot(snapshot);
  if (!fill_cache) options.set_fill_cache(false);
  std::unique_ptr<db::Iterator> it(db->NewIterator(options));
  for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix);
       it->Next()) {
    if (!visit(it->key(), it->value())) break;
  }
  // A failed read also ends the loop, so only the status tells it from the end of the range.
  const db::Status status = it->status();
  if (!status.ok()) db->NoteFailure(status);
  return status;
}

db::Status ScanPrefix(db::DB* db, const db::Slice& prefix, bool fill_cache,
                      const ScanVisitor& visit) {
  ScopedSnapshot snapshot(db);
  return ScanPrefix(db, snapshot.get(), prefix, fill_cache, visit);
}

}  // namespace syncer

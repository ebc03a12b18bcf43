// Prefix scans over one consistent view of an account database.
//
// A scan walks the records whose keys begin with a prefix, in key order, on a
// snapshot taken at its start, so it never sees half of a concurrent write
// batch. Its result is the iterator's status: a walk cut short by a read error
// is never taken for the end of the data.
//
// Thread contract: any thread; the database handle must outlive the scan.

#ifndef SYNCER_DB_SCAN_H_
#define SYNCER_DB_SCAN_H_

#include <functional>

#include "syncer/db/db.h"

namespace syncer {

// Called with each record's key and value; false stops the walk early (the
// scan still reports ok).
using ScanVisitor =
    std::function<bool(const db::Slice& key, const db::Slice& value)>;

// Whole-store walks pass fill_cache false so they do not evict the working
// set from the block cache.
db::Status ScanPrefix(db::DB* db, const db::Slice& prefix, bool fill_cache,
                      const ScanVisitor& visit);

// A snapshot released when the scope ends.
class ScopedSnapshot {
 public:
  explicit ScopedSnapshot(db::DB* db) : db_(db), snapshot_(db->GetSnapshot()) {}
  ~ScopedSnapshot() { db_->ReleaseSnapshot(snapshot_); }

  ScopedSnapshot(const ScopedSnapshot&) = delete;
  ScopedSnapshot& operator=(const ScopedSnapshot&) = delete;

  const db::Snapshot* get() const { return snapshot_; }

 private:
  db::DB* const db_;
  const db::Snapshot* const snapshot_;
};

// Walks `prefix` on an existing snapshot.
db::Status ScanPrefix(db::DB* db, const db::Snapshot* snapshot,
                      const db::Slice& prefix, bool fill_cache,
                      const ScanVisitor& visit);

}  // namespace syncer

#endif  // SYNCER_DB_SCAN_H_

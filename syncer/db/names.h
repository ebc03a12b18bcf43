// The engine's names for leveldb's slice, status and write batch.
//
// Headers that only mention these types include this instead of db.h; the
// write batch is declared, not defined, so a header that passes batches by
// pointer pulls in nothing of the database.

#ifndef SYNCER_DB_NAMES_H_
#define SYNCER_DB_NAMES_H_

#include "leveldb/slice.h"

namespace leveldb {
class Status;
class WriteBatch;
}  // namespace leveldb

namespace syncer::db {

using Slice = leveldb::Slice;
using Status = leveldb::Status;
using WriteBatch = leveldb::WriteBatch;

}  // namespace syncer::db

#endif  // SYNCER_DB_NAMES_H_

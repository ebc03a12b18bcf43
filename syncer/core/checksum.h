// The checksum store as the object types reach it.
//
// The store keeps, per server object, its part checksum and source, and per
// root the combined checksum that the checksum loop verifies with the servers.
// Only the operation that Type::UpdateChecksums forwards to is declared here;
// the store's checksum records and their other operations are built with the
// database facade.
//
// Thread contract: implementations guard their state with their own mutex.

#ifndef SYNCER_CORE_CHECKSUM_H_
#define SYNCER_CORE_CHECKSUM_H_

#include "syncer/core/object.h"

namespace leveldb {
class WriteBatch;
}  // namespace leveldb

namespace syncer {

class Type;
enum Source_Type : int;

class Checksum {
 public:
  virtual ~Checksum() = default;

  // Puts the checksum record of `object` (and its root's) into `batch`.
  virtual void Update(leveldb::WriteBatch* batch, const Type& type,
                      const Object& object, Source_Type source) = 0;
};

}  // namespace syncer

#endif  // SYNCER_CORE_CHECKSUM_H_

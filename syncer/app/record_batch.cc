/*
 * Hands the batch's records to handlers::WriteObjects in one call as borrowed pointers; the batch
 * keeps ownership, so it must live until Write returns.
 */
#include "syncer/app/record_batch.h"

#include "syncer/app/handler_routines.h"

namespace syncer {

RecordBatch::RecordBatch() = default;
RecordBatch::~RecordBatch() = default;

bool RecordBatch::Write(Database* database, Changes* changes) const {
  std::vector<const Object*> records;
  records.reserve(records_.size());
  for (const std::unique_ptr<Object>& record : records_) {
    records.push_back(record.get());
  }
  return handlers::WriteObjects(database, records, changes);
}

}  // namespace syncer

/*
 * Lends the collected records to the store as plain pointers, in the order they were added; the
 * batch still owns them during the write.
 */
#include "syncer/app/handlers/record_batch.h"

#include "syncer/app/handlers/handler_routines.h"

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

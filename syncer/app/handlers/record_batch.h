// The records one edit handler writes, collected in the order they are added
// and committed in one store write.
//
// A handler often adds a record and goes on changing it (a new thread whose
// inbox record is filled later), so Add keeps its own copy and hands back a
// pointer to it; the pointer stays valid for the batch's life.
//
// Thread contract: one handler call; not shared between threads.

#ifndef SYNCER_APP_HANDLERS_RECORD_BATCH_H_
#define SYNCER_APP_HANDLERS_RECORD_BATCH_H_

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "syncer/core/store/object.h"

namespace syncer {

class Changes;
class Database;

class RecordBatch {
 public:
  RecordBatch();
  ~RecordBatch();

  RecordBatch(const RecordBatch&) = delete;
  RecordBatch& operator=(const RecordBatch&) = delete;

  // Adds a copy of `record`; returns the copy that will be written.
  template <typename Record>
  Record* Add(Record record) {
    static_assert(std::is_base_of_v<Object, Record>);
    auto owned = std::make_unique<Record>(std::move(record));
    Record* added = owned.get();
    records_.push_back(std::move(owned));
    return added;
  }

  bool empty() const { return records_.empty(); }
  size_t size() const { return records_.size(); }
  const Object& at(size_t i) const { return *records_[i]; }

  // Writes every record, in order, in one store write that fills `changes`.
  // An empty batch still goes through the store.
  bool Write(Database* database, Changes* changes) const;

 private:
  std::vector<std::unique_ptr<Object>> records_;
};

}  // namespace syncer

#endif  // SYNCER_APP_HANDLERS_RECORD_BATCH_H_

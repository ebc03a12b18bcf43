// The records one edit handler writes, owned until its single store write
// and handed to it in the order they were added.
//
// Thread contract: one handler call's; not shared.

#ifndef SYNCER_APP_EDIT_BATCH_H_
#define SYNCER_APP_EDIT_BATCH_H_

#include <google/protobuf/message.h>

#include <memory>
#include <utility>
#include <vector>

#include "syncer/core/object.h"

namespace syncer {

class EditBatch {
 public:
  // Takes `record` and returns it, to be changed further before the write.
  template <typename T>
  T* Add(T record) {
    auto owned = std::make_unique<T>(std::move(record));
    T* added = owned.get();
    records_.push_back(std::move(owned));
    return added;
  }

  std::vector<const Object*> objects() const {
    std::vector<const Object*> objects;
    objects.reserve(records_.size());
    for (const auto& record : records_) objects.push_back(record.get());
    return objects;
  }

 private:
  std::vector<std::unique_ptr<Object>> records_;
};

}  // namespace syncer

#endif  // SYNCER_APP_EDIT_BATCH_H_

// The typed form of Storage::ReadType: every stored object of one type,
// handed to the visitor as that type's message.
//
// Thread contract: as Storage::ReadType; the scan reads one snapshot without
// the store's write lock.

#ifndef SYNCER_CORE_STORE_STORAGE_TYPED_VISIT_H_
#define SYNCER_CORE_STORE_STORAGE_TYPED_VISIT_H_

#include "syncer/core/base/log.h"
#include "syncer/core/store/storage.h"

namespace syncer {

// Calls `visit` with each stored object of `type` as a `Record`, the message
// of that type (ReadType<Message>(storage, proto::id::MESSAGE, ...)). One
// message is reused for every record: a visitor that keeps one copies it.
// False when the store could not be read to the end.
template <typename Record, typename Visit>
bool ReadType(Storage* storage, proto::id::Type type, Visit&& visit) {
  return storage->ReadType(
      type, [&visit](const db::Slice& /*id*/, const auto& object) {
        // Generic, so that this compiles where Record (a complete message)
        // is. The type's behaviour makes the message; another would be a
        // broken registry.
        CHECK(object.GetDescriptor() == Record::descriptor());
        visit(static_cast<const Record&>(object));
      });
}

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_STORAGE_TYPED_VISIT_H_

// The steps Storage keeps private, for tests that drive a write by hand: the
// write lock, the record writers and the commit of an open write, the parcel
// bookkeeping inside it, and the save time the typing delay counts from.
//
// Thread contract: as Storage. The record writers, the parcel steps and
// CommitLocked expect mutex() held and a Storage::WriteState open, as inside
// the store:
//
//   StorageTestPeer peer(storage);
//   MutexLock lock(peer.mutex());
//   Storage::WriteState scope(storage);
//   peer.WriteObject(...);
//   peer.CommitLocked(&batch, &changes);

#ifndef SYNCER_CORE_STORE_TESTING_STORAGE_TEST_PEER_H_
#define SYNCER_CORE_STORE_TESTING_STORAGE_TEST_PEER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fragments.pb.h"
#include "syncer/core/store/storage.h"

namespace syncer::testing {

class StorageTestPeer {
 public:
  explicit StorageTestPeer(Storage* storage) : storage_(storage) {}

  Mutex* mutex() const { return &storage_->mutex_; }
  void set_last_save_payloads_usec(int64_t usec) const {
    storage_->last_save_payloads_usec_ = usec;
  }
  // The objects whose order of edits the store keeps in memory.
  size_t edit_order_entries() const { return storage_->edit_serials_.size(); }

  bool WriteLocked(const std::vector<const Object*>& objects,
                   const std::vector<const CellChunk*>& chunks,
                   db::WriteBatch* batch, Changes* changes) const {
    return storage_->WriteLocked(objects, chunks, batch, changes);
  }
  void OverwriteExisting(const Type& type, const Object& object,
                         const Object& stored, db::WriteBatch* batch,
                         Changes* changes) const {
    storage_->OverwriteExisting(type, object, stored, batch, changes);
  }
  void WriteObject(const Type& type, const Object& object,
                   db::WriteBatch* batch, Changes* changes,
                   Source_Type source) const {
    storage_->WriteObject(type, object, batch, changes, source);
  }
  bool WriteFragments(
      const google::protobuf::RepeatedPtrField<
          proto::fragments::FragmentCollection>& collections,
      db::WriteBatch* batch) const {
    return storage_->WriteFragments(collections, batch);
  }
  bool TombstoneFragments(proto::fragments::FragmentCollection collection,
                          db::WriteBatch* batch) const {
    return storage_->TombstoneFragments(std::move(collection), batch);
  }
  bool CommitLocked(db::WriteBatch* batch, Changes* changes) const {
    return storage_->CommitLocked(batch, changes);
  }

  bool DeleteParcels(db::WriteBatch* batch, Changes* changes) const {
    return storage_->DeleteParcels(batch, changes);
  }
  bool DeleteParcelDownloads(db::WriteBatch* batch, Parcel_Type type,
                             const std::string& key,
                             const std::string& version) const {
    return storage_->DeleteParcelDownloads(batch, type, key, version);
  }
  bool WritePendingParcel(const Parcel& parcel, db::WriteBatch* batch) const {
    return storage_->WritePendingParcel(parcel, batch);
  }

 private:
  Storage* const storage_;
};

}  // namespace syncer::testing

#endif  // SYNCER_CORE_STORE_TESTING_STORAGE_TEST_PEER_H_

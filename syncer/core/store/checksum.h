// The bookkeeping that lets client and servers agree on which objects the
// client holds.
//
// Records in the account database:
//   "checksum/object/" + id       syncer.ChecksumValue: the server's part
//                                 checksum of the object and its source
//   "checksum/root/" + root id    syncer.ChecksumValue: the root's deleted and
//                                 guest flags and the server's last receipt
//   "checksum/fresh/" + root id   empty: an object of the root was stored
//   "checksum/safe/" + root id    empty: the root can be opened offline
//   "checksum/opened/" + root id  empty: the root was opened on this device
// The client does no checksum arithmetic: it stores the servers' values and
// sends receipts instead of checksums.
//
// Thread contract: any thread. ignored_mu_ guards ignored_; safe_mu_ guards
// safe_. No operation holds either while it reads or writes the database, and
// none holds both. Update and Tombstone only add to the caller's batch (the
// store's write mutex is held); scans read one snapshot.

#ifndef SYNCER_CORE_STORE_CHECKSUM_H_
#define SYNCER_CORE_STORE_CHECKSUM_H_

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "syncer/core/base/mutex.h"
#include "syncer/core/store/object.h"
#include "syncer/core/store/storage.h"
#include "syncer/db/db.h"

namespace google::protobuf {
template <typename T>
class RepeatedPtrField;
}  // namespace google::protobuf

namespace proto::api {
class ChecksumRequest;
class ObjectRequest;
class RootData;
class SyncerResponse;
}  // namespace proto::api

namespace syncer {

class ChecksumValue;
class NetworkDelegate;
class Root;
class Type;

class Checksum {
 public:
  using RootCallback =
      std::function<void(const std::string& root_id, const ChecksumValue&)>;

  // `db` is not owned and must outlive this object.
  explicit Checksum(db::DB* db);
  ~Checksum();

  Checksum(const Checksum&) = delete;
  Checksum& operator=(const Checksum&) = delete;

  // Used only to report write failures; not owned.
  void SetNetworkDelegate(NetworkDelegate* delegate);

  // Loads the safe-to-open set from its markers. False when they could not
  // be read.
  bool Initialize();

  // Puts the object's record, its root's record and the root's fresh marker
  // into `batch`. The object must carry a server id, a root id and a
  // sequence.
  void Update(db::WriteBatch* batch, const Type& type, const Object& object,
              Source_Type source);
  // Puts the deletion of the object's record into `batch` when there is one
  // (kFound; a damaged record counts as one). kFailed when it could not be
  // read.
  Storage::ReadResult Tombstone(db::WriteBatch* batch, const Type& type,
                                const Object& object);

  // Request builders. False when the records could not be read; the request
  // then holds what was read.
  bool GetChecksumFilterRequest(proto::api::ChecksumRequest* request);
  bool GetChecksumRequest(proto::api::ChecksumRequest* request,
                          const proto::api::SyncerResponse& response);
  void GetLoadObjectRequest(const std::string& id,
                            proto::api::ObjectRequest* request);
  // Every stored root record that is neither a guest root nor ignored.
  bool EnumerateRootChecksums(const RootCallback& callback);

  // Receipts.
  void GetReceiptForRoot(const std::string& root_id, Root* root);
  void ClearReceipt(const std::string& root_id, Changes* changes);
  // Every root's, so that the servers send each root whole. False when the
  // records could not be read or written.
  bool ClearAllReceipts(Changes* changes);
  bool UpdateGroupMarkers(const proto::api::RootData& root_data,
                          Changes* changes);

  // Roots named in a sync response: destroyed ones leave the filter requests
  // until they are named to sync again.
  void IgnoreIds(const google::protobuf::RepeatedPtrField<std::string>& ids);
  void AcceptIds(const google::protobuf::RepeatedPtrField<std::string>& ids);

  // Safe-to-open and opened marks. Root ids must be server ids.
  bool RootIdSafeToOpen(const std::string& root_id);
  bool MarkRootIdSafeToOpen(const std::string& root_id);
  // Puts the marker into the caller's batch. With a write scope the id joins
  // the in-memory set once the batch is committed; without, at once.
  void MarkRootIdSafeToOpen(const std::string& root_id, db::WriteBatch* batch,
                            Storage::WriteState* scope = nullptr);
  bool MarkAllRootIdsSafeToOpen(Changes* changes);
  bool RootIdHasBeenOpened(const std::string& root_id);
  bool MarkRootIdOpened(const std::string& root_id);

  // Stored part checksums of the ids that have records (cell sections are
  // skipped). False when the records could not be read.
  bool GetPartChecksums(const google::protobuf::RepeatedPtrField<std::string>& ids,
                        std::map<std::string, uint64_t>* checksums);
  bool GetChecksumValue(const std::string& id, ChecksumValue* value);

  // Compares the stored object records under `prefix` with the objects' own
  // part checksums; true when all match. A debugging aid.
  bool Verify(Storage* storage, const std::string& prefix);

 private:
  // Reads one record; false when absent or unreadable (logged).
  bool ReadValue(const db::Snapshot* snapshot, const std::string& key,
                 ChecksumValue* value);
  // ReadValue telling absence from a failed read. A record that does not
  // parse keeps the fields that did, and one in a damaged block is empty:
  // both are found, logged and counted.
  Storage::ReadResult Lookup(const db::Snapshot* snapshot,
                             const std::string& key, ChecksumValue* value);
  void ReportUnparsable(const std::string& key, const db::Status& status);
  std::set<std::string> IgnoredIds();
  void AddSafeRootIds(const std::set<std::string>& ids);

  db::DB* const db_;
  NetworkDelegate* network_delegate_ = nullptr;

  Mutex ignored_mu_;
  std::set<std::string> ignored_;  // guarded by ignored_mu_

  Mutex safe_mu_;
  std::set<std::string> safe_;  // guarded by safe_mu_
};

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_CHECKSUM_H_

// The facade of one signed-in account's local object store.
//
// It opens (repairing once when corrupt) and wipes the account's leveldb
// database, owns everything that works on it (preferences, the in-memory
// local indexes with the search index, presence, checksum records, object
// storage, the persisted list index), brings a database up to date at start,
// builds the sync requests from stored cursors and records, applies the
// servers' responses and answers the readers. The runtime, the handlers and
// the shell hold the store by it and reach its parts through the accessors
// below; the handlers and the runtime's save loop call Storage (storage())
// directly for object reads and local writes, the editor merge, local
// document snapshots and parcel requests (storage.h says which).
//
// Thread contract: Open, the initialisation and the destructor run on the
// thread that owns the account's engine, before the sync loops start and
// after they stop. Everything else may be called from the loops, the handlers
// and the shell at once: the parts guard themselves; metric_mu_ guards the
// load-metric times. SetNetworkDelegate may be called while the store works:
// it returns once no store thread is inside the delegate it replaces.

#ifndef SYNCER_CORE_STORE_DATABASE_H_
#define SYNCER_CORE_STORE_DATABASE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "syncer/core/base/mutex.h"
#include "syncer/core/store/object.h"
#include "syncer/db/db.h"

namespace leveldb {
class Env;
}  // namespace leveldb

namespace google::protobuf {
template <typename T>
class RepeatedPtrField;
}  // namespace google::protobuf

namespace proto::api {
class BacklogRequest;
class ChecksumRequest;
class DebugRootRequest;
class ElementData;
class GetParcelsRequest;
class LoadObjectState;
class PartialRequest;
class RestoreVersionRequest;
class SavePayloadsRequest;
class SyncerResponse;
class UpdateRequest;
}  // namespace proto::api

namespace proto::fragments {
class Fragment;
}  // namespace proto::fragments

namespace proto::id {
enum Type : int;
}  // namespace proto::id

namespace syncer {

class Autocomplete;
class CellChunk;
class Changes;
class Checksum;
class Clock;
class Index;
class LocalIndexes;
class NetworkDelegate;
class NetworkDelegateSlot;
class Parcel;
class Payload;
class Preferences;
class Presence;
class Storage;
class StoreClaim;
class UnsavedChanges;
enum Parcel_Type : int;
enum Source_Type : int;

class Database {
 public:
  static constexpr char kSchemaVersion[] = "2.0";
  static constexpr char kRocksSchemaVersion[] = "2.1";

  using KeyCallback = std::string (*)(const std::string& user_id);
  // Adds an object's records for a custom list rebuild; true when it indexed
  // the object.
  using IndexFunction = bool (*)(const Object& object, Index* index,
                                 db::WriteBatch* batch, Changes* changes);

  // `clock` (wall time; Clock::Wall() when null) stamps preferences and
  // times; it must outlive the facade.
  explicit Database(const Clock* clock = nullptr);
  Database(uint64_t local_document_snapshot_capacity,
           const Clock* clock = nullptr);
  ~Database();

  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // --- Opening and wiping ------------------------------------------------------

  // Opens or creates the account's database under `data_directory`,
  // repairing it once when the first open finds it corrupt. A database held
  // by another copy (in this process or another), or an open that meets a
  // failed read or write, fails with no file touched. A user id that could
  // not name a directory of its own is refused.
  bool Open(const std::string& user_id, const std::string& data_directory,
            const std::string& api_base_url, bool wipe, bool create_if_missing,
            bool migrate, db::Status* open_status, db::Status* repair_status);

  static bool IsLocal(const std::string& api_base_url);
  // The host the search index builds web links with.
  static std::string WebBaseHost(const std::string& api_base_url);
  // "<data directory>/<user id>.[local.]<version>".
  static std::string DatabasePath(const std::string& user_id,
                                  const std::string& data_directory,
                                  const std::string& api_base_url,
                                  const char* version);
  // Letters, digits, '-' and '_', not empty.
  static bool IsValidUserId(const std::string& user_id);
  // Destroys one database directory; true when nothing of it is left.
  // Refused for a database open in this process.
  static bool WipeDatabase(const std::string& path);
  // Both of the account's directories.
  static bool WipeDatabase(const std::string& user_id,
                           const std::string& data_directory,
                           const std::string& api_base_url);

  void SetNetworkDelegate(NetworkDelegate* delegate);
  void SetEncryptionKeyCallback(KeyCallback callback) { key_callback_ = callback; }
  // The file system the database is opened on (not owned); tests inject
  // failures through it. Before Open.
  void SetEnvForTesting(leveldb::Env* env) { env_ = env; }
  static void test_only_use_rocksdb(bool value);

  // --- Initialisation and upgrades -----------------------------------------------

  bool Initialize();
  bool InitializeObjects(Payload* payload);
  bool InitializeIndexes(const Payload& payload, Changes* changes);
  bool InitializeForLinkedAccount();
  void InitializeLocalIndexes(const Payload& payload);
  bool PerformUpgrades();
  bool PerformIndexUpgrade(proto::id::Type type, int version);
  bool PerformIndexUpgrade(proto::id::Type type, int version,
                           int prerequisite_version);
  bool PerformCustomIndexUpgrade(proto::id::Type type, const std::string& name,
                                 int version, IndexFunction function);
  bool RebuildIndexes(Changes* changes);
  bool RebuildIndexesForType(proto::id::Type type, const std::string& name,
                             IndexFunction function);
  bool ForceResyncForType(proto::id::Type type);
  bool ForceResyncForType(proto::id::Type type,
                          const std::function<bool(const Object&)>& predicate);
  template <typename M>
  bool ForceResyncForType(proto::id::Type type,
                          const std::function<bool(const M&)>& predicate) {
    return ForceResyncForType(type, [&predicate](const Object& object) {
      return predicate(static_cast<const M&>(object));
    });
  }
  bool Empty();
  void EnableThumbnailParcels();

  // --- Requests and network --------------------------------------------------------

  void GetPartialRequest(proto::api::PartialRequest* request);
  void GetUpdateRequest(proto::api::UpdateRequest* request);
  void GetBacklogRequest(proto::api::BacklogRequest* request);
  void GetRestoreVersionRequest(proto::api::RestoreVersionRequest* request,
                                const std::string& message_id);
  bool GetChecksumFilterRequest(proto::api::ChecksumRequest* request);
  void GetChecksumRequest(
      proto::api::ChecksumRequest* request,
      const proto::api::SyncerResponse& response,
      const std::vector<proto::api::LoadObjectState>& load_object_states);
  void PerformChallenges(
      const std::string& root_id,
      const google::protobuf::RepeatedPtrField<std::string>& challenge_ids,
      google::protobuf::RepeatedPtrField<proto::api::ElementData>* out);
  bool GetSavePayloadsRequest(proto::api::SavePayloadsRequest* request,
                              Changes* changes);
  bool GetSavePayloadsRequest(proto::api::SavePayloadsRequest* request,
                              Changes* changes, UnsavedChanges* unsaved);
  bool SavePayloads(const proto::api::SavePayloadsRequest& request,
                    const proto::api::SyncerResponse& response,
                    Changes* changes);
  bool SavePayloadsFailed();
  // Whether local edits wait for upload; true also when that could not be
  // read.
  bool NeedsSavePayloads();
  bool UpdateFromNetwork(const proto::api::SyncerResponse& response,
                         Changes* changes, Source_Type source);
  bool WriteLocalChange(const Object& object, Changes* changes);
  bool WriteLocalChanges(const std::vector<const Object*>& objects,
                         Changes* changes);
  bool GetParcelsRequest(proto::api::GetParcelsRequest* request);
  bool GetPendingParcels(std::vector<Parcel>* parcels);
  bool GetParcelsForType(Parcel_Type type, std::vector<Parcel>* parcels);
  bool FinalizePendingParcel(const Parcel& parcel, Changes* changes);
  bool LoadParcel(Parcel_Type type, const std::string& key, Parcel* out);
  bool RootIdSafeToOpen(const std::string& root_id);
  bool MarkRootIdSafeToOpen(const std::string& root_id);
  void ClearReceipt(const std::string& root_id, Changes* changes);
  bool VerifyChecksums(const std::string& id_prefix);
  void GetDebugRootRequest(const std::string& root_id,
                           proto::api::DebugRootRequest* request);
  std::string TestGetAllDebugRoots();
  void TestStartMonitoringChecksumLoop();
  void TestSetChecksumLoopExited();
  bool TestChecksumLoopExited();

  // --- Readers -------------------------------------------------------------------

  bool LoadObject(const std::string& id, Object* out, bool follow_temp_ids);
  // Whether a thread, folder, user, message, section or contact is stored.
  bool HasObject(const std::string& id, bool follow_temp_ids);
  bool LoadCellChunk(const std::string& first_id, const std::string& second_id,
                     CellChunk* out, bool follow_temp_ids);
  bool LoadCellSection(const std::string& cell_section_id, Object* out);
  void LoadIndex(const std::string& name, std::vector<std::string>* ids);
  void LoadIndexWithSortValues(
      const std::string& name,
      std::vector<std::pair<std::string, std::string>>* entries);
  bool LoadAllFragments(
      std::map<std::string, proto::fragments::Fragment>* fragments);
  size_t CountFragmentsForCollection(const std::string& collection);

  // --- Parts ---------------------------------------------------------------------

  const std::string& user_id() const { return user_id_; }
  // The wall clock that stamps the store's times.
  const Clock* clock() const { return clock_; }
  // A decimal time or cursor preference; false when absent or unreadable
  // (logged).
  bool ReadCursor(const std::string& name, int64_t* value);
  const std::string& path() const { return path_; }
  db::DB* db() const { return db_.get(); }
  Storage* storage() const { return storage_.get(); }
  Index* index() const { return index_.get(); }
  Preferences* preferences() const { return preferences_.get(); }
  Checksum* checksum() const { return checksum_.get(); }
  Presence* presence() const { return presence_.get(); }
  LocalIndexes* local_indexes() const { return local_indexes_.get(); }
  Autocomplete* autocomplete() const;
  // The store's network delegate: forwards to the registered runtime.
  NetworkDelegate* network_delegate() const;

 private:
  void DeleteOldDatabaseVersions(const std::string& data_directory);
  // leveldb's open of path_, and its repair when corrupt or noted damaged
  // since the last open; false logged.
  bool OpenOrRepair(db::Status* open_status, db::Status* repair_status);
  bool Repair(db::Status* repair_status);
  // After a repair: what it dropped is asked of the servers again and the
  // lists are rebuilt; then the damage note goes.
  bool MakeWholeAfterRepair();
  static bool DestroyDatabaseFiles(const std::string& path);
  void TryTransferFromRocksDB();
  void SetTimePreference(const std::string& name);
  std::string NowMicrosText() const;
  bool ForcedResync(const char* preference, proto::id::Type type);
  bool ShouldLogLoadObject(proto::id::Type type);
  void RecordElapsed(const char* metric, int64_t start_usec);
  int64_t NowMicros() const;

  const Clock* const clock_;
  // Outlives every part that calls it.
  const std::unique_ptr<NetworkDelegateSlot> network_delegate_;
  KeyCallback key_callback_ = nullptr;
  leveldb::Env* env_ = nullptr;
  std::string user_id_;
  std::string api_base_url_;
  std::string path_;
  bool using_rocksdb_ = false;
  // Set by a repair in Open, until the initialisation made the store whole.
  bool repaired_ = false;
  // Held from before leveldb's open until the database is closed.
  std::unique_ptr<StoreClaim> claim_;
  std::unique_ptr<db::Options> options_;
  std::unique_ptr<db::DB> db_;
  std::unique_ptr<Checksum> checksum_;
  std::unique_ptr<Preferences> preferences_;
  std::unique_ptr<Storage> storage_;
  std::unique_ptr<Index> index_;
  std::unique_ptr<Presence> presence_;
  std::unique_ptr<LocalIndexes> local_indexes_;
  const uint64_t local_document_snapshot_capacity_;
  const bool capacity_given_;
  // Set by the engine's thread, read by the checksum loop's and tests.
  std::atomic<bool> checksum_loop_monitoring_{false};
  std::atomic<bool> checksum_loop_exited_{false};
  Mutex metric_mu_;
  std::map<proto::id::Type, int64_t> load_metric_usec_;  // guarded by metric_mu_
};

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_DATABASE_H_

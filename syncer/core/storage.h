// The record layer of one account's local database.
//
// Storage turns object messages, spreadsheet cell chunks, search fragments
// and bookkeeping markers into records of the key-value database and reads
// them back. Every local change goes through Write, which retires what the
// stored copy contributed, writes the object with everything derived from it
// (list-index entries, parcel requests, the dirty marker, checksums) in one
// batch, and only after that batch is committed refreshes the in-memory
// indexes and asks the runtime to upload.
//
// Key layout (every value a serialized message unless noted):
//   "object/" + type char + "/" + id          the object
//   "object/ozr/" + id                         CRM records
//   "object/ozr-v/" + part + "/" + id          CRM record views
//   "object/ozrd-v/" + part + "/" + id         CRM describe views
//   "dirty/" + id                              empty: dirty or pending
//   "tempid/" + temp id                        the server id, raw
//   "chunk/" + thread id + "/" + row id        syncer.CellChunk
//   "dchunk/" + thread id + "/" + row id       empty: a dirty chunk
//   "index/" ...                               syncer::Index
//   "fragment/" + collection [+ "/" + extra] + ">/" + fragment id
//   "fragment_collection/" + collection [+ "/" + extra]
//   "parcel/{data,pending,download}/" + letter + "/" + key [+ "/" + version]
//   "checksum/{object,root,fresh,safe,opened}/" + id   syncer::Checksum
//   "local-document-snapshots..."              local document snapshots
//   "preference/" + name                       syncer::Preferences
//
// Thread contract: mutex_ serialises every write; the public Write overloads,
// the fragment readers and the parcel readers take it, the *Locked helpers
// and the record writers expect it held. Other reads take no lock: single
// gets see the committed state, scans read one snapshot. The lock order is
// mutex_, then Presence's, the checksum store's and the local indexes'
// mutexes. The network delegate is called with mutex_ held.

#ifndef SYNCER_CORE_STORAGE_H_
#define SYNCER_CORE_STORAGE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "syncer/core/mutex.h"
#include "syncer/core/object.h"
#include "syncer/db/db.h"

namespace google::protobuf {
template <typename T>
class RepeatedPtrField;
}  // namespace google::protobuf

namespace proto::fragments {
class CollectionData;
class Fragment;
class FragmentCollection;
}  // namespace proto::fragments

namespace proto::id {
enum Type : int;
}  // namespace proto::id

namespace syncer {

class CellChunk;
class Changes;
class Checksum;
class Clock;
class LocalIndexes;
class NetworkDelegate;
class Parcel;
class Payload;
class Presence;
class Section;
class Type;
enum Parcel_Type : int;
enum Source_Type : int;

// Whether objects of `type` have records: the one-character types and the
// four CRM record types; a describe view's id must also name its part. An
// empty id asks about the type alone.
bool ObjectHasKey(proto::id::Type type, const std::string& id);

// The key of the object `id` of `type`, which must have one (ObjectHasKey); with an empty id, the prefix of every
// record of the type.
std::string ObjectKey(proto::id::Type type, const std::string& id);

// The position of the "/" that ends the thread id in the part of a "chunk/"
// or "dchunk/" key after its prefix; 0 (with a warning) when there is none.
int FindChunkSeparatorIndex(const db::Slice& rest);

// Whether any cell section of the chunk satisfies `predicate`; a cell without
// a section is seen as an empty section.
bool AnyCellSection(const CellChunk& chunk,
                    const std::function<bool(const Section&)>& predicate);
// Whether any cell section has dirty or pending fields.
bool IsCellChunkDirty(const CellChunk& chunk);

// Parcel record keys; an empty key (and version) gives the prefix of the type
// (or key). A type of 26 or more is a broken invariant.
std::string ParcelKey(Parcel_Type type, const std::string& key);
std::string ParcelPendingKey(Parcel_Type type, const std::string& key);
std::string ParcelDownloadKey(Parcel_Type type, const std::string& key,
                              const std::string& version);

// Failed database writes since the process started, all accounts together.
extern std::atomic<int> leveldb_write_error_count;

class Storage {
 public:
  // The scope of one write: at most one per Storage, opened with mutex_ held.
  // Parcel work requested during the write starts when the scope ends.
  class WriteState {
   public:
    explicit WriteState(Storage* storage);
    virtual ~WriteState();

    WriteState(const WriteState&) = delete;
    WriteState& operator=(const WriteState&) = delete;

    void AddParcelToRelease(Parcel_Type type, const std::string& key);
    void RemoveParcelToRelease(Parcel_Type type, const std::string& key);
    // Moves the whole set out, leaving it empty.
    void GetParcelsToRelease(std::set<std::pair<Parcel_Type, std::string>>* out);
    void DownloadParcels() { download_parcels_ = true; }
    void ProcessPendingParcels() { process_pending_parcels_ = true; }

    // Runs `action` once the write's batch is committed (RunAfterCommit);
    // a write that fails drops it, so memory never runs ahead of the disk.
    void AfterCommit(std::function<void()> action);
    void RunAfterCommit();

   private:
    Storage* const storage_;
    std::vector<std::function<void()>> after_commit_;
    std::set<std::pair<Parcel_Type, std::string>> parcels_to_release_;
    bool download_parcels_ = false;
    bool process_pending_parcels_ = false;
  };

  using TypeCallback =
      std::function<void(const db::Slice& id, const Object& object)>;
  using AllCallback = std::function<void(const Type& type, const db::Slice& id,
                                         const Object& object)>;

  static constexpr uint64_t kDefaultLocalDocumentSnapshotCapacity =
      100ull * 1024 * 1024;

  // None of the pointers is owned; all must outlive the Storage. `clock`
  // (wall time; Clock::Wall() when null) times the save scheduling.
  Storage(db::DB* db, Checksum* checksum, LocalIndexes* local_indexes,
          Presence* presence,
          uint64_t local_document_snapshot_capacity =
              kDefaultLocalDocumentSnapshotCapacity,
          const Clock* clock = nullptr);
  ~Storage();

  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // --- Reads -------------------------------------------------------------

  // Reads one object into `out`, following a temp id to its server id once
  // when asked. False when absent, refused, unreadable or unparsable.
  bool Read(const std::string& id, Object* out, bool follow_temp_ids);
  // Whether an object record exists under the temp id.
  bool ObjectExistsForTempId(const std::string& id);
  bool ReadCellChunk(const std::string& thread_id, const std::string& row_id,
                     CellChunk* out, bool follow_temp_ids);

  // Scans. Each returns false when the database could not be read to the
  // end; what was called back before stays called back.
  //
  // Every stored object of one type; the id passed on is the key's rest
  // (CRM views keep their key part). One message is reused for all records.
  bool ReadType(proto::id::Type type, const TypeCallback& callback);
  // Appends every stored object of one type to the payload.
  bool LoadType(proto::id::Type type, Payload* payload);
  // Every object whose id begins with `id_prefix`, then every cell section of
  // the chunks whose thread id begins with it.
  bool ReadAll(const AllCallback& callback, const std::string& id_prefix);

  // Live fragments by record key. Take mutex_.
  bool ReadFragmentsForPrefix(
      const std::string& prefix,
      std::map<std::string, proto::fragments::Fragment>* out);
  bool ReadAllFragments(std::map<std::string, proto::fragments::Fragment>* out);
  // Every stored collection record, then the always-named collections not
  // stored (with updated_usec 0). True when at least one was stored.
  bool ReadFragmentCollectionData(
      std::vector<proto::fragments::CollectionData>* out);

  // --- Local writes --------------------------------------------------------

  bool Write(const Object& object, Changes* changes);
  bool Write(const std::vector<const Object*>& objects, Changes* changes);
  // The core write. The caller holds mutex_ and supplies the batch.
  bool WriteLocked(const std::vector<const Object*>& objects,
                   const std::vector<const CellChunk*>& chunks,
                   db::WriteBatch* batch, Changes* changes);

  // Record writers, called with mutex_ held inside an open WriteState.
  void OverwriteExisting(const Type& type, const Object& object,
                         const Object& stored, db::WriteBatch* batch,
                         Changes* changes);
  void WriteObject(const Type& type, const Object& object,
                   db::WriteBatch* batch, Changes* changes, Source_Type source);
  void WriteCellChunk(const std::string& thread_id, const std::string& row_id,
                      const CellChunk& chunk, db::WriteBatch* batch,
                      Changes* changes);
  // Fragment records for the network apply.
  bool WriteFragments(
      const google::protobuf::RepeatedPtrField<proto::fragments::FragmentCollection>&
          collections,
      db::WriteBatch* batch);
  // Returns false when the fragments could not be read; the batch is then
  // left as it was.
  bool TombstoneFragments(proto::fragments::FragmentCollection collection,
                          db::WriteBatch* batch);

  // Judges a database write: logs, counts and reports a failure (the metric
  // for the first ten failures of the process) and flags the change set.
  static bool CheckWriteStatus(const db::Status& status, Changes* changes,
                               NetworkDelegate* delegate);
  bool CheckWriteStatus(const db::Status& status, Changes* changes);

  // Refreshes the in-memory indexes of the written types. Called only after
  // the batch is committed.
  void WriteLocalIndexes(const std::set<proto::id::Type>& types,
                         Changes* changes);

  // --- Parcels (inside a running write) -----------------------------------

  void ReleaseParcel(Parcel_Type type, const std::string& key,
                     Changes* changes);
  // Deletes the data record and download requests of every released parcel.
  // False when the download requests could not be read; the batch then holds
  // no deletion of a parcel whose requests were unread.
  bool DeleteParcels(db::WriteBatch* batch, Changes* changes);
  // Deletes the download requests of `key` whose version is not above
  // `version` (all of them when it is empty). False on a read failure.
  bool DeleteParcelDownloads(db::WriteBatch* batch, Parcel_Type type,
                             const std::string& key,
                             const std::string& version);

  void SetNetworkDelegate(NetworkDelegate* delegate);
  NetworkDelegate* network_delegate() const { return network_delegate_; }

  // The signed-in user's id (the local indexes' own).
  const std::string& user_id() const;

  db::DB* db() const { return db_; }
  Checksum* checksum() const { return checksum_; }
  LocalIndexes* local_indexes() const { return local_indexes_; }
  Presence* presence() const { return presence_; }
  Mutex* mutex() { return &mutex_; }
  WriteState* write_state() const { return write_state_; }

  int64_t last_save_payloads_usec() const { return last_save_payloads_usec_; }
  void set_last_save_payloads_usec(int64_t usec) {
    last_save_payloads_usec_ = usec;
  }

 private:
  // The delay before uploading after a dirty write; 0 unless every dirty
  // object only touched typing fields of sections.
  double SaveDelay(bool typing_only, const std::set<std::string>& root_ids);
  enum class ReadResult { kFound, kAbsent, kFailed };
  // Read, telling a failed read from an absent record.
  ReadResult ReadObject(const std::string& id, Object* out,
                        bool follow_temp_ids);
  // Logs and counts a stored record that does not parse.
  void ReportUnparsable(const std::string& key, const char* what);
  // The source recorded with checksums of a local write.
  static Source_Type LocalSource(const Changes& changes);

  db::DB* const db_;
  Checksum* const checksum_;
  LocalIndexes* const local_indexes_;
  Presence* const presence_;
  const Clock* const clock_;
  int64_t last_save_payloads_usec_ = 0;
  bool thumbnail_parcels_enabled_ = false;
  NetworkDelegate* network_delegate_ = nullptr;
  Mutex mutex_;
  WriteState* write_state_ = nullptr;
  std::string client_id_;
  int64_t last_client_sequence_ = 0;
  int64_t max_client_sequence_ = 0;
  const uint64_t local_document_snapshot_capacity_;
};

}  // namespace syncer

#endif  // SYNCER_CORE_STORAGE_H_

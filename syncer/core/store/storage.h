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
// Callers: Database, which owns it, and the store's own parts (the type
// hooks, Checksum, LocalIndexes). Above the store, the handlers use it through
// Database::storage() for object reads and local writes, the editor merge,
// local document snapshots and parcel requests, and the runtime's save loop
// reads objects with it; benchmarks drive it directly. Everything else goes
// through Database. The write steps are private; tests reach them through
// testing::StorageTestPeer.
//
// Key layout (every value a serialized message unless noted):
//   "object/" + type char + "/" + id          the object
//   "object/ozr/" + id                         CRM records
//   "object/ozr-v/" + part + "/" + id          CRM record views
//   "object/ozrd-v/" + part + "/" + id         CRM describe views
//   "dirty/" + id                              dirty or pending: the serial
//                                              of the last local edit of
//                                              each field, varint pairs
//                                              (field, serial), or empty
//   "tempid/" + temp id                        the server id, raw
//   "seen/" + id                               decimal: the newest server
//                                              sequence passed over for
//                                              local edits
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
// Thread contract: mutex_ serialises every write; the public writers, the
// fragment readers and the parcel lists take it, and the calls for the
// store's parts (last in the public section) expect it held, as do the
// private record writers and *Locked steps. Other reads take no lock: single
// gets see the committed state, scans read one snapshot. The lock order is
// mutex_, then Presence's, the checksum store's and the local indexes'
// mutexes. The network delegate is called with mutex_ held.

#ifndef SYNCER_CORE_STORE_STORAGE_H_
#define SYNCER_CORE_STORE_STORAGE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "syncer/core/base/mutex.h"
#include "syncer/core/store/object.h"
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

namespace proto::rollouts {
class RolloutState;
}  // namespace proto::rollouts

namespace proto::id {
class GroupTombstone;
enum Type : int;
}  // namespace proto::id

namespace syncer {

class CellChunk;
class Changes;
class DocumentData;
class LocalDocumentSnapshot;
class LocalDocumentSnapshots;
class Checksum;
class Clock;
class LocalIndexes;
class NetworkDelegate;
class Parcel;
class Payload;
class Payload_DocumentCellSections;
class PendingWrites;
class Presence;
class Root;
class Section;
class Thread;
class Type;
enum Parcel_Type : int;
enum Source_Type : int;

namespace testing {
class StorageTestPeer;
}  // namespace testing

// Whether objects of `type` have records: the one-character types and the
// four CRM record types; a describe view's id must also name its part. An
// empty id asks about the type alone.
bool ObjectHasKey(proto::id::Type type, const std::string& id);

// The key of the object `id` of `type`, which must have one (ObjectHasKey); with an empty id, the prefix of every
// record of the type.
std::string ObjectKey(proto::id::Type type, const std::string& id);

// The key of the newest server sequence of `id` that the network apply
// passed over because the stored copy had local edits. The servers held the
// object at that sequence, so a tombstone below it did not withdraw it.
std::string SeenSequenceKey(const std::string& id);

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

// The column id of a cell section: the second of exactly two parent ids,
// else the part of its id after the first ";".
std::string GetColId(const Section& section);

// Fills the ids a chunk lacks and gives it its row. False (with an ERROR)
// when its first row is another row that no temp id explains.
bool InitializeChunk(const std::string& thread_id,
                     const std::string& document_id,
                     const std::string& container_id,
                     const std::string& row_id, CellChunk* chunk);

// Field-list helpers of the save cycle, by reflection (every object type and
// cell sections alike). Unions are sorted and without repeats.
void DirtyToPending(Object* object);
// False, the object untouched, when `pending` is empty.
bool PendingToDirty(Object* object);
// Clears every top-level field numbered 200 or more (local only).
void ClearFields(Object* object);
// Copies field `number` of `from` over that of `to` (same class), set or not.
void CopyField(const Object& from, int number, Object* to);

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

  // What a single read found. A failed read (an I/O error, which may pass)
  // is never taken for an absent record. Damage cannot pass by itself and is
  // never a failure, or the record would hold its road back for good: a
  // value that does not parse is found, holding what parsed, as long as that
  // still names the record (an object's id, a chunk's rows), else absent; a
  // record in a damaged block (leveldb's corruption status) is absent until
  // the repair its damage note asks for. Both are logged and counted.
  enum class ReadResult { kFound, kAbsent, kFailed };

  using TypeCallback =
      std::function<void(const db::Slice& id, const Object& object)>;
  using AllCallback = std::function<void(const Type& type, const db::Slice& id,
                                         const Object& object)>;
  using DirtyIdCallback = std::function<void(const std::string& id)>;
  using DirtyChunkCallback = std::function<void(const std::string& thread_id,
                                                const std::string& row_id)>;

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

  void SetNetworkDelegate(NetworkDelegate* delegate);

  // --- Reads -------------------------------------------------------------

  // Reads one object into `out`, following a temp id to its server id once
  // when asked. An id that cannot name a stored object (a navigation id, a
  // cell, an invalid type) is absent.
  ReadResult ReadObject(const std::string& id, Object* out,
                        bool follow_temp_ids);
  // ReadObject for callers that only need found or not: false when absent,
  // refused or unreadable (a damaged record as ReadObject tells).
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

  // Walk the dirty markers on `snapshot` (or one of their own when null).
  // False when the walk could not be read to the end.
  bool EnumerateDirtyObjectIds(const db::Snapshot* snapshot,
                               const DirtyIdCallback& callback);
  bool EnumerateDirtyCellChunks(const db::Snapshot* snapshot,
                                const DirtyChunkCallback& callback);
  // The roots with local changes; nothing when the markers or a marked
  // object could not be read.
  std::optional<std::set<std::string>> DirtyRootIds();
  // Every stored element of a root, for diagnostics.
  void DebugGetAllObjectsForRoot(const std::string& root_id, Root* out);

  // --- Local writes --------------------------------------------------------

  // Writes objects a handler built, in one batch, reconciled with what a save
  // answer changed since the handler read them. False (nothing written) when
  // one is refused or its stored copy could not be read, or the write failed.
  bool Write(const Object& object, Changes* changes);
  bool Write(const std::vector<const Object*>& objects, Changes* changes);

  // --- Server data -----------------------------------------------------------

  // Applies a server payload: objects by root group under the newer-and-clean
  // rule, cell rows, fragments, parcels. False at the first failed write.
  bool UpdateFromNetwork(const Payload& payload, Changes* changes,
                         Source_Type source);
  // Applies one server group tombstone. False when a read or a write it
  // needed failed (logged); what it could apply stays applied.
  bool Tombstone(const proto::id::GroupTombstone& tombstone, Changes* changes);
  // The same for a tombstone that came with server objects: an object the
  // response carries at or above a MAX_SEQUENCE tombstone's sequence is
  // kept, with its local edits (`delivered`: the newest sequence of each
  // object id of the response).
  bool Tombstone(const proto::id::GroupTombstone& tombstone,
                 const std::map<std::string, int64_t>& delivered,
                 Changes* changes);
  // Marks the checksums of every object of the type (that passes the
  // predicate) invalid, so that their roots are verified again.
  bool InvalidateChecksumsForType(
      proto::id::Type type, const std::function<bool(const Object&)>& predicate);
  bool InvalidateChecksumsForType(proto::id::Type type);

  // --- Save cycle --------------------------------------------------------------

  // Moves every local edit into `payload` (dirty -> pending) and hands out
  // the client id and a fresh client sequence. True when anything was
  // claimed and written.
  bool ClaimDirtyObjects(Payload* payload, std::string* client_id,
                         int64_t* client_sequence, Changes* changes,
                         const proto::rollouts::RolloutState& rollouts);
  // Applies the servers' answer to an upload.
  bool SavePayloads(const Payload& request, const Payload& response,
                    Changes* changes);
  // After a failed upload: pending -> dirty everywhere. False when the
  // write failed or a record could not be read; such a record stays pending
  // and is sent again with the next claim.
  bool RevertPendingObjects();

  // --- Editor and local snapshots -------------------------------------------------

  // Merges the editor's sections into the stored copies (three-way) and
  // writes them with their chunks in one batch.
  bool UpdateFromEditor(const std::string& thread_id,
                        const std::string& document_id,
                        const DocumentData& data, Changes* changes,
                        const std::vector<std::string>& section_ids,
                        const proto::rollouts::RolloutState& rollouts);
  bool SaveLocalDocumentSnapshot(const std::string& document_id,
                                 const LocalDocumentSnapshot& snapshot,
                                 const std::string& snapshot_ms,
                                 Changes* changes);
  // Appends the document's snapshots, oldest first. False when they could
  // not be read to the end.
  bool GetLocalDocumentSnapshots(const std::string& document_id,
                                 LocalDocumentSnapshots* out);
  bool PurgeLocalDocumentSnapshots();

  // --- Parcels ------------------------------------------------------------

  // Readers. The single reads take no lock; the lists take mutex_ and answer
  // whether at least one parcel was read (false too when the read failed,
  // which is logged).
  bool ReadParcel(Parcel_Type type, const std::string& key, Parcel* out);
  bool ReadPendingParcel(Parcel_Type type, const std::string& key, Parcel* out);
  bool GetParcelsForType(Parcel_Type type, std::vector<Parcel>* out);
  bool GetPendingParcels(std::vector<Parcel>* out);
  bool GetParcelDownloads(google::protobuf::RepeatedPtrField<Parcel>* out);

  // Requests several parcels in one write.
  bool RequestParcelBatch(
      const std::set<std::pair<Parcel_Type, std::string>>& parcels,
      const std::string& version, Changes* changes);
  // Turns a processed pending parcel into a data record, unless a newer one
  // arrived meanwhile.
  bool FinalizePendingParcel(const Parcel& parcel, Changes* changes);
  // One-time conversion of stored manifests from array text to binary.
  bool MigrateResourceParcels();
  void EnableThumbnailParcels();
  // Requests the thumbnail of every stored document.
  bool DownloadAllParcels(Changes* changes);

  // --- For the store's own parts ------------------------------------------
  //
  // The type hooks (type.h) run inside a write, with mutex_ held and a
  // WriteState open, and call these; Checksum and Database judge their own
  // writes with the static CheckWriteStatus.

  WriteState* write_state() const { return write_state_; }
  db::DB* db() const { return db_; }
  const Clock* clock() const { return clock_; }

  // In unsaved temp-id objects of `types`, replaces string fields (by name)
  // equal to `old_id` by `new_id`. False when the unsaved objects could not
  // be read.
  bool RewriteTempId(db::WriteBatch* batch, const std::string& old_id,
                     const std::string& new_id,
                     const std::set<proto::id::Type>& types,
                     const std::vector<std::string>& fields, Changes* changes);
  // Puts the object record alone: markers, indexes and checksums stay.
  void UpdateDirtyObject(const std::string& id, const Object& object,
                         db::WriteBatch* batch);

  void ReleaseParcel(Parcel_Type type, const std::string& key,
                     Changes* changes);
  // Requests a parcel inside the running write.
  void RequestParcel(db::WriteBatch* batch, Parcel_Type type,
                     const std::string& key, const std::string& version,
                     Changes* changes);
  bool ThumbnailParcelsEnabled();
  bool ShouldRequestThumbnailParcelsOnUpdate();

  // Judges a database write: logs, counts and reports a failure (the metric
  // for the first ten failures of the process) and flags the change set.
  static bool CheckWriteStatus(const db::Status& status, Changes* changes,
                               NetworkDelegate* delegate);

 private:
  friend class testing::StorageTestPeer;

  // One local write as its steps build it (storage_write.cc).
  struct LocalWrite;
  // An answer that names a temp twin and its stored server copy, both
  // sent: the fields both sent (and neither edited since), with the value
  // the user wrote last through either id.
  struct TwinAnswer {
    std::string id;
    std::unique_ptr<Object> last;
    std::vector<int32_t> fields;
  };
  // The save cycle's answer as its steps build it.
  struct SaveAnswer {
    std::set<std::string> sent;
    std::set<std::string> answered;
    std::set<std::string> answered_cells;
    std::set<proto::id::Type> types;
    std::vector<TwinAnswer> twins;
  };
  using CellHook = std::function<void(const Section& incoming, Section* cell)>;
  using ChunkHook = std::function<void(CellChunk* chunk)>;

  // The signed-in user's id (the local indexes' own).
  const std::string& user_id() const;

  // --- Reads ---

  // ReadObject that also hands back the record read when found, and tells
  // (when `damaged` is given) whether the record was damaged: found but not
  // parsed whole, or absent because leveldb could not read it.
  ReadResult ReadObject(const std::string& id, Object* out,
                        bool follow_temp_ids, std::string* record,
                        bool* damaged = nullptr);
  ReadResult ReadChunk(const std::string& thread_id, const std::string& row_id,
                       CellChunk* out, bool follow_temp_ids);
  // The chunk of a row under the ids `id_map` pairs with the given ones.
  ReadResult ReadMappedChunk(const std::string& thread_id,
                             const std::string& row_id,
                             const std::map<std::string, std::string>& id_map,
                             CellChunk* chunk);
  // Logs and counts a stored record that does not parse.
  void ReportUnparsable(const std::string& key, const char* what);
  // The result of a get that failed with `status`: a damaged record is
  // reported and absent, any other failure but absence is kFailed.
  ReadResult FailedGet(const db::Status& status, const std::string& key,
                       const char* what, bool* damaged);

  // --- The local write; mutex_ held ---

  // The core write with the caller's batch, for the editor merge.
  bool WriteLocked(const std::vector<const Object*>& objects,
                   const std::vector<const CellChunk*>& chunks,
                   db::WriteBatch* batch, Changes* changes);
  // Checks every object, writes the objects, then the chunks, commits and
  // schedules the upload. `reconcile` for objects a handler read without the
  // lock.
  bool WriteCore(const std::vector<const Object*>& objects,
                 const std::vector<const CellChunk*>& chunks,
                 db::WriteBatch* batch, Changes* changes, bool reconcile);
  bool WriteLocalObject(const Type& type, const Object& given, bool reconcile,
                        db::WriteBatch* batch, Changes* changes,
                        LocalWrite* write);
  void WriteLocalChunk(const CellChunk& chunk, db::WriteBatch* batch,
                       Changes* changes, LocalWrite* write);
  // The serial of the last local edit of each field of one object.
  using EditSerials = std::vector<std::pair<int32_t, uint64_t>>;
  // Raises the serial of `field` to `serial`.
  static void SetEditSerial(EditSerials* edits, int32_t field,
                            uint64_t serial);
  // Reads the stored order of edits into the table, once per Storage;
  // false (logged) when it cannot be read.
  bool LoadEditOrder();
  // Adds the edit of `fields` of `id` to `edits`; `marker` gets the
  // object's order with it, as its dirty marker holds it. The table
  // follows after the commit (NoteLocalEdits gives the same serials).
  bool NoteEditOrder(
      const std::string& id, std::vector<int32_t> fields,
      std::vector<std::pair<uint64_t, std::vector<int32_t>>>* edits,
      std::string* marker);
  // The dirty marker of `id`: the order of its edits the table holds.
  std::string EditOrderMarker(const std::string& id);
  // Notes the committed local edits (fields by id), in the order given.
  void NoteLocalEdits(
      const std::vector<std::pair<uint64_t, std::vector<int32_t>>>& edits);
  // The order of `id`'s edits goes with its dirty marker (after the
  // commit).
  void DropEditOrder(const std::string& id);
  // The order of `from`'s edits joins `to`'s (a rename), for the marker
  // `to` is written with next.
  void MoveEditOrder(const std::string& from, const std::string& to);
  // The key of an id in the table of edits (a hash: a collision can only
  // misorder two edits of a rename).
  static uint64_t EditKey(const std::string& id);
  // Whether the local edit of field `number` of `id` was written after that
  // of `other`: unknown (nullopt) unless both were noted since the start.
  std::optional<bool> EditedAfter(const std::string& id,
                                  const std::string& other, int32_t number);
  // Commits, refreshes the in-memory indexes and asks for an upload when
  // anything written is dirty.
  bool CommitLocalWrite(const LocalWrite& write, db::WriteBatch* batch,
                        Changes* changes);
  // Answers the read of the stored copy of the id written, left in
  // `stored_scratch` when found; `own` gets the fields the handler changed.
  ReadResult Reconcile(const Type& type, const Object& object,
                       Object* stored_scratch, std::unique_ptr<Object>* copy,
                       std::vector<int32_t>* own);
  // The delay before uploading after a dirty write; 0 unless every dirty
  // object only touched typing fields of sections.
  double SaveDelay(bool typing_only, const std::set<std::string>& root_ids);
  // The source recorded with checksums of a local write.
  static Source_Type LocalSource(const Changes& changes);

  // --- Record writers; mutex_ held, a WriteState open ---
  //
  // The objects given to WriteObject must outlive the scope's commit: their
  // in-memory index hooks run after it.

  void OverwriteExisting(const Type& type, const Object& object,
                         const Object& stored, db::WriteBatch* batch,
                         Changes* changes);
  // `may_have_marker` false: the caller knows no dirty marker exists, so
  // none is deleted. `marker`: the dirty marker's value when the caller
  // has it (a local edit's order), else the order the table holds.
  void WriteObject(const Type& type, const Object& object,
                   db::WriteBatch* batch, Changes* changes, Source_Type source,
                   bool may_have_marker = true,
                   const std::string* marker = nullptr);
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
  // Ends a write: deletes the released parcels, writes the batch and, once it
  // is committed, runs the scope's after-commit work. False (nothing
  // written) on a failed read or write.
  bool CommitLocked(db::WriteBatch* batch, Changes* changes);
  // CheckWriteStatus with the registered delegate.
  bool CheckWriteStatus(const db::Status& status, Changes* changes);
  // Refreshes the in-memory indexes of the written types. Called only after
  // the batch is committed.
  void WriteLocalIndexes(const std::set<proto::id::Type>& types,
                         Changes* changes);

  // --- Parcels ---

  // Deletes the data record and download requests of every released parcel.
  // False when the download requests could not be read; the batch then holds
  // no deletion of a parcel whose requests were unread.
  bool DeleteParcels(db::WriteBatch* batch, Changes* changes);
  // Deletes the download requests of `key` whose version is not above
  // `version` (all of them when it is empty). False on a read failure.
  bool DeleteParcelDownloads(db::WriteBatch* batch, Parcel_Type type,
                             const std::string& key,
                             const std::string& version);
  // Stores a received manifest as pending when it is newer than what is kept.
  bool WritePendingParcel(const Parcel& parcel, db::WriteBatch* batch);
  bool ReadParcelsForPrefix(const std::string& prefix,
                            std::vector<Parcel>* out);
  // Parcels under `prefix` with their record keys; false on a failed read.
  bool ScanParcelRecords(const std::string& prefix,
                         std::vector<std::pair<std::string, Parcel>>* out);
  void MigrateResourceParcel(Parcel* parcel, const std::string& record_key,
                             db::WriteBatch* batch);

  // --- The network apply ---

  bool AcceptNetworkObject(const std::string& id, const Type& type,
                           const Object& object);
  bool ApplyObjectGroup(
      const std::vector<std::pair<std::string, const Object*>>& objects,
      std::set<proto::id::Type>* types, Changes* changes, Source_Type source);
  // One server object, in its own batch, or staged into `pending` for its
  // group's commit; mutex_ held, a scope open.
  bool UpdateObjectFromNetwork(const std::string& id, const Type& type,
                               const Object& object,
                               std::set<proto::id::Type>* types,
                               Changes* changes, Source_Type source,
                               PendingWrites* pending = nullptr);
  void MarkSafeToOpenIfAsked(const std::string& id, const Type& type,
                             const Object& incoming);
  // Keeps `sequence` as the newest seen of `id` when it is above what is
  // kept; staged into `pending` when given, else committed. False when the
  // kept one could not be read or the new one written.
  bool NoteSeenSequence(const std::string& id, int64_t sequence,
                        PendingWrites* pending, Changes* changes);
  // The stored client-made copy of the server object `id` that names
  // `temp` as its temp id.
  ReadResult ReadTempTwin(const std::string& id, const std::string& temp,
                          Object* twin);
  // The kept newest seen sequence of `id` (0 when none); kFailed on a
  // failed read. A record that is not a number is found as 0 and sets
  // `damaged`; one in a damaged block is absent and sets it too.
  ReadResult ReadSeenSequence(const std::string& id, int64_t* sequence,
                              bool* damaged = nullptr);
  bool ApplyDocumentCellSections(const Payload& payload, Changes* changes);
  // The server cell sections of one row; mutex_ held, a scope open.
  bool UpdateRowFromNetwork(const std::string& thread_id,
                            const std::string& document_id,
                            const std::string& spreadsheet_id,
                            const std::string& row_id,
                            const std::vector<const Section*>& sections,
                            Changes* changes);
  // Matches cell sections to the cells of their row's chunk and calls the
  // hooks; writes nothing. `id_map` pairs server and temp ids (either way).
  // False, no hook called, when the row's chunk could not be read.
  bool UpdateRowFromSource(const std::string& thread_id,
                           const std::string& document_id,
                           const std::string& container_id,
                           const std::string& row_id,
                           const std::vector<const Section*>& sections,
                           const std::map<std::string, std::string>& id_map,
                           const CellHook& existing_cell,
                           const CellHook& new_cell,
                           const ChunkHook& chunk_hook, bool follow_temp_ids);
  bool ApplyFragmentCollections(const Payload& payload, Changes* changes);
  bool ApplyParcels(const Payload& payload, Changes* changes);

  // --- Save cycle steps; mutex_ held ---

  bool ClaimObjects(const db::Snapshot* snapshot, Payload* payload,
                    db::WriteBatch* batch, bool* claimed, bool* write);
  bool ClaimChunks(const db::Snapshot* snapshot, Payload* payload,
                   db::WriteBatch* batch, bool* claimed, bool* write);
  bool NextClientSequence(const db::Snapshot* snapshot, db::WriteBatch* batch,
                          std::string* client_id, int64_t* sequence,
                          int64_t* reservation);
  bool LoadClientId(const db::Snapshot* snapshot, db::WriteBatch* batch,
                    std::string* client_id, int64_t* sequence);
  bool SaveAnsweredObject(const std::string& id, const Object& answered,
                          SaveAnswer* answer, Changes* changes);
  void DropCoveredSeenSequence(const std::string& id, int64_t sequence,
                               db::WriteBatch* batch);
  void ReplaceTempId(const Type& type, const Object& answered,
                     const std::string& id, const std::string& temp,
                     const Object& stored, db::WriteBatch* batch,
                     Changes* changes);
  // The server copy's unsaved fields over the merge of its renamed temp
  // twin (`twin` as stored before the merge).
  void KeepUnsavedFields(const std::string& id, const std::string& temp,
                         const Object& held, const Object& twin,
                         Object* merged);
  // Notes in `answer` each temp twin the response renames onto a stored
  // server copy sent beside it; false when the order of edits is unreadable.
  bool ReadAnsweredTwins(const Payload& response, SaveAnswer* answer);
  // A field both copies sent that the answer left at another value than
  // the one written last gets that value back and goes up again.
  bool KeepLastWrittenValues(const TwinAnswer& twin, Changes* changes);
  void MoveThreadChunks(const std::string& temp_thread,
                        const std::string& thread,
                        const std::string& document_id, db::WriteBatch* batch);
  // The merge rule of one answered object or cell section: null when the
  // stored copy stays; may clear fields of `stored`.
  std::unique_ptr<Object> MergeSavePayloadsObjects(
      const std::string& id, const Type& type, const Object& answered,
      Object* stored, bool temp_found, bool found);
  void SaveAnsweredCells(const Payload_DocumentCellSections& entry,
                         SaveAnswer* answer, Changes* changes);
  bool UpdateRowFromSavePayloads(
      const std::string& thread_id, const std::string& document_id,
      const std::string& spreadsheet_id, const std::string& row_id,
      const std::vector<const Section*>& sections,
      const std::map<std::string, std::string>& temp_ids, Changes* changes);
  // An uploaded object the answer does not mention: its pending fields go
  // back to dirty, to be sent again.
  void RevertSavePayloadsObject(Object* object, const std::string& id);
  bool RevertUnansweredObjects(const Payload& request, const SaveAnswer& answer,
                               Changes* changes);
  bool RevertUnansweredCells(const Payload& request, const SaveAnswer& answer,
                             Changes* changes);
  void ReportOlderAnswer(const std::string& id, int64_t local, int64_t remote);
  static void CopyLocalSequence(const Object& stored, Object* result);

  // --- Tombstones; mutex_ held ---

  bool TombstoneHelper(const proto::id::GroupTombstone& tombstone,
                       const std::map<std::string, int64_t>& delivered,
                       const Type& type, const Object& object,
                       std::vector<std::string>* deleted, Changes* changes);
  bool TombstoneCellSections(const proto::id::GroupTombstone& tombstone,
                             Changes* changes);
  // Whether a MAX_SEQUENCE tombstone covers object `id` stored at
  // `sequence`, also counting the newer server versions seen for it, before
  // or in the tombstone's own response (`delivered`); nullopt when that
  // cannot be read.
  std::optional<bool> BelowTombstone(const proto::id::GroupTombstone& tombstone,
                      const std::map<std::string, int64_t>& delivered,
                      const std::string& id, int64_t sequence);
  // Scans the objects of `type` in the shard of `root_id` (and, for
  // sections, the client-made sections of that shard).
  bool ScanGroup(const db::Snapshot* snapshot, proto::id::Type type,
                 const std::string& root_id,
                 const std::function<void(const Type&, const Object&)>& visit);

  // --- Editor merge steps; mutex_ held ---

  // Merges each edited section into its stored copy; the copies to write go
  // to `writes`. False when a stored copy could not be read.
  bool MergeEditedSections(const std::string& thread_id,
                           const std::string& document_id,
                           const std::vector<std::shared_ptr<Section>>& edited,
                           std::vector<std::unique_ptr<Object>>* writes);
  // Merges the editor's `input` into the stored `local` and answers whether
  // it must be written; a merge that could not be stored is refused and
  // leaves `local` as it was.
  bool MergeEditorSections(const std::string& thread_id,
                           const std::string& document_id, Section* input,
                           Section* local, bool found, bool is_cell);
  // False when the row's column mappings could not be read.
  bool UpdateRowFromEditor(const std::string& thread_id,
                           const std::string& document_id,
                           const std::string& row_id,
                           const std::vector<const Section*>& cells,
                           std::vector<std::shared_ptr<CellChunk>>* chunks);
  void AddPositionUpdates(const std::vector<std::string>& section_ids,
                          std::vector<std::shared_ptr<Section>>* edited,
                          std::vector<std::shared_ptr<Section>>* loaded);
  // The thread moved to now in the inbox when it is personal and a day
  // behind; null when it stays.
  std::unique_ptr<Thread> BumpInbox(const std::string& thread_id);

  // --- Local document snapshot steps; mutex_ held ---
  //
  // False on a failed read or write.

  // The bytes the snapshots take, from the total record, or counted again
  // (rewriting the metadata) when that is missing or unreadable.
  bool LoadLocalDocumentSnapshotTotal(const std::string& document_id,
                                      const std::string& snapshot_ms,
                                      uint64_t size, uint64_t* total,
                                      Changes* changes);
  bool GenerateLocalDocumentSnapshotsMetadata(uint64_t* total,
                                              Changes* changes);
  bool CleanLocalDocumentSnapshotStorage(db::WriteBatch* batch,
                                         uint64_t* total);

  db::DB* const db_;
  Checksum* const checksum_;
  LocalIndexes* const local_indexes_;
  Presence* const presence_;
  const Clock* const clock_;
  // Set before the store works (Database::Open).
  NetworkDelegate* network_delegate_ = nullptr;
  Mutex mutex_;
  // Guarded by mutex_.
  int64_t last_save_payloads_usec_ = 0;
  bool thumbnail_parcels_enabled_ = false;
  WriteState* write_state_ = nullptr;
  std::string client_id_;
  int64_t last_client_sequence_ = 0;
  int64_t max_client_sequence_ = 0;
  // The order of the local edits of unsaved objects: for each id (EditKey)
  // the serial of the last local write of each field, as its dirty marker
  // holds it (read at the first need). Dropped with the marker: when the
  // object is written without unsaved fields, renamed or removed.
  bool edit_order_loaded_ = false;
  uint64_t last_edit_serial_ = 0;
  std::unordered_map<uint64_t, EditSerials> edit_serials_;
  const uint64_t local_document_snapshot_capacity_;
};

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_STORAGE_H_

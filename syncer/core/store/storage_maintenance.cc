// Storage: work across many records: temp-id rewrites in unsent objects, the
// dirty walks, group tombstones, checksum invalidation and root listings.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>

#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/index.h"
#include "syncer/core/store/network_delegate.h"
#include "syncer/core/store/read_stamp.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"
#include "syncer/db/scan.h"

namespace syncer {
namespace {

using google::protobuf::FieldDescriptor;
// The header fields, numbered alike in every object message.
using Header = ::syncer::Thread;

// Markers are read for their keys alone. "dirty/" is followed by an object id, "dchunk/" by a
// thread id, a separator and a row, and "chunk/" by a root id, "/" and a row. The walks below cut
// the prefix off by its length, so a change of spelling here also changes which stored records are
// found.
constexpr char kDirtyPrefix[] = "dirty/";
constexpr char kDirtyChunkPrefix[] = "dchunk/";
constexpr char kChunkPrefix[] = "chunk/";
// A section under a temp id has the characters of its root after this prefix, not at the start of
// its id, so ScanGroup needs a second key range to find it.
constexpr char kNewSectionPrefix[] = "temp:C:";
constexpr size_t kShardLength = 3;

// Several roots can share a shard, so a scan by shard finds more than one group and its visitor
// must compare the full root id. "abcdef" gives "abc"; an id shorter than three characters comes
// back whole.
std::string Shard(const std::string& root_id) {
  return root_id.substr(0, kShardLength);
}

// Returns whether the scan reached its end. A failed scan may already have handed some records to
// its callback, so after false the caller must treat what it gathered as partial.
bool LogScan(const db::Status& status, const char* what) {
  if (status.ok()) return true;
  LOG(ERROR) << "DB scan of " << what << " failed: " << status.ToString();
  return false;
}

// Sets field `name` to `new_id` when it is a singular string field holding
// exactly `old_id`.
bool ReplaceStringField(Object* object, const std::string& name,
                        const std::string& old_id, const std::string& new_id) {
  // A type without the field yields null here, which lets RewriteTempId try one list of names on
  // objects of several types. The kind of field is checked before GetString because protobuf
  // reflection aborts the process on a mismatched type.
  const FieldDescriptor* field = object->GetDescriptor()->FindFieldByName(name);
  if (field == nullptr || field->is_repeated() ||
      field->cpp_type() != FieldDescriptor::CPPTYPE_STRING) {
    return false;
  }
  if (object->GetReflection()->GetString(*object, field) != old_id) {
    return false;
  }
  object->GetReflection()->SetString(object, field, new_id);
  return true;
}

// Finds the flag by number, which the object messages share, and checks its type before SetBool
// for the same reason as above. An object without such a field is left as it is.
void MarkDeleted(Object* object) {
  const FieldDescriptor* field =
      object->GetDescriptor()->FindFieldByNumber(Header::kDeletedFieldNumber);
  if (field != nullptr && !field->is_repeated() &&
      field->cpp_type() == FieldDescriptor::CPPTYPE_BOOL) {
    object->GetReflection()->SetBool(object, field, true);
  }
}

// The steady clock does not jump when the system time is set. The cast cuts off fractions: 1.9 ms
// is reported as 1.
int64_t ElapsedMillis(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

// Works in two passes: the dirty markers give the candidate ids, then each candidate is read,
// changed and put into the caller's batch. Nothing is committed here, and a false return can leave
// puts for earlier candidates in the batch.
bool Storage::RewriteTempId(db::WriteBatch* batch, const std::string& old_id,
                            const std::string& new_id,
                            const std::set<proto::id::Type>& types,
                            const std::vector<std::string>& fields, Changes*) {
  std::vector<std::string> candidates;
  if (!EnumerateDirtyObjectIds(nullptr, [&](const std::string& id) {
        // Only objects never saved can still refer to the old id.
        if (ID::IsTempId(id) && types.count(ID::Type(id)) > 0) {
          candidates.push_back(id);
        }
      })) {
    return false;
  }
  for (const std::string& id : candidates) {
    std::unique_ptr<Object> object(Type::Get(db::Slice(id))->CreateObject());
    if (object == nullptr) continue;
    // A marker whose record is gone is passed over. A failed read ends the rewrite instead,
    // because that object might still hold the old id.
    switch (ReadObject(id, object.get(), /*follow_temp_ids=*/false)) {
      case ReadResult::kAbsent:
        continue;
      case ReadResult::kFailed:
        return false;
      case ReadResult::kFound:
        break;
    }
    bool changed = false;
    for (const std::string& name : fields) {
      // The |= calls the helper for each name even after a match, since one object can hold the
      // old id in several fields; a short-circuiting || would stop at the first.
      changed |= ReplaceStringField(object.get(), name, old_id, new_id);
    }
    if (changed) UpdateDirtyObject(id, *object, batch);
  }
  return true;
}

// Puts the record bytes and nothing else: the dirty marker and the indexes are not touched here. A
// cell section gets no record of its own, as cells are stored inside the rows of a chunk; such a
// write is dropped with a warning.
void Storage::UpdateDirtyObject(const std::string& id, const Object& object,
                                db::WriteBatch* batch) {
  const proto::id::Type type = ID::Type(id);
  if (type == proto::id::CELL_SECTION) {
    LOG(WARN) << "Did not save write to cell: " << id;
    return;
  }
  batch->Put(ObjectKey(type, id), RecordBytes(object));
}

// Calls back with each marked id while the scan runs. Callers that combine several walks pass
// their own snapshot so that the walks agree; with null, one is taken for this walk.
bool Storage::EnumerateDirtyObjectIds(const db::Snapshot* snapshot,
                                      const DirtyIdCallback& callback) {
  // Declared outside the if so that the snapshot outlives the scan that uses it.
  std::unique_ptr<ScopedSnapshot> own;
  if (snapshot == nullptr) {
    own = std::make_unique<ScopedSnapshot>(db_);
    snapshot = own->get();
  }
  // sizeof counts the closing null, so "dirty/" has size 7 and a prefix of 6: the key "dirty/X1"
  // yields "X1".
  const size_t prefix_size = sizeof(kDirtyPrefix) - 1;
  return LogScan(ScanPrefix(db_, snapshot, kDirtyPrefix, /*fill_cache=*/true,
                            [&](const db::Slice& key, const db::Slice&) {
                              callback(std::string(key.data() + prefix_size,
                                                   key.size() - prefix_size));
                              return true;
                            }),
                 "dirty objects");
}

// Like the walk over dirty objects, but each key is split into a thread id and a row before the
// callback sees it.
bool Storage::EnumerateDirtyCellChunks(const db::Snapshot* snapshot,
                                       const DirtyChunkCallback& callback) {
  std::unique_ptr<ScopedSnapshot> own;
  if (snapshot == nullptr) {
    own = std::make_unique<ScopedSnapshot>(db_);
    snapshot = own->get();
  }
  const size_t prefix_size = sizeof(kDirtyChunkPrefix) - 1;
  return LogScan(
      ScanPrefix(db_, snapshot, kDirtyChunkPrefix, /*fill_cache=*/true,
                 [&](const db::Slice& key, const db::Slice&) {
                   const db::Slice rest(key.data() + prefix_size,
                                        key.size() - prefix_size);
                   const size_t separator = FindChunkSeparatorIndex(rest);
                   const std::string thread(rest.data(), separator);
                   // Steps over the separator: in "T/r1" it is at 1, so the row starts at 2 and is
                   // "r1". If the index equals the size of the rest, the minimum keeps the start
                   // in range and the row comes out empty.
                   const size_t row_start =
                       std::min(rest.size(), separator + 1);
                   callback(thread, std::string(rest.data() + row_start,
                                                rest.size() - row_start));
                   return true;
                 }),
      "dirty cell chunks");
}

// Collects the roots that have unsent edits, from dirty objects and from dirty cell chunks, whose
// keys name the thread directly. Nullopt means the answer is unknown, which callers must tell
// apart from an empty set, meaning no such roots.
std::optional<std::set<std::string>> Storage::DirtyRootIds() {
  // Both walks read this one snapshot, so an edit made between them cannot show up in one and be
  // missing from the other.
  ScopedSnapshot snapshot(db_);
  std::vector<std::string> ids;
  std::set<std::string> roots;
  if (!EnumerateDirtyObjectIds(snapshot.get(),
                               [&ids](const std::string& id) {
                                 // Objects still under a temp id add no root to the answer.
                                 if (!ID::IsTempId(id)) ids.push_back(id);
                               }) ||
      !EnumerateDirtyCellChunks(
          snapshot.get(),
          [&roots](const std::string& thread, const std::string&) {
            roots.insert(thread);
          })) {
    return std::nullopt;
  }
  for (const std::string& id : ids) {
    std::unique_ptr<Type> type = Type::Get(db::Slice(id));
    std::unique_ptr<Object> object(type->CreateObject());
    // This read is not given the snapshot, so an object marked there may be gone by now. Like an
    // id whose type creates no object, it counts as absent and adds no root.
    const ReadResult read = object == nullptr
                                ? ReadResult::kAbsent
                                : ReadObject(id, object.get(), false);
    if (read == ReadResult::kFailed) {
      // Its root is unknown: an answer without it would be wrong.
      LOG(ERROR) << "Dirty ID " << id << " could not be read for its root";
      return std::nullopt;
    }
    if (read == ReadResult::kFound) roots.insert(type->root_id(*object));
  }
  return roots;
}

// Rewrites each stored object of the type that the predicate accepts, with its checksum
// invalidated. The lock is held for the whole scan. True also covers a type with no records of its
// own; false means the scan or at least one commit failed.
bool Storage::InvalidateChecksumsForType(
    proto::id::Type type, const std::function<bool(const Object&)>& predicate) {
  MutexLock lock(&mutex_);
  if (!ObjectHasKey(type, "")) return true;
  std::unique_ptr<Type> behaviour = Type::Get(type);
  // One object serves the whole scan, since each parse clears it first. The predicate must
  // therefore not keep a reference to it.
  std::unique_ptr<Object> object(behaviour->CreateObject());
  if (object == nullptr) return true;
  // The user interface is not told.
  Changes changes(Changes::Source::CLIENT);
  bool ok = true;
  // Blocks read by this pass over a whole type stay out of the cache, where they would push out
  // the ones in regular use.
  const db::Status status = ScanPrefix(
      db_, ObjectKey(type, ""), /*fill_cache=*/false,
      [&](const db::Slice& key, const db::Slice& value) {
        if (!object->ParseFromArray(value.data(),
                                    static_cast<int>(value.size()))) {
          // An unreadable record is reported and left alone; it neither stops the scan nor turns
          // the result false.
          ReportUnparsable(key.ToString(), "object");
          return true;
        }
        if (predicate && !predicate(*object)) return true;
        behaviour->InvalidateChecksum(object.get());
        WriteState scope(this);
        // A batch for each object: a failed commit is remembered in ok, while the objects before
        // and after it are still written.
        db::WriteBatch batch;
        WriteObject(*behaviour, *object, &batch, &changes, Source::UNKNOWN);
        if (!CommitLocked(&batch, &changes)) ok = false;
        return true;
      });
  // LogScan comes first so that a failed scan is logged even when a commit has failed too.
  return LogScan(status, "a type") && ok;
}

// A null function tests as false in the scan, so no object is filtered out.
bool Storage::InvalidateChecksumsForType(proto::id::Type type) {
  return InvalidateChecksumsForType(type, nullptr);
}

// Visits every readable object in the shard of the root, including objects of other roots, so the
// visitor must compare root ids. The object passed is reused for the next record and must be
// copied to be kept. On false some visits may already have happened.
bool Storage::ScanGroup(
    const db::Snapshot* snapshot, proto::id::Type type,
    const std::string& root_id,
    const std::function<void(const Type&, const Object&)>& visit) {
  std::unique_ptr<Type> behaviour = Type::Get(type);
  std::unique_ptr<Object> object(behaviour->CreateObject());
  if (object == nullptr || !ObjectHasKey(type, "")) return true;
  std::vector<std::string> prefixes = {ObjectKey(type, Shard(root_id))};
  if (type == proto::id::SECTION) {
    prefixes.push_back(ObjectKey(type, kNewSectionPrefix + Shard(root_id)));
  }
  for (const std::string& prefix : prefixes) {
    const db::Status status = ScanPrefix(
        db_, snapshot, prefix, /*fill_cache=*/false,
        [&](const db::Slice& key, const db::Slice& value) {
          if (!object->ParseFromArray(value.data(),
                                      static_cast<int>(value.size()))) {
            ReportUnparsable(key.ToString(), "object");
            return true;
          }
          visit(*behaviour, *object);
          return true;
        });
    if (!LogScan(status, "a group")) return false;
  }
  return true;
}

// With no delivered versions, a MAX_SEQUENCE tombstone is weighed against the stored and the seen
// sequence alone.
bool Storage::Tombstone(const proto::id::GroupTombstone& tombstone,
                        Changes* changes) {
  return Tombstone(tombstone, {}, changes);
}

// Removes the objects of one group, each in a commit of its own. False means that something could
// not be read or written, and objects removed before that stay removed. A refused tombstone
// returns true, as it would be refused again if it came back.
bool Storage::Tombstone(const proto::id::GroupTombstone& tombstone,
                        const std::map<std::string, int64_t>& delivered,
                        Changes* changes) {
  // Every root is a server object; a group is found by the first characters
  // of its root's id, which a client-made id shares with every other one.
  if (!ID::IsServerId(tombstone.root_id())) {
    LOG(ERROR) << "Refusing group tombstone of type "
               << tombstone.group_id_type() << " for root "
               << tombstone.root_id() << ": not a server id";
    return true;
  }
  // Held until the end: TombstoneHelper and TombstoneCellSections take no lock themselves.
  MutexLock lock(&mutex_);
  if (tombstone.group_id_type() == proto::id::CELL_SECTION) {
    return TombstoneCellSections(tombstone, changes);
  }
  const auto start = std::chrono::steady_clock::now();
  // The scan reads from this snapshot while the visitor commits deletions in the same key range.
  ScopedSnapshot snapshot(db_);
  std::vector<std::string> deleted;
  bool ok = true;
  ok &= ScanGroup(snapshot.get(), tombstone.group_id_type(),
                  tombstone.root_id(),
                  [&](const Type& type, const Object& object) {
                    // Using &= rather than && still calls the helper after an earlier failure, so
                    // one bad object does not keep the rest of the group from being removed.
                    ok &= TombstoneHelper(tombstone, delivered, type, object,
                                          &deleted, changes);
                  });
  if (deleted.empty()) return ok;
  // The list holds just the ids whose deletion was committed, so it is reported even when ok is
  // false.
  changes->AddTombstones(deleted);
  // One id is logged as it is; for a, b and c the summary reads "a...c".
  const std::string summary =
      deleted.size() == 1 ? deleted[0] : deleted.front() + "..." + deleted.back();
  LOG(DATA) << "TOMBSTONE " << deleted.size() << " (" << summary << ")"
            << " in " << ElapsedMillis(start) << "ms";
  return ok;
}

// Handles one object of the shard. True means it was removed or is meant to stay; false means a
// read or commit failed, which makes the whole tombstone fail.
bool Storage::TombstoneHelper(const proto::id::GroupTombstone& tombstone,
                              const std::map<std::string, int64_t>& delivered,
                              const Type& type, const Object& object,
                              std::vector<std::string>* deleted,
                              Changes* changes) {
  if (type.root_id(object) != tombstone.root_id()) return true;
  const std::string id = type.id(object);
  // A client-made object in the root's shard: the servers have no record of
  // it to withdraw.
  if (ID::IsTempId(id)) return true;
  if (tombstone.tombstone_type() == proto::id::GroupTombstone::MAX_SEQUENCE) {
    const std::optional<bool> below =
        BelowTombstone(tombstone, delivered, id, type.sequence(object));
    if (!below.has_value()) return false;
    if (!*below) return true;
  }
  WriteState scope(this);
  // The checksum, index, parcel, record and marker changes gather in this batch, so they reach the
  // database together or not at all. The early returns below drop it unwritten.
  db::WriteBatch batch;
  // Only objects once stored clean from the servers are the servers' to take;
  // one whose record cannot be read stays until the response comes again.
  switch (checksum_->Tombstone(&batch, type, object)) {
    case ReadResult::kFailed:
      LOG(ERROR) << "Tombstone did not remove " << id
                 << ": its checksum record is unreadable";
      return false;
    case ReadResult::kAbsent:
      return true;
    case ReadResult::kFound:
      break;
  }
  Index index(db_);
  type.UpdateIndexes(&batch, this, &index, user_id(), object, /*remove=*/true,
                     changes);
  type.UpdateParcels(&batch, this, object, /*remove=*/true, changes);
  batch.Delete(ObjectKey(type.code(), id));
  batch.Delete(kDirtyPrefix + id);
  batch.Delete(SeenSequenceKey(id));
  DropEditOrder(id);
  // The id is listed and memory updated after the commit, so neither reports a deletion that the
  // database does not have.
  if (!CommitLocked(&batch, changes)) return false;
  deleted->push_back(id);
  if (type.dirty(object) || type.pending(object)) {
    // The servers withdrew the object; its local edits go with it.
    LOG(WARN) << "Tombstone removed " << id << " with unsaved changes";
    if (network_delegate_ != nullptr) {
      network_delegate_->RecordMetric(
          "tombstone_unsaved_changes",
          {{"id_type", std::to_string(type.code())}});
    }
  }
  // Memory and the user interface learn of it as of any deletion.
  std::shared_ptr<Object> gone(object.New());
  gone->MergeFrom(object);  // fresh: a merge is a copy, without the slow checks
  // The flag goes on the copy, because the scanned object is const and is what the indexes above
  // were cleared from.
  MarkDeleted(gone.get());
  type.UpdateLocalIndexesForObject(*gone, this, local_indexes_, changes);
  type.UpdateLocalIndexesForType(this, local_indexes_, changes);
  changes->AddObject(type, *gone, /*mark_indexes=*/false);
  return true;
}

// Whether a MAX_SEQUENCE tombstone at `tombstone.sequence` covers the
// object: its stored copy is older, and so is every server version the store
// passed over for its local edits and the one its response brings (a server
// that trims a thread sends the survivors with the tombstone). Nullopt when
// that cannot be read: the object is kept.
std::optional<bool> Storage::BelowTombstone(
    const proto::id::GroupTombstone& tombstone,
    const std::map<std::string, int64_t>& delivered, const std::string& id,
    int64_t sequence) {
  // The limit itself is not covered. With a tombstone at 5, a stored 5 is kept at once; a stored 3
  // with a delivered 4 goes on to the seen sequence, where 6 keeps the object and 4 lets it go.
  if (sequence >= tombstone.sequence()) return false;
  if (auto it = delivered.find(id);
      it != delivered.end() && it->second >= tombstone.sequence()) {
    return false;
  }
  int64_t seen = 0;
  bool damaged = false;
  if (ReadSeenSequence(id, &seen, &damaged) == ReadResult::kFailed) {
    LOG(ERROR) << "Tombstone did not remove " << id
               << ": its seen sequence is unreadable";
    // Nullopt makes the tombstone fail, whereas the false for a damaged record below keeps the
    // object and lets the tombstone count as handled.
    return std::nullopt;
  }
  // A newer version may have been seen; the response goes on without it.
  if (damaged) {
    LOG(ERROR) << "Tombstone did not remove " << id
               << ": its seen sequence is damaged";
    return false;
  }
  return seen < tombstone.sequence();
}

// Runs with the mutex held by Tombstone. Whole chunk records are deleted without being parsed, so
// no cell's sequence is compared; a tombstone of another kind than ALL is logged and counted as
// handled.
bool Storage::TombstoneCellSections(const proto::id::GroupTombstone& tombstone,
                                    Changes* changes) {
  if (tombstone.tombstone_type() != proto::id::GroupTombstone::ALL) {
    LOG(ERROR) << "Received non-ALL GroupTombstone for cell sections";
    return true;
  }
  // The closing slash keeps the scan to one root: without it, "T1" would also match the chunks of
  // "T12".
  const std::string prefix = kChunkPrefix + tombstone.root_id() + "/";
  std::set<std::string> rows;
  db::WriteBatch batch;
  const db::Status status = ScanPrefix(
      db_, prefix, /*fill_cache=*/false,
      [&](const db::Slice& key, const db::Slice&) {
        const std::string row(key.data() + prefix.size(),
                              key.size() - prefix.size());
        rows.insert(row);
        batch.Delete(key);
        // Deleted without looking whether the row is dirty, as deleting a missing key does
        // nothing. Unsent edits of the row lose their marker along with the chunk.
        batch.Delete(kDirtyChunkPrefix + tombstone.root_id() + "/" + row);
        return true;
      });
  // A partial walk deletes nothing: the rows stay until the response comes
  // again.
  if (!LogScan(status, "cell chunks")) return false;
  if (!CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), changes)) {
    return false;
  }
  // The ids reported here are rows, not section ids.
  changes->AddTombstones(rows);
  if (!rows.empty()) {
    LOG(DATA) << "TOMBSTONE " << rows.size() << " ROWS  ("
              << tombstone.root_id() << ")";
  }
  return true;
}

// Lists id, sequence and type for everything stored under a root, all from one snapshot. Scan
// results are not checked, so after a failed scan the list is shorter rather than marked as
// failed.
void Storage::DebugGetAllObjectsForRoot(const std::string& root_id,
                                        Root* out) {
  ScopedSnapshot snapshot(db_);
  for (proto::id::Type type : ID::GroupIdTypesForRoot(root_id)) {
    ScanGroup(snapshot.get(), type, root_id,
              [&](const Type& behaviour, const Object& object) {
                // The scan covers the whole shard, so objects of other roots are dropped here.
                if (behaviour.root_id(object) != root_id) return;
                Root::Element* element = out->add_elements();
                element->set_id(behaviour.id(object));
                element->set_sequence(behaviour.sequence(object));
                element->set_id_type(type);
              });
  }
  // Cell chunks are looked up for threads alone; for other roots the list ends here.
  if (ID::Type(root_id) != proto::id::THREAD) return;
  CellChunk chunk;
  ScanPrefix(db_, snapshot.get(), kChunkPrefix + root_id + "/",
             /*fill_cache=*/false,
             [&](const db::Slice& key, const db::Slice& value) {
               if (!chunk.ParseFromArray(value.data(),
                                         static_cast<int>(value.size()))) {
                 ReportUnparsable(key.ToString(), "cell chunk");
                 return true;
               }
               for (const CellChunk::Row& row : chunk.rows()) {
                 for (const CellChunk::Cell& cell : row.cells()) {
                   const Section& section = cell.cell_section();
                   // Cell sections under a temp id are left out, unlike the client-made objects of
                   // the groups above, which are listed.
                   if (ID::IsTempId(section.id())) continue;
                   Root::Element* element = out->add_elements();
                   element->set_id(section.id());
                   element->set_sequence(section.sequence());
                   element->set_id_type(proto::id::CELL_SECTION);
                 }
               }
               return true;
             });
}

}  // namespace syncer

// Storage: applying server data. A server version replaces the stored one only
// when it is newer and the stored one has no local edits; the save cycle
// reconciles local edits.

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fragments.pb.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/network_delegate.h"
#include "syncer/core/store/pending_writes.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"

namespace syncer {
namespace {

// Types whose objects keep checksum records, which need a server id, a root
// and a sequence.
bool KeepsChecksum(proto::id::Type type) {
  // The default is true, so a type not named here must arrive with a sequence and a root, or
  // AcceptNetworkObject refuses it.
  switch (type) {
    case proto::id::ELEMENT_CONFIG:
    case proto::id::ORRIMANTLE_RECORD:
    case proto::id::ORRIMANTLE_RECORD_VIEW:
    case proto::id::ORRIMANTLE_RECORD_DESCRIBE_VIEW:
    case proto::id::ORRIMANTLE_RECORD_DESCRIBE_LAYOUTS_VIEW:
      return false;
    default:
      return true;
  }
}

// Either state is enough to stop server data from replacing the object. The same test guards
// stored objects, temp twins and single cells.
bool HasLocalEdits(const Type& type, const Object& object) {
  return type.dirty(object) || type.pending(object);
}

// Whether the server version N is not newer than the stored S.
bool NotNewer(const Type& type, const Object& stored, const Object& incoming) {
  // Sequences decide first: stored 5 against incoming 7 is newer, stored 5 against 4 is not. At
  // equal sequences the incoming version still counts as newer if its modality differs or its
  // overlay sequence is higher, so a plain repeat is passed over while a corrected copy at the
  // same sequence gets through.
  const int64_t stored_sequence = type.sequence(stored);
  const int64_t incoming_sequence = type.sequence(incoming);
  if (stored_sequence > incoming_sequence) return true;
  return stored_sequence == incoming_sequence &&
         type.modality(stored) == type.modality(incoming) &&
         type.overlay_sequence(incoming) <= type.overlay_sequence(stored);
}

}  // namespace

// With exactly two parents the second is the column. Otherwise the column is what follows the
// first semicolon of the id, so "s:abcAAroot01;x" gives "x". Ids without a semicolon all yield the
// same blank column and would collide in a map keyed by it.
std::string GetColId(const Section& section) {
  if (section.parents().ids_size() == 2) return section.parents().ids(1);
  const size_t semicolon = section.id().find(';');
  return semicolon == std::string::npos ? ""
                                        : section.id().substr(semicolon + 1);
}

// Fills in what the chunk lacks and leaves set fields alone, so it serves both a new chunk and a
// stored one. On success the chunk has at least one row, which lets the caller use row 0 without a
// check.
bool InitializeChunk(const std::string& thread_id,
                     const std::string& document_id,
                     const std::string& container_id,
                     const std::string& row_id, CellChunk* chunk) {
  if (chunk->thread_id().empty()) chunk->set_thread_id(thread_id);
  if (chunk->document_id().empty()) chunk->set_document_id(document_id);
  if (chunk->container_id().empty() && !container_id.empty()) {
    chunk->set_container_id(container_id);
  }
  if (chunk->rows_size() == 0) chunk->add_rows()->set_row_id(row_id);
  const std::string& first = chunk->rows(0).row_id();
  // A temp id against a server id is let through, since one row can be known by both. Two
  // different temp ids, or two different server ids, mean the chunk belongs to another row. The
  // chunk's own row id is not rewritten in either case.
  if (first != row_id && ID::IsTempId(first) == ID::IsTempId(row_id)) {
    LOG(ERROR) << "Found unexpected row mismatch " << first << " " << row_id;
    return false;
  }
  return true;
}

// Refuses what the servers must never send: an object the store cannot key
// or read by its id, or one missing what its checksum record needs.
bool Storage::AcceptNetworkObject(const std::string& id, const Type& type,
                                  const Object& object) {
  const proto::id::Type id_type = ID::Type(id);
  const char* problem = nullptr;
  // Cell sections have ids but are stored inside row chunks, so they may not come in as objects of
  // their own; they arrive through the payload's document_cell_sections.
  if (id.empty() || !ObjectHasKey(id_type, id) ||
      id_type == proto::id::CELL_SECTION) {
    problem = "id";
  } else if (!type.HasClass() || !type.IsInstance(object)) {
    // Later steps cast the object by its type code and ask the type for its fields, so an object
    // of the wrong class has to be stopped here.
    problem = "class";
  } else if (KeepsChecksum(id_type) && !ID::IsTempId(id) &&
             !HasLocalEdits(type, object) &&
             (type.sequence(object) == 0 || type.root_id(object).empty())) {
    // Without a sequence or root the checksum record could not be formed. Temp ids, objects that
    // carry edits and the types KeepsChecksum exempts are let through without this test.
    problem = "header";
  }
  if (problem == nullptr) return true;
  LOG(ERROR) << "Refusing server object " << id << " of type " << id_type
             << ": bad " << problem;
  if (network_delegate_ != nullptr) {
    network_delegate_->RecordMetric(
        "refused_server_object",
        {{"reason", problem}, {"id_type", std::to_string(id_type)}});
  }
  // The caller skips a refused object and goes on, so one bad object does not hold up the rest of
  // its group.
  return false;
}

// Applies a response in stages: objects by root, per-type lists, cells, fragments, parcels. Groups
// are committed one by one, so false can mean that a part is already stored. Applying the same
// payload again is harmless for those objects, because NotNewer holds for an identical version and
// they are passed over.
bool Storage::UpdateFromNetwork(const Payload& payload, Changes* changes,
                                Source_Type source) {
  // Group the objects by root, in ascending root order; within a group the
  // fixed type order of the enumeration.
  std::map<std::string, std::vector<std::pair<std::string, const Object*>>>
      groups;
  Type::Enumerate(payload, [&](const std::string& id, const Type& type,
                               const Object& object) {
    // An object of the wrong class cannot be asked for its root. It is grouped under its own id,
    // so that it still reaches AcceptNetworkObject and is refused there with a log line.
    const std::string root =
        type.IsInstance(object) ? type.root_id(object) : id;
    // The groups hold pointers into the payload, which stays alive for the whole call, so no
    // object is copied.
    groups[root].emplace_back(id, &object);
    return true;
  });
  if (groups.empty() && payload.parcels_size() == 0 &&
      payload.document_cell_sections_size() == 0 &&
      payload.fragment_collections_size() == 0) {
    return true;
  }
  std::set<proto::id::Type> types;
  bool ok = true;
  for (const auto& [root, objects] : groups) {
    // A failure ends the loop but does not return yet: groups committed earlier have changed the
    // store, and the per-type lists below must still be rebuilt for them.
    if (!ApplyObjectGroup(objects, &types, changes, source)) {
      ok = false;
      break;
    }
  }
  // The per-type lists are rebuilt once for the whole response: after each
  // group they would be rebuilt as often as there are roots.
  if (!types.empty()) {
    MutexLock lock(&mutex_);
    WriteLocalIndexes(types, changes);
  }
  // Cells come after the objects because a cell is kept only if its row and column sections are
  // stored, and those may have arrived in this same payload.
  if (!ok || !ApplyDocumentCellSections(payload, changes)) return false;
  if (payload.fragment_collections_size() > 0 &&
      !ApplyFragmentCollections(payload, changes)) {
    return false;
  }
  if (payload.parcels_size() > 0) return ApplyParcels(payload, changes);
  return true;
}

bool Storage::ApplyObjectGroup(
    const std::vector<std::pair<std::string, const Object*>>& objects,
    std::set<proto::id::Type>* types, Changes* changes, Source_Type source) {
  // The mutex is held for one group and released between groups, so a large response does not
  // block other users of the store from start to end.
  MutexLock lock(&mutex_);
  WriteState scope(this);
  // One commit per group; each object still reads what the ones before it
  // wrote.
  PendingWrites pending(db_);
  // Kept apart from the caller's set until the commit succeeds, so a group that fails does not
  // cause list rebuilds for types it never stored.
  std::set<proto::id::Type> written;
  for (const auto& [id, object] : objects) {
    std::unique_ptr<Type> type = Type::Get(db::Slice(id));
    if (!AcceptNetworkObject(id, *type, *object)) continue;
    if (!UpdateObjectFromNetwork(id, *type, *object, &written, changes, source,
                                 &pending)) {
      return false;
    }
  }
  // Nothing was staged when each object was refused, passed over or already known, so there is
  // nothing to commit and no list to rebuild.
  if (pending.empty()) return true;
  if (!CheckWriteStatus(pending.Commit(), changes)) return false;
  // Must follow the successful commit, as the queued work may rely on the group's data being in
  // the store.
  write_state_->RunAfterCommit();
  types->insert(written.begin(), written.end());
  return true;
}

// True means the object was dealt with, not that it was written: a version passed over also
// returns true. What tells the two apart is the id type added to types, which happens only when
// the object itself goes into a batch. With pending the batch joins the group's commit; without it
// the batch is committed here.
bool Storage::UpdateObjectFromNetwork(const std::string& id, const Type& type,
                                      const Object& incoming,
                                      std::set<proto::id::Type>* types,
                                      Changes* changes, Source_Type source,
                                      PendingWrites* pending) {
  auto batch = std::make_unique<db::WriteBatch>();
  // New gives an object of the incoming one's class, so the read can fill it without a switch over
  // types.
  std::unique_ptr<Object> stored(incoming.New());
  // A read that fails fails the apply: taken for "nothing stored" it could
  // overwrite local edits, and taken for "not newer" the servers' version
  // would be passed over for good once the cursors move on.
  // A damaged copy's sequence cannot be trusted: the servers' version
  // replaces it (what parsed of its local edits is kept as for any copy).
  bool damaged = false;
  switch (ReadObject(id, stored.get(), /*follow_temp_ids=*/false, nullptr,
                     &damaged)) {
    case ReadResult::kFailed:
      LOG(ERROR) << "Server object " << id << " not applied: stored copy "
                 << "unreadable";
      return false;
    case ReadResult::kFound:
      if (!damaged && NotNewer(type, *stored, incoming)) {
        // The request to mark a root safe to open holds even when the version carrying it is
        // passed over, so both early returns honour it first.
        MarkSafeToOpenIfAsked(id, type, incoming);
        return true;
      }
      // The edits win even against a newer version, and even in a damaged copy. For example, with
      // an edited object stored at 5 and 7 arriving, the object stays at 5 and "7" goes into the
      // seen record.
      if (HasLocalEdits(type, *stored)) {
        MarkSafeToOpenIfAsked(id, type, incoming);
        return NoteSeenSequence(id, type.sequence(incoming), pending, changes);
      }
      OverwriteExisting(type, incoming, *stored, batch.get(), changes);
      break;
    case ReadResult::kAbsent: {
      std::unique_ptr<Object> twin(incoming.New());
      // With nothing under the server id, the object may be one this client created and still
      // holds under a temp id. Writing the server copy beside an edited twin would leave the same
      // object in the store twice.
      switch (ReadTempTwin(id, type.temp_id(incoming), twin.get())) {
        case ReadResult::kFailed:
          LOG(ERROR) << "Server object " << id << " not applied: its temp "
                     << "copy is unreadable";
          return false;
        // An edited twin ends the call with nothing staged and no seen sequence noted. A twin
        // without edits does not stand in the way, and the server copy is written under its own
        // id.
        case ReadResult::kFound:
          // The save cycle moves it to the server id.
          if (HasLocalEdits(type, *twin)) return true;
          break;
        case ReadResult::kAbsent:
          break;
      }
      break;
    }
  }
  // The stored copy, if any, had no local edits, so it has no dirty marker.
  WriteObject(type, incoming, batch.get(), changes, source,
              /*may_have_marker=*/false);
  // The batch has to be complete, parcel deletions included, before Stage takes it over; after the
  // move this function can add nothing to it.
  if (pending != nullptr) {
    if (!DeleteParcels(batch.get(), changes)) return false;
    pending->Stage(std::move(batch));
  } else if (!CommitLocked(batch.get(), changes)) {
    return false;
  }
  // With pending the object is only staged at this point, which is why ApplyObjectGroup passes a
  // set of its own.
  types->insert(ID::Type(id));
  return true;
}

// Only threads and folders carry the request. The casts depend on the class check made in
// AcceptNetworkObject. A mark that cannot be set is logged and does not fail the apply, so the
// object's own data still gets stored.
void Storage::MarkSafeToOpenIfAsked(const std::string& id, const Type& type,
                                    const Object& incoming) {
  bool asked = false;
  if (type.code() == proto::id::THREAD) {
    asked = static_cast<const Thread&>(incoming).force_root_id_safe_to_open();
  } else if (type.code() == proto::id::FOLDER) {
    asked = static_cast<const Folder&>(incoming).force_root_id_safe_to_open();
  }
  if (asked && !ID::IsTempId(id) && !checksum_->MarkRootIdSafeToOpen(id)) {
    LOG(ERROR) << "Could not mark " << id << " safe to open";
  }
}

// The stored copy keeps its sequence until its edits are answered; the
// servers' newer one is kept beside it for the group tombstones. False when
// that record could not be read or written: without it a tombstone below
// the servers' version would take the object with its edits.
bool Storage::NoteSeenSequence(const std::string& id, int64_t sequence,
                               PendingWrites* pending, Changes* changes) {
  // Stays 0 when no record exists, so any positive sequence is then written.
  int64_t kept = 0;
  if (ReadSeenSequence(id, &kept) == ReadResult::kFailed) {
    LOG(ERROR) << "Server object " << id << " not applied: its seen "
               << "sequence is unreadable";
    return false;
  }
  // The record only ever rises: with "9" kept, an incoming 6 changes nothing. Lowering it would
  // let a tombstone at 8 take an object the servers still hold at 9.
  if (sequence <= kept) return true;
  auto batch = std::make_unique<db::WriteBatch>();
  // Stored as decimal text, so sequence 7 becomes "7".
  batch->Put(SeenSequenceKey(id), std::to_string(sequence));
  if (pending == nullptr) return CommitLocked(batch.get(), changes);
  pending->Stage(std::move(batch));
  return true;
}

// The client-made copy a server object was made from, stored under the temp
// id the object names; a temp id of another type names none.
Storage::ReadResult Storage::ReadTempTwin(const std::string& id,
                                          const std::string& temp,
                                          Object* twin) {
  // Each condition guards the read below: the id must be a temp id, of the same type as the server
  // object so that it fits the class of twin, and one the store can form a key for. Failing one of
  // them counts as having no twin, not as an error.
  if (!ID::IsTempId(temp) || ID::Type(temp) != ID::Type(id) ||
      !ObjectHasKey(ID::Type(temp), temp)) {
    return ReadResult::kAbsent;
  }
  return ReadObject(temp, twin, /*follow_temp_ids=*/false);
}

bool Storage::ApplyDocumentCellSections(const Payload& payload,
                                        Changes* changes) {
  // Row and column sections, per call.
  std::map<std::string, ReadResult> exists;
  // Many cells of a table share rows and columns, so each section is read once and its result
  // reused. A 10 by 10 table needs at most 20 reads in place of 200.
  const auto stored = [&](const std::string& id) {
    auto it = exists.find(id);
    if (it != exists.end()) return it->second;
    Section section;
    const ReadResult read = ReadObject(id, &section, false);
    exists.emplace(id, read);
    return read;
  };
  for (const Payload::DocumentCellSections& entry :
       payload.document_cell_sections()) {
    std::map<std::string, std::vector<const Section*>> rows;
    for (const Section& section : entry.cell_sections()) {
      // Both parents are needed: the first names the row to store the cell in, the second its
      // column. A cell without them is logged and skipped, and the others go on.
      if (section.parents().ids_size() < 2) {
        LOG(ERROR) << "Cell section " << section.id()
                   << " without row and column";
        continue;
      }
      const std::string& row = section.parents().ids(0);
      const ReadResult row_read = stored(row);
      // The column is looked up only if the row is there, since a cell without a stored row is
      // dropped whatever its column.
      const ReadResult column_read =
          row_read == ReadResult::kFound ? stored(section.parents().ids(1))
                                         : ReadResult::kAbsent;
      if (row_read == ReadResult::kFailed ||
          column_read == ReadResult::kFailed) {
        // Dropped, the cell would be lost once the cursors move on.
        LOG(ERROR) << "Cell section " << section.id() << " not applied: its "
                   << "row or column is unreadable";
        return false;
      }
      // A cell whose row or column is absent is left out without an error and the apply still
      // succeeds; only a failed read stops it.
      if (column_read == ReadResult::kFound) rows[row].push_back(&section);
    }
    // Taken after the cells are sorted into rows. Each row is committed by itself under this one
    // lock, so a failure leaves the rows before it stored.
    MutexLock lock(&mutex_);
    WriteState scope(this);
    for (const auto& [row, sections] : rows) {
      if (!UpdateRowFromNetwork(entry.thread_id(), entry.document_id(),
                                entry.spreadsheet_id(), row, sections,
                                changes)) {
        return false;
      }
    }
  }
  return true;
}

bool Storage::UpdateRowFromNetwork(const std::string& thread_id,
                                   const std::string& document_id,
                                   const std::string& spreadsheet_id,
                                   const std::string& row_id,
                                   const std::vector<const Section*>& sections,
                                   Changes* changes) {
  std::unique_ptr<Type> cell_type = Type::Get(proto::id::CELL_SECTION);
  db::WriteBatch batch;
  // Set by the cell hooks and read by the chunk hook and the code after the call; without it, a
  // response with no news would rewrite every row it mentions.
  bool changed = false;
  // The id map is left blank and temp ids are not followed, so server cells are matched to the row
  // and columns by their exact ids.
  const bool read = UpdateRowFromSource(
      thread_id, document_id, spreadsheet_id, row_id, sections, {},
      [&](const Section& incoming, Section* cell) {
        // The stored cell stays if it is newer, the same version, or edited here. Stored 4 against
        // incoming 6 is replaced; 6 against 6 is replaced only if the modality differs. Unlike
        // NotNewer, this ignores overlay sequences.
        if (cell->sequence() > incoming.sequence() ||
            (cell->sequence() == incoming.sequence() &&
             cell->modality() == incoming.modality()) ||
            HasLocalEdits(*cell_type, *cell)) {
          return;
        }
        changed = true;
        *cell = incoming;
      },
      [&](const Section& incoming, Section* cell) {
        changed = true;
        *cell = incoming;
      },
      [&](CellChunk* chunk) {
        // The chunk hook is called whether or not a cell changed, so the decision to write is made
        // here.
        if (changed) WriteCellChunk(thread_id, row_id, *chunk, &batch, changes);
      },
      /*follow_temp_ids=*/false);
  if (!read) return false;
  if (!changed) return true;
  return CommitLocked(&batch, changes);
}

// Merges sections into one row. It finds or starts the chunk, pairs stored cells with incoming
// sections by column, and leaves it to the hooks what to do with a pair, a new cell and the
// finished chunk. The function itself writes nothing. False means only that the stored chunk could
// not be read.
bool Storage::UpdateRowFromSource(
    const std::string& thread_id, const std::string& document_id,
    const std::string& container_id, const std::string& row_id,
    const std::vector<const Section*>& sections,
    const std::map<std::string, std::string>& id_map,
    const CellHook& existing_cell, const CellHook& new_cell,
    const ChunkHook& chunk_hook, bool follow_temp_ids) {
  std::map<std::string, std::string> reverse;
  // id_map leads from an id to another one the same thing may be stored under. The reverse map is
  // needed because a stored cell can carry either of the two.
  for (const auto& [key, value] : id_map) reverse[value] = key;
  std::map<std::string, const Section*> incoming;
  // Keyed by column, so if two sections name the same column the later one in the list wins.
  for (const Section* section : sections) incoming[GetColId(*section)] = section;

  CellChunk chunk;
  ReadResult read = ReadChunk(thread_id, row_id, &chunk, follow_temp_ids);
  // The row may still be stored under the ids it had before, so the mapped ids are tried, but only
  // once nothing is found under the present ones.
  if (read == ReadResult::kAbsent) {
    chunk.Clear();
    read = ReadMappedChunk(thread_id, row_id, id_map, &chunk);
  }
  if (read == ReadResult::kFailed) {
    // Starting an empty chunk would write it over the cells stored.
    LOG(ERROR) << "Row " << row_id << " of " << thread_id
               << " not updated: its chunk could not be read";
    return false;
  }
  if (read == ReadResult::kAbsent) chunk.Clear();
  // On a row mismatch no hook runs and the stored chunk stays as it was. The result is still true,
  // since the mismatch has been logged and is not a read failure.
  if (!InitializeChunk(thread_id, document_id, container_id, row_id, &chunk)) {
    return true;
  }
  std::set<std::string> used;
  for (CellChunk::Cell& cell : *chunk.mutable_rows(0)->mutable_cells()) {
    auto found = incoming.find(cell.col_id());
    if (found == incoming.end()) {
      // Suppose id_map takes B to temp:B. A cell stored as temp:B with B incoming is matched here
      // and renamed to B. A cell stored as B with temp:B incoming is matched through id_map
      // further down and keeps its name.
      auto r = reverse.find(cell.col_id());
      if (r != reverse.end() && incoming.count(r->second) > 0) {
        found = incoming.find(r->second);
        cell.set_col_id(r->second);
      } else {
        auto m = id_map.find(cell.col_id());
        if (m != id_map.end()) found = incoming.find(m->second);
      }
    }
    // Stored cells with no incoming section are left alone; a response need not name every cell of
    // the row.
    if (found == incoming.end()) continue;
    // Records the incoming key, not the cell's column id, as the two can differ after a mapped
    // match. Using the cell's id would make the loop below add the same section again as a second
    // cell.
    used.insert(found->first);
    existing_cell(*found->second, cell.mutable_cell_section());
  }
  for (const auto& [column, section] : incoming) {
    if (used.count(column) > 0) continue;
    CellChunk::Cell* cell = chunk.mutable_rows(0)->add_cells();
    cell->set_col_id(column);
    new_cell(*section, cell->mutable_cell_section());
  }
  chunk_hook(&chunk);
  return true;
}

Storage::ReadResult Storage::ReadMappedChunk(
    const std::string& thread_id, const std::string& row_id,
    const std::map<std::string, std::string>& id_map, CellChunk* chunk) {
  // The mapping is applied only when both ids asked for are server ids; a temp id on either side
  // counts as absent.
  if (id_map.empty() || ID::IsTempId(thread_id) || ID::IsTempId(row_id)) {
    return ReadResult::kAbsent;
  }
  auto row = id_map.find(row_id);
  auto thread = id_map.find(thread_id);
  if (row != id_map.end()) {
    // The likeliest places are tried in turn: the same thread with the mapped row, then both
    // mapped. Only an absent chunk leads on to the second; a failed read is returned at once, so
    // that the caller does not start an empty row over cells it could not see.
    const ReadResult result = ReadChunk(thread_id, row->second, chunk, false);
    if (result != ReadResult::kAbsent || thread == id_map.end()) return result;
    return ReadChunk(thread->second, row->second, chunk, false);
  }
  if (thread == id_map.end()) return ReadResult::kAbsent;
  return ReadChunk(thread->second, row_id, chunk, false);
}

bool Storage::ApplyFragmentCollections(const Payload& payload,
                                       Changes* changes) {
  {
    // The fragments get a commit of their own before any tombstone is handled, so they stay stored
    // if a tombstone fails later. The inner block also ends this lock, which has to be released
    // before the second one is taken below.
    MutexLock lock(&mutex_);
    WriteState scope(this);
    db::WriteBatch batch;
    WriteFragments(payload.fragment_collections(), &batch);
    if (!CommitLocked(&batch, changes)) return false;
  }
  MutexLock lock(&mutex_);
  WriteState scope(this);
  db::WriteBatch batch;
  for (const proto::fragments::FragmentCollection& collection :
       payload.fragment_collections()) {
    // A collection asks for removal by a positive tombstone time or by the deleted flag; either is
    // enough, and the others were dealt with by the first commit.
    if (collection.tombstone_usec() <= 0 && !collection.deleted()) continue;
    // Returning here skips the commit, so either all tombstones of the payload are applied or
    // none.
    if (!TombstoneFragments(collection, &batch)) return false;
  }
  return CommitLocked(&batch, changes);
}

bool Storage::ApplyParcels(const Payload& payload, Changes* changes) {
  MutexLock lock(&mutex_);
  WriteState scope(this);
  db::WriteBatch batch;
  // Parcels are announced only after the commit, so nobody is told of data that did not reach the
  // store. The pointers refer to the payload, which outlives this call.
  std::vector<const Parcel*> announced;
  for (const Parcel& parcel : payload.parcels()) {
    // This comes before the checks on data and type, so a parcel that brings no data, or is
    // refused below, still has its download entries removed.
    if (!DeleteParcelDownloads(&batch, parcel.type(), parcel.key(),
                               parcel.version())) {
      return false;
    }
    if (parcel.data().empty()) continue;
    // Manifests are queued as pending parcels and do not get a record under ParcelKey, nor are
    // they among the announced ones. As they are handled first, the type bound below does not
    // apply to them.
    if (parcel.type() == Parcel::ELEMENT_RESOURCE_MANIFEST) {
      if (WritePendingParcel(parcel, &batch)) {
        changes->AddPendingParcel(parcel.type());
      }
      scope.ProcessPendingParcels();
      continue;
    }
    if (static_cast<int>(parcel.type()) >= 26) {
      LOG(ERROR) << "Refusing parcel of type " << parcel.type();
      continue;
    }
    Parcel record = parcel;
    // Type and key are already part of the storage key, so they are dropped from the value. Code
    // that reads the record has to take them from the key.
    record.clear_type();
    record.clear_key();
    batch.Put(ParcelKey(parcel.type(), parcel.key()),
              record.SerializeAsString());
    announced.push_back(&parcel);
  }
  if (!CommitLocked(&batch, changes)) return false;
  for (const Parcel* parcel : announced) changes->AddParcel(*parcel);
  return true;
}

}  // namespace syncer

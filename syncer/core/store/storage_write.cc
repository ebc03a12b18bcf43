// Storage: the local write path and the pieces every writer shares (the write
// scope, the record writers, the write-status check, the in-memory refresh).

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <google/protobuf/descriptor.h>

#include "fragments.pb.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/search/autocomplete.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/index.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/network_delegate.h"
#include "syncer/core/store/presence.h"
#include "syncer/core/store/read_stamp.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"
#include "syncer/db/scan.h"

namespace syncer {
namespace {

// The header fields, numbered alike in every object message.
using Header = ::syncer::Thread;

constexpr char kDirtyPrefix[] = "dirty/";
constexpr char kTempIdPrefix[] = "tempid/";
constexpr char kChunkPrefix[] = "chunk/";
constexpr char kDirtyChunkPrefix[] = "dchunk/";
constexpr char kFragmentPrefix[] = "fragment/";
constexpr char kFragmentCollectionPrefix[] = "fragment_collection/";

// Section fields a user changes while typing; uploads of writes touching only
// these may wait.
bool IsTypingField(int32_t field) {
  switch (field) {
    case Section::kTypeFieldNumber:
    case Section::kContentFieldNumber:
    case Section::kStatusFieldNumber:
    case Section::kMergedStateFieldNumber:
    case Section::kModifiedFieldNumber:
    case Section::kLocalSequenceFieldNumber:
      return true;
    default:
      return false;
  }
}

bool OnlyTypingFields(const Section& section) {
  for (int32_t field : section.dirty()) {
    if (field > Section::kLocalSequenceFieldNumber || !IsTypingField(field)) {
      return false;
    }
  }
  return true;
}

// Typing writes upload at most this often, counted from the last save answer.
constexpr uint64_t kTypingDelaySeconds = 10;
// ... and this often while someone else views the document.
constexpr uint64_t kTypingDelayWithViewersSeconds = 3;

std::unique_ptr<Object> NewCopy(const Object& object) {
  std::unique_ptr<Object> copy(object.New());
  copy->MergeFrom(object);
  return copy;
}

void SetStringField(Object* object, int number, const std::string& value) {
  const google::protobuf::FieldDescriptor* field =
      object->GetDescriptor()->FindFieldByNumber(number);
  CHECK(field != nullptr && !field->is_repeated() &&
        field->cpp_type() ==
            google::protobuf::FieldDescriptor::CPPTYPE_STRING);
  object->GetReflection()->SetString(object, field, value);
}

void SetIntList(Object* to, int number, const std::vector<int32_t>& values) {
  const google::protobuf::FieldDescriptor* field =
      to->GetDescriptor()->FindFieldByNumber(number);
  if (field == nullptr || !field->is_repeated() ||
      field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_INT32) {
    return;
  }
  to->GetReflection()->ClearField(to, field);
  for (int32_t value : values) to->GetReflection()->AddInt32(to, field, value);
}

bool Contains(const std::vector<int32_t>& list, int32_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Fields from this number on are the client's own: no server sends them and
// only the client's writes change them.
constexpr int kFirstLocalField = 200;

// How a handler's copy is written over the stored copy. The handler's own
// edits are the fields it marks dirty, less those it only carried: a field
// dirty when the copy was read (the copy's read mark says so) that still
// holds the value read. Every field it did not edit keeps the stored value,
// however the store came by it since the read (a user's later edit, a claim,
// an answer, a newer server version, a temp twin renamed onto the object).
struct CopyMerge {
  // The handler's own edits, in the copy's dirty order (repeats kept).
  std::vector<int32_t> own;
  // Fields whose stored values replace the copy's: unsaved in either copy
  // and not the handler's.
  std::vector<int32_t> stored_values;
  // The written dirty list: the copy's, less the fields it carried that the
  // store no longer has dirty, then the rest of what the store has dirty,
  // then fields the copy saw pending that are saved now with the value it
  // holds, sent again as its read had them unsaved.
  std::vector<int32_t> dirty;
};

// The header lists of one copy.
struct UnsavedLists {
  std::vector<int32_t> dirty;
  std::vector<int32_t> pending;
};

UnsavedLists ListsOf(const Type& type, const Object& object) {
  return {type.dirty_fields(object), type.pending_fields(object)};
}

CopyMerge PlanCopyMerge(const Type& type, const Object& stored,
                        const UnsavedLists& stored_lists, const Object& copy,
                        const UnsavedLists& copy_lists, const Object* read) {
  const std::vector<int32_t>& stored_dirty = stored_lists.dirty;
  const std::vector<int32_t>& stored_pending = stored_lists.pending;
  const std::vector<int32_t>& copy_dirty = copy_lists.dirty;
  const std::vector<int32_t>& copy_pending = copy_lists.pending;
  const std::vector<int32_t> read_dirty =
      read != nullptr ? type.dirty_fields(*read) : std::vector<int32_t>();
  CopyMerge merge;
  std::vector<int32_t> carried;
  for (int32_t field : copy_dirty) {
    if (Contains(carried, field)) continue;
    if (Contains(read_dirty, field) && !Contains(merge.own, field) &&
        SameFieldValue(copy, *read, field)) {
      carried.push_back(field);
      continue;
    }
    merge.own.push_back(field);
  }
  const auto add = [](std::vector<int32_t>* list, int32_t field) {
    if (!Contains(*list, field)) list->push_back(field);
  };
  const std::vector<int32_t>& read_carried = carried;
  for (const std::vector<int32_t>* list :
       {&stored_dirty, &stored_pending, &read_carried, &copy_pending}) {
    for (int32_t field : *list) {
      if (!Contains(merge.own, field) && !SameFieldValue(stored, copy, field)) {
        add(&merge.stored_values, field);
      }
    }
  }
  for (int32_t field : copy_dirty) {
    if (Contains(merge.own, field) || Contains(stored_dirty, field)) {
      merge.dirty.push_back(field);
    }
  }
  for (int32_t field : stored_dirty) add(&merge.dirty, field);
  for (int32_t field : copy_pending) {
    if (Contains(merge.own, field) || Contains(stored_pending, field) ||
        Contains(stored_dirty, field) || !SameFieldValue(stored, copy, field)) {
      continue;
    }
    add(&merge.dirty, field);
  }
  return merge;
}

// A stored copy newer than the handler's (a server version or an answer
// applied since the read) is the base: the handler's edits and the client's
// own fields go over it.
std::unique_ptr<Object> OverNewerStored(const Object& stored,
                                        const Object& copy,
                                        const CopyMerge& merge) {
  std::unique_ptr<Object> out = NewCopy(stored);
  for (int32_t field : merge.own) CopyField(copy, field, out.get());
  const google::protobuf::Descriptor* descriptor = copy.GetDescriptor();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const int number = descriptor->field(i)->number();
    if (number >= kFirstLocalField) CopyField(copy, number, out.get());
  }
  return out;
}

// The id of any object, read without trusting its class.
std::string IdOf(const Object& object) {
  const google::protobuf::FieldDescriptor* field =
      object.GetDescriptor()->FindFieldByNumber(Header::kIdFieldNumber);
  if (field == nullptr || field->is_repeated() ||
      field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_STRING) {
    return "";
  }
  return object.GetReflection()->GetString(object, field);
}

// The behaviour of each object of a write. Objects come from the page and the
// servers: the class must be the one the id's type names, and a class there
// must be. False (logged) when one does not fit, before anything is written.
bool TypesToWrite(const std::vector<const Object*>& objects,
                  std::vector<std::unique_ptr<Type>>* types) {
  types->reserve(objects.size());
  for (const Object* object : objects) {
    std::unique_ptr<Type> type = Type::Get(*object);
    const bool fits = type->HasClass() && type->IsInstance(*object);
    const std::string id = fits ? type->id(*object) : "";
    if (!fits || (!ObjectHasKey(ID::Type(id), id) &&
                  ID::Type(id) != proto::id::CELL_SECTION)) {
      LOG(ERROR) << "Refusing to write " << object->GetDescriptor()->name()
                 << " with id " << IdOf(*object);
      return false;
    }
    types->push_back(std::move(type));
  }
  return true;
}

}  // namespace

// --- Write scope ------------------------------------------------------------

Storage::WriteState::WriteState(Storage* storage) : storage_(storage) {
  CHECK(storage_->write_state_ == NULL);
  storage_->write_state_ = this;
}

Storage::WriteState::~WriteState() {
  CHECK(storage_->write_state_ == this);
  if (!parcels_to_release_.empty()) {
    LOG(ERROR) << parcels_to_release_.size()
               << " dereferenced parcels remaining in WriteState object when "
                  "deleted.";
  }
  NetworkDelegate* delegate = storage_->network_delegate_;
  if (delegate != nullptr) {
    if (download_parcels_) delegate->DownloadParcels();
    if (process_pending_parcels_) delegate->ProcessPendingParcels();
  }
  storage_->write_state_ = nullptr;
}

void Storage::WriteState::AddParcelToRelease(Parcel_Type type,
                                             const std::string& key) {
  parcels_to_release_.emplace(type, key);
}

void Storage::WriteState::RemoveParcelToRelease(Parcel_Type type,
                                                const std::string& key) {
  parcels_to_release_.erase({type, key});
}

void Storage::WriteState::GetParcelsToRelease(
    std::set<std::pair<Parcel_Type, std::string>>* out) {
  out->swap(parcels_to_release_);
  parcels_to_release_.clear();
}

void Storage::WriteState::AfterCommit(std::function<void()> action) {
  after_commit_.push_back(std::move(action));
}

void Storage::WriteState::RunAfterCommit() {
  std::vector<std::function<void()>> actions;
  actions.swap(after_commit_);
  for (const std::function<void()>& action : actions) action();
}

// --- Local writes -----------------------------------------------------------

bool Storage::Write(const Object& object, Changes* changes) {
  return Write(std::vector<const Object*>{&object}, changes);
}

bool Storage::Write(const std::vector<const Object*>& objects,
                    Changes* changes) {
  MutexLock lock(&mutex_);
  db::WriteBatch batch;
  return WriteCore(objects, {}, &batch, changes, /*reconcile=*/true);
}

bool Storage::WriteLocked(const std::vector<const Object*>& objects,
                          const std::vector<const CellChunk*>& chunks,
                          db::WriteBatch* batch, Changes* changes) {
  return WriteCore(objects, chunks, batch, changes, /*reconcile=*/false);
}

Source_Type Storage::LocalSource(const Changes& changes) {
  return changes.source() == Changes::Source::CLIENT ? Source::LOCAL
                                                     : Source::UNKNOWN;
}

// One local write as its steps build it: what the commit and the upload
// scheduling need, and the reconciled copies, which the after-commit work
// reads.
struct Storage::LocalWrite {
  std::vector<std::unique_ptr<Object>> reconciled;
  // The handler's own edits of each object written, by id.
  std::vector<std::pair<uint64_t, std::vector<int32_t>>> edits;
  std::set<proto::id::Type> types;
  // Roots of dirty sections and chunks, while the write is typing only.
  std::set<std::string> dirty_roots;
  bool any_dirty = false;
  bool typing_only = true;
};

bool Storage::WriteCore(const std::vector<const Object*>& objects,
                        const std::vector<const CellChunk*>& chunks,
                        db::WriteBatch* batch, Changes* changes,
                        bool reconcile) {
  CHECK(changes != nullptr);
  WriteState scope(this);
  std::vector<std::unique_ptr<Type>> types;
  if (!TypesToWrite(objects, &types)) return false;
  LocalWrite write;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (!WriteLocalObject(*types[i], *objects[i], reconcile, batch, changes,
                          &write)) {
      return false;
    }
  }
  for (const CellChunk* chunk : chunks) {
    WriteLocalChunk(*chunk, batch, changes, &write);
  }
  return CommitLocalWrite(write, batch, changes);
}

bool Storage::WriteLocalObject(const Type& type, const Object& given,
                               bool reconcile, db::WriteBatch* batch,
                               Changes* changes, LocalWrite* write) {
  const Object* written = &given;
  std::unique_ptr<Object> stored(given.New());
  ReadResult read;
  // The dirty marker with the order of this write's edits.
  std::string marker;
  bool marked = false;
  if (reconcile) {
    // Reconcile reads the stored copy of the id written; it is not read
    // again.
    std::unique_ptr<Object> copy;
    std::vector<int32_t> own;
    read = Reconcile(type, given, stored.get(), &copy, &own);
    if (copy != nullptr) {
      written = copy.get();
      write->reconciled.push_back(std::move(copy));
    }
    // The order of a temp-id object's first write is never asked: its
    // server copy is made from it, so every edit there comes later.
    const std::string written_id = type.id(*written);
    const bool created_under_temp_id =
        read == ReadResult::kAbsent && ID::IsTempId(written_id);
    if (!own.empty() && !created_under_temp_id) {
      if (!NoteEditOrder(written_id, std::move(own), &write->edits,
                         &marker)) {
        return false;
      }
      marked = true;
    }
  } else {
    read = ReadObject(type.id(given), stored.get(), /*follow_temp_ids=*/false);
    if (HasReadStamp(given)) {
      std::unique_ptr<Object> plain = NewCopy(given);
      RemoveReadStamp(plain.get());
      written = plain.get();
      write->reconciled.push_back(std::move(plain));
    }
  }
  const Object& object = *written;
  const std::string id = type.id(object);
  write->types.insert(ID::Type(id));

  switch (read) {
    case ReadResult::kFound:
      OverwriteExisting(type, object, *stored, batch, changes);
      break;
    case ReadResult::kAbsent:
      break;
    case ReadResult::kFailed:
      // Without the stored copy its index entries cannot be retired.
      LOG(ERROR) << "Write of " << id << " failed: stored copy unreadable";
      return false;
  }
  WriteObject(type, object, batch, changes, LocalSource(*changes),
              /*may_have_marker=*/true, marked ? &marker : nullptr);

  if (!type.dirty(object)) return true;
  write->any_dirty = true;
  if (!write->typing_only) return true;
  if (type.code() == proto::id::SECTION) {
    const Section& section = static_cast<const Section&>(object);
    if (!OnlyTypingFields(section)) write->typing_only = false;
    write->dirty_roots.insert(section.root_id());
  } else {
    write->typing_only = false;
  }
  return true;
}

void Storage::WriteLocalChunk(const CellChunk& chunk, db::WriteBatch* batch,
                              Changes* changes, LocalWrite* write) {
  CHECK(chunk.rows_size() > 0);
  WriteCellChunk(chunk.thread_id(), chunk.rows(0).row_id(), chunk, batch,
                 changes);
  if (!IsCellChunkDirty(chunk)) return;
  write->dirty_roots.insert(chunk.thread_id());
  write->any_dirty = true;
  if (AnyCellSection(chunk, [](const Section& section) {
        return !OnlyTypingFields(section);
      })) {
    write->typing_only = false;
  }
}

bool Storage::CommitLocalWrite(const LocalWrite& write, db::WriteBatch* batch,
                               Changes* changes) {
  if (!CommitLocked(batch, changes)) return false;
  NoteLocalEdits(write.edits);
  WriteLocalIndexes(write.types, changes);
  if (write.any_dirty && network_delegate_ != nullptr) {
    network_delegate_->SavePayloads(
        SaveDelay(write.typing_only, write.dirty_roots));
  }
  return true;
}

// A handler reads without the store's lock and writes the whole object back.
// Meanwhile a save answer may have renamed a client-made object to its server
// id, renamed a temp twin onto it, or moved fields to pending and the object
// to a newer server version; a failed or unanswered upload may have moved
// pending fields back to dirty; the user may have edited a field again
// through another copy. The write goes to the server id, takes the
// handler's own edits (see CopyMerge) and keeps the stored value and marks
// of every other field, instead of bringing back the temp-id object, an
// older value or an unmarked unsaved field. `copy` is set when the object
// had to change. Answers the read of the stored copy of the id written,
// which is left in `stored_scratch` when found.
Storage::ReadResult Storage::Reconcile(const Type& type, const Object& object,
                                       Object* stored_scratch,
                                       std::unique_ptr<Object>* copy,
                                       std::vector<int32_t>* own) {
  const std::string id = type.id(object);
  std::string stored_record;
  ReadResult read = ReadObject(id, stored_scratch, false, &stored_record);
  if (read == ReadResult::kFailed) return read;
  if (read == ReadResult::kAbsent && ID::IsTempId(id)) {
    std::string server_id;
    db::Status status = db_->Get(db::ReadOptions(), "tempid/" + id, &server_id);
    if (!status.ok() && !status.IsNotFound()) {
      LOG(ERROR) << "DB read error: " << status.ToString();
      return ReadResult::kFailed;
    }
    if (status.ok() && ID::Type(server_id) == ID::Type(id)) {
      *copy = NewCopy(object);
      SetStringField(copy->get(), Header::kIdFieldNumber, server_id);
      read = ReadObject(server_id, stored_scratch, false, &stored_record);
      if (read == ReadResult::kFailed) return read;
    }
  }
  // The mark of what the copy read never reaches the record.
  const std::optional<uint64_t> read_hash = ReadRecordHash(object);
  const bool stamped = read_hash.has_value();
  if (read != ReadResult::kFound) {
    *own = type.dirty_fields(object);
    if (stamped && *copy == nullptr) *copy = NewCopy(object);
    if (stamped) RemoveReadStamp(copy->get());
    return read;
  }
  const Object& stored = *stored_scratch;
  const Object& current = *copy != nullptr ? **copy : object;
  const bool newer_stored = type.sequence(stored) > type.sequence(current);
  // The common edit: nothing unsaved on either side before it, so the
  // copy's marks are all its own and it is written as it is.
  if (!stamped && !newer_stored && !type.dirty(stored) &&
      !type.pending(stored) && !type.pending(current)) {
    *own = type.dirty_fields(current);
    return read;
  }
  if (stamped && *copy == nullptr &&
      *read_hash == RecordHash(stored_record)) {
    // Still the record the copy read: its own edits are those not dirty
    // when read or given another value. The lists stay the store's, as on
    // the road below: what it has dirty stays dirty (a copy may come back
    // with a rebuilt list), and pending is the save cycle's alone.
    const UnsavedLists stored_lists = ListsOf(type, stored);
    std::vector<int32_t> dirty = type.dirty_fields(current);
    for (int32_t field : dirty) {
      if (!Contains(stored_lists.dirty, field) ||
          !SameFieldValue(current, stored, field)) {
        if (!Contains(*own, field)) own->push_back(field);
      }
    }
    const size_t copy_dirty_size = dirty.size();
    for (int32_t field : stored_lists.dirty) {
      if (!Contains(dirty, field)) dirty.push_back(field);
    }
    const bool same_dirty = dirty.size() == copy_dirty_size;
    const bool same_pending =
        stored_lists.pending == type.pending_fields(current);
    // Written as it is: records and change sets leave the mark out.
    if (same_dirty && same_pending) return read;
    *copy = NewCopy(object);
    RemoveReadStamp(copy->get());
    if (!same_dirty) SetIntList(copy->get(), Header::kDirtyFieldNumber, dirty);
    if (!same_pending) {
      SetIntList(copy->get(), Header::kPendingFieldNumber,
                 stored_lists.pending);
    }
    return read;
  }
  // What the copy read of its dirty fields, asked under the id it was read
  // as.
  const std::unique_ptr<Object> seen = ReadDirtyFields(object, id);
  const UnsavedLists stored_lists = ListsOf(type, stored);
  const UnsavedLists copy_lists = ListsOf(type, current);
  CopyMerge merge = PlanCopyMerge(type, stored, stored_lists, current,
                                  copy_lists, seen.get());
  *own = merge.own;
  const bool same_dirty = merge.dirty == copy_lists.dirty;
  const bool same_pending = stored_lists.pending == copy_lists.pending;
  if (!stamped && !newer_stored && same_dirty && same_pending &&
      merge.stored_values.empty()) {
    return read;
  }
  if (newer_stored) {
    *copy = OverNewerStored(stored, current, merge);
  } else {
    if (*copy == nullptr) *copy = NewCopy(object);
    for (int32_t field : merge.stored_values) {
      CopyField(stored, field, copy->get());
    }
  }
  Object* out = copy->get();
  RemoveReadStamp(out);
  if (!same_dirty || newer_stored) {
    SetIntList(out, Header::kDirtyFieldNumber, merge.dirty);
  }
  // Pending is the save cycle's alone.
  if (!same_pending && !newer_stored) {
    SetIntList(out, Header::kPendingFieldNumber, stored_lists.pending);
  }
  return read;
}

uint64_t Storage::EditKey(const std::string& id) {
  return std::hash<std::string>()(id);
}

void Storage::SetEditSerial(EditSerials* edits, int32_t field,
                            uint64_t serial) {
  for (auto& [number, noted] : *edits) {
    if (number == field) {
      noted = std::max(noted, serial);
      return;
    }
  }
  edits->emplace_back(field, serial);
}

void Storage::NoteLocalEdits(
    const std::vector<std::pair<uint64_t, std::vector<int32_t>>>& edits) {
  for (const auto& [id, fields] : edits) {
    const uint64_t serial = ++last_edit_serial_;
    EditSerials& noted = edit_serials_[id];
    if (noted.empty()) noted.reserve(fields.size());
    for (int32_t field : fields) SetEditSerial(&noted, field, serial);
  }
}

std::optional<bool> Storage::EditedAfter(const std::string& id,
                                         const std::string& other,
                                         int32_t number) {
  if (!LoadEditOrder()) return std::nullopt;  // logged
  const auto serial = [this, number](const std::string& of) -> uint64_t {
    const auto edits = edit_serials_.find(EditKey(of));
    if (edits == edit_serials_.end()) return 0;
    for (const auto& [field, serial] : edits->second) {
      if (field == number) return serial;
    }
    return 0;
  };
  const uint64_t mine = serial(id);
  const uint64_t theirs = serial(other);
  if (mine == 0 || theirs == 0) return std::nullopt;
  return mine > theirs;
}

bool Storage::CommitLocked(db::WriteBatch* batch, Changes* changes) {
  CHECK(write_state_ != nullptr);
  if (!DeleteParcels(batch, changes)) return false;
  if (!CheckWriteStatus(db_->Write(db::WriteOptions(), batch), changes)) {
    return false;
  }
  write_state_->RunAfterCommit();
  return true;
}

double Storage::SaveDelay(bool typing_only,
                          const std::set<std::string>& root_ids) {
  if (!typing_only) return 0;
  // Unsigned, so that a clock behind the last save reads as a long time.
  const uint64_t elapsed =
      static_cast<uint64_t>(clock_->NowMicros() - last_save_payloads_usec_) /
      1000000;
  if (elapsed >= kTypingDelaySeconds) return 0;
  uint64_t base = kTypingDelaySeconds;
  for (const std::string& root_id : root_ids) {
    if (presence_ != nullptr && presence_->HasOtherViewers(root_id)) {
      base = kTypingDelayWithViewersSeconds;
      break;
    }
  }
  return base > elapsed ? static_cast<double>(base - elapsed) : 0;
}

void Storage::OverwriteExisting(const Type& type, const Object& object,
                                const Object& stored, db::WriteBatch* batch,
                                Changes* changes) {
  const std::string new_id = type.id(object);
  const std::string old_id = type.id(stored);
  if (ID::Type(new_id) == proto::id::CELL_SECTION) {
    LOG(WARN) << "Did not overwrite cell: " << old_id;
    return;
  }
  Index index(db_);
  type.UpdateIndexes(batch, this, &index, user_id(), stored, /*remove=*/true,
                     changes);
  type.UpdateParcels(batch, this, object, /*remove=*/true, changes);
  if (new_id == old_id) return;
  batch->Delete(ObjectKey(ID::Type(old_id), old_id));
  batch->Delete(kDirtyPrefix + old_id);
  if (ID::IsTempId(old_id)) batch->Put(kTempIdPrefix + old_id, new_id);
}

void Storage::WriteObject(const Type& type, const Object& object,
                          db::WriteBatch* batch, Changes* changes,
                          Source_Type source, bool may_have_marker,
                          const std::string* marker) {
  const std::string id = type.id(object);
  if (ID::Type(id) == proto::id::CELL_SECTION) {
    LOG(WARN) << "Did not save write to cell: " << id;
    return;
  }
  // A marked copy the handler set inside this object: the change set gets
  // the object without it too.
  std::unique_ptr<Object> plain;
  batch->Put(ObjectKey(type.code(), id), RecordBytes(object, &plain));
  Index index(db_);
  type.UpdateIndexes(batch, this, &index, user_id(), object, /*remove=*/false,
                     changes);
  type.UpdateParcels(batch, this, object, /*remove=*/false, changes);
  const bool unsaved = type.dirty(object) || type.pending(object);
  if (unsaved) {
    if (marker != nullptr) {
      batch->Put(kDirtyPrefix + id, *marker);
    } else {
      batch->Put(kDirtyPrefix + id, EditOrderMarker(id));
    }
  } else if (may_have_marker) {
    batch->Delete(kDirtyPrefix + id);
  }
  if (!unsaved) DropEditOrder(id);
  if (!ID::IsTempId(id) && !unsaved) {
    // The checksum store requires what the servers always send; an object
    // without it is recorded without a checksum rather than stopping here.
    if (type.sequence(object) == 0 || type.root_id(object).empty()) {
      LOG(ERROR) << "No checksum recorded for " << id
                 << ": sequence or root id missing";
    } else {
      type.UpdateChecksums(batch, this, object, checksum_, source);
    }
  }
  // The in-memory indexes follow once the batch is committed; the object
  // outlives the commit (see the header).
  const Object* written = &object;
  const proto::id::Type code = type.code();
  write_state_->AfterCommit([this, code, written, changes] {
    Type::Get(code)->UpdateLocalIndexesForObject(*written, this,
                                                 local_indexes_, changes);
  });
  changes->AddObject(type, plain != nullptr ? *plain : object,
                     /*mark_indexes=*/false);
}

void Storage::WriteCellChunk(const std::string& thread_id,
                             const std::string& row_id, const CellChunk& chunk,
                             db::WriteBatch* batch, Changes* changes) {
  const std::string suffix = thread_id + "/" + row_id;
  batch->Put(kChunkPrefix + suffix, chunk.SerializeAsString());
  if (IsCellChunkDirty(chunk)) {
    batch->Put(kDirtyChunkPrefix + suffix, db::Slice());
  } else {
    batch->Delete(kDirtyChunkPrefix + suffix);
  }
  changes->AddCellChunk(chunk.document_id(), chunk.container_id(), row_id);
}

bool AnyCellSection(const CellChunk& chunk,
                    const std::function<bool(const Section&)>& predicate) {
  for (const CellChunk::Row& row : chunk.rows()) {
    for (const CellChunk::Cell& cell : row.cells()) {
      if (predicate(cell.cell_section())) return true;
    }
  }
  return false;
}

bool IsCellChunkDirty(const CellChunk& chunk) {
  std::unique_ptr<Type> cell_type = Type::Get(proto::id::CELL_SECTION);
  return AnyCellSection(chunk, [&cell_type](const Section& section) {
    return cell_type->dirty(section) || cell_type->pending(section);
  });
}

// --- Fragments --------------------------------------------------------------

bool Storage::WriteFragments(
    const google::protobuf::RepeatedPtrField<proto::fragments::FragmentCollection>&
        collections,
    db::WriteBatch* batch) {
  CHECK(write_state_ != nullptr);
  for (const proto::fragments::FragmentCollection& collection : collections) {
    std::string record_key = kFragmentCollectionPrefix + collection.id();
    std::string prefix = kFragmentPrefix + collection.id();
    proto::fragments::CollectionData data;
    data.set_fragment_collection_id(collection.id());
    data.set_updated_usec(collection.updated_usec());
    if (collection.has_collection_extra_id()) {
      data.set_collection_extra_id(collection.collection_extra_id());
      record_key += "/" + collection.collection_extra_id();
      prefix += "/" + collection.collection_extra_id();
    }
    batch->Put(record_key, data.SerializeAsString());
    if (collection.fragments_size() == 0) continue;
    prefix += ">/";
    for (const proto::fragments::Fragment& fragment : collection.fragments()) {
      const std::string key = prefix + fragment.id();
      if (fragment.deleted()) {
        batch->Delete(key);
      } else {
        batch->Put(key, fragment.SerializeAsString());
      }
    }
    write_state_->AfterCommit([this, collection] {
      for (const proto::fragments::Fragment& fragment :
           collection.fragments()) {
        local_indexes_->autocomplete()->Update(fragment, collection.id());
      }
    });
  }
  return true;
}

bool Storage::TombstoneFragments(proto::fragments::FragmentCollection collection,
                                 db::WriteBatch* batch) {
  CHECK(write_state_ != nullptr);
  std::string suffix = collection.id();
  if (collection.has_collection_extra_id()) {
    suffix += "/" + collection.collection_extra_id();
  }
  db::WriteBatch deletions;
  std::vector<proto::fragments::Fragment> removed;
  const db::Status status = ScanPrefix(
      db_, kFragmentPrefix + suffix, /*fill_cache=*/true,
      [&](const db::Slice& key, const db::Slice& value) {
        proto::fragments::Fragment fragment;
        if (!fragment.ParseFromArray(value.data(),
                                     static_cast<int>(value.size()))) {
          ReportUnparsable(key.ToString(), "fragment");
          return true;
        }
        if (collection.deleted() ||
            fragment.updated_usec() < collection.tombstone_usec()) {
          fragment.set_deleted(true);
          removed.push_back(std::move(fragment));
          deletions.Delete(key);
        }
        return true;
      });
  if (!status.ok()) {
    LOG(ERROR) << "DB scan of fragments of " << collection.id()
               << " failed: " << status.ToString();
    return false;
  }
  if (collection.deleted()) {
    deletions.Delete(kFragmentCollectionPrefix + suffix);
  }
  batch->Append(deletions);
  write_state_->AfterCommit(
      [this, removed = std::move(removed), id = collection.id()] {
        for (const proto::fragments::Fragment& fragment : removed) {
          local_indexes_->autocomplete()->Update(fragment, id);
        }
      });
  return true;
}

// --- Status and in-memory refresh -------------------------------------------

bool Storage::CheckWriteStatus(const db::Status& status, Changes* changes,
                               NetworkDelegate* delegate) {
  if (status.ok()) return true;
  const std::string text = status.ToString();
  LOG(ERROR) << "DB write error: " << text;
  const int before = leveldb_write_error_count.fetch_add(1);
  if (delegate != nullptr && before <= 9) {
    delegate->RecordMetric("leveldb_write_error",
                           {{"error_message", text},
                            {"error_count", std::to_string(before + 1)}});
  }
  if (changes != nullptr) changes->set_write_error();
  return false;
}

bool Storage::CheckWriteStatus(const db::Status& status, Changes* changes) {
  return CheckWriteStatus(status, changes, network_delegate_);
}

void Storage::WriteLocalIndexes(const std::set<proto::id::Type>& types,
                                Changes* changes) {
  for (proto::id::Type type : types) {
    Type::Get(type)->UpdateLocalIndexesForType(this, local_indexes_, changes);
  }
  if (!changes->temp_ids().empty()) {
    local_indexes_->autocomplete()->RemoveTempIds(changes->temp_ids());
  }
}

}  // namespace syncer

// Storage: the save-payloads cycle. Local edits move dirty -> pending when
// they are claimed for an upload; the servers' answer replaces pending fields
// (keeping fields edited meanwhile) and gives client-made objects their
// server ids; a failed upload moves pending back to dirty. No edit is dropped:
// whatever the answer leaves out goes back to dirty.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/reflection.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "id.pb.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/network_delegate.h"
#include "syncer/core/store/read_stamp.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"
#include "syncer/db/scan.h"

namespace syncer {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Reflection;

// The dirty and pending lists and the source field (where a message has one)
// are numbered alike in every object message.
using Header = ::syncer::Thread;
// Fields from this number on are the client's own and never uploaded.
constexpr int kFirstLocalField = 200;
// A key of dirty/ plus an id marks an object with unsaved edits, dchunk/ plus thread/row marks a
// cell chunk, and chunk/ plus the same thread/row holds that chunk. A claim leaves the markers of
// what it claimed in place, and RevertPendingObjects relies on that to find what is pending.
constexpr char kDirtyPrefix[] = "dirty/";
constexpr char kDirtyChunkPrefix[] = "dchunk/";
constexpr char kChunkPrefix[] = "chunk/";
constexpr char kClientIdKey[] = "preference/client_id";
constexpr char kMaxClientSequenceKey[] = "preference/max_client_sequence";
// Five minutes in microseconds, the unit of the clock that client sequences follow.
constexpr int64_t kReservationMicros = 300LL * 1000000;

// A missing field or one of another kind reads as an empty list here, whereas SetIntList goes
// through ListField and stops the process.
std::vector<int32_t> IntList(const Object& object, int number) {
  std::vector<int32_t> out;
  const FieldDescriptor* field = object.GetDescriptor()->FindFieldByNumber(number);
  if (field == nullptr || !field->is_repeated() ||
      field->cpp_type() != FieldDescriptor::CPPTYPE_INT32) {
    return out;
  }
  const Reflection* reflection = object.GetReflection();
  const int size = reflection->FieldSize(object, field);
  for (int i = 0; i < size; ++i) {
    out.push_back(reflection->GetRepeatedInt32(object, field, i));
  }
  return out;
}

// A broken invariant: every object message has the header lists.
const FieldDescriptor* ListField(const Object& object, int number) {
  const FieldDescriptor* field = object.GetDescriptor()->FindFieldByNumber(number);
  CHECK(field != nullptr && field->is_repeated() &&
        field->cpp_type() == FieldDescriptor::CPPTYPE_INT32);
  return field;
}

void SetIntList(Object* object, int number, const std::vector<int32_t>& list) {
  const FieldDescriptor* field = ListField(*object, number);
  const Reflection* reflection = object->GetReflection();
  reflection->ClearField(object, field);
  for (int32_t value : list) reflection->AddInt32(object, field, value);
}

// The result is sorted and free of duplicates: {5, 3} with {3, 9} gives {3, 5, 9}. The first list
// is taken by value and reused as the result.
std::vector<int32_t> SortedUnion(std::vector<int32_t> a,
                                 const std::vector<int32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end());
  a.erase(std::unique(a.begin(), a.end()), a.end());
  return a;
}

bool Contains(const std::vector<int32_t>& list, int32_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Pending counts as a local edit too: it has been sent but not confirmed, so the copy still holds
// something the servers may not have.
bool HasLocalEdits(const Type& type, const Object& object) {
  return type.dirty(object) || type.pending(object);
}

void SetSourceField(Object* object) {
  const FieldDescriptor* field =
      object->GetDescriptor()->FindFieldByNumber(Header::kSourceFieldNumber);
  if (field != nullptr && !field->is_repeated() &&
      field->cpp_type() == FieldDescriptor::CPPTYPE_ENUM) {
    object->GetReflection()->SetEnumValue(object, field, Source::SAVE_PAYLOADS);
  }
}

// A temp id whose type character names a valid object type.
bool IsUsableTempId(const std::string& id) {
  return ID::IsTempId(id) && proto::id::Type_IsValid(ID::Type(id));
}

// The same suffix follows chunk/ and dchunk/, so a chunk and its marker can be addressed as a
// pair.
std::string ChunkSuffix(const std::string& thread_id,
                        const std::string& row_id) {
  return thread_id + "/" + row_id;
}

}  // namespace

// Fields still pending from an earlier claim stay pending: dirty {7, 9} and pending {5, 7} give
// pending {5, 7, 9} and an empty dirty list. The union must be stored before the dirty list is
// emptied, since it is read from that list.
void DirtyToPending(Object* object) {
  SetIntList(object, Header::kPendingFieldNumber,
             SortedUnion(IntList(*object, Header::kDirtyFieldNumber),
                         IntList(*object, Header::kPendingFieldNumber)));
  SetIntList(object, Header::kDirtyFieldNumber, {});
}

// The reverse of DirtyToPending; a field edited again during the upload is already dirty and
// appears once. False means that nothing was pending and the object is unchanged, so a caller can
// skip the write.
bool PendingToDirty(Object* object) {
  const std::vector<int32_t> pending =
      IntList(*object, Header::kPendingFieldNumber);
  if (pending.empty()) return false;
  SetIntList(object, Header::kDirtyFieldNumber,
             SortedUnion(pending, IntList(*object, Header::kDirtyFieldNumber)));
  SetIntList(object, Header::kPendingFieldNumber, {});
  return true;
}

// Meant for the upload copy: the stored object must keep its local fields. Only top-level fields
// are looked at, not those of nested messages.
void ClearFields(Object* object) {
  const google::protobuf::Descriptor* descriptor = object->GetDescriptor();
  const Reflection* reflection = object->GetReflection();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    if (field->number() >= kFirstLocalField) {
      reflection->ClearField(object, field);
    }
  }
}

// --- Claim ---------------------------------------------------------------------

bool Storage::ClaimDirtyObjects(Payload* payload, std::string* client_id,
                                int64_t* client_sequence, Changes* changes,
                                const proto::rollouts::RolloutState&) {
  // Copies unsaved objects and cells into the payload and moves their edits to pending in the
  // store. The pending lists and the sequence reservation go out in one batch, so they take effect
  // together. After false the payload must not be sent, as it may already hold objects whose
  // pending lists were not stored.
  CHECK(client_id);
  CHECK(client_sequence);
  MutexLock lock(&mutex_);
  ScopedSnapshot snapshot(db_);
  db::WriteBatch batch;
  bool claimed = false;
  bool write = false;
  if (!ClaimObjects(snapshot.get(), payload, &batch, &claimed, &write) ||
      !ClaimChunks(snapshot.get(), payload, &batch, &claimed, &write)) {
    return false;
  }
  if (!write) return false;
  int64_t sequence = 0;
  std::string id;
  int64_t reservation = 0;
  if (!NextClientSequence(snapshot.get(), &batch, &id, &sequence,
                          &reservation)) {
    return false;
  }
  if (!CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), changes)) {
    LOG(ERROR) << "Could not write SavePayloads";
    return false;
  }
  // Taken over after the write, so the id and the limit in memory do not run ahead of the stored
  // ones. After a failed write the next claim loads or reserves them again.
  client_id_ = id;
  if (reservation != 0) max_client_sequence_ = reservation;
  *client_id = client_id_;
  *client_sequence = sequence;
  // False when the batch held nothing but deletions of stale markers; these are written all the
  // same.
  return claimed;
}

bool Storage::ClaimObjects(const db::Snapshot* snapshot, Payload* payload,
                           db::WriteBatch* batch, bool* claimed, bool* write) {
  std::vector<std::string> ids;
  if (!EnumerateDirtyObjectIds(snapshot, [&ids](const std::string& id) {
        ids.push_back(id);
      })) {
    return false;
  }
  for (const std::string& id : ids) {
    *write = true;
    std::unique_ptr<Type> type = Type::Get(db::Slice(id));
    std::unique_ptr<Object> stored = type->CreateObject();
    const ReadResult read =
        stored == nullptr ? ReadResult::kAbsent
                          : ReadObject(id, stored.get(), false);
    if (read == ReadResult::kFailed) {
      // The record is still there: keep its marker for the next claim.
      LOG(ERROR) << "Dirty ID " << id << " could not be read";
      continue;
    }
    if (read == ReadResult::kAbsent) {
      LOG(ERROR) << "ERROR Dirty ID " << id << " no longer in database";
      batch->Delete(kDirtyPrefix + id);
      continue;
    }
    if (!HasLocalEdits(*type, *stored)) {
      // Claiming it would upload it again on every cycle.
      LOG(ERROR) << "ID " << id
                 << " is not actually dirty but it was claimed to be as such "
                    "via the DirtyKey prefix scan.";
      LOG(ERROR) << "Removing DirtyKey for not-actually-dirty ID " << id;
      batch->Delete(kDirtyPrefix + id);
      continue;
    }
    // The upload is copied while the stored object is still as it was before the claim, and the
    // local fields are cleared in the copy alone. An object that is merely pending, from an upload
    // that was not settled, also passes the test above and is sent again.
    Object* upload = Type::CreateObjectInPayload(payload, id);
    CHECK(upload != nullptr);
    upload->MergeFrom(*stored);
    ClearFields(upload);
    DirtyToPending(stored.get());
    std::unique_ptr<Object> plain;
    batch->Put(ObjectKey(type->code(), id), RecordBytes(*stored, &plain));
    // A record stored before marks were dropped at every depth.
    if (plain != nullptr) RemoveReadStampsDeep(upload);
    *claimed = true;
  }
  return true;
}

bool Storage::ClaimChunks(const db::Snapshot* snapshot, Payload* payload,
                          db::WriteBatch* batch, bool* claimed, bool* write) {
  std::vector<std::pair<std::string, std::string>> rows;
  if (!EnumerateDirtyCellChunks(
          snapshot, [&rows](const std::string& thread, const std::string& row) {
            rows.emplace_back(thread, row);
          })) {
    return false;
  }
  std::unique_ptr<Type> cell_type = Type::Get(proto::id::CELL_SECTION);
  Payload::DocumentCellSections* entry = nullptr;
  std::string last_thread;
  for (const auto& [thread, row] : rows) {
    *write = true;
    CellChunk chunk;
    const ReadResult read = ReadChunk(thread, row, &chunk, false);
    if (read == ReadResult::kFailed) {
      // The chunk may hold unsaved cells: keep its marker for the next claim.
      LOG(ERROR) << "Dirty chunk " << thread << " " << row
                 << " could not be read";
      continue;
    }
    if (read == ReadResult::kAbsent) {
      LOG(ERROR) << "ERROR Dirty chunk " << thread << " " << row
                 << " no longer in database";
      batch->Delete(kDirtyChunkPrefix + ChunkSuffix(thread, row));
      continue;
    }
    // Rows of one thread share an entry as long as they come one after the other: rows t1/a, t1/b
    // and t2/c give two entries. The ids are taken from the chunk itself.
    if (entry == nullptr || thread != last_thread) {
      entry = payload->add_document_cell_sections();
      entry->set_document_id(chunk.document_id());
      entry->set_thread_id(chunk.thread_id());
      last_thread = thread;
    }
    bool any = false;
    for (CellChunk::Row& r : *chunk.mutable_rows()) {
      for (CellChunk::Cell& cell : *r.mutable_cells()) {
        Section* section = cell.mutable_cell_section();
        // Cells without dirty fields stay out of the payload. The others are copied before
        // DirtyToPending changes them in the chunk.
        if (!cell_type->dirty(*section)) continue;
        Section* copy = entry->add_cell_sections();
        *copy = *section;
        ClearFields(copy);
        DirtyToPending(section);
        any = true;
      }
    }
    if (!any) continue;
    batch->Put(kChunkPrefix + ChunkSuffix(thread, row),
               chunk.SerializeAsString());
    *claimed = true;
  }
  return true;
}

bool Storage::NextClientSequence(const db::Snapshot* snapshot,
                                 db::WriteBatch* batch, std::string* client_id,
                                 int64_t* sequence, int64_t* reservation) {
  const int64_t now = clock_->NowMicros();
  // Strictly rising even when the clock stands still or is set back: with the last number at 100,
  // a clock at 90 gives 101 and a clock at 250 gives 250.
  int64_t next = now > last_client_sequence_ ? now : last_client_sequence_ + 1;
  *client_id = client_id_;
  *reservation = 0;
  // Numbers below the stored reservation need no further write of it. Reaching the limit extends
  // it, and when no client id is in memory yet, LoadClientId first moves next past what an earlier
  // run may have used.
  if (next >= max_client_sequence_) {
    if (client_id_.empty() &&
        !LoadClientId(snapshot, batch, client_id, &next)) {
      return false;
    }
    *reservation = (next + kReservationMicros) / 1000000 * 1000000;
    // Rounded down to whole seconds: next = 1234567 gives 301234567 and then 301000000. The caller
    // writes the batch before it hands out the sequence, so the reservation is stored before a
    // number under it is used.
    batch->Put(kMaxClientSequenceKey, std::to_string(*reservation));
  }
  // Moved on before the write is known to succeed; a failed write leaves a gap in the numbers but
  // does not cause one to be used twice.
  last_client_sequence_ = next;
  *sequence = next;
  return true;
}

bool Storage::LoadClientId(const db::Snapshot* snapshot, db::WriteBatch* batch,
                           std::string* client_id, int64_t* sequence) {
  db::ReadOptions options;
  options.set_snapshot(snapshot);
  db::Status status = db_->Get(options, kClientIdKey, client_id);
  // A store without an id gets a fresh one in the claim's batch. The sequence passed in is kept,
  // and a stored reservation is not looked at.
  if (status.IsNotFound()) {
    *client_id = ID::Guid();
    batch->Put(kClientIdKey, *client_id);
    return true;
  }
  if (!status.ok()) {
    LOG(ERROR) << "Could not read client_id: " << status.ToString();
    return false;
  }
  std::string text;
  status = db_->Get(options, kMaxClientSequenceKey, &text);
  if (status.IsNotFound()) return true;
  if (!status.ok()) {
    LOG(ERROR) << "Could not read max_client_sequence: " << status.ToString();
    return false;
  }
  // The whole text has to be a number; "12x" or an empty string counts as damaged.
  char* end = nullptr;
  const long long stored = strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0') {
    // A damaged reservation: step past anything it could have covered.
    LOG(ERROR) << "Stored max_client_sequence does not parse";
    *sequence += kReservationMicros;
    return true;
  }
  // An earlier run may have used numbers up to the reservation. With 500 stored, a clock at 450
  // gives 501 and a clock at 600 stays.
  if (*sequence <= stored) *sequence = stored + 1;
  return true;
}

// --- Failed upload ---------------------------------------------------------------

bool Storage::RevertPendingObjects() {
  MutexLock lock(&mutex_);
  ScopedSnapshot snapshot(db_);
  db::WriteBatch batch;
  std::vector<std::string> ids;
  std::vector<std::pair<std::string, std::string>> rows;
  if (!EnumerateDirtyObjectIds(snapshot.get(), [&ids](const std::string& id) {
        ids.push_back(id);
      }) ||
      !EnumerateDirtyCellChunks(
          snapshot.get(),
          [&rows](const std::string& thread, const std::string& row) {
            rows.emplace_back(thread, row);
          })) {
    return false;
  }
  // A record that cannot be read stays pending and marked, so the next claim
  // sends it again; the others are reverted, and the revert reports false.
  bool all_read = true;
  for (const std::string& id : ids) {
    std::unique_ptr<Object> object = Type::Get(db::Slice(id))->CreateObject();
    const ReadResult read = object == nullptr
                                ? ReadResult::kAbsent
                                : ReadObject(id, object.get(), false);
    if (read == ReadResult::kFailed) {
      LOG(ERROR) << "Pending ID " << id << " could not be read to revert";
      all_read = false;
    }
    if (read != ReadResult::kFound) continue;
    if (PendingToDirty(object.get())) {
      // Put directly and not through WriteObject: the values are unchanged, just the two lists
      // moved, and the marker by which the object was found is not touched.
      batch.Put(ObjectKey(ID::Type(id), id), object->SerializeAsString());
    }
  }
  std::unique_ptr<Type> cell_type = Type::Get(proto::id::CELL_SECTION);
  for (const auto& [thread, row] : rows) {
    CellChunk chunk;
    const ReadResult read = ReadChunk(thread, row, &chunk, false);
    if (read == ReadResult::kFailed) {
      LOG(ERROR) << "Pending chunk " << thread << " " << row
                 << " could not be read to revert";
      all_read = false;
    }
    if (read != ReadResult::kFound) continue;
    bool changed = false;
    for (CellChunk::Row& r : *chunk.mutable_rows()) {
      for (CellChunk::Cell& cell : *r.mutable_cells()) {
        // Tested first because mutable_cell_section would create a section in a cell that has
        // none.
        if (cell_type->pending(cell.cell_section())) {
          changed |= PendingToDirty(cell.mutable_cell_section());
        }
      }
    }
    if (changed) {
      batch.Put(kChunkPrefix + ChunkSuffix(thread, row),
                chunk.SerializeAsString());
    }
  }
  // The write comes first in the condition, so the readable records are reverted even when
  // all_read is false.
  return CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), nullptr) &&
         all_read;
}

// --- The answer ----------------------------------------------------------------------

bool Storage::SavePayloads(const Payload& request, const Payload& response,
                           Changes* changes) {
  MutexLock lock(&mutex_);
  last_save_payloads_usec_ = clock_->NowMicros();
  // Shared by the steps below, which add the ids sent and answered, the answered cells, the types
  // touched and the values to keep for twins. What was sent but is not marked answered by the end
  // goes back to dirty.
  SaveAnswer answer;
  Type::Enumerate(request, [&answer](const std::string& id, const Type&,
                                     const Object&) {
    answer.sent.insert(id);
    return true;
  });
  // Must precede the saving: it compares the server copy and the temp twin as stored, and
  // SaveAnsweredObject then merges the two and rewrites them.
  if (!ReadAnsweredTwins(response, &answer)) return false;
  bool ok = true;
  Type::Enumerate(response, [&](const std::string& id, const Type&,
                                const Object& object) {
    ok = SaveAnsweredObject(id, object, &answer, changes);
    return ok;
  });
  // Objects are committed one by one, so those saved before a failure stay saved.
  if (!ok) return false;
  // Runs when every object of the answer has been handled, since an id may occur in the answer
  // more than once and a later occurrence could change the value again.
  for (const TwinAnswer& twin : answer.twins) {
    if (!KeepLastWrittenValues(twin, changes)) return false;
  }
  for (const Payload::DocumentCellSections& entry :
       response.document_cell_sections()) {
    SaveAnsweredCells(entry, &answer, changes);
  }
  // Comes after the answered sets are complete; earlier, an object whose answer had yet to be
  // handled would be taken for unanswered.
  if (!RevertUnansweredObjects(request, answer, changes) ||
      !RevertUnansweredCells(request, answer, changes)) {
    return false;
  }
  WriteLocalIndexes(answer.types, changes);
  return true;
}

bool Storage::SaveAnsweredObject(const std::string& id, const Object& answered,
                                 SaveAnswer* answer, Changes* changes) {
  std::unique_ptr<Type> type = Type::Get(db::Slice(id));
  // A refused object is not marked answered, so a copy that was sent goes back to dirty. Returning
  // true lets the remaining answers go on.
  if (!AcceptNetworkObject(id, *type, answered)) return true;
  const std::string temp = type->temp_id(answered);
  if (ID::IsTempId(temp) &&
      (ID::Type(temp) != ID::Type(id) || !ID::IsServerId(id))) {
    // Renaming would read the client-made object as another type, or give
    // it an id no server made. Unanswered, it goes back to dirty.
    LOG(ERROR) << "Refusing save answer for " << id << ": temp id " << temp
               << " cannot become it";
    return true;
  }
  WriteState scope(this);
  db::WriteBatch batch;
  answer->types.insert(type->code());

  std::unique_ptr<Object> stored(answered.New());
  const ReadResult read = ReadObject(id, stored.get(), false);
  if (read == ReadResult::kFailed) {
    LOG(ERROR) << "Save answer for " << id << " not applied: stored copy "
               << "unreadable";
    return true;  // left pending; unanswered handling puts it back to dirty
  }
  answer->answered.insert(id);
  bool found = read == ReadResult::kFound;
  if (found) OverwriteExisting(*type, answered, *stored, &batch, changes);

  bool temp_found = false;
  // The copy stored under the server id when a temp twin is renamed onto it.
  std::unique_ptr<Object> held;
  if (!temp.empty()) answer->answered.insert(temp);
  if (IsUsableTempId(temp) && ObjectExistsForTempId(temp)) {
    std::unique_ptr<Object> twin(answered.New());
    if (Read(temp, twin.get(), false)) {
      // From here the twin stands in as the stored copy and goes through the merge; a copy already
      // held under the server id is set aside in held, for the sake of its unsaved fields.
      if (found) held = std::move(stored);
      stored = std::move(twin);
      found = temp_found = true;
      ReplaceTempId(*type, answered, id, temp, *stored, &batch, changes);
    }
  }
  const bool report = found && answer->sent.count(id) > 0 &&
                      !HasLocalEdits(*type, *stored);
  if (report) {
    LOG(WARN) << "ID " << id
              << " was sent in a save-payloads but is now neither dirty nor "
                 "pending";
  }
  // The twin as stored, before the merge clears what it does not keep.
  std::unique_ptr<Object> twin;
  if (held != nullptr) {
    twin.reset(stored->New());
    twin->CopyFrom(*stored);
  }
  std::unique_ptr<Object> merged = MergeSavePayloadsObjects(
      id, *type, answered, stored.get(), temp_found, found);
  if (merged != nullptr && held != nullptr && HasLocalEdits(*type, *held)) {
    KeepUnsavedFields(id, temp, *held, *twin, merged.get());
  }
  // Null means that the existing copy is at least as new and has nothing pending, so the batch is
  // dropped unwritten. It cannot follow a rename: with temp_found set the merge skips its sequence
  // check and returns an object, and the batch filled by ReplaceTempId is committed below.
  if (merged == nullptr) {
    if (report) LOG(WARN) << "ID " << id << " will not be saved";
    return true;
  }
  if (report) LOG(WARN) << "ID " << id << " will be saved";
  DropCoveredSeenSequence(id, type->sequence(*merged), &batch);
  WriteObject(*type, *merged, &batch, changes, Source::SAVE_PAYLOADS);
  return CommitLocked(&batch, changes);
}

// A seen sequence the answered copy has reached says nothing more.
void Storage::DropCoveredSeenSequence(const std::string& id, int64_t sequence,
                                      db::WriteBatch* batch) {
  int64_t seen = 0;
  // A seen sequence of 7 goes when the saved copy is at 7 or later and stays when it is at 6. If
  // the sequence cannot be read, its record stays.
  if (ReadSeenSequence(id, &seen) == ReadResult::kFound && seen <= sequence) {
    batch->Delete(SeenSequenceKey(id));
  }
}

void Storage::ReplaceTempId(const Type& type, const Object& answered,
                            const std::string& id, const std::string& temp,
                            const Object& stored, db::WriteBatch* batch,
                            Changes* changes) {
  changes->AddTempId(temp, id);
  OverwriteExisting(type, answered, stored, batch, changes);
  // The mapping is saved once the batch is in, so a failed commit leaves no mapping to an id that
  // was not stored. temp and id are captured by value because the call runs later.
  write_state_->AfterCommit([this, temp, id] {
    local_indexes_->SaveTempId(temp, id);
  });
  type.RewriteTempId(batch, this, stored, temp, id, changes);
  DropEditOrder(temp);
  if (type.root_id(answered) == id) {
    checksum_->MarkRootIdSafeToOpen(id, batch, write_state_);
  }
  // The thread's cell chunks move in the same batch, so that no crash leaves
  // them under an id nothing reads any more.
  if (type.code() == proto::id::THREAD) {
    MoveThreadChunks(temp, id,
                     static_cast<const Thread&>(answered).document_id(), batch);
  }
}

// A temp twin was renamed onto `held`, the copy stored under the server id:
// held's unsaved fields stay unsaved in `merged`, each with the value written
// last: held's where the twin had the field saved. Of two unsaved edits of
// one field, one made since the claim (dirty) is later than one sent with it
// (pending only); between two of a kind, the order noted in memory tells,
// and without it the server copy's stays.
void Storage::KeepUnsavedFields(const std::string& id, const std::string& temp,
                                const Object& held, const Object& twin,
                                Object* merged) {
  const std::vector<int32_t> dirty = IntList(held, Header::kDirtyFieldNumber);
  const std::vector<int32_t> pending =
      IntList(held, Header::kPendingFieldNumber);
  const std::vector<int32_t> twin_dirty =
      IntList(twin, Header::kDirtyFieldNumber);
  const std::vector<int32_t> twin_unsaved =
      SortedUnion(twin_dirty, IntList(twin, Header::kPendingFieldNumber));
  const google::protobuf::Descriptor* descriptor = held.GetDescriptor();
  const auto contains = [](const std::vector<int32_t>& list, int32_t field) {
    return std::find(list.begin(), list.end(), field) != list.end();
  };
  // Goes through the unsaved fields of held; a field unsaved in the twin alone has been settled by
  // the merge and is left as it is.
  for (int32_t number : SortedUnion(dirty, pending)) {
    const FieldDescriptor* field = descriptor->FindFieldByNumber(number);
    if (field == nullptr) {
      LOG(ERROR) << "Unsaved field " << number << " of " << id << " unknown";
      continue;
    }
    bool twin_later = false;
    if (contains(twin_unsaved, number)) {
      const bool held_dirty = contains(dirty, number);
      twin_later = held_dirty != contains(twin_dirty, number)
                       ? !held_dirty
                       : EditedAfter(temp, id, number).value_or(false);
    }
    CopyField(twin_later ? twin : held, number, merged);
  }
  // The marks of held are kept whichever copy gave the value, so a field taken from the twin is
  // still sent under the server id. They are united with the merged lists so as not to displace
  // the twin's own dirty fields.
  SetIntList(merged, Header::kDirtyFieldNumber,
             SortedUnion(IntList(*merged, Header::kDirtyFieldNumber), dirty));
  SetIntList(
      merged, Header::kPendingFieldNumber,
      SortedUnion(IntList(*merged, Header::kPendingFieldNumber), pending));
  // The twin's edits are the server copy's now.
  MoveEditOrder(temp, id);
}

// Notes, for a renamed object whose two copies were both sent, which value of a shared pending
// field was written last. The answer can settle such a field at either value;
// KeepLastWrittenValues compares afterwards and has the noted value sent again if they differ.
bool Storage::ReadAnsweredTwins(const Payload& response, SaveAnswer* answer) {
  bool ok = true;
  Type::Enumerate(response, [&](const std::string& id, const Type& type,
                                const Object& answered) {
    const std::string temp = type.temp_id(answered);
    if (!IsUsableTempId(temp) || ID::Type(temp) != ID::Type(id) ||
        answer->sent.count(id) == 0 || answer->sent.count(temp) == 0) {
      return true;
    }
    for (const TwinAnswer& noted : answer->twins) {
      if (noted.id == id) return true;
    }
    std::unique_ptr<Object> held(answered.New());
    std::unique_ptr<Object> twin(answered.New());
    const ReadResult held_read = ReadObject(id, held.get(), false);
    const ReadResult twin_read = ReadObject(temp, twin.get(), false);
    if (held_read == ReadResult::kFailed || twin_read == ReadResult::kFailed) {
      // The object's own step meets it again and leaves it unsaved.
      LOG(ERROR) << "Save answer renames " << temp << " onto " << id
                 << ", but the two copies cannot both be read";
      return true;
    }
    if (held_read != ReadResult::kFound || twin_read != ReadResult::kFound) {
      return true;
    }
    // Without the edit order the later value cannot be told, so the whole save stops before it has
    // written an object.
    if (!LoadEditOrder()) {
      ok = false;
      return false;
    }
    const std::vector<int32_t> held_dirty = type.dirty_fields(*held);
    const std::vector<int32_t> twin_dirty = type.dirty_fields(*twin);
    const std::vector<int32_t> twin_pending = type.pending_fields(*twin);
    TwinAnswer out{id, std::unique_ptr<Object>(answered.New()), {}};
    // Noted are fields pending in both copies and dirty in neither. With held pending {3, 5, 8},
    // twin pending {3, 5} and held dirty {5}, that leaves 3: field 8 is pending in one copy alone,
    // and 5 was edited again and goes up anyway.
    for (int32_t number : type.pending_fields(*held)) {
      // A field edited since the claim stays dirty through the merge.
      if (!Contains(twin_pending, number) || Contains(held_dirty, number) ||
          Contains(twin_dirty, number)) {
        continue;
      }
      const bool twin_later =
          EditedAfter(temp, id, number).value_or(false);
      // last holds no more than the noted fields, so it must be read through the list in fields
      // and not used as a complete object.
      CopyField(twin_later ? *twin : *held, number, out.last.get());
      out.fields.push_back(number);
    }
    if (!out.fields.empty()) answer->twins.push_back(std::move(out));
    return true;
  });
  return ok;
}

// Puts back noted values that the answer left different, marks them dirty and stores the object.
// Returns true with nothing written when the copy is gone or the values agree.
bool Storage::KeepLastWrittenValues(const TwinAnswer& twin, Changes* changes) {
  std::unique_ptr<Type> type = Type::Get(db::Slice(twin.id));
  std::unique_ptr<Object> stored(twin.last->New());
  const ReadResult read = ReadObject(twin.id, stored.get(), false);
  if (read == ReadResult::kFailed) {
    LOG(ERROR) << "Save answer for " << twin.id << " not finished: stored "
               << "copy unreadable";
    return false;
  }
  if (read == ReadResult::kAbsent) return true;
  std::unique_ptr<Object> kept(stored->New());
  kept->CopyFrom(*stored);
  std::vector<int32_t> dirty = type->dirty_fields(*kept);
  size_t restored = 0;
  for (int32_t number : twin.fields) {
    // A field that is dirty by now holds a newer local edit, which must not be overwritten with
    // the noted value.
    if (Contains(dirty, number) ||
        SameFieldValue(*kept, *twin.last, number)) {
      continue;
    }
    CopyField(*twin.last, number, kept.get());
    dirty.push_back(number);
    ++restored;
  }
  if (restored == 0) return true;
  std::sort(dirty.begin(), dirty.end());
  SetIntList(kept.get(), Header::kDirtyFieldNumber, dirty);
  LOG(WARN) << "Save answer for " << twin.id << " and its temp twin left "
            << restored << " field(s) at another value than written last; "
            << "they go up again";
  WriteState scope(this);
  db::WriteBatch batch;
  OverwriteExisting(*type, *kept, *stored, &batch, changes);
  WriteObject(*type, *kept, &batch, changes, Source::SAVE_PAYLOADS);
  if (!CommitLocked(&batch, changes)) return false;
  // Asked for after the commit, so that the next claim finds the dirty fields.
  if (network_delegate_ != nullptr) network_delegate_->SavePayloads(0);
  return true;
}

void Storage::MoveThreadChunks(const std::string& temp_thread,
                               const std::string& thread,
                               const std::string& document_id,
                               db::WriteBatch* batch) {
  // The closing slash keeps out threads whose id merely begins with temp_thread, and what follows
  // it in a key is the row: chunk/T/r1 gives r1.
  const std::string prefix = kChunkPrefix + temp_thread + "/";
  // Collects what WriteCellChunk reports and is then discarded, so the move itself does not appear
  // in the caller's changes.
  Changes scratch(Changes::Source::CLIENT, clock_);
  const db::Status status = ScanPrefix(
      db_, prefix, /*fill_cache=*/true,
      [&](const db::Slice& key, const db::Slice& value) {
        const std::string row(key.data() + prefix.size(),
                              key.size() - prefix.size());
        CellChunk chunk;
        if (!chunk.ParseFromArray(value.data(),
                                  static_cast<int>(value.size()))) {
          ReportUnparsable(key.ToString(), "cell chunk");
          return true;
        }
        chunk.set_thread_id(thread);
        chunk.set_document_id(document_id);
        batch->Delete(key);
        batch->Delete(kDirtyChunkPrefix + ChunkSuffix(temp_thread, row));
        WriteCellChunk(thread, row, chunk, batch, &scratch);
        return true;
      });
  if (!status.ok()) {
    LOG(ERROR) << "Could not move the cell chunks of " << temp_thread << ": "
               << status.ToString();
  }
}

std::unique_ptr<Object> Storage::MergeSavePayloadsObjects(
    const std::string& id, const Type& type, const Object& answered,
    Object* stored, bool temp_found, bool found) {
  if (found && !temp_found) {
    const int64_t local = type.sequence(*stored);
    const int64_t remote = type.sequence(answered);
    // The sequence decides first, and at equal sequence and modality the overlay sequence does.
    // Local 7 against answer 5 makes the answer not newer; at 7 against 7 with equal modality, a
    // local overlay of 2 against 3 makes it newer.
    const bool not_newer =
        local > remote ||
        (local == remote && type.modality(*stored) == type.modality(answered) &&
         type.overlay_sequence(*stored) >= type.overlay_sequence(answered));
    if (not_newer) {
      // While the object is pending, the answer is taken as the reply to its upload and used even
      // if it is not newer; dropping it would leave the edits pending. With nothing pending the
      // stored copy wins, and null tells the caller to write nothing.
      if (!type.pending(*stored)) return nullptr;
      if (local > remote) ReportOlderAnswer(id, local, remote);
    }
  }
  std::unique_ptr<Object> result(answered.New());
  result->MergeFrom(answered);
  SetSourceField(result.get());
  if (!found || !HasLocalEdits(type, *stored)) return result;

  CopyLocalSequence(*stored, result.get());
  // Edits that were just pending are settled by the answer: the result is built from it and does
  // not take over the stored pending list.
  if (!type.dirty(*stored)) return result;

  // Edited again while the upload was in flight: the server's values except
  // in the fields edited meanwhile, which stay dirty for the next upload.
  const std::vector<int32_t> dirty =
      IntList(*stored, Header::kDirtyFieldNumber);
  const google::protobuf::Descriptor* descriptor = stored->GetDescriptor();
  const Reflection* reflection = stored->GetReflection();
  // The two messages are made disjoint before they are joined. With dirty {12}, field 12 comes
  // from stored and the rest from the answer. MergeFrom appends to repeated fields, so a list left
  // in both would be doubled, and a field cleared locally would come back with the server's value.
  // The reflection of stored is used on both, so they must be of one message type.
  for (int32_t number : dirty) {
    const FieldDescriptor* field = descriptor->FindFieldByNumber(number);
    if (field == nullptr) {
      LOG(ERROR) << "Dirty field " << number << " of " << id << " unknown";
      continue;
    }
    reflection->ClearField(result.get(), field);
  }
  // Changes the caller's object in place: afterwards *stored holds the locally edited fields and
  // the dirty list and nothing else.
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    if (field->number() == Header::kDirtyFieldNumber ||
        std::find(dirty.begin(), dirty.end(), field->number()) != dirty.end()) {
      continue;
    }
    reflection->ClearField(stored, field);
  }
  std::unique_ptr<Object> out(answered.New());
  out->MergeFrom(*stored);
  out->MergeFrom(*result);
  // The answer has covered what was pending; the fields edited since are in the dirty list.
  SetIntList(out.get(), Header::kPendingFieldNumber, {});
  return out;
}

void Storage::ReportOlderAnswer(const std::string& id, int64_t local,
                                int64_t remote) {
  if (network_delegate_ != nullptr) {
    network_delegate_->RecordMetric("save_payloads_older_sequence_number_error",
                                    {{"object_id", id},
                                     {"local_seq", std::to_string(local)},
                                     {"response_seq", std::to_string(remote)}});
  }
  LOG(ERROR) << "Save payloads response contained an older sequence number "
                "than our local object (back-in-time error) for id "
             << id
             << ". This should never occur except in forced-failover "
                "scenarios. Local seq: "
             << local << ", response seq: " << remote;
}

// Looked up by name, so a message type without the field is passed over. Two integer widths are
// handled, and a difference in kind between the two messages copies nothing.
void Storage::CopyLocalSequence(const Object& stored, Object* result) {
  const FieldDescriptor* from =
      stored.GetDescriptor()->FindFieldByName("local_sequence");
  if (from == nullptr || from->is_repeated() ||
      !stored.GetReflection()->HasField(stored, from)) {
    return;
  }
  const FieldDescriptor* to =
      result->GetDescriptor()->FindFieldByName("local_sequence");
  if (to == nullptr || to->cpp_type() != from->cpp_type()) return;
  if (from->cpp_type() == FieldDescriptor::CPPTYPE_INT64) {
    result->GetReflection()->SetInt64(
        result, to, stored.GetReflection()->GetInt64(stored, from));
  } else if (from->cpp_type() == FieldDescriptor::CPPTYPE_INT32) {
    result->GetReflection()->SetInt32(
        result, to, stored.GetReflection()->GetInt32(stored, from));
  }
}

void Storage::SaveAnsweredCells(const Payload::DocumentCellSections& entry,
                                SaveAnswer* answer, Changes* changes) {
  std::map<std::string, std::vector<const Section*>> rows;
  std::set<std::string> parent_ids;
  for (const Section& section : entry.cell_sections()) {
    if (section.parents().ids_size() == 0) {
      LOG(ERROR) << "No row_id for " << section.id();
      continue;
    }
    // Grouped by the first parent, the row, so that a row's chunk is updated once for its cells.
    // The map holds pointers into entry, which outlives it.
    rows[section.parents().ids(0)].push_back(&section);
    answer->answered_cells.insert(section.id());
    if (section.temp_id().empty()) continue;
    // The request may list the cell under its temp id, so both ids count as answered and
    // RevertUnansweredCells skips it.
    answer->answered_cells.insert(section.temp_id());
    changes->AddTempId(section.temp_id(), section.id());
    // Such a cell is still saved, as it is in rows already; what it misses is the lookup of its
    // parents' temp ids.
    if (section.parents().ids_size() < 2) {
      LOG(ERROR) << "Not enough parents for " << section.id();
      continue;
    }
    parent_ids.insert(section.parents().ids(0));
    parent_ids.insert(section.parents().ids(1));
  }
  std::map<std::string, std::string> temp_ids;
  Thread thread;
  if (Read(entry.thread_id(), &thread, false)) {
    temp_ids[entry.thread_id()] = thread.temp_id();
  }
  for (const std::string& parent : parent_ids) {
    Section section;
    if (Read(parent, &section, false) && !section.temp_id().empty()) {
      temp_ids[parent] = section.temp_id();
    }
  }
  for (const auto& [row, sections] : rows) {
    UpdateRowFromSavePayloads(entry.thread_id(), entry.document_id(),
                              entry.spreadsheet_id(), row, sections, temp_ids,
                              changes);
  }
}

bool Storage::UpdateRowFromSavePayloads(
    const std::string& thread_id, const std::string& document_id,
    const std::string& spreadsheet_id, const std::string& row_id,
    const std::vector<const Section*>& sections,
    const std::map<std::string, std::string>& temp_ids, Changes* changes) {
  std::unique_ptr<Type> cell_type = Type::Get(proto::id::CELL_SECTION);
  db::WriteBatch batch;
  bool changed = false;
  // The first callback merges an answer into an existing cell, the second builds a new cell from
  // the answer, and the third stores the chunk if one of them changed it or if its ids have to be
  // replaced.
  const bool read = UpdateRowFromSource(
      thread_id, document_id, spreadsheet_id, row_id, sections, temp_ids,
      [&](const Section& incoming, Section* cell) {
        std::unique_ptr<Object> merged = MergeSavePayloadsObjects(
            incoming.id(), *cell_type, incoming, cell, false, true);
        if (merged == nullptr) return;
        *cell = static_cast<const Section&>(*merged);
        changed = true;
      },
      [&](const Section& incoming, Section* cell) {
        // With found false the merge does not return null, so the result can be used unchecked.
        Section empty;
        std::unique_ptr<Object> merged = MergeSavePayloadsObjects(
            incoming.id(), *cell_type, incoming, &empty, false, false);
        *cell = static_cast<const Section&>(*merged);
        changed = true;
      },
      [&](CellChunk* chunk) {
        // Read before the ids are replaced, because the old record and marker are deleted by them.
        const std::string old_thread = chunk->thread_id();
        const std::string old_row = chunk->rows(0).row_id();
        bool moved = false;
        if (ID::IsTempId(chunk->document_id()) &&
            chunk->document_id() != document_id) {
          chunk->set_document_id(document_id);
          changed = true;
        }
        if (ID::IsTempId(old_thread) && old_thread != thread_id) {
          chunk->set_thread_id(thread_id);
          moved = changed = true;
        }
        if (ID::IsTempId(old_row) && old_row != row_id) {
          chunk->mutable_rows(0)->set_row_id(row_id);
          moved = changed = true;
        }
        // The key consists of thread and row, so a new document id alone rewrites the chunk in
        // place, while a new thread or row id means that the old key has to go as well.
        if (moved) {
          batch.Delete(kChunkPrefix + ChunkSuffix(old_thread, old_row));
          batch.Delete(kDirtyChunkPrefix + ChunkSuffix(old_thread, old_row));
        }
        if (changed) WriteCellChunk(thread_id, row_id, *chunk, &batch, changes);
      },
      /*follow_temp_ids=*/false);
  if (!read) return false;
  if (!changed) return true;
  return CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), changes);
}

void Storage::RevertSavePayloadsObject(Object* object, const std::string& id) {
  if (!PendingToDirty(object)) return;
  LOG(ERROR) << "Save payloads did not send back a response for " << id
             << ". Its changes stay unsaved and will be sent again.";
}

bool Storage::RevertUnansweredObjects(const Payload& request,
                                      const SaveAnswer& answer,
                                      Changes* changes) {
  bool ok = true;
  Type::Enumerate(request, [&](const std::string& id, const Type& type,
                               const Object&) {
    // The answered ids include temp ids that became server ids, so a renamed object is not looked
    // up under its old id.
    if (answer.answered.count(id) > 0) return true;
    std::unique_ptr<Object> stored = type.CreateObject();
    if (stored == nullptr || !Read(id, stored.get(), false)) return true;
    if (!type.pending(*stored)) return true;
    RevertSavePayloadsObject(stored.get(), id);
    WriteState scope(this);
    db::WriteBatch batch;
    WriteObject(type, *stored, &batch, changes, Source::SAVE_PAYLOADS);
    ok = CommitLocked(&batch, changes);
    // Each object is committed by itself, and the first failed commit ends the loop.
    return ok;
  });
  return ok;
}

bool Storage::RevertUnansweredCells(const Payload& request,
                                    const SaveAnswer& answer,
                                    Changes* changes) {
  for (const Payload::DocumentCellSections& entry :
       request.document_cell_sections()) {
    std::map<std::string, std::vector<const Section*>> rows;
    for (const Section& section : entry.cell_sections()) {
      // Checked per cell, so in a row answered in part the missing cells alone go back to dirty.
      if (answer.answered_cells.count(section.id()) > 0) continue;
      if (section.parents().ids_size() == 0) {
        LOG(ERROR) << "No parent ids for " << section.id();
        continue;
      }
      rows[section.parents().ids(0)].push_back(&section);
    }
    for (const auto& [row, sections] : rows) {
      db::WriteBatch batch;
      bool changed = false;
      const bool read = UpdateRowFromSource(
          entry.thread_id(), entry.document_id(), "", row, sections, {},
          [&](const Section&, Section* cell) {
            RevertSavePayloadsObject(cell, cell->id());
            changed = true;
          },
          [](const Section&, Section*) {},
          [&](CellChunk* chunk) {
            if (changed) {
              // Uses the ids in the chunk, which the answer may have replaced since the request
              // was built.
              WriteCellChunk(chunk->thread_id(), chunk->rows(0).row_id(),
                             *chunk, &batch, changes);
            }
          },
          /*follow_temp_ids=*/true);
      if (!read) return false;
      if (changed &&
          !CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), changes)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace syncer

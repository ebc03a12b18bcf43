/*
 * Keeps a numbered history of versions for objects and for cells, and turns an upload into new
 * versions plus the answer to it. Apply resolves each object's id with TargetId, lets ApplyObject
 * lay the uploaded fields over the last version, and builds the object answers once all objects
 * are applied; cells follow through ApplyCell. Put and PutCell draw from one sequence counter, so
 * no two versions share a number. The temp id map links the steps: TargetId fills it, and
 * Canonical reads it wherever a reference or value may still hold a temp id.
 */
#include "syncer/core/store/testing/model_server.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/reflection.h>
#include <google/protobuf/unknown_field_set.h>

#include <cstdio>

#include "id.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/store/type.h"

namespace syncer::testing {
namespace {

using google::protobuf::FieldDescriptor;

// Header fields, numbered alike in every object message.
constexpr int kIdField = 1;
constexpr int kSequenceField = 2;
constexpr int kDirtyField = 4;
constexpr int kPendingField = 5;
constexpr int kRootIdField = 102;
constexpr int kPartChecksumField = 103;
// Fields with this number or a higher one are dropped by ClearClientFields, so they don't reach a
// stored version even when an upload lists them as dirty.
constexpr int kFirstLocalField = 200;

// Fields that name other objects, and so may hold a temp id.
constexpr const char* kReferenceFields[] = {"thread_id", "root_id",
                                            "document_id"};

// Null when the message type has no field of that number. FieldText and CopyField check for this;
// the header helpers below don't, so they need a type that has those header fields.
const FieldDescriptor* Field(const Object& object, int number) {
  return object.GetDescriptor()->FindFieldByNumber(number);
}

bool IsSet(const Object& object, const FieldDescriptor* field) {
  // HasField may not be called on a repeated field, so its size decides; an empty list counts as
  // unset.
  return field->is_repeated()
             ? object.GetReflection()->FieldSize(object, field) > 0
             : object.GetReflection()->HasField(object, field);
}

void SetString(Object* object, const FieldDescriptor* field,
               const std::string& value) {
  object->GetReflection()->SetString(object, field, value);
}

std::vector<int> FieldList(const Object& object, int number) {
  std::vector<int> out;
  const FieldDescriptor* field = Field(object, number);
  const int size = object.GetReflection()->FieldSize(object, field);
  for (int i = 0; i < size; ++i) {
    out.push_back(object.GetReflection()->GetRepeatedInt32(object, field, i));
  }
  return out;
}

// A set, so a field that is both dirty and pending is applied once: dirty 7 and 9 with pending 9
// gives 7 and 9.
std::set<int> UploadedFields(const Object& upload) {
  std::set<int> fields;
  for (int number : FieldList(upload, kDirtyField)) fields.insert(number);
  for (int number : FieldList(upload, kPendingField)) fields.insert(number);
  return fields;
}

// Clears the client's bookkeeping and local-only fields from a server copy.
void ClearClientFields(Object* object) {
  const google::protobuf::Descriptor* descriptor = object->GetDescriptor();
  const google::protobuf::Reflection* reflection = object->GetReflection();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    if (field->number() == kDirtyField || field->number() == kPendingField ||
        field->name() == "temp_id" || field->number() >= kFirstLocalField) {
      reflection->ClearField(object, field);
    }
  }
}

void SetVersion(Object* object, int64_t sequence) {
  object->GetReflection()->SetInt64(object, Field(*object, kSequenceField),
                                    sequence);
  // The checksum is derived from the sequence, so it differs between versions: sequence 7 gets
  // 1007.
  object->GetReflection()->SetUInt64(
      object, Field(*object, kPartChecksumField),
      1000 + static_cast<uint64_t>(sequence));
}

int64_t SequenceOf(const Object& object) {
  return object.GetReflection()->GetInt64(object,
                                          Field(object, kSequenceField));
}

}  // namespace

std::string FieldText(const Object& object, int number,
                      const ModelServer* server) {
  const FieldDescriptor* field = Field(object, number);
  if (field == nullptr || !IsSet(object, field)) return "";
  if (!field->is_repeated() &&
      field->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
    const std::string value = object.GetReflection()->GetString(object, field);
    // A value sent as a temp id and the same reference stored as a server id read alike after
    // this.
    return server != nullptr ? server->Canonical(value) : value;
  }
  // An empty message of the same type that receives just this field prints as that field alone,
  // which gives one text form for numbers, enums, lists and nested messages.
  std::unique_ptr<Object> only(object.New());
  CopyField(object, number, only.get());
  return only->ShortDebugString();
}

void CopyField(const Object& from, int number, Object* to) {
  // The descriptor comes from the target but is also used to read the source, so both must be of
  // the same message type.
  const FieldDescriptor* field = Field(*to, number);
  if (field == nullptr) return;
  // MergeFrom appends to lists, merges nested messages and skips unset fields. Clearing first
  // makes this a replacement, and lets an unset source field unset the target's.
  to->GetReflection()->ClearField(to, field);
  if (!IsSet(from, field)) return;
  // Stripping a full copy down to the one field works for every field type, with no switch over
  // getters and setters.
  std::unique_ptr<Object> only(from.New());
  only->CopyFrom(from);
  std::vector<const FieldDescriptor*> fields;
  only->GetReflection()->ListFields(*only, &fields);
  for (const FieldDescriptor* other : fields) {
    if (other != field) only->GetReflection()->ClearField(only.get(), other);
  }
  // ListFields doesn't report unknown fields, so they would otherwise be merged into the target
  // too.
  only->GetReflection()->MutableUnknownFields(only.get())->Clear();
  to->MergeFrom(*only);
}

ModelServer::ModelServer() = default;
ModelServer::~ModelServer() = default;

// --- Objects -----------------------------------------------------------

const Object& ModelServer::Put(const Object& object) {
  // The server keeps its own copy and doesn't drop old versions, so the returned reference stays
  // valid through later Puts for as long as the server lives.
  std::shared_ptr<Object> version(object.New());
  version->CopyFrom(object);
  SetVersion(version.get(), NextSequence());
  const std::string id = FieldText(*version, kIdField);
  History& history = objects_[id];
  // A new version ends a withdrawal.
  history.withdrawn = false;
  history.versions[SequenceOf(*version)] = version;
  return *version;
}

const Object* ModelServer::Current(const std::string& id) const {
  auto it = objects_.find(id);
  if (it == objects_.end() || it->second.withdrawn ||
      it->second.versions.empty()) {
    return nullptr;
  }
  // Versions are keyed by rising sequence, so the last entry is the newest.
  return it->second.versions.rbegin()->second.get();
}

const Object* ModelServer::Version(const std::string& id,
                                   int64_t sequence) const {
  // Ignores the withdrawn flag, so old versions can still be looked up after a withdrawal.
  auto it = objects_.find(id);
  if (it == objects_.end()) return nullptr;
  auto version = it->second.versions.find(sequence);
  return version == it->second.versions.end() ? nullptr
                                              : version->second.get();
}

std::vector<int64_t> ModelServer::Sequences(const std::string& id) const {
  std::vector<int64_t> out;
  auto it = objects_.find(id);
  if (it == objects_.end()) return out;
  for (const auto& [sequence, version] : it->second.versions) {
    out.push_back(sequence);
  }
  return out;
}

std::vector<std::string> ModelServer::Ids(proto::id::Type type) const {
  std::vector<std::string> out;
  for (const auto& [id, history] : objects_) {
    if (!history.withdrawn && ID::Type(id) == type) out.push_back(id);
  }
  return out;
}

void ModelServer::Withdraw(const std::string& id) {
  // Only the flag changes. The history stays for Version, and for ApplyObject to build on if the
  // object is uploaded again. An unknown id is ignored.
  auto it = objects_.find(id);
  if (it != objects_.end()) it->second.withdrawn = true;
}

// --- Cells -------------------------------------------------------------

const Section& ModelServer::PutCell(const Section& cell,
                                    const CellPlace& place) {
  auto version = std::make_shared<Section>(cell);
  SetVersion(version.get(), NextSequence());
  History& history = cells_[cell.id()];
  history.withdrawn = false;
  history.versions[version->sequence()] = version;
  // Only the latest place is kept, not one for each version, and it outlasts WithdrawCell.
  places_[cell.id()] = place;
  return *version;
}

const Section* ModelServer::CurrentCell(const std::string& id) const {
  auto it = cells_.find(id);
  if (it == cells_.end() || it->second.withdrawn ||
      it->second.versions.empty()) {
    return nullptr;
  }
  // The cast holds because only PutCell adds versions to cells_, and it stores Sections.
  return static_cast<const Section*>(
      it->second.versions.rbegin()->second.get());
}

const Section* ModelServer::CellVersion(const std::string& id,
                                        int64_t sequence) const {
  auto it = cells_.find(id);
  if (it == cells_.end()) return nullptr;
  auto version = it->second.versions.find(sequence);
  return version == it->second.versions.end()
             ? nullptr
             : static_cast<const Section*>(version->second.get());
}

std::vector<int64_t> ModelServer::CellSequences(const std::string& id) const {
  std::vector<int64_t> out;
  auto it = cells_.find(id);
  if (it == cells_.end()) return out;
  for (const auto& [sequence, version] : it->second.versions) {
    out.push_back(sequence);
  }
  return out;
}

std::vector<std::string> ModelServer::CellIds() const {
  std::vector<std::string> out;
  for (const auto& [id, history] : cells_) {
    if (!history.withdrawn) out.push_back(id);
  }
  return out;
}

const ModelServer::CellPlace* ModelServer::Place(
    const std::string& cell_id) const {
  auto it = places_.find(cell_id);
  return it == places_.end() ? nullptr : &it->second;
}

void ModelServer::WithdrawCell(const std::string& id) {
  auto it = cells_.find(id);
  if (it != cells_.end()) it->second.withdrawn = true;
}

// --- Uploads -----------------------------------------------------------

Payload ModelServer::Apply(const Payload& request,
                           const std::map<std::string, std::string>& renames) {
  // Answers wait until every object is applied, so an object that occurs twice in the request is
  // answered both times with its final version.
  std::vector<std::pair<std::string, std::string>> answered;  // target, sent
  Type::Enumerate(request, [&](const std::string& id, const Type& type,
                               const Object& upload) {
    // A thread's temp id becomes known when the thread itself passes through here. A new message
    // naming that temp id is therefore accepted only if the thread came earlier in this
    // enumeration or in an earlier upload.
    const std::string target = TargetId(type, upload, renames);
    if (target.empty()) return true;
    ApplyObject(type, upload, target);
    answered.emplace_back(target, id);
    return true;
  });
  Payload answer;
  for (const auto& [target, sent] : answered) {
    // Current can't be null here: ApplyObject has just put a version under this target, which also
    // ended any withdrawal.
    std::unique_ptr<Object> entry(Current(target)->New());
    entry->CopyFrom(*Current(target));
    // Stored versions carry no temp_id, so it is added to the answer's copy alone, to tell the
    // client which of its objects this is.
    if (ID::IsTempId(sent)) {
      SetString(entry.get(),
                entry->GetDescriptor()->FindFieldByName("temp_id"), sent);
    }
    Type::AddCopyToPayload(&answer, *entry);
  }
  for (const Payload::DocumentCellSections& sent :
       request.document_cell_sections()) {
    // Runs after the objects, so a thread or document created by this same request already
    // resolves to its server id.
    const CellPlace place{Canonical(sent.thread_id()),
                          Canonical(sent.document_id())};
    Payload::DocumentCellSections* entry = answer.add_document_cell_sections();
    entry->set_thread_id(place.thread_id);
    entry->set_document_id(place.document_id);
    entry->set_spreadsheet_id(place.document_id);
    for (const Section& cell : sent.cell_sections()) {
      ApplyCell(cell, place);
      *entry->add_cell_sections() = *CurrentCell(cell.id());
    }
  }
  return answer;
}

std::string ModelServer::TargetId(
    const Type& type, const Object& upload,
    const std::map<std::string, std::string>& renames) {
  // The order of the checks matters. A server id is used as it is; a rename wins over an earlier
  // mapping and replaces it; then the earlier mapping is reused, so a repeated upload reaches the
  // same object; only then is a new id made.
  const std::string id = type.id(upload);
  if (!ID::IsTempId(id)) return id;
  if (auto it = renames.find(id); it != renames.end()) {
    temp_ids_[id] = it->second;
    return it->second;
  }
  if (auto it = temp_ids_.find(id); it != temp_ids_.end()) return it->second;
  std::string shard;
  if (type.code() == proto::id::THREAD) {
    char text[8];
    // With next_id_ at 7 the shard is n07, and at 107 it is n07 again. Ids still differ, because
    // NewId adds a serial from the same counter.
    snprintf(text, sizeof(text), "n%02d", next_id_ % 100);
    shard = text;
  } else {
    // Objects live in their thread's shard.
    const FieldDescriptor* field =
        upload.GetDescriptor()->FindFieldByName("thread_id");
    const std::string named =
        field == nullptr
            ? ""
            : Canonical(upload.GetReflection()->GetString(upload, field));
    // The thread's temp id was never mapped, so there is no shard to take. The empty result makes
    // Apply skip the object.
    if (!ID::IsServerId(named)) return "";
    shard = named.substr(0, 3);
  }
  const std::string server_id = NewId(type.code(), shard);
  temp_ids_[id] = server_id;
  return server_id;
}

void ModelServer::ApplyObject(const Type& type, const Object& upload,
                              const std::string& target) {
  // An upload to a withdrawn object brings it back as it last was.
  std::unique_ptr<Object> base = type.CreateObject();
  auto history = objects_.find(target);
  if (history != objects_.end() && !history->second.versions.empty()) {
    // Starts from the newest version even if withdrawn, so fields the upload doesn't list keep
    // their last values.
    base->CopyFrom(*history->second.versions.rbegin()->second);
  }
  SetString(base.get(), Field(*base, kIdField), target);
  const std::set<int> fields = UploadedFields(upload);
  for (int number : fields) CopyField(upload, number, base.get());
  // Must follow the field copies, which may bring in temp ids, and precede the root below, which
  // is taken from thread_id.
  CanonicalizeReferences(base.get());
  if (type.code() == proto::id::MESSAGE) {
    const Message& message = static_cast<const Message&>(*base);
    static_cast<Message*>(base.get())->set_root_id(message.thread_id());
  } else if (type.code() == proto::id::THREAD) {
    base->GetReflection()->ClearField(base.get(), Field(*base, kRootIdField));
  }
  ClearClientFields(base.get());
  const Object& version = Put(*base);
  // Read back from the stored version, so the recorded value is what the servers kept, with temp
  // ids resolved. A field the user cleared is recorded as empty text, and a later upload of the
  // same field replaces the entry.
  for (int number : fields) {
    applied_[{target, number}] = {FieldText(version, number, this),
                                  SequenceOf(version)};
  }
}

void ModelServer::ApplyCell(const Section& upload, const CellPlace& place) {
  Section base;
  auto history = cells_.find(upload.id());
  if (history != cells_.end() && !history->second.versions.empty()) {
    base = static_cast<const Section&>(
        *history->second.versions.rbegin()->second);
  }
  // Cells keep the id they were sent with: they don't pass through TargetId and get no temp id
  // mapping.
  base.set_id(upload.id());
  const std::set<int> fields = UploadedFields(upload);
  for (int number : fields) CopyField(upload, number, &base);
  ClearClientFields(&base);
  const Section& version = PutCell(base, place);
  for (int number : fields) {
    applied_[{upload.id(), number}] = {FieldText(version, number, this),
                                       version.sequence()};
  }
}

const ModelServer::Applied* ModelServer::AppliedEdit(const std::string& id,
                                                     int field) const {
  auto it = applied_.find({id, field});
  return it == applied_.end() ? nullptr : &it->second;
}

std::string ModelServer::Canonical(const std::string& id) const {
  auto it = temp_ids_.find(id);
  return it == temp_ids_.end() ? id : it->second;
}

std::string ModelServer::TempIdOf(const std::string& server_id) const {
  // Scans the whole map. If renames gave several temp ids the same server id, the first in map
  // order is returned.
  for (const auto& [temp, id] : temp_ids_) {
    if (id == server_id) return temp;
  }
  return "";
}

void ModelServer::CanonicalizeReferences(Object* object) const {
  for (const char* name : kReferenceFields) {
    const FieldDescriptor* field =
        object->GetDescriptor()->FindFieldByName(name);
    // Unset fields are skipped because writing even an empty string could mark them as set.
    if (field == nullptr || field->is_repeated() ||
        field->cpp_type() != FieldDescriptor::CPPTYPE_STRING ||
        !IsSet(*object, field)) {
      continue;
    }
    SetString(object, field,
              Canonical(object->GetReflection()->GetString(*object, field)));
  }
}

std::string ModelServer::NewId(proto::id::Type type,
                               const std::string& shard) {
  char serial[8];
  // One counter serves all types and shards. With next_id_ at 7 and shard n07, the id is n07, then
  // A, the type's character and 000008.
  snprintf(serial, sizeof(serial), "%06d", ++next_id_);
  return shard.substr(0, 3) + "A" + ID::CharFromType(type) + serial;
}

}  // namespace syncer::testing

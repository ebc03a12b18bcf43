/*
 * Wraps store and engine access in steps that handlers share, and checks types on the way. The
 * typed reads and NamesType test the type of the id given, then that of the id the stored record
 * carries, since following a temp id can lead to a different object. Helpers that take any object
 * class find header fields by number through protobuf reflection, using Thread's field numbers for
 * all of them.
 */
#include "syncer/app/handlers/handler_routines.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/empty.pb.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/index.h"
#include "syncer/core/store/storage.h"

namespace syncer::handlers {

namespace {

// The id an object read from the store carries (header field 1).
std::string IdOf(const Object& object) {
  // The lookup is by number, so one function serves every object class; a class with no single
  // string field at that number gives "", as if it had no id.
  const google::protobuf::FieldDescriptor* id =
      object.GetDescriptor()->FindFieldByNumber(Thread::kIdFieldNumber);
  if (id == nullptr || id->is_repeated() ||
      id->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_STRING) {
    return "";
  }
  return object.GetReflection()->GetString(object, id);
}

// The id field of a record read without knowing its class.
std::string IdOfUntyped(const google::protobuf::Empty& record) {
  // Empty declares no fields, so whatever the record holds is kept as unknown fields, and a string
  // arrives there as a length-delimited one.
  const google::protobuf::UnknownFieldSet& fields =
      record.GetReflection()->GetUnknownFields(record);
  for (int i = 0; i < fields.field_count(); ++i) {
    const google::protobuf::UnknownField& field = fields.field(i);
    if (field.number() == Thread::kIdFieldNumber &&
        field.type() == google::protobuf::UnknownField::TYPE_LENGTH_DELIMITED) {
      return field.length_delimited();
    }
  }
  return "";
}

bool ReadOfType(Database* database, proto::id::Type type, const std::string& id,
                Object* out, bool follow_temp_ids) {
  // This first test needs no store access, and it turns away the empty id before its type is asked
  // for.
  if (id.empty() || ID::Type(db::Slice(id)) != type) return false;
  if (!database->storage()->Read(id, out, follow_temp_ids)) return false;
  // With temp ids followed, the record found may carry another id than the one asked for, so the
  // type is tested again on what was read.
  const std::string read_id = IdOf(*out);
  if (ID::Type(db::Slice(read_id)) == type) return true;
  LOG(WARN) << "Id " << id << " resolves to " << read_id
            << ", not an object of type " << static_cast<int>(type);
  // The read has already filled `out`, so it is emptied to keep a caller from using an object of
  // the wrong type after a false answer.
  out->Clear();
  return false;
}

}  // namespace

bool ReadTyped(Database* database, proto::id::Type type, const std::string& id,
               Object* out) {
  return ReadOfType(database, type, id, out, /*follow_temp_ids=*/true);
}

bool ReadTypedAsIs(Database* database, proto::id::Type type,
                   const std::string& id, Object* out) {
  return ReadOfType(database, type, id, out, /*follow_temp_ids=*/false);
}

bool NamesType(Database* database, proto::id::Type type,
               const std::string& id) {
  if (id.empty() || ID::Type(db::Slice(id)) != type) return false;
  // A server id is stored under its own type's key: only a temp id can
  // resolve to an object of another type.
  if (!ID::IsTempId(db::Slice(id))) return true;
  // Read without a class, so that a record of any type parses.
  google::protobuf::Empty record;
  // A read that gives nothing counts as a fit here, while ReadOfType answers false in the same
  // case.
  if (!database->storage()->Read(id, &record, /*follow_temp_ids=*/true)) {
    return true;
  }
  const std::string read_id = IdOfUntyped(record);
  if (ID::Type(db::Slice(read_id)) == type) return true;
  LOG(WARN) << "Id " << id << " resolves to " << read_id
            << ", not an object of type " << static_cast<int>(type);
  return false;
}

std::vector<std::string> FirstOfEach(
    const google::protobuf::RepeatedPtrField<std::string>& ids) {
  std::vector<std::string> firsts;
  // The lambda's return type must stay a view of the entry itself: the template keeps these keys
  // in a set, and a returned string copy would be gone while its view was still there.
  for (const std::string* id : FirstOfEach(
           ids, [](const std::string& id) -> std::string_view { return id; })) {
    firsts.push_back(*id);
  }
  return firsts;
}

bool LoadList(Database* database, const std::string& name,
              std::vector<std::string>* ids) {
  return database->index()->Load(name, ids);
}

bool WriteObjects(Database* database, const std::vector<const Object*>& objects,
                  Changes* changes) {
  return database->storage()->Write(objects, changes);
}

bool WriteObjects(Database* database,
                  std::initializer_list<const Object*> objects,
                  Changes* changes) {
  // The explicit vector selects the other overload; passing `objects` on as it is would call this
  // function again without end.
  return WriteObjects(database, std::vector<const Object*>(objects), changes);
}

void MarkDirty(Object* object, int field_number) {
  // Every object type keeps its dirty list at the same header number.
  const google::protobuf::FieldDescriptor* dirty =
      object->GetDescriptor()->FindFieldByNumber(Thread::kDirtyFieldNumber);
  // The calls below are valid only for a repeated int32 field, so this is checked before the list
  // is touched.
  CHECK(dirty != nullptr && dirty->is_repeated() &&
        dirty->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_INT32);
  const google::protobuf::Reflection* reflection = object->GetReflection();
  const int size = reflection->FieldSize(*object, dirty);
  // The scan keeps each number in the list once: marking 7 and then 7 again leaves a single 7.
  for (int i = 0; i < size; ++i) {
    if (reflection->GetRepeatedInt32(*object, dirty, i) == field_number) return;
  }
  reflection->AddInt32(object, dirty, field_number);
}

bool MergeFromServer(Engine* engine, const proto::api::SyncerResponse& response,
                     Source_Type source, const std::string& root_id) {
  if (engine == nullptr) return false;
  return engine->UpdateFromNetwork(response, source, root_id);
}

}  // namespace syncer::handlers

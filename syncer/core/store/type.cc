/*
 * Gives object types their default behaviour and finds the right type for an id, an object or a
 * payload list. The default accessors read header fields by number through reflection, so they
 * work on any message and yield an empty value where a field is absent; the default hooks mostly
 * do nothing, and types override those they need. The lookups and payload helpers are expanded
 * from one table of types, so a row added there reaches all of them. Type objects are made anew
 * for each lookup and owned by the caller.
 */
#include "syncer/core/store/type.h"

#include <typeinfo>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/reflection.h>

#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/read_stamp.h"
#include "syncer/core/store/type_table.h"
#include "syncer/core/store/types.h"

namespace syncer {
namespace {

using google::protobuf::FieldDescriptor;

// The header fields, numbered alike in every object message (a section's temp
// id aside: KnownType reads that through the message).
using Header = ::syncer::Thread;

// An id of this length or shorter cannot carry a type.
constexpr size_t kMaxUntypedIdLength = 5;

// The field `number` of `object` when it is a singular field of `type`;
// null otherwise, so that a message without the header reads as empty.
const FieldDescriptor* SingularField(const Object& object, int number,
                                     FieldDescriptor::CppType type) {
  const FieldDescriptor* field =
      object.GetDescriptor()->FindFieldByNumber(number);
  // Reflection aborts when a field is read as another type or as singular when it is repeated, so
  // the getters below rely on this check.
  if (field == nullptr || field->is_repeated() || field->cpp_type() != type) {
    return nullptr;
  }
  return field;
}

// A missing field and an empty one look the same to the caller; the number and bool readers below
// likewise give 0 and false.
std::string StringField(const Object& object, int number) {
  const FieldDescriptor* field =
      SingularField(object, number, FieldDescriptor::CPPTYPE_STRING);
  return field ? object.GetReflection()->GetString(object, field) : "";
}

int64_t Int64Field(const Object& object, int number) {
  const FieldDescriptor* field =
      SingularField(object, number, FieldDescriptor::CPPTYPE_INT64);
  return field ? object.GetReflection()->GetInt64(object, field) : 0;
}

uint64_t UInt64Field(const Object& object, int number) {
  const FieldDescriptor* field =
      SingularField(object, number, FieldDescriptor::CPPTYPE_UINT64);
  return field ? object.GetReflection()->GetUInt64(object, field) : 0;
}

bool BoolField(const Object& object, int number) {
  const FieldDescriptor* field =
      SingularField(object, number, FieldDescriptor::CPPTYPE_BOOL);
  return field ? object.GetReflection()->GetBool(object, field) : false;
}

// Any element type will do here, since only the size is asked for.
bool RepeatedFieldHasElements(const Object& object, int number) {
  const FieldDescriptor* field =
      object.GetDescriptor()->FindFieldByNumber(number);
  if (field == nullptr || !field->is_repeated()) return false;
  return object.GetReflection()->FieldSize(object, field) > 0;
}

std::vector<int32_t> Int32List(const Object& object, int number) {
  std::vector<int32_t> out;
  const FieldDescriptor* field =
      object.GetDescriptor()->FindFieldByNumber(number);
  // The element type is checked as well, because GetRepeatedInt32 aborts on any other; such a list
  // reads as empty.
  if (field == nullptr || !field->is_repeated() ||
      field->cpp_type() != FieldDescriptor::CPPTYPE_INT32) {
    return out;
  }
  const google::protobuf::Reflection* reflection = object.GetReflection();
  const int size = reflection->FieldSize(object, field);
  out.reserve(size);
  for (int i = 0; i < size; ++i) {
    out.push_back(reflection->GetRepeatedInt32(object, field, i));
  }
  return out;
}

void SetUInt64Field(Object* object, int number, uint64_t value) {
  const FieldDescriptor* field =
      SingularField(*object, number, FieldDescriptor::CPPTYPE_UINT64);
  // A message without the field is left unchanged, and the caller is not told.
  if (field != nullptr) object->GetReflection()->SetUInt64(object, field, value);
}

// Stops at the first object for which the callback returns false and passes that false on, so that
// Enumerate can skip the remaining lists. An empty list counts as walked to its end.
template <typename T, typename M>
bool Walk(const google::protobuf::RepeatedPtrField<M>& list,
          const Type::EnumerateCallback& callback) {
  // One type object serves the whole list and dies with this call, so a callback must not keep a
  // reference to it.
  const T type{};
  for (const M& object : list) {
    if (!callback(object.id(), type, object)) return false;
  }
  return true;
}

}  // namespace

Type::~Type() = default;

std::string Type::id(const Object& object) const {
  return StringField(object, Header::kIdFieldNumber);
}

int64_t Type::sequence(const Object& object) const {
  return Int64Field(object, Header::kSequenceFieldNumber);
}

int64_t Type::overlay_sequence(const Object& object) const {
  return Int64Field(object, Header::kOverlaySequenceFieldNumber);
}

bool Type::deleted(const Object& object) const {
  return BoolField(object, Header::kDeletedFieldNumber);
}

std::string Type::temp_id(const Object& object) const {
  return StringField(object, Header::kTempIdFieldNumber);
}

// An object that names no root is its own root: with id "x" and an empty root field the answer is
// "x", so the result is empty only when the id is empty too.
std::string Type::root_id(const Object& object) const {
  std::string root = StringField(object, Header::kRootIdFieldNumber);
  return root.empty() ? id(object) : root;
}

uint64_t Type::part_checksum(const Object& object) const {
  return UInt64Field(object, Header::kPartChecksumFieldNumber);
}

uint64_t Type::modality(const Object& object) const {
  return UInt64Field(object, Header::kModalityFieldNumber);
}

bool Type::is_guest(const Object& object) const {
  return BoolField(object, Header::kIsGuestFieldNumber);
}

bool Type::dirty(const Object& object) const {
  return RepeatedFieldHasElements(object, Header::kDirtyFieldNumber);
}

bool Type::pending(const Object& object) const {
  return RepeatedFieldHasElements(object, Header::kPendingFieldNumber);
}

std::vector<int32_t> Type::dirty_fields(const Object& object) const {
  return Int32List(object, Header::kDirtyFieldNumber);
}

std::vector<int32_t> Type::pending_fields(const Object& object) const {
  return Int32List(object, Header::kPendingFieldNumber);
}

// Null for a type that does not override this, so callers that look a type up by id must check the
// result.
std::unique_ptr<Object> Type::CreateObject() const { return nullptr; }

// A type that does not override this accepts every message, which makes ObjectMatchesIdType true
// for it.
bool Type::IsInstance(const Object&) const { return true; }

bool Type::HasClass() const { return false; }

void Type::UpdateIndexes(db::WriteBatch*, Storage*, Index*,
                         const std::string&, const Object&, bool,
                         Changes*) const {}

void Type::UpdateParcels(db::WriteBatch*, Storage*, const Object&, bool,
                         Changes*) const {}

void Type::RewriteTempId(db::WriteBatch*, Storage*, const Object&,
                         const std::string&, const std::string&,
                         Changes*) const {}

void Type::UpdateLocalIndexesForObject(const Object&, Storage*, LocalIndexes*,
                                       Changes*) const {}

void Type::UpdateLocalIndexesForType(Storage*, LocalIndexes*, Changes*) const {}

// By default the payload is ignored and the type's indexes are computed from storage. The change
// set is null on this path, so an override of UpdateLocalIndexesForType must cope with that; a
// type that wants the primed objects overrides this method instead.
void Type::InitializeLocalIndexesForType(Storage* storage,
                                         LocalIndexes* local_indexes,
                                         const Payload&) const {
  UpdateLocalIndexesForType(storage, local_indexes, nullptr);
}

void Type::MarkIndexes(const Object&, Changes*) const {}

// The caller's batch is passed on, so the checksum's records can be committed together with the
// object's.
void Type::UpdateChecksums(db::WriteBatch* batch, Storage*,
                           const Object& object,
                           Checksum* checksum, Source_Type source) const {
  checksum->Update(batch, *this, object, source);
}

// Both values are overwritten together, so neither is left describing the object's earlier
// content. A message without these fields is not changed.
void Type::InvalidateChecksum(Object* object) const {
  SetUInt64Field(object, Header::kPartChecksumFieldNumber, kInvalidChecksum);
  SetUInt64Field(object, Header::kModalityFieldNumber, kInvalidChecksum);
}

std::unique_ptr<Type> Type::Get(proto::id::Type type) {
  switch (type) {
#define SYNCER_TYPE_CASE_(Class, Message, CODE, list, Declared) \
  case proto::id::CODE:                                         \
    return std::make_unique<types::Class>();
    // Expands to one case per table row, each returning a new instance. A number without a row
    // falls to the default, which keeps that number in the UnknownType, so the result is never
    // null.
    SYNCER_ALL_TYPES(SYNCER_TYPE_CASE_)
#undef SYNCER_TYPE_CASE_
    default:
      return std::make_unique<types::UnknownType>(type);
  }
}

std::unique_ptr<Type> Type::Get(const db::Slice& id) {
  return Get(ID::Type(id));
}

// The type comes from the id the object carries, not from its message class; ObjectMatchesIdType
// compares the two. An id of five characters or fewer, or none, gives type -1, while one of six is
// passed on to ID::Type.
std::unique_ptr<Type> Type::Get(const Object& object) {
  const std::string id = StringField(object, Header::kIdFieldNumber);
  if (id.size() <= kMaxUntypedIdLength) {
    return std::make_unique<types::UnknownType>(-1);
  }
  return Get(db::Slice(id));
}

// Goes in order of type number. Gaps in the enum are skipped, but a valid number without a table
// row still reaches the callback, as an UnknownType. Each type object lasts only for its own
// callback.
void Type::EnumerateTypes(const TypeCallback& callback) {
  for (int t = proto::id::Type_MIN; t <= proto::id::Type_MAX; ++t) {
    if (!proto::id::Type_IsValid(t)) continue;
    std::unique_ptr<Type> type = Get(static_cast<proto::id::Type>(t));
    callback(*type);
  }
}

bool Type::Enumerate(const Payload& p, const EnumerateCallback& callback) {
  // The table's order, in which server data is applied: roots before their
  // parts.
#define SYNCER_TYPE_WALK_(Class, Message, CODE, list, Declared) \
  Walk<types::Class>(p.list(), callback)&&
  // Expands to Walk<A>(...) && Walk<B>(...) && true. The && stops at the first list whose callback
  // returned false, so later lists are not visited, and the final true closes the chain; a payload
  // with no objects gives true.
  return SYNCER_LISTED_TYPES(SYNCER_TYPE_WALK_) true;
#undef SYNCER_TYPE_WALK_
}

// The new object is empty, its id not yet set, and belongs to the payload, so the caller must not
// delete it.
Object* Type::CreateObjectInPayload(Payload* p, const db::Slice& id) {
  switch (ID::Type(id)) {
#define SYNCER_TYPE_ADD_(Class, Message, CODE, list, Declared) \
  case proto::id::CODE:                                        \
    return p->add_##list();
    SYNCER_LISTED_TYPES(SYNCER_TYPE_ADD_)
#undef SYNCER_TYPE_ADD_
    default:
      // Cell sections travel in cell chunks; other types have no list.
      return nullptr;
  }
}

// Message class and id must name the same type: a Thread message carrying a user's id is refused
// and nothing is added. The merge goes into a newly added, empty message, so it amounts to a copy.
// The read stamp is removed from that copy, leaving the source untouched, and only when there are
// unknown fields, which spares other copies the call.
bool Type::AddCopyToPayload(Payload* p, const Object& object) {
  // Generated classes are final: the class is the dynamic type, and a
  // type-info comparison is far cheaper than fetching each descriptor.
#define SYNCER_TYPE_COPY_(Class, Message, CODE, list, Declared)         \
  if (typeid(object) == typeid(::syncer::Message)) {                    \
    const auto& typed = static_cast<const ::syncer::Message&>(object);  \
    if (ID::Type(typed.id()) != proto::id::CODE) return false;          \
    ::syncer::Message* added = p->add_##list();                         \
    added->MergeFrom(typed);                                            \
    if (!added->unknown_fields().empty()) RemoveReadStamp(added);       \
    return true;                                                        \
  }
  SYNCER_LISTED_TYPES(SYNCER_TYPE_COPY_)
#undef SYNCER_TYPE_COPY_
  return false;
}

const std::set<proto::id::Type>& Type::primed_types() {
  // Built on first use and deliberately never deleted, so the reference stays valid even while
  // other static objects are being destroyed at exit.
  static const std::set<proto::id::Type>* const types =
      new std::set<proto::id::Type>{
          proto::id::THREAD,         proto::id::DOCUMENT,
          proto::id::USER,           proto::id::CONTACT,
          proto::id::FOLDER,         proto::id::FOLDER_MEMBER,
          proto::id::FOLDER_OBJECT,  proto::id::WORKGROUP,
          proto::id::USER_REQUEST,   proto::id::COMPANY,
          proto::id::COMPANY_MEMBER, proto::id::SIGNAL,
          proto::id::INVITED_COMPANY_MEMBER, proto::id::ELEMENT_CONFIG};
  return *types;
}

// Both types are also in primed_types(), so this is a narrower choice from the same set.
const std::set<proto::id::Type>& Type::linked_account_primed_types() {
  static const std::set<proto::id::Type>* const types =
      new std::set<proto::id::Type>{proto::id::SIGNAL, proto::id::THREAD};
  return *types;
}

// Looks the type up by the object's id and then asks it about the message's class, so it catches
// an object whose id belongs to another kind of message.
bool ObjectMatchesIdType(const Object& object) {
  return Type::Get(object)->IsInstance(object);
}

}  // namespace syncer

/*
 * Reads and writes the common header of any sync object by field number through protobuf
 * reflection, so one set of accessors serves every message kind. On top of that it picks the
 * handler for an object: the id gives a type value, and a switch turns that value into a new
 * handler instance. Base versions of the index, parcel and temporary id hooks do nothing, which
 * leaves each kind to supply just the work it needs. A payload is walked list by list in a fixed
 * order with the matching handler, and a new object is appended to the list its id selects. The
 * handler switch, the walk and the append switch are separate tables, so a new kind has to be
 * added to each one that should know it.
 */
#include "syncer/core/type.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/reflection.h>

#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/core/checksum.h"
#include "syncer/core/id.h"
#include "syncer/core/types.h"

namespace syncer {
namespace {

using google::protobuf::FieldDescriptor;

// Header field numbers, shared by every object message.
constexpr int kIdField = 1;
// These numbers must agree with the message definitions. A number that matches no field, or a
// field of another type, raises no error: reads return an empty value and writes are dropped.
constexpr int kSequenceField = 2;
constexpr int kDeletedField = 3;
// Fields 4 and 5 are looked up as repeated fields and judged by their element count, while the
// other header fields are looked up as singular ones.
constexpr int kDirtyField = 4;
constexpr int kPendingField = 5;
constexpr int kTempIdField = 100;
constexpr int kRootIdField = 102;
constexpr int kPartChecksumField = 103;
constexpr int kModalityField = 104;
constexpr int kIsGuestField = 105;
constexpr int kOverlaySequenceField = 115;

// An id of this length or shorter cannot carry a type.
constexpr size_t kMaxUntypedIdLength = 5;

// The field `number` of `object` when it is a singular field of `type`;
// null otherwise, so that a message without the header reads as empty.
const FieldDescriptor* SingularField(const Object& object, int number,
                                     FieldDescriptor::CppType type) {
  const FieldDescriptor* field =
      object.GetDescriptor()->FindFieldByNumber(number);
  // Reflection getters and setters treat a wrong type or a repeated field as a fatal usage error,
  // so the shape is checked before a descriptor is handed out. For example, if some message
  // declares field 2 as a string, asking for it as int64 yields null here and the sequence reads
  // as 0.
  if (field == nullptr || field->is_repeated() || field->cpp_type() != type) {
    return nullptr;
  }
  return field;
}

std::string StringField(const Object& object, int number) {
  const FieldDescriptor* field =
      SingularField(object, number, FieldDescriptor::CPPTYPE_STRING);
  // An empty result does not tell whether the field is missing from the message, unset, or set to
  // an empty string.
  return field ? object.GetReflection()->GetString(object, field) : "";
}

int64_t Int64Field(const Object& object, int number) {
  const FieldDescriptor* field =
      SingularField(object, number, FieldDescriptor::CPPTYPE_INT64);
  // No numeric conversion takes place: a field declared as int32 or uint64 fails the type check
  // and reads as 0, whatever it holds.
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

// Works for any element type, because elements are counted and never read. It cannot go through
// SingularField, which rejects repeated fields, so it makes the opposite check itself; FieldSize
// is valid on repeated fields only.
bool RepeatedFieldHasElements(const Object& object, int number) {
  const FieldDescriptor* field =
      object.GetDescriptor()->FindFieldByNumber(number);
  if (field == nullptr || !field->is_repeated()) return false;
  return object.GetReflection()->FieldSize(object, field) > 0;
}

// The write is silently skipped when the message has no singular uint64 field with this number, so
// callers can apply it to any kind of object. The object pointer itself must not be null, since it
// is dereferenced for the lookup.
void SetUInt64Field(Object* object, int number, uint64_t value) {
  const FieldDescriptor* field =
      SingularField(*object, number, FieldDescriptor::CPPTYPE_UINT64);
  if (field != nullptr) object->GetReflection()->SetUInt64(object, field, value);
}

// Calls the callback for each object of one payload list, in list order. The handler comes from
// the list's static type, not from parsing ids, so an object with an empty or malformed id still
// gets the right one.
template <typename T, typename M>
bool Walk(const google::protobuf::RepeatedPtrField<M>& list,
          const Type::EnumerateCallback& callback) {
  // One handler serves the whole list and dies when the walk returns, so a callback must not keep
  // a reference to it.
  const T type{};
  for (const M& object : list) {
    if (!callback(object.id(), type, object)) return false;
  }
  // An empty list also ends here with true, which lets the chain in Enumerate go on to the next
  // list.
  return true;
}

}  // namespace

Type::~Type() = default;

std::string Type::id(const Object& object) const {
  return StringField(object, kIdField);
}

int64_t Type::sequence(const Object& object) const {
  return Int64Field(object, kSequenceField);
}

int64_t Type::overlay_sequence(const Object& object) const {
  return Int64Field(object, kOverlaySequenceField);
}

bool Type::deleted(const Object& object) const {
  return BoolField(object, kDeletedField);
}

std::string Type::temp_id(const Object& object) const {
  return StringField(object, kTempIdField);
}

// An object that names no root counts as its own root: with id "a" and an empty field 102 the
// result is "a", and with field 102 set to "b" it is "b". The result is empty only when both are.
std::string Type::root_id(const Object& object) const {
  std::string root = StringField(object, kRootIdField);
  return root.empty() ? id(object) : root;
}

uint64_t Type::part_checksum(const Object& object) const {
  return UInt64Field(object, kPartChecksumField);
}

uint64_t Type::modality(const Object& object) const {
  return UInt64Field(object, kModalityField);
}

bool Type::is_guest(const Object& object) const {
  return BoolField(object, kIsGuestField);
}

// Setting or reading individual entries does not matter here; the object stays dirty until the
// list in field 4 has no elements left.
bool Type::dirty(const Object& object) const {
  return RepeatedFieldHasElements(object, kDirtyField);
}

bool Type::pending(const Object& object) const {
  return RepeatedFieldHasElements(object, kPendingField);
}

// The base version creates nothing, so code that calls this on an arbitrary handler has to expect
// null.
Object* Type::CreateObject() const { return nullptr; }

// The base version adds nothing to the batch and records no changes, which suits kinds that keep
// no indexes. The same holds for the other empty hooks below.
void Type::UpdateIndexes(leveldb::WriteBatch*, Storage*, Index*,
                         const std::string&, const Object&, bool,
                         Changes*) const {}

void Type::UpdateParcels(leveldb::WriteBatch*, Storage*, const Object&, bool,
                         Changes*) const {}

void Type::RewriteTempId(leveldb::WriteBatch*, Storage*, const Object&,
                         const std::string&, const std::string&,
                         Changes*) const {}

void Type::UpdateLocalIndexesForObject(const Object&, Storage*, LocalIndexes*,
                                       Changes*) const {}

void Type::UpdateLocalIndexesForType(Storage*, LocalIndexes*, Changes*) const {}

// Ignores the payload and falls back on the ordinary per-type update. It passes null for the
// changes, so an implementation of UpdateLocalIndexesForType that can be reached from here must
// accept a null Changes pointer.
void Type::InitializeLocalIndexesForType(Storage* storage,
                                         LocalIndexes* local_indexes,
                                         const Payload&) const {
  UpdateLocalIndexesForType(storage, local_indexes, nullptr);
}

void Type::MarkIndexes(const Object&, Changes*) const {}

// Passes this handler along with the object, so the checksum code can work with the object through
// the handler's accessors. The checksum pointer must not be null.
void Type::UpdateChecksums(leveldb::WriteBatch* batch, const Object& object,
                           Checksum* checksum, Source_Type source) const {
  checksum->Update(batch, *this, object, source);
}

// Overwrites both fields together, so neither keeps a value from before the call. Only the object
// in memory changes; storing it is left to the caller, and a message lacking either field simply
// skips that write.
void Type::InvalidateChecksum(Object* object) const {
  SetUInt64Field(object, kPartChecksumField, kInvalidChecksum);
  SetUInt64Field(object, kModalityField, kInvalidChecksum);
}

// Builds a new handler on each call and gives ownership to the caller. The result is never null,
// because values without a case fall through to UnknownType.
std::unique_ptr<Type> Type::Get(proto::id::Type type) {
  switch (type) {
    case proto::id::THREAD:
      return std::make_unique<types::Thread>();
    case proto::id::DOCUMENT:
      return std::make_unique<types::Document>();
    case proto::id::SECTION:
      return std::make_unique<types::Section>();
    case proto::id::MESSAGE:
      return std::make_unique<types::Message>();
    case proto::id::USER:
      return std::make_unique<types::User>();
    case proto::id::THREAD_MEMBER:
      return std::make_unique<types::ThreadMember>();
    case proto::id::CONTACT:
      return std::make_unique<types::Contact>();
    case proto::id::FOLDER:
      return std::make_unique<types::Folder>();
    case proto::id::FOLDER_MEMBER:
      return std::make_unique<types::FolderMember>();
    case proto::id::FOLDER_OBJECT:
      return std::make_unique<types::FolderObject>();
    case proto::id::WORKGROUP:
      return std::make_unique<types::Workgroup>();
    case proto::id::WORKGROUP_MEMBER:
      return std::make_unique<types::WorkgroupMember>();
    case proto::id::INVITED_THREAD_MEMBER:
      return std::make_unique<types::InvitedThreadMember>();
    case proto::id::INVITED_FOLDER_MEMBER:
      return std::make_unique<types::InvitedFolderMember>();
    case proto::id::SERVICE_IMPORT:
      return std::make_unique<types::ServiceImport>();
    case proto::id::FOLDER_USER:
      return std::make_unique<types::FolderUser>();
    case proto::id::USER_REQUEST:
      return std::make_unique<types::UserRequest>();
    case proto::id::COMPANY:
      return std::make_unique<types::Company>();
    case proto::id::COMPANY_MEMBER:
      return std::make_unique<types::CompanyMember>();
    case proto::id::SIGNAL:
      return std::make_unique<types::Signal>();
    case proto::id::INVITED_COMPANY_MEMBER:
      return std::make_unique<types::InvitedCompanyMember>();
    case proto::id::ELEMENT_CONFIG:
      return std::make_unique<types::ElementConfig>();
    case proto::id::CELL_SECTION:
      return std::make_unique<types::CellSection>();
    case proto::id::ORRIMANTLE_RECORD:
      return std::make_unique<types::OrrimantleRecord>();
    case proto::id::ORRIMANTLE_RECORD_VIEW:
      return std::make_unique<types::OrrimantleRecordView>();
    case proto::id::ORRIMANTLE_RECORD_DESCRIBE_VIEW:
      return std::make_unique<types::OrrimantleRecordDescribeView>();
    case proto::id::ORRIMANTLE_RECORD_DESCRIBE_LAYOUTS_VIEW:
      return std::make_unique<types::OrrimantleRecordDescribeLayoutsView>();
    // The unhandled value is passed on to the handler, so it is not lost when the enum has a value
    // this switch does not list.
    default:
      return std::make_unique<types::UnknownType>(type);
  }
}

std::unique_ptr<Type> Type::Get(const leveldb::Slice& id) {
  return Get(ID::Type(id));
}

std::unique_ptr<Type> Type::Get(const Object& object) {
  // The id is read directly from the header field because no handler exists yet; choosing one is
  // the purpose of this call.
  const std::string id = StringField(object, kIdField);
  // The limit is inclusive: an id of 5 bytes gets the unknown handler, one of 6 bytes is parsed
  // for its type. An object without a string field 1 reads as an empty id and ends up here too.
  if (id.size() <= kMaxUntypedIdLength) {
    return std::make_unique<types::UnknownType>(-1);
  }
  // The slice only borrows the bytes of the local string, which stays alive until the call has
  // returned.
  return Get(leveldb::Slice(id));
}

void Type::EnumerateTypes(const TypeCallback& callback) {
  for (int t = proto::id::Type_MIN; t <= proto::id::Type_MAX; ++t) {
    // Enum numbers may have gaps, and the loop counts through them. With declared values 1, 2 and
    // 5, the numbers 3 and 4 are skipped here. A declared value that Get has no case for still
    // reaches the callback, with an unknown handler.
    if (!proto::id::Type_IsValid(t)) continue;
    // The handler is destroyed at the end of each iteration, so the callback may use it only
    // during the call.
    std::unique_ptr<Type> type = Get(static_cast<proto::id::Type>(t));
    callback(*type);
  }
}

// Returns true only if no callback returned false. The && chain stops at the first false: if the
// callback rejects the second document, later documents and every list from sections onward are
// not visited. Cell sections have a handler in Get but are not walked here.
bool Type::Enumerate(const Payload& p, const EnumerateCallback& callback) {
  // The order in which server data is applied: roots before their parts.
  return Walk<types::Thread>(p.threads(), callback) &&
         Walk<types::Document>(p.documents(), callback) &&
         Walk<types::Section>(p.sections(), callback) &&
         Walk<types::Message>(p.messages(), callback) &&
         Walk<types::ThreadMember>(p.thread_members(), callback) &&
         Walk<types::InvitedThreadMember>(p.invited_thread_members(),
                                          callback) &&
         Walk<types::FolderObject>(p.folder_objects(), callback) &&
         Walk<types::Folder>(p.folders(), callback) &&
         Walk<types::FolderMember>(p.folder_members(), callback) &&
         Walk<types::InvitedFolderMember>(p.invited_folder_members(),
                                          callback) &&
         Walk<types::FolderUser>(p.folder_users(), callback) &&
         Walk<types::User>(p.users(), callback) &&
         Walk<types::Signal>(p.signals(), callback) &&
         Walk<types::Contact>(p.contacts(), callback) &&
         Walk<types::UserRequest>(p.user_requests(), callback) &&
         Walk<types::ServiceImport>(p.service_imports(), callback) &&
         Walk<types::Workgroup>(p.workgroups(), callback) &&
         Walk<types::WorkgroupMember>(p.workgroup_members(), callback) &&
         Walk<types::Company>(p.companies(), callback) &&
         Walk<types::CompanyMember>(p.company_members(), callback) &&
         Walk<types::InvitedCompanyMember>(p.invited_company_members(),
                                           callback) &&
         Walk<types::ElementConfig>(p.element_configs(), callback) &&
         Walk<types::OrrimantleRecord>(p.orrimantle_records(), callback) &&
         Walk<types::OrrimantleRecordView>(p.orrimantle_record_views(),
                                           callback) &&
         Walk<types::OrrimantleRecordDescribeView>(
             p.orrimantle_record_describe_views(), callback) &&
         Walk<types::OrrimantleRecordDescribeLayoutsView>(
             p.orrimantle_record_describe_layouts_views(), callback);
}

// Appends an empty element to the list chosen by the id's type and returns it; the payload keeps
// ownership. The id only selects the list and is not copied into the new object, so the caller
// must fill it in. Calling twice with the same id appends two elements. For a type without a list
// the result is null and the payload is unchanged, so callers need to check it.
Object* Type::CreateObjectInPayload(Payload* p, const leveldb::Slice& id) {
  switch (ID::Type(id)) {
    case proto::id::THREAD:
      return p->add_threads();
    case proto::id::DOCUMENT:
      return p->add_documents();
    case proto::id::SECTION:
      return p->add_sections();
    case proto::id::MESSAGE:
      return p->add_messages();
    case proto::id::USER:
      return p->add_users();
    case proto::id::THREAD_MEMBER:
      return p->add_thread_members();
    case proto::id::CONTACT:
      return p->add_contacts();
    case proto::id::FOLDER:
      return p->add_folders();
    case proto::id::FOLDER_MEMBER:
      return p->add_folder_members();
    case proto::id::FOLDER_OBJECT:
      return p->add_folder_objects();
    case proto::id::WORKGROUP:
      return p->add_workgroups();
    case proto::id::WORKGROUP_MEMBER:
      return p->add_workgroup_members();
    case proto::id::INVITED_THREAD_MEMBER:
      return p->add_invited_thread_members();
    case proto::id::INVITED_FOLDER_MEMBER:
      return p->add_invited_folder_members();
    case proto::id::SERVICE_IMPORT:
      return p->add_service_imports();
    case proto::id::FOLDER_USER:
      return p->add_folder_users();
    case proto::id::USER_REQUEST:
      return p->add_user_requests();
    case proto::id::COMPANY:
      return p->add_companies();
    case proto::id::COMPANY_MEMBER:
      return p->add_company_members();
    case proto::id::SIGNAL:
      return p->add_signals();
    case proto::id::INVITED_COMPANY_MEMBER:
      return p->add_invited_company_members();
    case proto::id::ELEMENT_CONFIG:
      return p->add_element_configs();
    case proto::id::ORRIMANTLE_RECORD:
      return p->add_orrimantle_records();
    case proto::id::ORRIMANTLE_RECORD_VIEW:
      return p->add_orrimantle_record_views();
    case proto::id::ORRIMANTLE_RECORD_DESCRIBE_VIEW:
      return p->add_orrimantle_record_describe_views();
    case proto::id::ORRIMANTLE_RECORD_DESCRIBE_LAYOUTS_VIEW:
      return p->add_orrimantle_record_describe_layouts_views();
    default:
      // Cell sections travel in cell chunks; other types have no list.
      return nullptr;
  }
}

const std::set<proto::id::Type>& Type::primed_types() {
  // The set is built on first use, which C++ makes thread-safe for a local static, and is
  // deliberately never deleted. References to it therefore stay valid even while other statics are
  // destroyed at exit. Being a std::set, it iterates by enum value, not in the order written here.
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

const std::set<proto::id::Type>& Type::linked_account_primed_types() {
  // Both entries also appear in primed_types, so this is a narrower selection from that set. It
  // has the same lifetime: built once, then kept until the process ends.
  static const std::set<proto::id::Type>* const types =
      new std::set<proto::id::Type>{proto::id::SIGNAL, proto::id::THREAD};
  return *types;
}

}  // namespace syncer

/*
 * Checks the contract of the object-type registry and of parcel version comparison against
 * expectations written out by hand. Most tests loop over kRegistered, take a behaviour from
 * Type::Get, let it create an empty object, and fill that object by field number through
 * reflection, so the accessors are tested against the wire layout and not against themselves.
 * IdFor supplies an id that encodes each row's type, which the lookups by id, the payload lists
 * and the walk depend on. The remaining tests cover sections and cell sections, mismatched
 * classes, checksum hooks, walk order and version order. Every test builds its own objects, so
 * none depends on another having run.
 */
#include "syncer/core/store/type.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/parcel_type.h"
#include "syncer/core/store/types.h"
#include "syncer/db/testing/test_db.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using google::protobuf::FieldDescriptor;
using google::protobuf::Reflection;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A server-style id of `type` (11 characters, type character at 4), or the
// special form the type's ids take.
std::string IdFor(proto::id::Type type) {
  // These types do not use the plain 11-character form, so each gets an id in its own shape. The
  // registry test asserts that ID::Type maps every result back to the requested type, so a new
  // type with a special id form needs a case here.
  switch (type) {
    case proto::id::CELL_SECTION:
      return "s:rowAAAAAAA;colAAAAAAA";
    case proto::id::ORRIMANTLE_RECORD:
      return "ozr:record1";
    case proto::id::ORRIMANTLE_RECORD_VIEW:
      return "ozr-v:" + std::string(15, 'a') + "/" + std::string(15, 'b') +
             "/abcAE123456";
    case proto::id::ORRIMANTLE_RECORD_DESCRIBE_VIEW:
      return "ozrd-v:org/object/record";
    case proto::id::ORRIMANTLE_RECORD_DESCRIBE_LAYOUTS_VIEW:
      return "ozrd-v:org/object/record/layout/mode";
    default:
      // The type character lands at index 4, after the four characters "abcA". Type 12, for
      // example, is written M and gives "abcAM123456", an id the tests below also spell out
      // directly.
      return std::string("abcA") + ID::CharFromType(type) + "123456";
  }
}

// One expected row of the registry: looking up `code` must give a behaviour that creates
// `message`, and an id of that type must lead to `list`. A null list means that no payload list
// takes the type.
struct Registered {
  proto::id::Type code;
  const char* message;  // full name
  const char* list;     // syncer.Payload field, or null
};

// Written out by hand instead of being expanded from the type table macros, so a wrong pairing
// there shows up as a mismatch here. It holds 27 rows: 26 with a payload list, and CELL_SECTION
// without one. The order of rows carries no meaning, as each loop treats a row on its own.
// Registering a type calls for a new row here and a higher count in the EnumerateTypes test.
const Registered kRegistered[] = {
    {proto::id::THREAD, "syncer.Thread", "threads"},
    {proto::id::DOCUMENT, "syncer.Document", "documents"},
    {proto::id::SECTION, "syncer.Section", "sections"},
    {proto::id::MESSAGE, "syncer.Message", "messages"},
    {proto::id::USER, "syncer.User", "users"},
    {proto::id::THREAD_MEMBER, "syncer.ThreadMember", "thread_members"},
    {proto::id::CONTACT, "syncer.Contact", "contacts"},
    {proto::id::FOLDER, "syncer.Folder", "folders"},
    {proto::id::FOLDER_MEMBER, "syncer.FolderMember", "folder_members"},
    {proto::id::FOLDER_OBJECT, "syncer.FolderObject", "folder_objects"},
    {proto::id::WORKGROUP, "syncer.Workgroup", "workgroups"},
    {proto::id::WORKGROUP_MEMBER, "syncer.WorkgroupMember",
     "workgroup_members"},
    {proto::id::INVITED_THREAD_MEMBER, "syncer.InvitedThreadMember",
     "invited_thread_members"},
    {proto::id::INVITED_FOLDER_MEMBER, "syncer.InvitedFolderMember",
     "invited_folder_members"},
    {proto::id::SERVICE_IMPORT, "syncer.ServiceImport", "service_imports"},
    {proto::id::FOLDER_USER, "syncer.FolderUser", "folder_users"},
    {proto::id::USER_REQUEST, "syncer.UserRequest", "user_requests"},
    {proto::id::COMPANY, "syncer.Company", "companies"},
    {proto::id::COMPANY_MEMBER, "syncer.CompanyMember", "company_members"},
    {proto::id::SIGNAL, "syncer.Signal", "signals"},
    {proto::id::INVITED_COMPANY_MEMBER, "syncer.InvitedCompanyMember",
     "invited_company_members"},
    {proto::id::ELEMENT_CONFIG, "syncer.ElementConfig", "element_configs"},
    {proto::id::CELL_SECTION, "syncer.Section", nullptr},
    {proto::id::ORRIMANTLE_RECORD, "syncer.OrrimantleRecord",
     "orrimantle_records"},
    {proto::id::ORRIMANTLE_RECORD_VIEW, "syncer.OrrimantleRecordView",
     "orrimantle_record_views"},
    {proto::id::ORRIMANTLE_RECORD_DESCRIBE_VIEW,
     "syncer.OrrimantleRecordDescribeView", "orrimantle_record_describe_views"},
    {proto::id::ORRIMANTLE_RECORD_DESCRIBE_LAYOUTS_VIEW,
     "syncer.OrrimantleRecordDescribeLayoutsView",
     "orrimantle_record_describe_layouts_views"},
};

// Descriptors are unique per generated class, so comparing the pointers is enough. It is true for
// objects of both SECTION and CELL_SECTION, because the two types share one message class.
bool IsSectionMessage(const Object& object) {
  return object.GetDescriptor() == Section::descriptor();
}

// Sets a header field by number, as a server would fill it.
void SetByNumber(Object* object, int number, const std::string& value) {
  const FieldDescriptor* field =
      object->GetDescriptor()->FindFieldByNumber(number);
  // A fatal assertion returns only from this helper, which is why it guards the reflection call
  // right below; the calling test carries on after the failure.
  ASSERT_NE(field, nullptr) << number;
  object->GetReflection()->SetString(object, field, value);
}

// Writes every header field the accessors read, with different values for fields that could be
// confused: sequence 7 against overlay sequence 9, and checksum words 11 and 12. An accessor bound
// to the wrong field number then returns a visibly wrong value.
void FillHeader(Object* object) {
  const Reflection* r = object->GetReflection();
  auto field = [object](int number) {
    const FieldDescriptor* f = object->GetDescriptor()->FindFieldByNumber(number);
    EXPECT_NE(f, nullptr) << object->GetDescriptor()->full_name() << " " << number;
    return f;
  };
  r->SetString(object, field(1), "the-id-xyz");
  r->SetInt64(object, field(2), 7);
  r->SetBool(object, field(3), true);
  // Fields 4 and 5 are repeated, so they take Add and not Set. One element in each is enough for
  // dirty() and pending() to read true.
  r->AddInt32(object, field(4), 12);
  r->AddInt32(object, field(5), 13);
  // Sections carry their temporary id in field 17. Writing it to the field each class really uses
  // lets one expectation on temp_id() serve all the registered types.
  r->SetString(object, field(IsSectionMessage(*object) ? 17 : 100), "temp:Axyz");
  r->SetString(object, field(102), "the-root");
  r->SetUInt64(object, field(103), 11);
  r->SetUInt64(object, field(104), 12);
  r->SetBool(object, field(105), true);
  r->SetInt64(object, field(115), 9);
}

TEST(TypeRegistryTest, EveryRegisteredTypeHasItsClassAndPayloadList) {
  for (const Registered& row : kRegistered) {
    SCOPED_TRACE(row.message);
    std::unique_ptr<Type> type = Type::Get(row.code);
    EXPECT_EQ(type->code(), row.code);
    std::unique_ptr<Object> object(type->CreateObject());
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetDescriptor()->full_name(), row.message);

    const std::string id = IdFor(row.code);
    // Confirms that the helper id really encodes the row's type before the lookups by id use it,
    // so a bad test id is not mistaken for a registry error.
    ASSERT_EQ(ID::Type(id), row.code) << id;
    EXPECT_EQ(Type::Get(db::Slice(id))->code(), row.code);
    // Type::Get on an object goes by the id in field 1, so the freshly created object needs an id
    // before it can be looked up.
    SetByNumber(object.get(), 1, id);
    EXPECT_EQ(Type::Get(*object)->code(), row.code);

    Payload payload;
    Object* slot = Type::CreateObjectInPayload(&payload, id);
    if (row.list == nullptr) {
      EXPECT_EQ(slot, nullptr);
      // A size of zero shows that the refused call left nothing behind in the payload. The checks
      // below need a list, so the loop moves on to the next row.
      EXPECT_EQ(payload.ByteSizeLong(), 0u);
      continue;
    }
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->GetDescriptor()->full_name(), row.message);
    const FieldDescriptor* list =
        Payload::descriptor()->FindFieldByName(row.list);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(payload.GetReflection()->FieldSize(payload, list), 1);
    // A second call with the same id appends another object instead of returning the first, so the
    // list grows from 1 to 2. Adding the filled object then copies it in as the third.
    EXPECT_NE(Type::CreateObjectInPayload(&payload, id), slot);
    EXPECT_EQ(payload.GetReflection()->FieldSize(payload, list), 2);
    EXPECT_TRUE(Type::AddCopyToPayload(&payload, *object));
    EXPECT_EQ(payload.GetReflection()->FieldSize(payload, list), 3);
  }
}

// Whether an object may be read as the type its id names, asked without a
// fatal check; the payload copy follows the object's class, never its id.
TEST(TypeRegistryTest, ObjectsMatchTheClassTheirIdNames) {
  // `matches` and `copied_to` are separate because they answer different questions: a type without
  // a class may read any message, yet a copy needs a list whose type the id names.
  struct Case {
    const char* name;
    std::unique_ptr<Object> object;
    std::string id;
    bool matches;
    int copied_to;  // the Payload field the copy lands in, or 0
  };
  // Filled by push_back because each case owns its object through a unique_ptr: the rows can be
  // moved but not copied, which rules out a braced initializer list for the vector.
  std::vector<Case> cases;
  cases.push_back({"thread as thread", std::make_unique<Thread>(),
                   IdFor(proto::id::THREAD), true, 3});
  cases.push_back({"message with a thread id", std::make_unique<Message>(),
                   IdFor(proto::id::THREAD), false, 0});
  cases.push_back({"thread with a message id", std::make_unique<Thread>(),
                   IdFor(proto::id::MESSAGE), false, 0});
  // The class matches, since cell sections are Section messages, but nothing is copied: the list
  // for that class belongs to SECTION while the id names CELL_SECTION.
  cases.push_back({"section as cell section", std::make_unique<Section>(),
                   IdFor(proto::id::CELL_SECTION), true, 0});
  // M encodes type 12, which has no class and therefore accepts any message. The copy is still
  // refused, because the id does not name THREAD, the type of the list that holds Thread objects.
  cases.push_back({"thread with an id of a type without class",
                   std::make_unique<Thread>(), "abcAM123456", true, 0});
  cases.push_back({"thread with an untyped id", std::make_unique<Thread>(),
                   "abc", true, 0});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetByNumber(c.object.get(), 1, c.id);
    EXPECT_EQ(ObjectMatchesIdType(*c.object), c.matches);
    // Asks the same question by way of the id alone, so that ObjectMatchesIdType and IsInstance
    // cannot drift apart.
    EXPECT_EQ(Type::Get(db::Slice(c.id))->IsInstance(*c.object), c.matches);
    Payload payload;
    EXPECT_EQ(Type::AddCopyToPayload(&payload, *c.object), c.copied_to != 0);
    if (c.copied_to != 0) {
      const FieldDescriptor* list =
          Payload::descriptor()->FindFieldByNumber(c.copied_to);
      ASSERT_EQ(payload.GetReflection()->FieldSize(payload, list), 1);
      EXPECT_EQ(payload.GetReflection()
                    ->GetRepeatedMessage(payload, list, 0)
                    .GetDescriptor(),
                c.object->GetDescriptor());
    } else {
      EXPECT_EQ(payload.ByteSizeLong(), 0u);
    }
  }
  // A class of its own is asked of every registered type; a type without one
  // reads any message.
  EXPECT_TRUE(types::Thread().IsInstance(Thread()));
  EXPECT_FALSE(types::Thread().IsInstance(Message()));
  EXPECT_TRUE(types::CellSection().IsInstance(Section()));
  EXPECT_TRUE(types::UnknownType(12).IsInstance(Message()));
}

TEST(TypeRegistryTest, OtherNumbersGetAnUnknownTypeHoldingThem) {
  // The numbers include 94, the highest valid one, which is valid but has no class, then 95 just
  // past it, and a negative one. The enum has int as its fixed underlying type, so casting any of
  // these is well defined and the value must come back unchanged from code().
  for (int code : {12, 65, 94, 95, 200, -7}) {
    SCOPED_TRACE(code);
    std::unique_ptr<Type> type = Type::Get(static_cast<proto::id::Type>(code));
    EXPECT_NE(dynamic_cast<types::UnknownType*>(type.get()), nullptr);
    EXPECT_EQ(static_cast<int>(type->code()), code);
    EXPECT_EQ(type->CreateObject(), nullptr);
  }
  Payload payload;
  EXPECT_EQ(Type::CreateObjectInPayload(&payload, "abcAM123456"), nullptr);  // 12
  EXPECT_EQ(Type::CreateObjectInPayload(&payload, "nonsense"), nullptr);
}

TEST(TypeRegistryTest, IdTooShortToCarryATypeGivesMinusOne) {
  struct Case {
    std::string id;
    int code;
  };
  // The boundary lies between 5 and 6 characters: "abcde" gives -1, while "abcdef" is long enough
  // to be examined and gives ID::kUnknownType. Temporary ids need one character more, so "temp:D"
  // is still unknown and "temp:Dx" is a message.
  const Case cases[] = {{"", -1},
                        {"abcde", -1},
                        {"temp:", -1},
                        {"abcdef", ID::kUnknownType},
                        {"temp:D", ID::kUnknownType},  // too short for a temp id
                        {"temp:Dx", proto::id::MESSAGE},
                        {IdFor(proto::id::THREAD), proto::id::THREAD}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Every id is put into a Thread, even the one that names MESSAGE, which shows that the lookup
    // follows the id and not the object's class.
    Thread thread;
    thread.set_id(c.id);
    EXPECT_EQ(static_cast<int>(Type::Get(thread)->code()), c.code);
  }
  // A message without an id field reads as the empty id.
  EXPECT_EQ(static_cast<int>(Type::Get(LogMessage())->code()), -1);
}

TEST(TypeRegistryTest, EnumerateTypesVisitsEveryValidNumberOnce) {
  std::vector<int> codes;
  int registered = 0;
  Type::EnumerateTypes([&](const Type& type) {
    codes.push_back(type.code());
    std::unique_ptr<Object> object(type.CreateObject());
    // Only types with a class create an object, so this counts the registered ones: 27 of the 56
    // numbers visited.
    if (object) ++registered;
  });
  // Has to be fatal, since front() and back() below are undefined on an empty vector.
  ASSERT_EQ(codes.size(), 56u);
  EXPECT_EQ(codes.front(), 0);
  EXPECT_EQ(codes.back(), 94);
  EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
  for (int code : codes) EXPECT_TRUE(proto::id::Type_IsValid(code)) << code;
  EXPECT_EQ(registered, 27);
}

TEST(TypeRegistryTest, PrimedTypeSets) {
  // The sets iterate in ascending type number, so the expected elements must be listed in that
  // order and not by importance or name.
  EXPECT_THAT(
      Type::primed_types(),
      ElementsAre(proto::id::THREAD, proto::id::DOCUMENT, proto::id::USER,
                  proto::id::CONTACT, proto::id::FOLDER,
                  proto::id::FOLDER_MEMBER, proto::id::FOLDER_OBJECT,
                  proto::id::WORKGROUP, proto::id::USER_REQUEST,
                  proto::id::COMPANY, proto::id::COMPANY_MEMBER,
                  proto::id::SIGNAL, proto::id::INVITED_COMPANY_MEMBER,
                  proto::id::ELEMENT_CONFIG));
  EXPECT_THAT(Type::linked_account_primed_types(),
              ElementsAre(proto::id::THREAD, proto::id::SIGNAL));
}

// The registered accessors read the same header the base class reads by
// field number, apart from the documented differences of sections.
TEST(TypeHeaderTest, AccessorsReadTheHeaderByFieldNumber) {
  for (const Registered& row : kRegistered) {
    SCOPED_TRACE(row.message);
    std::unique_ptr<Type> type = Type::Get(row.code);
    // An UnknownType with the same code runs the base class's reflection readers, giving a second
    // reading of the same object to set beside the registered accessors.
    types::UnknownType by_number(row.code);
    std::unique_ptr<Object> object(type->CreateObject());
    FillHeader(object.get());
    // Reading root_id() through the cell section behaviour logs a warning, so the log is captured
    // while the rows are checked.
    testing::ScopedLogCapture log;

    for (const Type* t :
         {static_cast<const Type*>(type.get()), static_cast<const Type*>(&by_number)}) {
      EXPECT_EQ(t->id(*object), "the-id-xyz");
      EXPECT_EQ(t->sequence(*object), 7);
      EXPECT_EQ(t->overlay_sequence(*object), 9);
      EXPECT_TRUE(t->deleted(*object));
      EXPECT_EQ(t->modality(*object), 12u);
      EXPECT_TRUE(t->is_guest(*object));
      EXPECT_TRUE(t->dirty(*object));
      EXPECT_TRUE(t->pending(*object));
      EXPECT_EQ(t->part_checksum(*object), 11u);
    }
    // Sections keep their temporary id in field 17, not 100.
    EXPECT_EQ(type->temp_id(*object), "temp:Axyz");
    EXPECT_EQ(by_number.temp_id(*object),
              IsSectionMessage(*object) ? "" : "temp:Axyz");
    // The base reader takes field 102 for every class, sections included. That is why it sees
    // "the-root" even where the registered section behaviours below answer differently.
    EXPECT_EQ(by_number.root_id(*object), "the-root");
    switch (row.code) {
      case proto::id::SECTION:
        EXPECT_EQ(type->root_id(*object), "");  // its thread_id, unset here
        break;
      case proto::id::CELL_SECTION:
        EXPECT_EQ(type->root_id(*object), "");
        break;
      default:
        EXPECT_EQ(type->root_id(*object), "the-root");
    }
  }
}

TEST(TypeHeaderTest, EmptyHeaderReadsAsDefaults) {
  for (const Registered& row : kRegistered) {
    SCOPED_TRACE(row.message);
    std::unique_ptr<Type> type = Type::Get(row.code);
    std::unique_ptr<Object> object(type->CreateObject());
    SetByNumber(object.get(), 1, "the-id-xyz");
    EXPECT_FALSE(type->dirty(*object));
    EXPECT_FALSE(type->pending(*object));
    EXPECT_FALSE(type->deleted(*object));
    EXPECT_EQ(type->sequence(*object), 0);
    // Both section types are left out because neither falls back to the object's own id: a section
    // answers with its thread id and a cell section with an empty string.
    if (row.code != proto::id::SECTION && row.code != proto::id::CELL_SECTION) {
      EXPECT_EQ(type->root_id(*object), "the-id-xyz");
    }
  }
}

TEST(TypeHeaderTest, RootIdPresentButEmpty) {
  Thread thread;
  thread.set_id("abcAA123456");
  thread.set_root_id("");
  // The registered accessor goes by presence: a root id that was set to empty is returned as it
  // is, and only clearing the field brings back the fallback to the object's id.
  EXPECT_EQ(Type::Get(proto::id::THREAD)->root_id(thread), "");
  // The field-number reader treats an empty root id as absent.
  EXPECT_EQ(types::UnknownType(proto::id::THREAD).root_id(thread),
            "abcAA123456");
  thread.clear_root_id();
  EXPECT_EQ(Type::Get(proto::id::THREAD)->root_id(thread), "abcAA123456");
}

TEST(TypeHeaderTest, SectionsAndCellSections) {
  Section section;
  section.set_id("abcAC123456");
  section.set_thread_id("abcAA123456");
  section.set_root_id("other");
  section.set_is_antimatter_section(true);
  section.set_part_checksum(5);

  types::Section as_section;
  types::CellSection as_cell;
  // The same object reads differently through the two behaviours: with the antimatter flag set,
  // the section behaviour reports 0 although 5 is stored, while the cell section behaviour returns
  // the stored 5.
  EXPECT_EQ(as_section.part_checksum(section), 0u);
  EXPECT_EQ(as_cell.part_checksum(section), 5u);
  // The thread id wins even though field 102 holds "other", so a section's root_id() does not
  // follow the base rule.
  EXPECT_EQ(as_section.root_id(section), "abcAA123456");

  testing::ScopedLogCapture log;
  EXPECT_EQ(as_cell.root_id(section), "");
  EXPECT_THAT(log.Texts(LogLevel::WARN),
              ElementsAre("root_id should not be called on cell section "
                          "abcAC123456"));

  section.set_is_antimatter_section(false);
  // Once the flag is off the stored 5 shows again, so the earlier 0 was computed on reading and
  // did not overwrite the field.
  EXPECT_EQ(as_section.part_checksum(section), 5u);
}

TEST(TypeHeaderTest, InvalidateChecksumMarksBothWords) {
  for (const Registered& row : kRegistered) {
    SCOPED_TRACE(row.message);
    std::unique_ptr<Type> type = Type::Get(row.code);
    std::unique_ptr<Object> object(type->CreateObject());
    type->InvalidateChecksum(object.get());
    EXPECT_EQ(type->part_checksum(*object), Type::kInvalidChecksum);
    EXPECT_EQ(type->modality(*object), Type::kInvalidChecksum);
    const Reflection* r = object->GetReflection();
    // Presence is checked as well as value, because the marker has to be really set in the message
    // and not merely produced by an accessor.
    EXPECT_TRUE(r->HasField(*object, object->GetDescriptor()->FindFieldByNumber(103)));
    EXPECT_TRUE(r->HasField(*object, object->GetDescriptor()->FindFieldByNumber(104)));
  }
  // A message without the checksum fields is left alone.
  Session session;
  // A Thread behaviour is given a message of another class on purpose. Unlike the typed accessors,
  // this method does not stop on that; it finds no such fields and changes nothing, as the zero
  // size shows.
  Type::Get(proto::id::THREAD)->InvalidateChecksum(&session);
  EXPECT_EQ(session.ByteSizeLong(), 0u);
}

TEST(TypeHeaderTest, ObjectOfAnotherClassIsFatal) {
  Message message;
  // The typed accessors check the class before reading, and the failed check ends the process.
  // EXPECT_DEATH runs the call in a child process and matches the text against its error output.
  EXPECT_DEATH(types::Thread().id(message), "CHECK failed: ");
}

// Collects the keys a write batch puts.
class BatchKeys : public db::WriteBatch::Handler {
 public:
  void Put(const db::Slice& key, const db::Slice&) override {
    keys.push_back(key.ToString());
  }
  // Deletions are recorded with a leading "-", so a list of bare keys also proves that the batch
  // deletes nothing.
  void Delete(const db::Slice& key) override {
    keys.push_back("-" + key.ToString());
  }
  std::vector<std::string> keys;
};

TEST(TypeHooksTest, DefaultHooksRecordChecksumsAndNothingElse) {
  auto test_db = testing::TestDB::InMemory();
  Checksum checksum(test_db->db());
  Thread thread;
  thread.set_id("abcAA123456");
  thread.set_sequence(1);
  db::WriteBatch batch;
  // The storage pointer is null, so this path must work without it. The batch is only replayed
  // into BatchKeys afterwards and never written to the database.
  Type::Get(proto::id::THREAD)
      ->UpdateChecksums(&batch, nullptr, thread, &checksum, Source_Type_LISTEN);
  BatchKeys keys;
  ASSERT_TRUE(batch.Iterate(&keys).ok());
  // The thread has no root id set and so is its own root, which is why the object key and the root
  // key end in the same id. ElementsAre also fixes the order of the puts and rules out further
  // keys.
  EXPECT_THAT(keys.keys, ElementsAre("checksum/object/abcAA123456",
                                     "checksum/root/abcAA123456",
                                     "checksum/fresh/abcAA123456"));
}

TEST(TypeEnumerateTest, ListsAreWalkedInTheFixedOrder) {
  // Every list once, filled in reverse of the walk order.
  const std::vector<proto::id::Type> order = {
      proto::id::THREAD,
      proto::id::DOCUMENT,
      proto::id::SECTION,
      proto::id::MESSAGE,
      proto::id::THREAD_MEMBER,
      proto::id::INVITED_THREAD_MEMBER,
      proto::id::FOLDER_OBJECT,
      proto::id::FOLDER,
      proto::id::FOLDER_MEMBER,
      proto::id::INVITED_FOLDER_MEMBER,
      proto::id::FOLDER_USER,
      proto::id::USER,
      proto::id::SIGNAL,
      proto::id::CONTACT,
      proto::id::USER_REQUEST,
      proto::id::SERVICE_IMPORT,
      proto::id::WORKGROUP,
      proto::id::WORKGROUP_MEMBER,
      proto::id::COMPANY,
      proto::id::COMPANY_MEMBER,
      proto::id::INVITED_COMPANY_MEMBER,
      proto::id::ELEMENT_CONFIG,
      proto::id::ORRIMANTLE_RECORD,
      proto::id::ORRIMANTLE_RECORD_VIEW,
      proto::id::ORRIMANTLE_RECORD_DESCRIBE_VIEW,
      proto::id::ORRIMANTLE_RECORD_DESCRIBE_LAYOUTS_VIEW};
  Payload payload;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const std::string id = IdFor(*it);
    // The object returned is empty and owned by the payload. Its id has to be written here,
    // because the walk below compares the id passed to the callback with the object's own.
    SetByNumber(Type::CreateObjectInPayload(&payload, id), 1, id);
  }
  // Cell sections are not part of the walk.
  payload.add_document_cell_sections()->add_cell_sections()->set_id(
      IdFor(proto::id::CELL_SECTION));

  std::vector<proto::id::Type> visited;
  EXPECT_TRUE(Type::Enumerate(
      payload, [&](const std::string& id, const Type& type, const Object& o) {
        EXPECT_EQ(id, type.id(o));
        EXPECT_EQ(ID::Type(id), type.code());
        visited.push_back(type.code());
        return true;
      }));
  EXPECT_EQ(visited, order);

  // The payload still holds one object in each of the 26 lists, so a count of 1 shows that the
  // walk stops at the first false instead of finishing the list or moving to the next.
  int calls = 0;
  EXPECT_FALSE(Type::Enumerate(
      payload, [&](const std::string&, const Type&, const Object&) {
        ++calls;
        return false;
      }));
  EXPECT_EQ(calls, 1);

  EXPECT_TRUE(Type::Enumerate(
      Payload(), [](const std::string&, const Type&, const Object&) {
        ADD_FAILURE() << "called for an empty payload";
        return true;
      }));
}

TEST(ParcelTypeTest, KnownTypesCompareDecimalVersions) {
  for (Parcel_Type t : {Parcel_Type_THUMBNAIL, Parcel_Type_ELEMENT_RESOURCE_MANIFEST,
                        Parcel_Type_ORRIMANTLE_RECORD_DESCRIBE,
                        Parcel_Type_ORRIMANTLE_MESSAGE_DATA}) {
    std::unique_ptr<ParcelType> type = ParcelType::Get(t);
    ASSERT_NE(type, nullptr) << t;
    // Compared as text, "9" would sort after "10" because '9' is greater than '1'. Only a numeric
    // comparison makes this true.
    EXPECT_TRUE(type->VersionLessThan("9", "10"));
  }
  // Unlike Type::Get, which falls back to an UnknownType, this lookup returns null for a number it
  // does not know, so callers have to test the result.
  EXPECT_EQ(ParcelType::Get(static_cast<Parcel_Type>(1)), nullptr);
  EXPECT_EQ(ParcelType::Get(static_cast<Parcel_Type>(3)), nullptr);

  struct Case {
    const char* a;
    const char* b;
    bool decimal;
    bool text;
  };
  // Pairs where the two modes disagree matter most: "9" < "10" holds only as decimal, and "123" <
  // "99" only as text. Equal versions are not less in either mode, and an empty version comes
  // before "0" in both.
  const Case cases[] = {
      {"9", "10", true, false},  {"10", "11", true, true},
      {"11", "10", false, false}, {"10", "10", false, false},
      {"", "0", true, true},     {"123", "99", false, true},
  };
  ParcelTypeImpl decimal(ParcelTypeImpl::DECIMAL);
  ParcelTypeImpl text(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " < " + c.b);
    EXPECT_EQ(decimal.VersionLessThan(c.a, c.b), c.decimal);
    EXPECT_EQ(text.VersionLessThan(c.a, c.b), c.text);
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

/*
 * These tests drive a change set through its public calls and check what comes out: its accessors,
 * the serialized ChangesData, the description text and the captured log lines. Small helpers build
 * objects with chosen ids, list what reached the payload and fill messages with random values, so
 * that the copying and the moving serialization can be compared on many shapes of data. Change
 * sets here read the fixture's fake clock, so the elapsed times in the expected texts are exact.
 * Where an expected list is sorted, that is because the ids, lists and rows are kept in ordered
 * sets and maps, not because of the order of the calls.
 */
#include "syncer/core/store/changes.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "id.pb.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/random.h"
#include "syncer/core/base/testing/fake_clock.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/store/type.h"
#include "syncer/core/store/types.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The change set's source and the server-data source are different
// enumerations (2 is CLIENT in one and CHECKSUM in the other).
static_assert(!std::is_convertible_v<Changes::Source, Source_Type>);
static_assert(!std::is_convertible_v<Source_Type, Changes::Source>);
// A scoped enumeration takes no implicit conversion from int, so a raw number becomes a source
// only through an explicit cast.
static_assert(!std::is_convertible_v<int, Changes::Source>);

// The ids share the prefix abcA, and the fifth character goes with the type: A thread, D message,
// C section, E user, M session. An id with the wrong letter for its object's class is refused by
// AddObject, so keep the letter in step when adding constants.
constexpr char kThread1[] = "abcAA000001";
constexpr char kThread2[] = "abcAA000002";
constexpr char kMessage[] = "abcAD000001";
constexpr char kSection[] = "abcAC000001";
constexpr char kUser[] = "abcAE000001";
constexpr char kSession[] = "abcAM000001";  // USER_SESSION: no class, no list

template <typename M>
M MakeObject(const std::string& id, bool dirty = false) {
  M m;
  m.set_id(id);
  // One entry in the dirty list is enough to make the object count as dirty for the payload modes.
  if (dirty) m.add_dirty(6);
  return m;
}

// Returns the ids in the order in which Enumerate walks the payload's lists, which need not be the
// order of the AddObject calls. Returning true from the callback keeps the walk going.
std::vector<std::string> PayloadIds(const Payload& payload) {
  std::vector<std::string> ids;
  Type::Enumerate(payload, [&](const std::string& id, const Type&,
                               const syncer::Object&) {
    ids.push_back(id);
    return true;
  });
  return ids;
}

// Sets about half of `message`'s fields (but its id, field 1) to random
// values, and the fields of its messages down to `depth` levels.
void FillRandomly(google::protobuf::Message* message, int depth) {
  using google::protobuf::FieldDescriptor;
  const google::protobuf::Descriptor* descriptor = message->GetDescriptor();
  const google::protobuf::Reflection* reflection = message->GetReflection();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    // Field 1 is left for the caller, because an id must fit the object's type. Each other field
    // has an even chance of staying unset, so absent fields are covered as well.
    if (field->number() == 1 || rand_uint32_in_range(0, 1) == 0) continue;
    const int count = field->is_repeated() ? rand_uint32_in_range(1, 3) : 1;
    for (int n = 0; n < count; ++n) {
      const bool add = field->is_repeated();
      const uint32_t value = rand_uint32();
      switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_STRING: {
          const std::string text = rand_str(rand_uint32_in_range(0, 12));
          add ? reflection->AddString(message, field, text)
              : reflection->SetString(message, field, text);
          break;
        }
        case FieldDescriptor::CPPTYPE_INT32:
          // Values above the signed range wrap to negative ones, so 4294967295 becomes -1 and
          // negative numbers get encoded too.
          add ? reflection->AddInt32(message, field, static_cast<int32_t>(value))
              : reflection->SetInt32(message, field, static_cast<int32_t>(value));
          break;
        case FieldDescriptor::CPPTYPE_INT64: {
          // The shift binds tighter than the bitwise or: the first draw fills the upper 32 bits
          // and a second draw the lower 32.
          const int64_t wide = static_cast<int64_t>(uint64_t{value} << 32 | rand_uint32());
          add ? reflection->AddInt64(message, field, wide)
              : reflection->SetInt64(message, field, wide);
          break;
        }
        case FieldDescriptor::CPPTYPE_UINT32:
          add ? reflection->AddUInt32(message, field, value)
              : reflection->SetUInt32(message, field, value);
          break;
        case FieldDescriptor::CPPTYPE_UINT64:
          // Shifting by 20 pushes most draws past 32 bits: a value of 1 becomes 1048576, and the
          // largest draw stays below 2^52.
          add ? reflection->AddUInt64(message, field, uint64_t{value} << 20)
              : reflection->SetUInt64(message, field, uint64_t{value} << 20);
          break;
        case FieldDescriptor::CPPTYPE_BOOL:
          add ? reflection->AddBool(message, field, value % 2 == 1)
              : reflection->SetBool(message, field, value % 2 == 1);
          break;
        case FieldDescriptor::CPPTYPE_DOUBLE:
          // Dividing an unsigned draw gives a finite number, usually with a fraction, so no NaN
          // can get into the comparison.
          add ? reflection->AddDouble(message, field, value / 7.0)
              : reflection->SetDouble(message, field, value / 7.0);
          break;
        case FieldDescriptor::CPPTYPE_FLOAT:
          add ? reflection->AddFloat(message, field, value / 7.0f)
              : reflection->SetFloat(message, field, value / 7.0f);
          break;
        case FieldDescriptor::CPPTYPE_ENUM: {
          const google::protobuf::EnumDescriptor* type = field->enum_type();
          // Picks a declared value by its position, not by its number, so enumerations with gaps
          // work and no undeclared number is produced. An enumeration has at least one value, so
          // the modulo has no zero divisor.
          const auto* entry = type->value(value % type->value_count());
          add ? reflection->AddEnum(message, field, entry)
              : reflection->SetEnum(message, field, entry);
          break;
        }
        case FieldDescriptor::CPPTYPE_MESSAGE:
          // The depth limit ends the recursion for message types that contain themselves. At depth
          // 0 a message field is left unset, not added empty.
          if (depth > 0) {
            FillRandomly(add ? reflection->AddMessage(message, field)
                             : reflection->MutableMessage(message, field),
                         depth - 1);
          }
          break;
      }
    }
  }
}

// A random id of `type`, in the form its type reads back.
std::string RandomIdOf(proto::id::Type type) {
  // The view ids below end in or contain a user id. It is drawn before the switch, so each call
  // uses up these random numbers even when the type needs no user.
  const std::string user = ID::RandomId(proto::id::USER, "abcA");
  switch (type) {
    case proto::id::ORRIMANTLE_RECORD:
      return "ozr:" + rand_str(15);
    case proto::id::ORRIMANTLE_RECORD_VIEW:
      return "ozr-v:" + rand_str(15) + "/" + rand_str(18) + "/" + user;
    case proto::id::ORRIMANTLE_RECORD_DESCRIBE_VIEW:
      return "ozrd-v:" + rand_str(15) + "/" + rand_str(6) + "/" + user;
    // This form shares its prefix with the describe view above. Only the two extra parts after the
    // user id tell them apart, so dropping one of them would change which type the id reads back
    // as.
    case proto::id::ORRIMANTLE_RECORD_DESCRIBE_LAYOUTS_VIEW:
      return "ozrd-v:" + rand_str(15) + "/" + rand_str(6) + "/" + user + "/" + rand_str(4) +
             "/" + rand_str(4);
    default:
      return ID::RandomId(type, "abcA");
  }
}

// Map fields serialize in a fixed order only when asked to.
std::string DeterministicBytes(const google::protobuf::MessageLite& message) {
  std::string bytes;
  google::protobuf::io::StringOutputStream stream(&bytes);
  google::protobuf::io::CodedOutputStream out(&stream);
  out.SetSerializationDeterministic(true);
  message.SerializeWithCachedSizes(&out);
  return bytes;
}

class ChangesTest : public ::testing::Test {
 protected:
  // Change sets keep a pointer to this clock, so it has to outlive them. Being a fixture member,
  // it outlives the locals of a test body, and each test starts with a new one.
  testing::FakeClock clock_;
};

TEST_F(ChangesTest, AnObjectIsRecordedOncePerChangeSet) {
  Changes changes(Changes::Source::SYNC, &clock_);
  Thread first = MakeObject<Thread>(kThread1);
  first.set_title("first");
  first.set_root_id("root");
  Thread second = first;
  second.set_title("second");
  types::Thread type;
  changes.AddObject(type, first, false);
  // The id is already recorded, so this call changes nothing: the type count stays 1 and the
  // payload keeps the title "first". A later version of an object does not replace the copy taken
  // earlier in the same change set.
  changes.AddObject(type, second, false);

  EXPECT_THAT(changes.ids(), ElementsAre(kThread1));
  EXPECT_THAT(changes.root_ids(), ElementsAre("root"));
  EXPECT_EQ(changes.type_counts().at(proto::id::THREAD), 1u);
  ASSERT_EQ(changes.payload().threads_size(), 1);
  EXPECT_EQ(changes.payload().threads(0).title(), "first");
}

TEST_F(ChangesTest, PayloadModesDecideWhichObjectsAreCopied) {
  using Mode = Changes::PayloadMode;
  // One payload mode and the ids it should let through, written in string order to match the
  // sorted result.
  struct Case {
    Mode mode;
    std::vector<std::string> copied;
  };
  const Case cases[] = {
      // Primed USER, dirty MESSAGE and dirty SECTION only.
      {Mode::PRIMED_AND_DIRTY, {"abcAC000002", "abcAD000002", kUser}},
      // Everything but the clean section.
      {Mode::ALL_BUT_SECTIONS,
       {"abcAC000002", kMessage, "abcAD000002", kUser}},
      {Mode::ALL, {kSection, "abcAC000002", kMessage, "abcAD000002", kUser}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Changes changes(Changes::Source::CLIENT, &clock_);
    changes.set_payload_mode(c.mode);
    changes.AddObject(types::User(), MakeObject<User>(kUser), false);
    changes.AddObject(types::Message(), MakeObject<Message>(kMessage), false);
    changes.AddObject(types::Message(), MakeObject<Message>("abcAD000002", true),
                      false);
    changes.AddObject(types::Section(), MakeObject<Section>(kSection), false);
    changes.AddObject(types::Section(), MakeObject<Section>("abcAC000002", true),
                      false);
    // A type without a payload list is recorded but never copied.
    changes.AddObject(types::UnknownType(proto::id::USER_SESSION),
                      MakeObject<Thread>(kSession), false);

    std::vector<std::string> copied = PayloadIds(changes.payload());
    // Sorting makes the comparison independent of the order in which the payload's lists are
    // walked.
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, c.copied);
    // The mode governs only the copies: all six objects are recorded in each of the three modes.
    EXPECT_EQ(changes.ids().size(), 6u);
  }
}

TEST_F(ChangesTest, CellSectionsAreRefused) {
  Changes changes(Changes::Source::SYNC, &clock_);
  // With ALL no object is held back by the mode, so the empty payload below can come only from the
  // refusal of cell sections.
  changes.set_payload_mode(Changes::PayloadMode::ALL);
  testing::ScopedLogCapture log;
  changes.AddObject(types::CellSection(), MakeObject<Section>("s:row;col"), false);
  EXPECT_THAT(log.Texts(LogLevel::WARN),
              ElementsAre("AddObject should not be called on cell: s:row;col"));
  EXPECT_THAT(changes.ids(), IsEmpty());
  EXPECT_FALSE(changes.HasContent());
  EXPECT_EQ(changes.payload().ByteSizeLong(), 0u);
}

// Server data can pair an id with the wrong class: a message filed in the
// payload's messages whose id reads as a thread, or a type handed an object of
// another class. Neither may stop the process; each is refused with an error
// naming the id.
TEST_F(ChangesTest, ObjectsWhoseIdOrTypeNamesAnotherClassAreRefused) {
  Payload from_server;
  from_server.add_messages()->set_id(kThread1);
  // This entry is valid and comes after the bad one, which shows that a refusal does not keep
  // later objects from being recorded.
  from_server.add_threads()->set_id(kThread2);
  Changes changes(Changes::Source::SYNC, &clock_);
  changes.set_payload_mode(Changes::PayloadMode::ALL);
  testing::ScopedLogCapture log;
  Type::Enumerate(from_server, [&](const std::string&, const Type& type,
                                   const syncer::Object& object) {
    changes.AddObject(type, object, true);
    return true;
  });
  // The opposite mismatch: the id and the class agree on a message, but the type passed in is the
  // thread type.
  changes.AddObject(types::Thread(), MakeObject<Message>(kMessage), true);

  EXPECT_THAT(changes.ids(), ElementsAre(kThread2));
  EXPECT_THAT(PayloadIds(changes.payload()), ElementsAre(kThread2));
  // The number in each text is the code of the type passed to AddObject, not the one the id names:
  // 3 for the message type given a thread id, 0 for the thread type given a message.
  EXPECT_THAT(
      log.Texts(LogLevel::ERROR),
      ElementsAre(
          std::string("AddObject refused syncer.Message ") + kThread1 +
              " as type 3",
          std::string("AddObject refused syncer.Message ") + kMessage +
              " as type 0"));
}

// A behaviour whose MarkIndexes reports one list in place.
class MarkingThread : public types::Thread {
 public:
  // AddObject passes in the change set that is being filled, so this override reports back into it
  // while AddObject is still running.
  void MarkIndexes(const syncer::Object& object,
                   Changes* changes) const override {
    changes->AddIndex("Thread/all", id(object), true);
  }
};

TEST_F(ChangesTest, MarkIndexesOnlyWhenAsked) {
  Changes changes(Changes::Source::SYNC, &clock_);
  MarkingThread type;
  changes.AddObject(type, MakeObject<Thread>(kThread1), false);
  EXPECT_THAT(changes.index_changed(), IsEmpty());
  changes.AddObject(type, MakeObject<Thread>(kThread2), true);
  EXPECT_THAT(changes.index_ids("Thread/all"), ElementsAre(kThread2));
  // The stored flag means "changed other than in place", so an in-place report leaves an entry
  // whose value is false, not a missing entry.
  EXPECT_FALSE(changes.index_changed().at("Thread/all"));
}

TEST_F(ChangesTest, ListsStayInPlaceOnlyWhileEveryReportIsInPlace) {
  Changes changes(Changes::Source::CLIENT, &clock_);
  changes.AddIndex("Thread/all", "X", true);
  changes.AddIndex("Thread/unread", "X", true);
  // This one changed entry settles the flag for the whole list. The in-place reports before and
  // after it still add their ids, so the list ends up as X, Y, Z and not in place.
  changes.AddIndex("Thread/unread", "Y", false);
  changes.AddIndex("Thread/unread", "Z", true);  // does not undo the change
  // Reports the list without naming an entry, so it is serialized with an empty id list.
  changes.AddIndexId("Contact/site");
  changes.AddIndex("Signal/all", "S", true);
  changes.AddIndexId("Signal/all");
  // A list replaced whole stays changed when an in-place entry follows.
  changes.AddIndexId("Contact/recent");
  changes.AddIndex("Contact/recent", "C", true);

  ChangesData full;
  changes.Serialize(&full);
  ASSERT_EQ(full.indexes_size(), 5);
  EXPECT_EQ(full.indexes(0).index_id(), "Contact/recent");
  EXPECT_FALSE(full.indexes(0).in_place());
  EXPECT_THAT(full.indexes(0).ids(), ElementsAre("C"));
  EXPECT_EQ(full.indexes(1).index_id(), "Contact/site");
  EXPECT_FALSE(full.indexes(1).in_place());
  EXPECT_THAT(full.indexes(1).ids(), IsEmpty());
  EXPECT_EQ(full.indexes(2).index_id(), "Signal/all");
  EXPECT_FALSE(full.indexes(2).in_place());
  EXPECT_EQ(full.indexes(3).index_id(), "Thread/all");
  EXPECT_TRUE(full.indexes(3).in_place());
  EXPECT_THAT(full.indexes(3).ids(), ElementsAre("X"));
  EXPECT_EQ(full.indexes(4).index_id(), "Thread/unread");
  EXPECT_FALSE(full.indexes(4).in_place());
  EXPECT_THAT(full.indexes(4).ids(), ElementsAre("X", "Y", "Z"));

  ChangesData for_js;
  changes.SerializeForJs(&for_js);
  ASSERT_EQ(for_js.indexes_size(), 5);
  // The user interface's form drops the entry ids but keeps one record per list and its in_place
  // flag, which the checks after this loop confirm.
  for (const ChangesData::Index& index : for_js.indexes()) {
    EXPECT_THAT(index.ids(), IsEmpty()) << index.index_id();
  }
  EXPECT_FALSE(for_js.indexes(0).in_place());
  EXPECT_TRUE(for_js.indexes(3).in_place());
  EXPECT_FALSE(for_js.indexes(4).in_place());
}

TEST_F(ChangesTest, IndexEntriesFollowTempIdsToServerIds) {
  Changes changes(Changes::Source::SYNC, &clock_);
  // A server id can itself be temporary, so the lookup follows the chain: temp:Aaaa leads to
  // temp:Abbb, which leads to abcAA000001, and only that last id is recorded.
  changes.AddTempId("temp:Aaaa", "temp:Abbb");
  changes.AddTempId("temp:Abbb", "abcAA000001");
  changes.AddTempId("temp:Accc", "first");
  changes.AddTempId("temp:Accc", "abcAA000003");  // replaces
  changes.AddIndex("Thread/all", "temp:Aaaa", false);
  changes.AddIndex("Thread/all", "temp:Accc", false);
  changes.AddIndex("Thread/all", "temp:Aunmapped", false);
  changes.AddIndex("Thread/all", "temp:", false);  // too short to be temporary
  EXPECT_THAT(changes.index_ids("Thread/all"),
              ElementsAre("abcAA000001", "abcAA000003", "temp:",
                          "temp:Aunmapped"));
  EXPECT_THAT(changes.index_ids("Thread/none"), IsEmpty());

  // A cycle of renames (never produced by the store) still ends.
  changes.AddTempId("temp:Axx1", "temp:Axx2");
  changes.AddTempId("temp:Axx2", "temp:Axx1");
  changes.AddIndex("Loop", "temp:Axx1", false);
  // Only the number of ids is checked. Which of the two ids the lookup stops at is left open.
  EXPECT_EQ(changes.index_ids("Loop").size(), 1u);
}

TEST_F(ChangesTest, PresenceIdsFromSessionsAndUserPresences) {
  Changes changes(Changes::Source::SYNC, &clock_);
  Session session;
  session.set_user_id("user1");
  session.set_thread_id(kThread1);
  // Two folder ids, one separator character, and a trailing fragment.
  session.set_folder_union("abcAO000001|abcAO000002|abcAO");
  // Each comma-separated entry is an id, a dash and a number. The first id is already the
  // session's thread, so only the second adds a messaging id to the result.
  session.set_messaging(std::string(kThread1) + "-100," + kThread2 + "-5");
  changes.AddSession(session);
  UserPresence presence;
  presence.set_user_id("user2");
  changes.AddUserPresence(presence);
  Session bare;  // no ids at all
  // Unset fields must not put an empty string among the presence ids.
  changes.AddSession(bare);

  ChangesData data;
  changes.SerializeForJs(&data);
  // Users, threads, folders, then messaging ids that are no session thread.
  EXPECT_THAT(data.presence_ids(),
              ElementsAre("user1", "user2", kThread1, "abcAO000001",
                          "abcAO000002", kThread2));
  // Presence reaches the windows but does not count as content, so a step that changed only
  // presence is not logged.
  EXPECT_FALSE(changes.HasContent());
}

TEST_F(ChangesTest, SerializedFormCarriesEveryPart) {
  Changes changes(Changes::Source::SYNC, &clock_);
  changes.AddObject(types::Thread(), MakeObject<Thread>(kThread2), false);
  changes.AddObject(types::Thread(), MakeObject<Thread>(kThread1), false);
  changes.AddTempId("temp:A2", kThread2);
  changes.AddTempId("temp:A1", kThread1);
  changes.AddIndexTempId("Message/temp:A1", std::string("Message/") + kThread1);
  changes.AddCellChunk("doc", "container", "row2");
  changes.AddCellChunk("doc", "container", "row1");
  changes.AddCellChunk("doc", "container", "row1");
  // An empty container id is a key of its own. It sorts before "container", which is why this row
  // turns up in cell section 0 below.
  changes.AddCellChunk("doc", "", "row3");
  changes.AddTombstones(std::vector<std::string>{"gone1"});
  changes.AddTombstones(std::set<std::string>{"gone2"});
  proto::rollouts::RolloutState rollouts;
  rollouts.set_partial_eventual_sync(true);
  changes.SetRolloutState(rollouts);

  ChangesData data;
  changes.SerializeForJs(&data);
  EXPECT_THAT(data.ids(), ElementsAre(kThread1, kThread2));
  ASSERT_EQ(data.temp_ids_size(), 2);
  EXPECT_EQ(data.temp_ids(0).temp_id(), "temp:A1");
  EXPECT_EQ(data.temp_ids(0).real_id(), kThread1);
  ASSERT_EQ(data.index_temp_ids_size(), 1);
  EXPECT_EQ(data.index_temp_ids(0).real_id(), std::string("Message/") + kThread1);
  ASSERT_EQ(data.cell_sections_size(), 2);
  EXPECT_EQ(data.cell_sections(0).container_id(), "");
  EXPECT_EQ(data.cell_sections(1).document_id(), "doc");
  EXPECT_EQ(data.cell_sections(1).container_id(), "container");
  // Three calls named this container, but row1 was given twice and a row is sent once.
  ASSERT_EQ(data.cell_sections(1).changed_rows_size(), 2);
  EXPECT_EQ(data.cell_sections(1).changed_rows(0).row_id(), "row1");
  EXPECT_EQ(data.data().threads_size(), 2);  // primed
  EXPECT_TRUE(data.data().rollout_state().partial_eventual_sync());
  // An unset flag is left out of the message, not written as false, so these checks use the has_
  // accessors.
  EXPECT_FALSE(data.has_unread_count_changed());
  EXPECT_FALSE(data.has_leveldb_write_error());
  EXPECT_THAT(changes.tombstones(), ElementsAre("gone1", "gone2"));

  changes.set_unread_count_changed();
  changes.set_write_error();
  ChangesData flagged;
  changes.SerializeForJs(&flagged);
  EXPECT_TRUE(flagged.unread_count_changed());
  EXPECT_TRUE(flagged.leveldb_write_error());

  Changes empty(Changes::Source::SYNC, &clock_);
  ChangesData empty_data;
  empty.SerializeForJs(&empty_data);
  EXPECT_TRUE(empty_data.has_data());  // always present, possibly empty
}

// MoveForJs hands over the payload that SerializeForJs copies: the same
// bytes, for random change sets holding objects of every type that has a
// payload list and every kind of record.
TEST_F(ChangesTest, MoveForJsMatchesSerializeForJs) {
  // A fixed seed makes each run draw the same change sets, so a failing round can be reproduced.
  SeedRandomForTesting(105);
  std::vector<std::unique_ptr<Type>> types;
  Type::EnumerateTypes([&](const Type& type) {
    std::unique_ptr<Object> probe = type.CreateObject();
    Payload payload;
    // Keeps the types that can reach a payload: those that have a class, are not refused by
    // AddObject as cell sections, and whose id finds a list in the payload.
    if (probe != nullptr && type.code() != proto::id::CELL_SECTION &&
        Type::CreateObjectInPayload(&payload, RandomIdOf(type.code())) != nullptr) {
      types.push_back(Type::Get(type.code()));
    }
  });
  // Guards against a test that passes without testing much. With no types at all, the range ending
  // at types.size() - 1 further down would also wrap around.
  ASSERT_GE(types.size(), 20u);
  std::set<proto::id::Type> moved_types;
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    Changes changes(Changes::Source::CLIENT, &clock_);
    changes.set_payload_mode(static_cast<Changes::PayloadMode>(rand_uint32_in_range(0, 2)));
    const uint32_t objects = rand_uint32_in_range(0, 60);
    for (uint32_t i = 0; i < objects; ++i) {
      const Type& type = *types[rand_uint32_in_range(0, types.size() - 1)];
      std::unique_ptr<Object> object = type.CreateObject();
      FillRandomly(object.get(), 2);
      // FillRandomly skipped field 1, so the id is set here. It has to name this type, or
      // AddObject would refuse the object and the round would lose it.
      object->GetReflection()->SetString(
          object.get(), object->GetDescriptor()->FindFieldByNumber(1), RandomIdOf(type.code()));
      changes.AddObject(type, *object, rand_uint32_in_range(0, 1) == 1);
    }
    for (uint32_t i = rand_uint32_in_range(0, 4); i > 0; --i) {
      changes.AddIndex("List/" + rand_str(2), rand_str(11), rand_uint32_in_range(0, 1) == 1);
      changes.AddIndexId("List/" + rand_str(2));
      changes.AddTempId("temp:A" + rand_str(5), rand_str(11));
      changes.AddIndexTempId("List/temp:A" + rand_str(5), "List/" + rand_str(11));
      Parcel parcel;
      FillRandomly(&parcel, 0);
      changes.AddParcel(parcel);
      changes.AddPendingParcel(Parcel_Type_THUMBNAIL);
      Session session;
      session.set_user_id(rand_str(11));
      session.set_thread_id(rand_str(11));
      session.set_messaging(rand_str(11) + "-100");
      session.set_folder_union("abcAO" + rand_str(6));
      changes.AddSession(session);
      UserPresence presence;
      presence.set_user_id(rand_str(11));
      changes.AddUserPresence(presence);
      changes.AddCellChunk(rand_str(11), rand_str(3), rand_str(4));
      changes.AddTombstones(std::vector<std::string>{rand_str(11)});
    }
    if (rand_uint32_in_range(0, 3) == 0) {
      proto::rollouts::RolloutState rollouts;
      FillRandomly(&rollouts, 1);
      changes.SetRolloutState(rollouts);
    }
    if (rand_uint32_in_range(0, 3) == 0) changes.set_unread_count_changed();
    if (rand_uint32_in_range(0, 3) == 0) changes.set_write_error();

    ChangesData copied;
    // The copying form has to run first, because MoveForJs empties the payload that it reads.
    changes.SerializeForJs(&copied);
    ChangesData moved;
    changes.MoveForJs(&moved);
    ASSERT_EQ(DeterministicBytes(moved), DeterministicBytes(copied));
    Type::Enumerate(moved.data(), [&](const std::string&, const Type& type, const Object&) {
      moved_types.insert(type.code());
      return true;
    });

    // Only the payload has left; the records serialize as before.
    EXPECT_EQ(changes.payload().ByteSizeLong(), 0u);
    ChangesData after;
    changes.SerializeForJs(&after);
    // Clearing through mutable_data keeps the field present but empty, which matches a change set
    // without payload, whose data is present too.
    copied.mutable_data()->Clear();
    EXPECT_EQ(DeterministicBytes(after), DeterministicBytes(copied));
  }
  // Each collected type has to show up in at least one moved payload. Random modes hold back some
  // objects, so this relies on the number of rounds.
  EXPECT_EQ(moved_types.size(), types.size());
}

TEST_F(ChangesTest, SerializeIntoNullIsFatal) {
  Changes changes(Changes::Source::SYNC, &clock_);
  // The statement runs in a child process, so the abort does not end the test run. The pattern is
  // matched against what the child wrote to its error output.
  EXPECT_DEATH(changes.SerializeForJs(nullptr), "CHECK failed: changes_data");
}

TEST_F(ChangesTest, DescriptionCountsObjectsRowsAndParcels) {
  Changes changes(Changes::Source::SYNC, &clock_);
  EXPECT_EQ(changes.Description("X", false), "");

  Thread in_root = MakeObject<Thread>(kThread1);
  in_root.set_root_id("root1");
  changes.AddObject(types::Thread(), in_root, false);
  // This thread has no root id, so its own id stands in as the root. It sorts before root1 in the
  // text that lists the roots.
  changes.AddObject(types::Thread(), MakeObject<Thread>(kThread2), false);
  changes.AddPendingParcel(Parcel_Type_THUMBNAIL);
  // The time is measured from the construction of the change set, so 1500 microseconds read as
  // 1.5ms.
  clock_.AdvanceMicros(1500);
  EXPECT_EQ(changes.Description("X", false),
            "X: 2 THREAD, 1 PENDING_PARCEL (1 THUMBNAIL): 3 total in 1.5ms");
  EXPECT_EQ(changes.Description("X", true),
            std::string("X (") + kThread2 + ", root1): 2 THREAD, "
            "1 PENDING_PARCEL (1 THUMBNAIL): 3 total in 1.5ms");

  // Constructed after the clock was moved, so the 1.5ms above do not count for it and its text
  // ends in 0ms.
  Changes mixed(Changes::Source::SYNC, &clock_);
  mixed.AddObject(types::Message(), MakeObject<Message>(kMessage), false);
  mixed.AddObject(types::UnknownType(95), MakeObject<Thread>("unknown-id"), false);
  mixed.AddCellChunk("doc", "c", "r1");
  // The description counts calls, so the same row given twice makes "2 CELL ROW", although it is
  // serialized once. The total is 1 + 1 + 2 + 3 + 3 = 10.
  mixed.AddCellChunk("doc", "c", "r1");
  Parcel thumbnail;
  thumbnail.set_type(Parcel_Type_THUMBNAIL);
  Parcel manifest;
  manifest.set_type(Parcel_Type_ELEMENT_RESOURCE_MANIFEST);
  mixed.AddParcel(manifest);
  mixed.AddParcel(thumbnail);
  mixed.AddParcel(thumbnail);
  mixed.AddPendingParcel(Parcel_Type_THUMBNAIL);
  mixed.AddPendingParcel(Parcel_Type_ORRIMANTLE_MESSAGE_DATA);
  mixed.AddPendingParcel(Parcel_Type_THUMBNAIL);
  EXPECT_EQ(mixed.Description("L", false),
            "L: 1 MESSAGE, 1 UNKNOWN, 2 CELL ROW, "
            "3 PARCEL (2 THUMBNAIL, 1 ELEMENT_RESOURCE_MANIFEST), "
            "3 PENDING_PARCEL (2 THUMBNAIL, 1 ORRIMANTLE_MESSAGE_DATA): "
            "10 total in 0ms");
}

TEST_F(ChangesTest, LogWritesOneDataLineOnlyWithContent) {
  testing::ScopedLogCapture log;
  Changes presence_only(Changes::Source::SYNC, &clock_);
  Session session;
  session.set_user_id("user1");
  presence_only.AddSession(session);
  presence_only.AddTempId("temp:A1", kThread1);
  // Presence and temporary ids are no content, so nothing is logged here, yet both are still
  // serialized below.
  presence_only.Log(Source_Type_LISTEN);
  EXPECT_THAT(log.Texts(LogLevel::DATA), IsEmpty());
  ChangesData data;
  presence_only.SerializeForJs(&data);
  EXPECT_EQ(data.presence_ids_size(), 1);
  EXPECT_EQ(data.temp_ids_size(), 1);

  Changes merge(Changes::Source::SYNC, &clock_);
  merge.AddObject(types::Thread(), MakeObject<Thread>(kThread1), false);
  merge.AddObject(types::Thread(), MakeObject<Thread>(kThread2), false);
  merge.AddObject(types::Message(), MakeObject<Message>(kMessage), false);
  clock_.AdvanceMicros(1500);
  merge.Log(Source_Type_LISTEN);
  EXPECT_THAT(log.Texts(LogLevel::DATA),
              ElementsAre("LISTEN: 2 THREAD, 1 MESSAGE: 3 total in 1.5ms"));
}

TEST_F(ChangesTest, CopiesAreIndependent) {
  Changes original(Changes::Source::CLIENT, &clock_);
  original.set_payload_mode(Changes::PayloadMode::ALL);
  original.AddIndex("Thread/all", "X", false);
  original.AddObject(types::Message(), MakeObject<Message>(kMessage), false);

  Changes copy(original);
  EXPECT_EQ(copy.source(), Changes::Source::CLIENT);
  EXPECT_EQ(copy.payload_mode(), Changes::PayloadMode::ALL);
  EXPECT_EQ(copy.created_usec(), original.created_usec());
  EXPECT_EQ(copy.payload().messages_size(), 1);
  // The original's most recently reported lists are held as iterators into its own maps. A copy
  // that took them over would put Y into the original's list, so the same list name is reported on
  // both sides.
  copy.AddIndex("Thread/all", "Y", false);
  copy.AddObject(types::Message(), MakeObject<Message>("abcAD000009"), false);
  EXPECT_THAT(original.index_ids("Thread/all"), ElementsAre("X"));
  EXPECT_EQ(original.payload().messages_size(), 1);

  Changes assigned(Changes::Source::SYNC, &clock_);
  // Assignment replaces everything, including the source, which was SYNC here, and the payload,
  // which must be a separate object from the one in copy.
  assigned = copy;
  EXPECT_EQ(assigned.source(), Changes::Source::CLIENT);
  EXPECT_THAT(assigned.index_ids("Thread/all"), ElementsAre("X", "Y"));
  EXPECT_EQ(assigned.payload().messages_size(), 2);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

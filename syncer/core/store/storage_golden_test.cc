// The records the store leaves are part of its contract with every build
// that reads the same database: the same server data and the same edits
// must leave byte for byte the same records, however the write path is
// made faster. Each seed drives a store through random server objects of
// every indexed type (newer, equal and older versions), local edits of
// stored and client-made objects, uploads answered with server ids, and
// group tombstones; the digest of the whole record set after every step is
// folded into one value, recorded from the store as it was before its write
// path was reworked.

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/reflection.h>

#include "gtest/gtest.h"
#include "id.pb.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/random.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/testing/test_store.h"
#include "syncer/core/store/type.h"

namespace syncer {
namespace {

using google::protobuf::FieldDescriptor;
using testing::TestStore;

constexpr char kUser[] = "abcAEuser01";
constexpr int kPoolSize = 5;
constexpr int kSteps = 160;

// What a string field holds: an id of one of the pools, or text.
enum class Pool {
  kThread, kMessage, kSection, kDocument, kThreadMember, kUser, kFolder,
  kWorkgroup, kCompany, kText, kPosition,
};

uint32_t Draw(uint32_t n) { return rand_uint32_in_range(0, n - 1); }
bool Chance(uint32_t in) { return Draw(in) == 0; }

char TypeChar(Pool pool) {
  switch (pool) {
    case Pool::kThread: return 'A';
    case Pool::kDocument: return 'B';
    case Pool::kSection: return 'C';
    case Pool::kMessage: return 'D';
    case Pool::kUser: return 'E';
    case Pool::kThreadMember: return 'F';
    case Pool::kFolder: return 'O';
    case Pool::kWorkgroup: return 'R';
    case Pool::kCompany: return 'c';
    default: return 'A';
  }
}

std::string PoolId(char type, int k) {
  char id[12];
  snprintf(id, sizeof(id), "g%cdA%c%06d", 'a' + k % 26, type, k);
  return id;
}

std::string FromPool(Pool pool) {
  if (pool == Pool::kText) return "text " + std::to_string(Draw(4));
  if (pool == Pool::kPosition) {
    return Chance(5) ? "" : "m" + std::to_string(Draw(6));
  }
  if (pool == Pool::kUser && Chance(2)) return kUser;
  return PoolId(TypeChar(pool), static_cast<int>(Draw(kPoolSize)));
}

struct FieldSpec {
  const char* name;
  Pool pool = Pool::kText;  // for string fields
};

// The fields the list, checksum and in-memory hooks read, per type.
struct TypeSpec {
  proto::id::Type type;
  char type_char;
  std::vector<FieldSpec> fields;
};

const std::vector<TypeSpec>& Specs() {
  static const std::vector<TypeSpec> specs = {
      {proto::id::THREAD, 'A',
       {{"inbox_position"}, {"thread_class"}, {"starred"}, {"personal"},
        {"shared_with_me"}, {"member_added_usec"}, {"is_chat_channel"},
        {"affinity"}, {"created_usec"}, {"author_id", Pool::kUser},
        {"template_mode"}, {"draft_template_creator_id", Pool::kUser},
        {"template_marked_usec"}, {"myrtane_visible"}, {"unread_count"},
        {"member_id", Pool::kThreadMember}, {"is_guest"}, {"deleted"},
        {"notification_level"}, {"seen_message_sequence"},
        {"document_id", Pool::kDocument}, {"title"},
        {"workgroup_inbox_position"}, {"force_root_id_safe_to_open"}}},
      {proto::id::MESSAGE, 'D',
       {{"thread_id", Pool::kThread}, {"created_usec"}, {"sent_sequence"},
        {"type"}, {"has_references"}, {"has_replies"}, {"deleted"},
        {"text"}}},
      {proto::id::SECTION, 'C',
       {{"document_id", Pool::kDocument}, {"thread_id", Pool::kThread},
        {"position_path", Pool::kPosition}, {"deleted"}, {"section_class"},
        {"type"}}},
      {proto::id::DOCUMENT, 'B',
       {{"thread_id", Pool::kThread}, {"updated_usec"}, {"deleted"},
        {"title"}}},
      {proto::id::THREAD_MEMBER, 'F',
       {{"thread_id", Pool::kThread}, {"user_id", Pool::kUser}, {"level"},
        {"disabled"}, {"deleted"}, {"seen_message_sequence"}}},
      {proto::id::FOLDER, 'O',
       {{"inaccessible"}, {"is_root_shared_folder"}, {"folder_class"},
        {"affinity"}, {"title"}, {"force_root_id_safe_to_open"}}},
      {proto::id::FOLDER_OBJECT, 'Q',
       {{"folder_id", Pool::kFolder}, {"object_id", Pool::kThread},
        {"position", Pool::kPosition}, {"deleted"}}},
      {proto::id::FOLDER_MEMBER, 'P',
       {{"folder_id", Pool::kFolder}, {"user_id", Pool::kUser}, {"level"},
        {"disabled"}, {"deleted"}}},
      {proto::id::CONTACT, 'J',
       {{"user_id", Pool::kUser}, {"affinity"}, {"deleted"}, {"disabled"},
        {"robot"}, {"last_direct_message_usec"}, {"site_invite_candidate"}}},
      {proto::id::SIGNAL, 'e',
       {{"display_usec"}, {"thread_id", Pool::kThread}, {"deleted"}}},
      {proto::id::USER_REQUEST, 'b',
       {{"created_usec"}, {"deleted"}, {"user_response"}}},
      {proto::id::WORKGROUP, 'R',
       {{"affinity"}, {"member_level"}, {"deleted"}, {"name"}}},
      {proto::id::WORKGROUP_MEMBER, 'S',
       {{"workgroup_id", Pool::kWorkgroup}, {"user_id", Pool::kUser},
        {"level"}, {"disabled"}, {"deleted"}}},
      {proto::id::COMPANY_MEMBER, 'd',
       {{"company_id", Pool::kCompany}, {"user_id", Pool::kUser}, {"level"},
        {"disabled"}, {"deleted"}}},
      {proto::id::INVITED_THREAD_MEMBER, 'W',
       {{"thread_id", Pool::kThread}, {"level"}, {"deleted"}}},
      {proto::id::USER, 'E',
       {{"name"}, {"seen_signals_usec"}, {"read_signals_usec"}}},
  };
  return specs;
}

void SetRandom(Object* object, const FieldDescriptor* field, Pool pool) {
  const google::protobuf::Reflection* r = object->GetReflection();
  if (Chance(3)) {
    r->ClearField(object, field);
    return;
  }
  static const int64_t kInts[] = {0, 1, 5, 1000, 1700000000000000};
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_BOOL:
      r->SetBool(object, field, Chance(2));
      break;
    case FieldDescriptor::CPPTYPE_INT32:
      r->SetInt32(object, field, static_cast<int32_t>(kInts[Draw(4)]));
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      r->SetInt64(object, field, kInts[Draw(5)]);
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      r->SetUInt64(object, field, static_cast<uint64_t>(kInts[Draw(5)]));
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      r->SetDouble(object, field, static_cast<double>(Draw(4)) / 2);
      break;
    case FieldDescriptor::CPPTYPE_ENUM: {
      const google::protobuf::EnumDescriptor* e = field->enum_type();
      r->SetEnum(object, field, e->value(static_cast<int>(Draw(e->value_count()))));
      break;
    }
    case FieldDescriptor::CPPTYPE_STRING:
      r->SetString(object, field, FromPool(pool));
      break;
    default:
      FAIL() << "no random value for " << field->full_name();
  }
}

// The nested parts the hooks read: annotations, parents, workgroup
// entities, inbox records.
void RandomizeNested(proto::id::Type type, Object* object) {
  if (type == proto::id::MESSAGE) {
    Message* m = static_cast<Message*>(object);
    if (Chance(2)) {
      m->clear_annotation();
    } else {
      Message::Annotation* a = m->mutable_annotation();
      a->set_id(FromPool(Chance(2) ? Pool::kMessage : Pool::kSection));
      a->set_is_last_for_annotation(Chance(2));
      a->set_is_feedback_sticker_response(Chance(4));
    }
  } else if (type == proto::id::SECTION) {
    Section* s = static_cast<Section*>(object);
    s->clear_parents();
    if (Chance(2)) {
      const int n = static_cast<int>(Draw(3));
      s->mutable_parents();
      for (int i = 0; i < n; ++i) s->mutable_parents()->add_ids(FromPool(Pool::kSection));
    }
  } else if (type == proto::id::THREAD) {
    Thread* t = static_cast<Thread*>(object);
    t->clear_workgroup_entities();
    const int n = static_cast<int>(Draw(3));
    for (int i = 0; i < n; ++i) {
      proto::threads::WorkgroupEntity* e = t->add_workgroup_entities();
      e->set_workgroup_id(FromPool(Pool::kWorkgroup));
      e->set_self_is_member(Chance(2));
      e->set_allows_guests(Chance(3));
    }
    if (Chance(2)) {
      t->mutable_inbox_record()->set_max_inbox_visible_message_sequence(Draw(8));
    } else {
      t->clear_inbox_record();
    }
  }
}

void Randomize(const TypeSpec& spec, Object* object) {
  for (const FieldSpec& f : spec.fields) {
    const FieldDescriptor* field =
        object->GetDescriptor()->FindFieldByName(f.name);
    ASSERT_NE(field, nullptr) << spec.type << " " << f.name;
    SetRandom(object, field, f.pool);
  }
  RandomizeNested(spec.type, object);
}

// The root the servers give an object of `type`.
std::string RootOf(proto::id::Type type, const Object& object,
                   const std::string& id) {
  const auto field = [&object](const char* name) {
    const FieldDescriptor* f = object.GetDescriptor()->FindFieldByName(name);
    return object.GetReflection()->GetString(object, f);
  };
  std::string root;
  switch (type) {
    case proto::id::MESSAGE:
    case proto::id::SECTION:
    case proto::id::DOCUMENT:
    case proto::id::THREAD_MEMBER:
    case proto::id::INVITED_THREAD_MEMBER:
      root = field("thread_id");
      break;
    case proto::id::FOLDER_OBJECT:
    case proto::id::FOLDER_MEMBER:
      root = field("folder_id");
      break;
    case proto::id::WORKGROUP_MEMBER:
      root = field("workgroup_id");
      break;
    case proto::id::COMPANY_MEMBER:
      root = field("company_id");
      break;
    case proto::id::CONTACT:
    case proto::id::SIGNAL:
    case proto::id::USER_REQUEST:
      root = kUser;
      break;
    default:
      break;
  }
  return root.empty() ? id : root;
}

class Driver {
 public:
  explicit Driver(TestStore* store) : store_(store) {}

  void Step() {
    switch (Draw(10)) {
      case 0: case 1: case 2: case 3:
        Deliver();
        break;
      case 4: case 5: case 6:
        EditLocally();
        break;
      case 7:
        CreateLocally();
        break;
      case 8:
        ClaimAndAnswer();
        break;
      case 9:
        Tombstone();
        break;
    }
  }

 private:
  const TypeSpec& AnySpec() { return Specs()[Draw(Specs().size())]; }

  std::string AnyId(const TypeSpec& spec) {
    return PoolId(spec.type_char, static_cast<int>(Draw(kPoolSize)));
  }

  // Server versions of a few objects in one payload, grouped by root.
  void Deliver() {
    Payload payload;
    const int n = 1 + static_cast<int>(Draw(8));
    for (int i = 0; i < n; ++i) {
      const TypeSpec& spec = AnySpec();
      const std::string id = AnyId(spec);
      Object* object = Type::CreateObjectInPayload(&payload, id);
      ASSERT_NE(object, nullptr);
      Randomize(spec, object);
      if (spec.type == proto::id::SECTION) {
        // A section's root is its thread.
        static_cast<Section*>(object)->set_thread_id(FromPool(Pool::kThread));
      }
      SetHeader(spec.type, id, NextSequence(id), object);
    }
    Changes changes(Changes::Source::SYNC);
    store_->storage()->UpdateFromNetwork(payload, &changes, Source::PARTIAL);
  }

  int64_t NextSequence(const std::string& id) {
    int64_t& sequence = sequences_[id];
    switch (Draw(5)) {
      case 0:  // the stored version again
        return sequence > 0 ? sequence : ++sequence;
      case 1:  // an older one
        return sequence > 1 ? sequence - 1 : ++sequence;
      default:
        return ++sequence;
    }
  }

  void SetHeader(proto::id::Type type, const std::string& id, int64_t sequence,
                 Object* object) {
    const google::protobuf::Descriptor* d = object->GetDescriptor();
    const google::protobuf::Reflection* r = object->GetReflection();
    r->SetString(object, d->FindFieldByName("id"), id);
    r->SetInt64(object, d->FindFieldByName("sequence"), sequence);
    r->SetUInt64(object, d->FindFieldByName("part_checksum"),
                 static_cast<uint64_t>(sequence * 31 + id.size()));
    r->SetString(object, d->FindFieldByName("root_id"),
                 RootOf(type, *object, id));
    if (Chance(4)) {
      r->SetInt64(object, d->FindFieldByName("overlay_sequence"), Draw(3));
    }
  }

  // A handler's read-change-write of a stored object.
  void EditLocally() {
    const TypeSpec& spec = AnySpec();
    const std::string id = AnyId(spec);
    std::unique_ptr<Object> object = Type::Get(spec.type)->CreateObject();
    if (!store_->storage()->Read(id, object.get(), false)) return;
    Randomize(spec, object.get());
    MarkDirty(spec, object.get());
    Write({object.get()});
  }

  // A new object under a temp id, in a stored root, with its root's
  // changed copy when there is one.
  void CreateLocally() {
    const TypeSpec& spec = AnySpec();
    if (spec.type == proto::id::THREAD || spec.type == proto::id::FOLDER ||
        spec.type == proto::id::WORKGROUP || spec.type == proto::id::USER) {
      return;
    }
    const std::string id = ID::TempId(spec.type);
    std::unique_ptr<Object> object = Type::Get(spec.type)->CreateObject();
    Randomize(spec, object.get());
    const google::protobuf::Descriptor* d = object->GetDescriptor();
    const google::protobuf::Reflection* r = object->GetReflection();
    r->SetString(object.get(), d->FindFieldByName("id"), id);
    r->SetString(object.get(), d->FindFieldByName("root_id"),
                 RootOf(spec.type, *object, id));
    r->AddInt32(object.get(), d->FindFieldByName("dirty"), 1);
    std::vector<Object*> objects = {object.get()};
    Thread thread;
    const std::string thread_id = PoolId('A', static_cast<int>(Draw(kPoolSize)));
    if (spec.type == proto::id::MESSAGE &&
        store_->storage()->Read(thread_id, &thread, false)) {
      static_cast<Message*>(object.get())->set_thread_id(thread_id);
      thread.set_inbox_position(1700000000000000 + Draw(100));
      thread.clear_unread_count();
      thread.add_dirty(Thread::kInboxPositionFieldNumber);
      objects.push_back(&thread);
    }
    Write(objects);
  }

  void MarkDirty(const TypeSpec& spec, Object* object) {
    const google::protobuf::Descriptor* d = object->GetDescriptor();
    const google::protobuf::Reflection* r = object->GetReflection();
    const FieldDescriptor* dirty = d->FindFieldByName("dirty");
    const int n = static_cast<int>(Draw(3));  // 0: a clean rewrite
    for (int i = 0; i < n; ++i) {
      const FieldDescriptor* f =
          d->FindFieldByName(spec.fields[Draw(spec.fields.size())].name);
      r->AddInt32(object, dirty, f->number());
    }
  }

  void Write(const std::vector<Object*>& objects) {
    std::vector<const Object*> list(objects.begin(), objects.end());
    Changes changes(Changes::Source::CLIENT);
    store_->storage()->Write(list, &changes);
  }

  // An upload of every edit, answered with the servers' versions: edits
  // applied, client-made objects under new server ids.
  void ClaimAndAnswer() {
    Payload request;
    std::string client_id;
    int64_t client_sequence = 0;
    Changes claim(Changes::Source::SYNC);
    if (!store_->storage()->ClaimDirtyObjects(&request, &client_id,
                                              &client_sequence, &claim,
                                              proto::rollouts::RolloutState())) {
      return;
    }
    Payload response;
    Type::Enumerate(request, [&](const std::string& id, const Type& type,
                                 const Object& object) {
      if (Chance(6)) return true;  // left out of the answer
      Object* answered = Type::CreateObjectInPayload(&response, id);
      answered->CopyFrom(object);
      const google::protobuf::Descriptor* d = answered->GetDescriptor();
      const google::protobuf::Reflection* r = answered->GetReflection();
      r->ClearField(answered, d->FindFieldByName("dirty"));
      r->ClearField(answered, d->FindFieldByName("pending"));
      std::string server_id = id;
      if (ID::IsTempId(id)) {
        server_id = PoolId(ID::CharFromType(type.code()), 100 + next_server_++);
        r->SetString(answered, d->FindFieldByName("temp_id"), id);
      }
      SetHeader(type.code(), server_id, ++sequences_[server_id], answered);
      return true;
    });
    Changes answer(Changes::Source::SYNC);
    if (Chance(5)) {
      store_->storage()->RevertPendingObjects();
    } else {
      store_->storage()->SavePayloads(request, response, &answer);
    }
  }

  void Tombstone() {
    proto::id::GroupTombstone tombstone;
    const bool thread = Chance(2);
    tombstone.set_root_id(PoolId(thread ? 'A' : 'O', static_cast<int>(Draw(kPoolSize))));
    static const proto::id::Type kGroups[] = {
        proto::id::MESSAGE, proto::id::SECTION, proto::id::THREAD_MEMBER,
        proto::id::FOLDER_OBJECT, proto::id::FOLDER_MEMBER};
    tombstone.set_group_id_type(kGroups[Draw(5)]);
    tombstone.set_tombstone_type(Chance(2) ? proto::id::GroupTombstone::ALL
                                           : proto::id::GroupTombstone::MAX_SEQUENCE);
    tombstone.set_sequence(Draw(4));
    Changes changes(Changes::Source::SYNC);
    store_->storage()->Tombstone(tombstone, &changes);
  }

  TestStore* const store_;
  std::map<std::string, int64_t> sequences_;
  int next_server_ = 0;
};

// FNV-1a over the records in key order, each length-prefixed.
uint64_t Fold(uint64_t hash, const std::string& bytes) {
  const auto add = [&hash](unsigned char c) {
    hash ^= c;
    hash *= 1099511628211ull;
  };
  const uint64_t size = bytes.size();
  for (int i = 0; i < 8; ++i) add(static_cast<unsigned char>(size >> (8 * i)));
  for (unsigned char c : bytes) add(c);
  return hash;
}

uint64_t RecordDigest(const TestStore& store, uint64_t hash) {
  for (const auto& [key, value] : store.Contents()) {
    hash = Fold(Fold(hash, key), value);
  }
  return hash;
}

uint64_t DigestOfRun(uint32_t seed) {
  SeedRandomForTesting(seed);
  TestStore store;
  store.clock()->SetMicros(1700000000000000);
  Driver driver(&store);
  uint64_t digest = 14695981039346656037ull;
  for (int step = 0; step < kSteps; ++step) {
    driver.Step();
    digest = RecordDigest(store, digest);
  }
  return digest;
}

struct GoldenCase {
  uint32_t seed;
  uint64_t digest;
};

TEST(StorageGoldenTest, RecordSetsMatchTheirRecordedDigests) {
  const GoldenCase kCases[] = {
      {1, 0x8a506b4ab5d5f32e}, {2, 0x5f772ffce63d3307},
      {3, 0x28bf01efe2545776}, {4, 0x839db4901ca90f79},
      {5, 0xbf2c75a8473aca2e}, {6, 0x6325f11d3c1456c8},
      {7, 0x13bb94496e1cb192}, {8, 0x1740d55f5df7a398},
  };
  // Refused server objects and unanswered uploads are logged; not here.
  testing::ScopedLogCapture logs;
  for (const GoldenCase& c : kCases) {
    char actual[32];
    snprintf(actual, sizeof(actual), "0x%016llx",
             static_cast<unsigned long long>(DigestOfRun(c.seed)));
    char expected[32];
    snprintf(expected, sizeof(expected), "0x%016llx",
             static_cast<unsigned long long>(c.digest));
    EXPECT_STREQ(actual, expected) << "seed " << c.seed;
  }
}

}  // namespace
}  // namespace syncer

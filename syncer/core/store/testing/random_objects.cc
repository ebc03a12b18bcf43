/*
 * Makes random store objects whose references often meet. Randomize walks a type's entry in
 * RandomTypes, gives each listed field a value or clears it, then fills the nested parts. Strings
 * come from small pools, and PoolId always builds the same id from the same character and index,
 * so separately made objects can name each other. ServerRoot then works out the root that fits an
 * object's random references.
 */
#include "syncer/core/store/testing/random_objects.h"

#include <cstdio>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/reflection.h>

#include "gtest/gtest.h"
#include "syncer.pb.h"
#include "syncer/core/base/random.h"
#include "threads_common.pb.h"

namespace syncer::testing {

using google::protobuf::FieldDescriptor;

// n must be at least 1, since 0 - 1 wraps around to 4294967295.
uint32_t Draw(uint32_t n) { return rand_uint32_in_range(0, n - 1); }
// True when the draw is 0, so a larger argument makes it rarer: Chance(5) holds less often than
// Chance(2).
bool Chance(uint32_t in) { return Draw(in) == 0; }

namespace {

// Where a pool's type also has an entry in RandomTypes, the characters must agree. Otherwise the
// ids drawn for references would never match those of the generated objects.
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

}  // namespace

std::string PoolId(char type, int k) {
  // The buffer fits exactly: five characters, six digits and the terminator. PoolId('D', 27) takes
  // 'a' + 1 for the second character and gives gbdAD000027. k must lie between 0 and 999999, or
  // the id is cut short.
  char id[12];
  snprintf(id, sizeof(id), "g%cdA%c%06d", 'a' + k % 26, type, k);
  return id;
}

std::string FromPool(Pool pool) {
  // Few distinct values, so that equal texts and equal positions turn up often.
  if (pool == Pool::kText) return "text " + std::to_string(Draw(4));
  if (pool == Pool::kPosition) {
    // Empty positions are drawn on purpose, beside m0 to m5. This differs from a position
    // SetRandom leaves unset.
    return Chance(5) ? "" : "m" + std::to_string(Draw(6));
  }
  // About half the user references name kRandomUser, the user ServerRoot gives as root for
  // contacts, signals and user requests.
  if (pool == Pool::kUser && Chance(2)) return kRandomUser;
  return PoolId(TypeChar(pool), static_cast<int>(Draw(kRandomPoolSize)));
}

const std::vector<RandomType>& RandomTypes() {
  // Built once, on the first call. Each name must be a field of that message type, or Randomize
  // fails the test. A pool is given for fields that hold ids or positions; it has no effect on
  // fields that aren't strings.
  static const std::vector<RandomType> specs = {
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

namespace {

void SetRandom(Object* object, const FieldDescriptor* field, Pool pool) {
  const google::protobuf::Reflection* r = object->GetReflection();
  // Clearing keeps unset fields in the mix, next to fields explicitly set to zero or empty. It
  // also removes what an earlier Randomize left in the object.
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
      // Draws from the first four values only, because 1700000000000000 doesn't fit in 32 bits.
      // The 64-bit cases use all five, so their bound must follow the array's length.
      r->SetInt32(object, field, static_cast<int32_t>(kInts[Draw(4)]));
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      r->SetInt64(object, field, kInts[Draw(5)]);
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      r->SetUInt64(object, field, static_cast<uint64_t>(kInts[Draw(5)]));
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      // Gives 0, 0.5, 1 or 1.5, which a double holds exactly, so comparisons need no tolerance.
      r->SetDouble(object, field, static_cast<double>(Draw(4)) / 2);
      break;
    case FieldDescriptor::CPPTYPE_ENUM: {
      const google::protobuf::EnumDescriptor* e = field->enum_type();
      // Picks by position among the declared values, not by number, since enum numbers may have
      // gaps.
      r->SetEnum(object, field, e->value(static_cast<int>(Draw(e->value_count()))));
      break;
    }
    case FieldDescriptor::CPPTYPE_STRING:
      r->SetString(object, field, FromPool(pool));
      break;
    default:
      // FAIL returns from this function only; Randomize goes on with the next field.
      FAIL() << "no random value for " << field->full_name();
  }
}

// The nested parts the hooks read: annotations, parents, workgroup
// entities, inbox records.
void RandomizeNested(proto::id::Type type, Object* object) {
  // Each branch clears or overwrites the parts it handles, so an object can be randomized again
  // without piling up entries.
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
      // Makes parents present even when n is 0. A section can thus have no parents message, an
      // empty one, or one with one or two ids.
      s->mutable_parents();
      for (int i = 0; i < n; ++i) s->mutable_parents()->add_ids(FromPool(Pool::kSection));
    }
  } else if (type == proto::id::THREAD) {
    Thread* t = static_cast<Thread*>(object);
    t->clear_workgroup_entities();
    // Gives 0, 1 or 2 entities, and two may name the same workgroup.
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

}  // namespace

void Randomize(const RandomType& spec, Object* object) {
  for (const FieldSpec& f : spec.fields) {
    const FieldDescriptor* field =
        object->GetDescriptor()->FindFieldByName(f.name);
    // A failed assertion returns at once, leaving the remaining fields and the nested parts as
    // they were.
    ASSERT_NE(field, nullptr) << spec.type << " " << f.name;
    SetRandom(object, field, f.pool);
  }
  RandomizeNested(spec.type, object);
}

// The root the servers give an object of `type`.
std::string ServerRoot(proto::id::Type type, const Object& object,
                       const std::string& id) {
  // The named field must exist in the object's type and be a string; the descriptor isn't checked
  // for null.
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
      root = kRandomUser;
      break;
    default:
      // Types not listed, such as threads, folders, workgroups and users, are their own root
      // through the empty string below.
      break;
  }
  // Also covers a reference that is unset or empty: a message whose thread_id SetRandom cleared
  // gets its own id as root.
  return root.empty() ? id : root;
}


}  // namespace syncer::testing

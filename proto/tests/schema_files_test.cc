// Checks the schema set as the engine relies on it: which files exist and
// register descriptors, the object header every synced message carries, and
// the pairing of handler numbers with their messages.

#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "id.pb.h"
#include "syncer.pb.h"

namespace {
namespace DRUX_UNITY_ID {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// The pool belongs to the protobuf library and must not be deleted.
const DescriptorPool* Pool() {
  // Touch a message of the file that imports (almost) every other one so that
  // all full-runtime files are registered.
  syncer::Payload payload;
  (void)payload;
  return DescriptorPool::generated_pool();
}

// Counts the message itself and everything nested in it at any depth. A message with two nested
// ones, one of which holds a third, gives 4. Entry types that protobuf generates for map fields
// are nested types and count too.
int CountMessages(const Descriptor* d) {
  int n = 1;
  for (int i = 0; i < d->nested_type_count(); ++i) n += CountMessages(d->nested_type(i));
  return n;
}
// Starts from the enums declared directly in this message, not from 1, because the message itself
// is no enum. Enums at file level are left for the caller to add.
int CountEnums(const Descriptor* d) {
  int n = d->enum_type_count();
  for (int i = 0; i < d->nested_type_count(); ++i) n += CountEnums(d->nested_type(i));
  return n;
}

// One expected row per schema file. The file name is the one registered in the pool, and the two
// counts are totals over all nesting levels.
struct FileCase {
  const char* file;
  const char* package;
  int messages;
  int enums;
};

// Counts include nested messages and enums. teams_common declares two
// messages and two enums fewer than its neighbours' tables count: one billing
// message is never declared and the others' contents are unknown to us.
const FileCase kFullFiles[] = {
    {"access.proto", "proto.access", 10, 9},
    {"affinity.proto", "proto.affinity", 0, 2},
    {"api.proto", "proto.api", 155, 9},
    {"clientperf.proto", "proto.clientperf", 0, 2},
    {"collab_common.proto", "proto.collab", 2, 1},
    {"ekm_common.proto", "proto.ekm", 5, 4},
    {"elements_common.proto", "proto.elements", 14, 8},
    {"experiment_common.proto", "proto.experiment", 5, 7},
    {"feedback.proto", "proto.feedback", 5, 0},
    {"files.proto", "proto.files", 14, 5},
    {"folders_common.proto", "proto.folders", 6, 9},
    {"formula.proto", "proto.formula", 14, 10},
    {"fragments.proto", "proto.fragments", 21, 0},
    {"github.proto", "proto.github", 5, 1},
    {"handlers_enum.proto", "proto.handlers", 0, 1},
    {"http_common.proto", "proto.http", 2, 2},
    {"id.proto", "proto.id", 9, 6},
    {"js_gen.proto", "js_gen", 0, 0},
    {"localization.proto", "proto.localization", 3, 1},
    {"metrics.proto", "proto.metrics", 5, 1},
    {"navigation.proto", "proto.navigation", 1, 1},
    {"orrimantle.proto", "proto.orrimantle", 98, 24},
    {"ranking_feature.proto", "proto.ranking_feature", 0, 1},
    {"rollouts.proto", "proto.rollouts", 4, 2},
    {"section.proto", "proto.section", 99, 44},
    {"sidebar.proto", "proto.sidebar", 6, 0},
    {"syncer.proto", "syncer", 141, 17},
    {"teams_common.proto", "proto.teams", 42, 27},
    {"threads_common.proto", "proto.threads", 113, 40},
    {"user_requests_common.proto", "proto.user_requests", 2, 2},
    {"users_common.proto", "proto.users", 53, 20},
};

TEST(SchemaFilesTest, FullFilesRegisterWithTheirPackagesAndCounts) {
  const DescriptorPool* pool = Pool();
  for (const FileCase& c : kFullFiles) {
    SCOPED_TRACE(c.file);
    const FileDescriptor* f = pool->FindFileByName(c.file);
    // Has to be an ASSERT, since the lines below read through f. A missing file therefore ends the
    // test, while a wrong count lets the remaining files be checked.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->package(), c.package);
    EXPECT_EQ(f->syntax(), FileDescriptor::SYNTAX_PROTO2);
    EXPECT_NE(f->options().optimize_for(), google::protobuf::FileOptions::LITE_RUNTIME);
    // The enum total starts with those at file level, which CountEnums never sees. For
    // affinity.proto, with no messages, both of its enums come from here.
    int messages = 0, enums = f->enum_type_count();
    for (int i = 0; i < f->message_type_count(); ++i) {
      messages += CountMessages(f->message_type(i));
      enums += CountEnums(f->message_type(i));
    }
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(enums, c.enums);
  }
  // The row for js_gen.proto expects no messages and no enums, so the counts above would not
  // notice a lost extension. Only extensions declared at file level are counted here.
  EXPECT_EQ(pool->FindFileByName("js_gen.proto")->extension_count(), 7);
}

// Code generated for the lite runtime registers no descriptors, so lookups by file or message name
// must come back null. If one of these files moved to the full runtime, this test would fail.
TEST(SchemaFilesTest, LiteFilesHaveNoDescriptors) {
  const DescriptorPool* pool = Pool();
  for (const char* name : {"autocomplete.proto", "bridge.proto", "handlers.proto", "parts.proto"}) {
    EXPECT_EQ(pool->FindFileByName(name), nullptr) << name;
  }
  EXPECT_EQ(pool->FindMessageTypeByName("proto.bridge.FromJs"), nullptr);
  // An empty pool would satisfy every null check above; finding a full-runtime message shows that
  // the lookups work.
  EXPECT_NE(pool->FindMessageTypeByName("syncer.Payload"), nullptr);
}

// A required field that is unset makes a non-partial parse fail for every message that contains
// it, however deep. This walk visits all messages of the full files, so a new required field
// anywhere in them shows up here by its full name.
TEST(SchemaFilesTest, OnlyTheLayerSectionIdIsRequiredInFullFiles) {
  const DescriptorPool* pool = Pool();
  std::vector<std::string> required;
  std::vector<const Descriptor*> todo;
  for (const FileCase& c : kFullFiles) {
    const FileDescriptor* f = pool->FindFileByName(c.file);
    for (int i = 0; i < f->message_type_count(); ++i) todo.push_back(f->message_type(i));
  }
  // Follows declarations, not field types. Each message is pushed once, by its file or by the
  // message that encloses it, so the loop ends even for types that refer to themselves.
  while (!todo.empty()) {
    const Descriptor* d = todo.back();
    todo.pop_back();
    for (int i = 0; i < d->nested_type_count(); ++i) todo.push_back(d->nested_type(i));
    for (int i = 0; i < d->field_count(); ++i) {
      if (d->field(i)->is_required()) required.push_back(d->field(i)->full_name());
    }
  }
  // Comparing whole lists demands that this field is required and that no other is.
  EXPECT_EQ(required, std::vector<std::string>{
                          "proto.section.Section.ContentLayoutGrid.Layer.LayerSection.section_id"});
}

// What a header field must look like at its number; the number is the key, and the rest is
// compared with the descriptor.
struct HeaderField {
  int number;
  const char* name;
  FieldDescriptor::Type type;
  bool repeated;
};

// Lookups go by number, so a field that keeps its name but moves to another number fails. The
// repeated rows must also be packed.
const HeaderField kHeader[] = {
    {1, "id", FieldDescriptor::TYPE_STRING, false},
    {2, "sequence", FieldDescriptor::TYPE_INT64, false},
    {3, "deleted", FieldDescriptor::TYPE_BOOL, false},
    {4, "dirty", FieldDescriptor::TYPE_INT32, true},
    {5, "pending", FieldDescriptor::TYPE_INT32, true},
    {100, "temp_id", FieldDescriptor::TYPE_STRING, false},
    {101, "merged_state", FieldDescriptor::TYPE_ENUM, false},
    {102, "root_id", FieldDescriptor::TYPE_STRING, false},
    {103, "part_checksum", FieldDescriptor::TYPE_FIXED64, false},
    {104, "modality", FieldDescriptor::TYPE_FIXED64, false},
    {105, "is_guest", FieldDescriptor::TYPE_BOOL, false},
    {115, "overlay_sequence", FieldDescriptor::TYPE_INT64, false},
    {300, "source", FieldDescriptor::TYPE_ENUM, false},
};

TEST(SchemaFilesTest, SyncedObjectsCarryTheHeader) {
  struct Case {
    const char* message;
    // Header numbers that must not be declared in this message. They are checked to be missing,
    // not merely skipped, so adding such a field later means editing its row.
    std::vector<int> absent;
  };
  const Case cases[] = {
      {"syncer.Thread", {}}, {"syncer.Document", {}}, {"syncer.Section", {100, 101}},
      {"syncer.Message", {}}, {"syncer.User", {}}, {"syncer.ThreadMember", {}},
      {"syncer.Contact", {}}, {"syncer.Folder", {}}, {"syncer.FolderMember", {}},
      {"syncer.FolderObject", {}}, {"syncer.Workgroup", {}}, {"syncer.WorkgroupMember", {}},
      {"syncer.InvitedThreadMember", {}}, {"syncer.InvitedFolderMember", {}},
      {"syncer.ServiceImport", {}}, {"syncer.FolderUser", {}}, {"syncer.UserRequest", {}},
      {"syncer.Company", {}}, {"syncer.CompanyMember", {}}, {"syncer.Signal", {}},
      {"syncer.InvitedCompanyMember", {}}, {"syncer.ElementConfig", {300}},
      {"syncer.OrrimantleRecord", {}}, {"syncer.OrrimantleRecordView", {}},
      {"syncer.OrrimantleRecordDescribeView", {}},
      {"syncer.OrrimantleRecordDescribeLayoutsView", {}}, {"syncer.FolderWorkgroup", {}},
      {"syncer.Collab", {100, 101, 300}},
  };
  const DescriptorPool* pool = Pool();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Descriptor* d = pool->FindMessageTypeByName(c.message);
    ASSERT_NE(d, nullptr);
    for (const HeaderField& h : kHeader) {
      const FieldDescriptor* f = d->FindFieldByNumber(h.number);
      bool absent = std::find(c.absent.begin(), c.absent.end(), h.number) != c.absent.end();
      if (absent) {
        EXPECT_EQ(f, nullptr) << h.number;
        continue;
      }
      // Stops the whole test, because the checks below dereference f.
      ASSERT_NE(f, nullptr) << h.number;
      EXPECT_EQ(f->name(), h.name);
      EXPECT_EQ(f->type(), h.type) << h.name;
      EXPECT_EQ(f->is_repeated(), h.repeated) << h.name;
      if (h.repeated) {
        // Proto2 leaves repeated numeric fields unpacked unless the schema says otherwise, so
        // losing the option would change the bytes written without changing the field's type.
        EXPECT_TRUE(f->is_packed()) << h.name;
      }
    }
  }
  // The section keeps its own temp id and merged state; the task has no header.
  const Descriptor* section = pool->FindMessageTypeByName("syncer.Section");
  // These take the place of 100 and 101, which the Section row above lists as absent.
  EXPECT_EQ(section->FindFieldByNumber(17)->name(), "temp_id");
  EXPECT_EQ(section->FindFieldByNumber(18)->name(), "merged_state");
  const Descriptor* task = pool->FindMessageTypeByName("syncer.Task");
  // Field 1 is the id in the header but the thread id here, so code that reads headers by number
  // must not treat a task as a synced object.
  EXPECT_EQ(task->FindFieldByNumber(102), nullptr);
  EXPECT_EQ(task->FindFieldByNumber(1)->name(), "thread_id");
}

// Values travel as numbers, so the test ties names to numbers and fixes the total. The total
// counts names, so an alias would add to it.
TEST(SchemaFilesTest, ObjectTypeEnumeration) {
  const EnumDescriptor* type = proto::id::Type_descriptor();
  EXPECT_EQ(type->value_count(), 56);
  EXPECT_EQ(type->FindValueByNumber(95), nullptr);
  EXPECT_EQ(type->FindValueByName("FLINQ_USER")->number(), 94);
  EXPECT_EQ(type->FindValueByName("CELL_SECTION")->number(), 79);
}

// With aliases, several names may share one number, and a lookup by number gives back only one of
// them. That is why the checks go by name.
TEST(SchemaFilesTest, AliasedChunkSizesKeepEveryName) {
  const EnumDescriptor* sizes = syncer::LoadData_Sizes_descriptor();
  EXPECT_TRUE(sizes->options().allow_alias());
  EXPECT_EQ(sizes->FindValueByName("INBOX_INITIAL_CHUNK_SIZE")->number(), 30);
  EXPECT_EQ(sizes->FindValueByName("INBOX_CONTINUATION_CHUNK_SIZE")->number(), 20);
}

TEST(SchemaFilesTest, FeatureFlagsAreBoolFieldsByName) {
  const Descriptor* state = proto::rollouts::RolloutState::descriptor();
  int flags = 0;
  for (int i = 0; i < state->field_count(); ++i) {
    if (state->field(i)->type() == FieldDescriptor::TYPE_BOOL) ++flags;
  }
  // With 575 fields in total, exactly one is not a bool. Adding a flag raises both numbers.
  EXPECT_EQ(flags, 574);
  EXPECT_EQ(state->field_count(), 575);
  // These two numbers must stay undeclared.
  EXPECT_EQ(state->FindFieldByNumber(430), nullptr);
  EXPECT_EQ(state->FindFieldByNumber(1074), nullptr);
  EXPECT_EQ(state->FindFieldByName("react_integrations")->number(), 158);
  EXPECT_EQ(state->FindFieldByName("experiment_state")->number(), 200);
}

// Every handler number names a scope message with a Request and a Response;
// the templates below fail to compile if one is missing, and the table keeps
// the numbers honest.
TEST(SchemaFilesTest, HandlerNumbers) {
  const EnumDescriptor* handler = proto::handlers::Handler_descriptor();
  EXPECT_EQ(handler->value_count(), 128);
  struct Case {
    int number;
    bool valid;
  };
  // The invalid numbers 4, 13 and 156 are gaps below the valid 165, and 166 lies just past it.
  // Validity therefore cannot be tested with a simple range check.
  for (Case c : {Case{0, true}, Case{103, true}, Case{163, true}, Case{165, true},
                 Case{4, false}, Case{13, false}, Case{156, false}, Case{166, false}}) {
    EXPECT_EQ(proto::handlers::Handler_IsValid(c.number), c.valid) << c.number;
  }
  EXPECT_EQ(handler->FindValueByName("MARK_ROOT_IDS_CHECKSUMMED")->number(), 42);
  proto::handlers::MarkRootIdsSafeToOpen::Request request;
  proto::handlers::MarkRootIdsSafeToOpen::Response response;
  // Empty input is a valid message with nothing set, and parsing it fails only if a required field
  // is missing. This covers lite messages, which the descriptor walk for required fields cannot
  // reach.
  EXPECT_TRUE(request.ParseFromString(""));
  EXPECT_TRUE(response.ParseFromString(""));
}

}  // namespace DRUX_UNITY_ID
}  // namespace

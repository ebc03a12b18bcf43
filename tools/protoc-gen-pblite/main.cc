// protoc plugin that gives generated messages their array-form text codec.
//
// Runs after --cpp_out in the same protoc invocation and writes only into the
// files that generator made, through its insertion points:
//   - x.pb.h: the codec header include, the five member declarations in every
//     message that has the codec, and one field table per message (all of them,
//     since a codec message may hold a message that lacks the members);
//   - x.pb.cc: the tables and the member definitions, which call the shared
//     core in proto/pblite/.
// A table is a few words per field, so ~1,400 messages add little compile time.
//
// A message lacks the members when it (or a message it is nested in) carries
// the option js_gen.omit_message, or is named by an "omit=<full name>"
// parameter (the lite files cannot carry the option).
//
// Single-threaded: protoc calls the generator once per file.

#include <google/protobuf/compiler/code_generator.h>
#include <google/protobuf/compiler/plugin.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/printer.h>
#include <google/protobuf/io/zero_copy_stream.h>
#include <google/protobuf/unknown_field_set.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace pb = google::protobuf;

// Field number of the message option js_gen.omit_message.
constexpr int kOmitMessageOption = 50003;

bool HasOmitOption(const pb::Descriptor* message) {
  const pb::MessageOptions& options = message->options();
  const pb::UnknownFieldSet& unknown =
      options.GetReflection()->GetUnknownFields(options);
  bool omit = false;
  for (int i = 0; i < unknown.field_count(); ++i) {
    const pb::UnknownField& field = unknown.field(i);
    if (field.number() == kOmitMessageOption &&
        field.type() == pb::UnknownField::TYPE_VARINT) {
      omit = field.varint() != 0;  // The last occurrence wins.
    }
  }
  return omit;
}

// Names as the C++ generator forms them: nested types joined with "_" at
// namespace scope, packages as namespaces.
template <typename Type>
std::string ClassName(const Type* type) {
  const pb::Descriptor* parent = type->containing_type();
  return parent == nullptr ? type->name()
                           : ClassName(parent) + "_" + type->name();
}

std::string Namespace(const pb::FileDescriptor* file) {
  std::string result;
  size_t start = 0;
  const std::string& package = file->package();
  while (start <= package.size() && !package.empty()) {
    const size_t dot = std::min(package.find('.', start), package.size());
    result += "::" + package.substr(start, dot - start);
    start = dot + 1;
  }
  return result;
}

template <typename Type>
std::string QualifiedClassName(const Type* type) {
  return Namespace(type->file()) + "::" + ClassName(type);
}

std::string TableRef(const pb::Descriptor* message) {
  return Namespace(message->file()) + "::pblite_tables::" + ClassName(message);
}

// The ::pblite::FieldKind of `field`; null for a type the codec has no text
// form for.
const char* FieldKind(const pb::FieldDescriptor* field) {
  switch (field->type()) {
    case pb::FieldDescriptor::TYPE_INT32:
      return "kInt32";
    case pb::FieldDescriptor::TYPE_INT64:
      return "kInt64";
    case pb::FieldDescriptor::TYPE_UINT32:
      return "kUint32";
    case pb::FieldDescriptor::TYPE_UINT64:
      return "kUint64";
    case pb::FieldDescriptor::TYPE_FIXED64:
      return "kFixed64";
    case pb::FieldDescriptor::TYPE_BOOL:
      return "kBool";
    case pb::FieldDescriptor::TYPE_FLOAT:
      return "kFloat";
    case pb::FieldDescriptor::TYPE_DOUBLE:
      return "kDouble";
    case pb::FieldDescriptor::TYPE_STRING:
      return "kString";
    case pb::FieldDescriptor::TYPE_BYTES:
      return "kBytes";
    case pb::FieldDescriptor::TYPE_MESSAGE:
      return "kMessage";
    case pb::FieldDescriptor::TYPE_ENUM:
      return "kEnum";
    default:
      // The schemas use no other type; refuse rather than guess a text form.
      return nullptr;
  }
}

// The fields of `message` by number, the order of its table.
std::vector<const pb::FieldDescriptor*> FieldsByNumber(
    const pb::Descriptor* message) {
  std::vector<const pb::FieldDescriptor*> fields;
  for (int i = 0; i < message->field_count(); ++i) {
    fields.push_back(message->field(i));
  }
  std::sort(fields.begin(), fields.end(),
            [](const pb::FieldDescriptor* a, const pb::FieldDescriptor* b) {
              return a->number() < b->number();
            });
  return fields;
}

// Text inserted at one insertion point of a file the C++ generator made.
class Insertion {
 public:
  Insertion(pb::compiler::GeneratorContext* context, const std::string& file,
            const std::string& point)
      : out_(context->OpenForInsert(file, point)), printer_(out_.get(), '$') {}

  pb::io::Printer* printer() { return &printer_; }

 private:
  std::unique_ptr<pb::io::ZeroCopyOutputStream> out_;
  pb::io::Printer printer_;  // flushes into out_ as it goes
};

// The messages of one file and which of them get the codec members.
struct FileMessages {
  std::vector<const pb::Descriptor*> all;  // Pre-order.
  std::set<const pb::Descriptor*> with_codec;
};

class PbLiteGenerator : public pb::compiler::CodeGenerator {
 public:
  bool Generate(const pb::FileDescriptor* file, const std::string& parameter,
                pb::compiler::GeneratorContext* context,
                std::string* error) const override;

 private:
  static bool ParseOmitNames(const std::string& parameter,
                             std::set<std::string>* omit, std::string* error);
  static FileMessages CollectMessages(const pb::FileDescriptor* file,
                                      const std::set<std::string>& omit);
  static void Collect(const pb::Descriptor* message, bool parent_omitted,
                      const std::set<std::string>& omit,
                      FileMessages* messages);
  static bool CheckSupported(const FileMessages& messages, std::string* error);

  static void WriteHeader(const std::string& header,
                          const FileMessages& messages,
                          pb::compiler::GeneratorContext* context);
  static void WriteSource(const std::string& source,
                          const FileMessages& messages,
                          pb::compiler::GeneratorContext* context);
  static void PrintFieldTables(const FileMessages& messages,
                               pb::io::Printer* p);
  static void PrintMessageTables(const FileMessages& messages,
                                 pb::io::Printer* p);
  static void PrintCodecMembers(const FileMessages& messages,
                                pb::io::Printer* p);
};

bool PbLiteGenerator::Generate(const pb::FileDescriptor* file,
                               const std::string& parameter,
                               pb::compiler::GeneratorContext* context,
                               std::string* error) const {
  std::set<std::string> omit;
  if (!ParseOmitNames(parameter, &omit, error)) return false;
  const FileMessages messages = CollectMessages(file, omit);
  if (!CheckSupported(messages, error)) return false;
  const std::string base = pb::compiler::StripProto(file->name());
  WriteHeader(base + ".pb.h", messages, context);
  WriteSource(base + ".pb.cc", messages, context);
  return true;
}

bool PbLiteGenerator::ParseOmitNames(const std::string& parameter,
                                     std::set<std::string>* omit,
                                     std::string* error) {
  std::vector<std::pair<std::string, std::string>> options;
  pb::compiler::ParseGeneratorParameter(parameter, &options);
  for (const auto& [key, value] : options) {
    if (key != "omit") {
      *error = "pblite: unknown parameter " + key;
      return false;
    }
    omit->insert(value);
  }
  return true;
}

FileMessages PbLiteGenerator::CollectMessages(
    const pb::FileDescriptor* file, const std::set<std::string>& omit) {
  FileMessages messages;
  for (int i = 0; i < file->message_type_count(); ++i) {
    Collect(file->message_type(i), false, omit, &messages);
  }
  return messages;
}

void PbLiteGenerator::Collect(const pb::Descriptor* message,
                              bool parent_omitted,
                              const std::set<std::string>& omit,
                              FileMessages* messages) {
  const bool omitted = parent_omitted || HasOmitOption(message) ||
                       omit.count(message->full_name()) > 0;
  messages->all.push_back(message);
  if (!omitted) messages->with_codec.insert(message);
  for (int i = 0; i < message->nested_type_count(); ++i) {
    Collect(message->nested_type(i), omitted, omit, messages);
  }
}

// Every message gets a table, so every message must be one the codec knows.
bool PbLiteGenerator::CheckSupported(const FileMessages& messages,
                                     std::string* error) {
  for (const pb::Descriptor* message : messages.all) {
    if (message->extension_range_count() > 0 ||
        message->oneof_decl_count() > 0 || message->options().map_entry()) {
      *error = "pblite: unsupported construct in " + message->full_name();
      return false;
    }
  }
  for (const pb::Descriptor* message : messages.all) {
    for (const pb::FieldDescriptor* field : FieldsByNumber(message)) {
      if (FieldKind(field) == nullptr) {
        *error = "pblite: unsupported type of field " + field->full_name();
        return false;
      }
    }
  }
  return true;
}

// The codec header, the member declarations of every codec message and the
// table declarations of every message.
void PbLiteGenerator::WriteHeader(const std::string& header,
                                  const FileMessages& messages,
                                  pb::compiler::GeneratorContext* context) {
  Insertion(context, header, "includes")
      .printer()
      ->Print("#include \"proto/pblite/message_table.h\"\n");
  for (const pb::Descriptor* message : messages.all) {
    if (messages.with_codec.count(message) == 0) continue;
    Insertion(context, header, "class_scope:" + message->full_name())
        .printer()
        ->Print(
            "// Array-form text codec (proto/pblite/codec.h).\n"
            "bool SerializePartialToZeroCopyJsonStream(bool pblite,\n"
            "    ::google::protobuf::io::ZeroCopyOutputStream* output) "
            "const;\n"
            "bool SerializePartialToPbLiteString(std::string* output) const;\n"
            "bool ParsePartialFromZeroCopyJsonStream(bool pblite,\n"
            "    ::google::protobuf::io::ZeroCopyInputStream* input);\n"
            "bool ParsePartialFromPbLiteArray(const void* data, int size);\n"
            "bool ParsePartialFromPbLiteString(const std::string& text);\n");
  }
  if (messages.all.empty()) return;
  Insertion tables(context, header, "namespace_scope");
  pb::io::Printer* p = tables.printer();
  p->Print("namespace pblite_tables {\n");
  for (const pb::Descriptor* message : messages.all) {
    p->Print("extern const ::pblite::MessageTable $name$;\n", "name",
             ClassName(message));
  }
  p->Print("}  // namespace pblite_tables\n");
}

// The codec core's header, the tables and the member definitions.
void PbLiteGenerator::WriteSource(const std::string& source,
                                  const FileMessages& messages,
                                  pb::compiler::GeneratorContext* context) {
  Insertion(context, source, "includes")
      .printer()
      ->Print("#include \"proto/pblite/codec.h\"\n");
  if (messages.all.empty()) return;
  Insertion definitions(context, source, "namespace_scope");
  pb::io::Printer* p = definitions.printer();
  p->Print("namespace pblite_tables {\nnamespace {\n");
  PrintFieldTables(messages, p);
  p->Print("}  // namespace\n");
  PrintMessageTables(messages, p);
  p->Print("}  // namespace pblite_tables\n\n");
  PrintCodecMembers(messages, p);
}

// One array of field entries per message that has fields, by field number.
void PbLiteGenerator::PrintFieldTables(const FileMessages& messages,
                                       pb::io::Printer* p) {
  for (const pb::Descriptor* message : messages.all) {
    if (message->field_count() == 0) continue;
    p->Print("constexpr ::pblite::FieldEntry k$name$Fields[] = {\n", "name",
             ClassName(message));
    for (const pb::FieldDescriptor* field : FieldsByNumber(message)) {
      std::string message_table = "nullptr";
      std::string enum_check = "nullptr";
      if (field->type() == pb::FieldDescriptor::TYPE_MESSAGE) {
        // GCC 12 reports an overlap in the copy of a literal into a string: there is none.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        message_table = "&" + TableRef(field->message_type());
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
      } else if (field->type() == pb::FieldDescriptor::TYPE_ENUM) {
        enum_check = QualifiedClassName(field->enum_type()) + "_IsValid";
      }
      p->Print(
          "    {$number$, ::pblite::FieldKind::$kind$, $repeated$, $table$, "
          "$check$},\n",
          "number", std::to_string(field->number()), "kind", FieldKind(field),
          "repeated", field->is_repeated() ? "true" : "false", "table",
          message_table, "check", enum_check);
    }
    p->Print("};\n");
  }
}

// One table per message: its field entries and their count.
void PbLiteGenerator::PrintMessageTables(const FileMessages& messages,
                                         pb::io::Printer* p) {
  for (const pb::Descriptor* message : messages.all) {
    const std::string name = ClassName(message);
    if (message->field_count() == 0) {
      p->Print("const ::pblite::MessageTable $name$ = {nullptr, 0};\n", "name",
               name);
    } else {
      p->Print(
          "const ::pblite::MessageTable $name$ = {k$name$Fields, "
          "sizeof(k$name$Fields) / sizeof(k$name$Fields[0])};\n",
          "name", name);
    }
  }
}

// The five members of every codec message, each a call into the core.
void PbLiteGenerator::PrintCodecMembers(const FileMessages& messages,
                                        pb::io::Printer* p) {
  for (const pb::Descriptor* message : messages.all) {
    if (messages.with_codec.count(message) == 0) continue;
    p->Print(
        "bool $cls$::SerializePartialToZeroCopyJsonStream(bool pblite,\n"
        "    ::google::protobuf::io::ZeroCopyOutputStream* output) const {\n"
        "  return ::pblite::SerializeToStream(pblite_tables::$cls$, *this, "
        "pblite, output);\n"
        "}\n"
        "bool $cls$::SerializePartialToPbLiteString(std::string* output) "
        "const {\n"
        "  return ::pblite::SerializeToString(pblite_tables::$cls$, *this, "
        "output);\n"
        "}\n"
        "bool $cls$::ParsePartialFromZeroCopyJsonStream(bool pblite,\n"
        "    ::google::protobuf::io::ZeroCopyInputStream* input) {\n"
        "  return ::pblite::ParseFromStream(pblite_tables::$cls$, pblite, "
        "input, this);\n"
        "}\n"
        "bool $cls$::ParsePartialFromPbLiteArray(const void* data, int size) "
        "{\n"
        "  return size >= 0 && ::pblite::ParseFromArray(pblite_tables::$cls$, "
        "data, static_cast<size_t>(size), this);\n"
        "}\n"
        "bool $cls$::ParsePartialFromPbLiteString(const std::string& text) {\n"
        "  return ::pblite::ParseFromArray(pblite_tables::$cls$, text.data(), "
        "text.size(), this);\n"
        "}\n",
        "cls", ClassName(message));
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  PbLiteGenerator generator;
  return google::protobuf::compiler::PluginMain(argc, argv, &generator);
}

#include "syncer/core/store/read_stamp.h"

#include <cstring>
#include <functional>
#include <string_view>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <google/protobuf/message.h>
#include <google/protobuf/reflection.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/message_differencer.h>

#include "syncer.pb.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/storage.h"

namespace syncer {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Reflection;
using google::protobuf::UnknownFieldSet;

// The header fields, numbered alike in every object message.
using Header = ::syncer::Thread;

// The highest field number there is: no message declares it, so the mark is
// an unknown field of every class.
constexpr int kStampNumber = (1 << 29) - 1;

const FieldDescriptor* DirtyField(const Object& object) {
  const FieldDescriptor* field =
      object.GetDescriptor()->FindFieldByNumber(Header::kDirtyFieldNumber);
  if (field == nullptr || !field->is_repeated() ||
      field->cpp_type() != FieldDescriptor::CPPTYPE_INT32) {
    return nullptr;
  }
  return field;
}

// Copies one field by value; `to` has it cleared.
void CopySetField(const Object& from, const FieldDescriptor* field,
                  Object* to) {
  const Reflection* in = from.GetReflection();
  const Reflection* out = to->GetReflection();
  if (field->is_repeated()) {
    const int size = in->FieldSize(from, field);
    for (int i = 0; i < size; ++i) {
      switch (field->cpp_type()) {
#define COPY_REPEATED(CPPTYPE, NAME)                                    \
  case FieldDescriptor::CPPTYPE_##CPPTYPE:                              \
    out->Add##NAME(to, field, in->GetRepeated##NAME(from, field, i)); \
    break;
        COPY_REPEATED(INT32, Int32)
        COPY_REPEATED(INT64, Int64)
        COPY_REPEATED(UINT32, UInt32)
        COPY_REPEATED(UINT64, UInt64)
        COPY_REPEATED(DOUBLE, Double)
        COPY_REPEATED(FLOAT, Float)
        COPY_REPEATED(BOOL, Bool)
        COPY_REPEATED(STRING, String)
#undef COPY_REPEATED
        case FieldDescriptor::CPPTYPE_ENUM:
          out->AddEnumValue(to, field,
                            in->GetRepeatedEnumValue(from, field, i));
          break;
        case FieldDescriptor::CPPTYPE_MESSAGE:
          out->AddMessage(to, field)->CopyFrom(
              in->GetRepeatedMessage(from, field, i));
          break;
      }
    }
    return;
  }
  switch (field->cpp_type()) {
#define COPY_SINGULAR(CPPTYPE, NAME)                          \
  case FieldDescriptor::CPPTYPE_##CPPTYPE:                    \
    out->Set##NAME(to, field, in->Get##NAME(from, field)); \
    break;
    COPY_SINGULAR(INT32, Int32)
    COPY_SINGULAR(INT64, Int64)
    COPY_SINGULAR(UINT32, UInt32)
    COPY_SINGULAR(UINT64, UInt64)
    COPY_SINGULAR(DOUBLE, Double)
    COPY_SINGULAR(FLOAT, Float)
    COPY_SINGULAR(BOOL, Bool)
    COPY_SINGULAR(STRING, String)
#undef COPY_SINGULAR
    case FieldDescriptor::CPPTYPE_ENUM:
      out->SetEnumValue(to, field, in->GetEnumValue(from, field));
      break;
    case FieldDescriptor::CPPTYPE_MESSAGE:
      out->MutableMessage(to, field)->CopyFrom(in->GetMessage(from, field));
      break;
  }
}

bool IsSet(const Object& object, const FieldDescriptor* field) {
  const Reflection* reflection = object.GetReflection();
  return field->is_repeated() ? reflection->FieldSize(object, field) > 0
                              : reflection->HasField(object, field);
}

const std::string* StampOf(const Object& object) {
  const UnknownFieldSet& fields =
      object.GetReflection()->GetUnknownFields(object);
  for (int i = fields.field_count() - 1; i >= 0; --i) {
    const google::protobuf::UnknownField& field = fields.field(i);
    if (field.number() == kStampNumber &&
        field.type() == google::protobuf::UnknownField::TYPE_LENGTH_DELIMITED) {
      return &field.length_delimited();
    }
  }
  return nullptr;
}

// Whether a plainly comparable field (singular, neither floating point nor a
// message) or one within a singular message set in both differs: the
// differencer reports such a difference too, so when this finds one the
// messages differ. Finding none proves nothing.
bool PlainFieldDiffers(const google::protobuf::Message& a,
                       const google::protobuf::Message& b, int depth) {
  const google::protobuf::Descriptor* descriptor = a.GetDescriptor();
  const Reflection* ra = a.GetReflection();
  const Reflection* rb = b.GetReflection();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    if (field->is_repeated()) continue;
    const FieldDescriptor::CppType type = field->cpp_type();
    if (type == FieldDescriptor::CPPTYPE_DOUBLE ||
        type == FieldDescriptor::CPPTYPE_FLOAT) {
      continue;
    }
    const bool set = ra->HasField(a, field);
    if (set != rb->HasField(b, field)) return true;
    if (!set) continue;
    switch (type) {
      case FieldDescriptor::CPPTYPE_STRING: {
        std::string scratch_a;
        std::string scratch_b;
        if (ra->GetStringReference(a, field, &scratch_a) !=
            rb->GetStringReference(b, field, &scratch_b)) {
          return true;
        }
        break;
      }
      case FieldDescriptor::CPPTYPE_INT64:
        if (ra->GetInt64(a, field) != rb->GetInt64(b, field)) return true;
        break;
      case FieldDescriptor::CPPTYPE_UINT64:
        if (ra->GetUInt64(a, field) != rb->GetUInt64(b, field)) return true;
        break;
      case FieldDescriptor::CPPTYPE_INT32:
        if (ra->GetInt32(a, field) != rb->GetInt32(b, field)) return true;
        break;
      case FieldDescriptor::CPPTYPE_UINT32:
        if (ra->GetUInt32(a, field) != rb->GetUInt32(b, field)) return true;
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        if (ra->GetBool(a, field) != rb->GetBool(b, field)) return true;
        break;
      case FieldDescriptor::CPPTYPE_ENUM:
        if (ra->GetEnumValue(a, field) != rb->GetEnumValue(b, field)) {
          return true;
        }
        break;
      case FieldDescriptor::CPPTYPE_MESSAGE:
        if (depth > 0 && PlainFieldDiffers(ra->GetMessage(a, field),
                                           rb->GetMessage(b, field),
                                           depth - 1)) {
          return true;
        }
        break;
      default:
        break;
    }
  }
  return false;
}

// How deep the cheap check looks into nested messages.
constexpr int kPlainCheckDepth = 3;

}  // namespace

uint64_t RecordHash(const std::string& record) {
  return std::hash<std::string_view>()(record);
}

void StampRead(Object* copy, const std::string& record) {
  const FieldDescriptor* dirty = DirtyField(*copy);
  if (dirty == nullptr) return;
  const Reflection* reflection = copy->GetReflection();
  const int size = reflection->FieldSize(*copy, dirty);
  if (size == 0) return;
  std::unique_ptr<Object> read(copy->New());
  const FieldDescriptor* id_field =
      copy->GetDescriptor()->FindFieldByNumber(Header::kIdFieldNumber);
  if (id_field == nullptr || id_field->is_repeated() ||
      id_field->cpp_type() != FieldDescriptor::CPPTYPE_STRING) {
    return;
  }
  read->GetReflection()->SetString(read.get(), id_field,
                                   reflection->GetString(*copy, id_field));
  for (int i = 0; i < size; ++i) {
    const int number = reflection->GetRepeatedInt32(*copy, dirty, i);
    const FieldDescriptor* field =
        copy->GetDescriptor()->FindFieldByNumber(number);
    if (field == nullptr || field == dirty || field == id_field) continue;
    if (IsSet(*copy, field) && !IsSet(*read, field)) {
      CopySetField(*copy, field, read.get());
    }
  }
  CopySetField(*copy, dirty, read.get());
  const uint64_t record_hash = RecordHash(record);
  std::string stamp(sizeof(record_hash), '\0');
  for (size_t i = 0; i < sizeof(record_hash); ++i) {
    stamp[i] = static_cast<char>(record_hash >> (8 * i));
  }
  read->AppendPartialToString(&stamp);
  reflection->MutableUnknownFields(copy)->AddLengthDelimited(kStampNumber,
                                                             stamp);
}

std::unique_ptr<Object> ReadDirtyFields(const Object& copy,
                                        const std::string& id) {
  const std::string* stamp = StampOf(copy);
  if (stamp == nullptr) return nullptr;
  std::unique_ptr<Object> read(copy.New());
  if (stamp->size() < sizeof(uint64_t) ||
      !read->ParsePartialFromArray(stamp->data() + sizeof(uint64_t),
                                   static_cast<int>(stamp->size() -
                                                    sizeof(uint64_t)))) {
    LOG(ERROR) << "Unreadable read mark on a copy of " << id;
    return nullptr;
  }
  const FieldDescriptor* id_field =
      read->GetDescriptor()->FindFieldByNumber(Header::kIdFieldNumber);
  if (id_field == nullptr || id_field->is_repeated() ||
      id_field->cpp_type() != FieldDescriptor::CPPTYPE_STRING ||
      read->GetReflection()->GetString(*read, id_field) != id) {
    return nullptr;
  }
  return read;
}

std::optional<uint64_t> ReadRecordHash(const Object& copy) {
  const std::string* stamp = StampOf(copy);
  if (stamp == nullptr || stamp->size() < sizeof(uint64_t)) {
    return std::nullopt;
  }
  uint64_t hash = 0;
  for (size_t i = 0; i < sizeof(hash); ++i) {
    hash |= static_cast<uint64_t>(static_cast<unsigned char>((*stamp)[i]))
            << (8 * i);
  }
  return hash;
}

bool HasReadStamp(const Object& object) {
  return !object.GetReflection()->GetUnknownFields(object).empty() &&
         StampOf(object) != nullptr;
}

void RemoveReadStamp(Object* object) {
  object->GetReflection()->MutableUnknownFields(object)->DeleteByNumber(
      kStampNumber);
}

namespace {

// The size of the mark's wire form (tag, length, payload) when `bytes` ends
// with it, else 0.
size_t StampTailSize(const std::string& bytes, const std::string& stamp) {
  using google::protobuf::io::CodedOutputStream;
  using google::protobuf::internal::WireFormatLite;
  uint8_t head[10];  // a tag and a length: five bytes at most each
  uint8_t* end = CodedOutputStream::WriteTagToArray(
      WireFormatLite::MakeTag(kStampNumber,
                              WireFormatLite::WIRETYPE_LENGTH_DELIMITED),
      head);
  end = CodedOutputStream::WriteVarint32ToArray(
      static_cast<uint32_t>(stamp.size()), end);
  const size_t head_size = static_cast<size_t>(end - head);
  const size_t tail = head_size + stamp.size();
  if (bytes.size() < tail) return 0;
  const char* at = bytes.data() + bytes.size() - tail;
  const bool ends = std::memcmp(at, head, head_size) == 0 &&
                    std::memcmp(at + head_size, stamp.data(), stamp.size()) == 0;
  return ends ? tail : 0;
}

}  // namespace

std::string RecordBytes(const Object& object) {
  std::string bytes = object.SerializeAsString();
  const std::string* stamp =
      object.GetReflection()->GetUnknownFields(object).empty()
          ? nullptr
          : StampOf(object);
  if (stamp == nullptr) return bytes;
  // Unknown fields are written last and the mark was added last of them:
  // the record is the serialized copy without its tail.
  const size_t tail = StampTailSize(bytes, *stamp);
  if (tail > 0) {
    bytes.resize(bytes.size() - tail);
    return bytes;
  }
  std::unique_ptr<Object> plain(object.New());
  plain->CopyFrom(object);
  RemoveReadStamp(plain.get());
  return plain->SerializeAsString();
}

bool SameFieldValue(const Object& a, const Object& b, int number) {
  const FieldDescriptor* field = a.GetDescriptor()->FindFieldByNumber(number);
  if (field == nullptr) return true;
  const bool set_a = IsSet(a, field);
  if (set_a != IsSet(b, field)) return false;
  if (!set_a) return true;
  if (!field->is_repeated()) {
    const Reflection* ra = a.GetReflection();
    const Reflection* rb = b.GetReflection();
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING: {
        std::string scratch_a;
        std::string scratch_b;
        return ra->GetStringReference(a, field, &scratch_a) ==
               rb->GetStringReference(b, field, &scratch_b);
      }
      case FieldDescriptor::CPPTYPE_INT64:
        return ra->GetInt64(a, field) == rb->GetInt64(b, field);
      case FieldDescriptor::CPPTYPE_INT32:
        return ra->GetInt32(a, field) == rb->GetInt32(b, field);
      case FieldDescriptor::CPPTYPE_BOOL:
        return ra->GetBool(a, field) == rb->GetBool(b, field);
      case FieldDescriptor::CPPTYPE_ENUM:
        return ra->GetEnumValue(a, field) == rb->GetEnumValue(b, field);
      case FieldDescriptor::CPPTYPE_MESSAGE:
        // The differencer walks the whole message; an edit shows most often
        // in a plain field, found without it.
        if (PlainFieldDiffers(ra->GetMessage(a, field),
                              rb->GetMessage(b, field), kPlainCheckDepth)) {
          return false;
        }
        break;
      default:
        break;
    }
  }
  google::protobuf::util::MessageDifferencer differencer;
  return differencer.CompareWithFields(a, b, {field}, {field});
}

void CopyField(const Object& from, int number, Object* to) {
  const FieldDescriptor* field = to->GetDescriptor()->FindFieldByNumber(number);
  if (field == nullptr) return;
  to->GetReflection()->ClearField(to, field);
  if (IsSet(from, field)) CopySetField(from, field, to);
}

}  // namespace syncer

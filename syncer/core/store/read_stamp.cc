#include "syncer/core/store/read_stamp.h"

#include <cstring>
#include <string_view>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <google/protobuf/message.h>
#include <google/protobuf/reflection.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/message_differencer.h>

#include "proto/pblite/codec.h"
#include "proto/pblite/message_table.h"
#include "proto/pblite/wire_format.h"
#include "syncer.pb.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/random.h"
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

// The mark's tag on the wire (field kStampNumber, length-delimited), which
// every serialized form holding a mark contains.
constexpr char kStampTag[] = {'\xFA', '\xFF', '\xFF', '\xFF', '\x0F'};

// The mark is [check][record hash][what was read], each hash eight bytes,
// little-endian. The check is a keyed hash of the rest: only this process
// can make a mark it takes, so a copy from the page or the servers carrying
// one is written as if it carried none.
constexpr size_t kHashSize = sizeof(uint64_t);
constexpr size_t kStampHead = 2 * kHashSize;

struct HashKey {
  uint64_t k0;
  uint64_t k1;
};

struct ProcessKeys {
  HashKey record;
  HashKey check;
};

uint64_t DrawWord() {
  return static_cast<uint64_t>(rand_uint32()) << 32 | rand_uint32();
}

// Drawn once and never shown outside.
const ProcessKeys& Keys() {
  static const ProcessKeys keys{{DrawWord(), DrawWord()},
                                {DrawWord(), DrawWord()}};
  return keys;
}

// Drawn before main: a test that seeds the shared source sees the same
// draws whether or not a copy was marked before it.
[[maybe_unused]] const ProcessKeys& kDrawnAtStart = Keys();

uint64_t Rotate(uint64_t x, int bits) {
  return (x << bits) | (x >> (64 - bits));
}

// SipHash-1-3 of `size` bytes at `data`: a keyed hash whose values, never
// shown outside, no one outside can aim at; the lighter rounds keep a read
// of a copy with unsaved edits about as fast as the plain hash was.
uint64_t KeyedHash(const HashKey& key, const char* data, size_t size) {
  uint64_t v0 = 0x736f6d6570736575ULL ^ key.k0;
  uint64_t v1 = 0x646f72616e646f6dULL ^ key.k1;
  uint64_t v2 = 0x6c7967656e657261ULL ^ key.k0;
  uint64_t v3 = 0x7465646279746573ULL ^ key.k1;
  const auto round = [&] {
    v0 += v1;
    v1 = Rotate(v1, 13) ^ v0;
    v0 = Rotate(v0, 32);
    v2 += v3;
    v3 = Rotate(v3, 16) ^ v2;
    v0 += v3;
    v3 = Rotate(v3, 21) ^ v0;
    v2 += v1;
    v1 = Rotate(v1, 17) ^ v2;
    v2 = Rotate(v2, 32);
  };
  const auto compress = [&](uint64_t word) {
    v3 ^= word;
    round();
    v0 ^= word;
  };
  const size_t whole = size - size % 8;
  for (size_t i = 0; i < whole; i += 8) {
    // In the host's byte order: the values never leave the process.
    uint64_t word;
    std::memcpy(&word, data + i, sizeof(word));
    compress(word);
  }
  uint64_t last = static_cast<uint64_t>(size) << 56;
  for (size_t b = 0; b < size % 8; ++b) {
    last |= static_cast<uint64_t>(static_cast<unsigned char>(data[whole + b]))
            << (8 * b);
  }
  compress(last);
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

void PutWord(uint64_t word, char* out) {
  for (size_t i = 0; i < kHashSize; ++i) {
    out[i] = static_cast<char>(word >> (8 * i));
  }
}

uint64_t GetWord(const char* in) {
  uint64_t word = 0;
  for (size_t i = 0; i < kHashSize; ++i) {
    word |= static_cast<uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  }
  return word;
}

uint64_t StampCheck(const std::string& stamp) {
  return KeyedHash(Keys().check, stamp.data() + kHashSize,
                   stamp.size() - kHashSize);
}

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

// The last mark of `object`, made here or not.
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

// The mark of `object` when this process made it; any other is no mark.
const std::string* OwnStampOf(const Object& object) {
  const std::string* stamp = StampOf(object);
  if (stamp == nullptr || stamp->size() < kStampHead ||
      GetWord(stamp->data()) != StampCheck(*stamp)) {
    return nullptr;
  }
  return stamp;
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
  return KeyedHash(Keys().record, record.data(), record.size());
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
  std::string stamp(kStampHead, '\0');
  PutWord(RecordHash(record), &stamp[kHashSize]);
  read->AppendPartialToString(&stamp);
  PutWord(StampCheck(stamp), &stamp[0]);
  reflection->MutableUnknownFields(copy)->AddLengthDelimited(kStampNumber,
                                                             stamp);
}

std::unique_ptr<Object> ReadDirtyFields(const Object& copy,
                                        const std::string& id) {
  const std::string* stamp = OwnStampOf(copy);
  if (stamp == nullptr) return nullptr;
  std::unique_ptr<Object> read(copy.New());
  if (!read->ParsePartialFromArray(
          stamp->data() + kStampHead,
          static_cast<int>(stamp->size() - kStampHead))) {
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
  // Not checked here: the hash is keyed, so only a mark made here can name
  // a stored record's, and a copy whose record changed is merged with what
  // ReadDirtyFields takes from a checked mark.
  const std::string* stamp = StampOf(copy);
  if (stamp == nullptr || stamp->size() < kStampHead) return std::nullopt;
  return GetWord(stamp->data() + kHashSize);
}

bool HasReadStamp(const Object& object) {
  return !object.GetReflection()->GetUnknownFields(object).empty() &&
         StampOf(object) != nullptr;
}

void RemoveReadStamp(Object* object) {
  const Reflection* reflection = object->GetReflection();
  if (reflection->GetUnknownFields(*object).empty()) return;
  reflection->MutableUnknownFields(object)->DeleteByNumber(kStampNumber);
}

void RemoveReadStampsDeep(Object* object) {
  RemoveReadStamp(object);
  const Reflection* reflection = object->GetReflection();
  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(*object, &fields);
  for (const FieldDescriptor* field : fields) {
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (!field->is_repeated()) {
      RemoveReadStampsDeep(reflection->MutableMessage(object, field));
      continue;
    }
    const int size = reflection->FieldSize(*object, field);
    for (int i = 0; i < size; ++i) {
      RemoveReadStampsDeep(
          reflection->MutableRepeatedMessage(object, field, i));
    }
  }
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
  return RecordBytes(object, nullptr);
}

std::string RecordBytes(const Object& object, std::unique_ptr<Object>* plain) {
  std::string bytes = object.SerializeAsString();
  const std::string* stamp =
      object.GetReflection()->GetUnknownFields(object).empty()
          ? nullptr
          : StampOf(object);
  // Unknown fields are written last and the mark was added last of them:
  // the record is the serialized copy without its tail.
  if (stamp != nullptr) {
    bytes.resize(bytes.size() - StampTailSize(bytes, *stamp));
  }
  if (!MayHoldReadStamp(bytes)) return bytes;
  // A mark deeper in (a marked copy set inside this object) or followed by
  // another unknown field, or bytes that only look like one.
  std::unique_ptr<Object> copy(object.New());
  copy->CopyFrom(object);
  RemoveReadStampsDeep(copy.get());
  bytes = copy->SerializeAsString();
  if (plain != nullptr) *plain = std::move(copy);
  return bytes;
}

bool MayHoldReadStamp(std::string_view bytes) {
  return bytes.find(std::string_view(kStampTag, sizeof(kStampTag))) !=
         std::string_view::npos;
}

namespace {

using pblite::FieldEntry;
using pblite::FieldKind;
using pblite::MessageTable;

// Skips the rest of a group (only unknown fields hold groups) through its
// end tag.
bool SkipGroup(const char** pos, const char* end, int depth);

// Skips the value of a field of `wire_type` at *pos.
bool SkipValue(uint32_t wire_type, const char** pos, const char* end,
               int depth) {
  uint64_t value;
  switch (wire_type) {
    case pblite::kWireVarint:
      return pblite::ReadVarint(pos, end, &value);
    case pblite::kWireFixed64:
    case pblite::kWireFixed32: {
      const size_t size = wire_type == pblite::kWireFixed64 ? 8 : 4;
      if (static_cast<size_t>(end - *pos) < size) return false;
      *pos += size;
      return true;
    }
    case pblite::kWireLengthDelimited:
      if (!pblite::ReadVarint(pos, end, &value) ||
          value > static_cast<uint64_t>(end - *pos)) {
        return false;
      }
      *pos += value;
      return true;
    case pblite::kWireStartGroup:
      return SkipGroup(pos, end, depth + 1);
    default:
      return false;
  }
}

bool SkipGroup(const char** pos, const char* end, int depth) {
  if (depth > pblite::kMaxDepth) return false;
  for (;;) {
    uint64_t tag;
    if (*pos >= end || !pblite::ReadVarint(pos, end, &tag)) return false;
    const uint32_t wire_type = static_cast<uint32_t>(tag & 7);
    if (wire_type == pblite::kWireEndGroup) return true;
    if (!SkipValue(wire_type, pos, end, depth)) return false;
  }
}

// Appends `data` to `out` without the marks of the message of `table` it
// holds and of the messages inside it that may hold one.
bool AppendWithoutStamps(const MessageTable& table, std::string_view data,
                         int depth, std::string* out) {
  if (depth > pblite::kMaxDepth) return false;
  const char* pos = data.data();
  const char* const end = pos + data.size();
  while (pos < end) {
    const char* const start = pos;
    uint64_t tag;
    if (!pblite::ReadVarint(&pos, end, &tag)) return false;
    const uint64_t number = tag >> 3;
    const uint32_t wire_type = static_cast<uint32_t>(tag & 7);
    if (wire_type != pblite::kWireLengthDelimited) {
      if (!SkipValue(wire_type, &pos, end, depth)) return false;
      out->append(start, static_cast<size_t>(pos - start));
      continue;
    }
    uint64_t size;
    if (!pblite::ReadVarint(&pos, end, &size) ||
        size > static_cast<uint64_t>(end - pos)) {
      return false;
    }
    const std::string_view value(pos, static_cast<size_t>(size));
    pos += size;
    if (number == static_cast<uint64_t>(kStampNumber)) continue;
    const FieldEntry* field = pblite::FindField(table, number);
    if (field == nullptr || field->kind != FieldKind::kMessage ||
        field->message == nullptr || !MayHoldReadStamp(value)) {
      out->append(start, static_cast<size_t>(pos - start));
      continue;
    }
    std::string inner;
    if (!AppendWithoutStamps(*field->message, value, depth + 1, &inner)) {
      return false;
    }
    pblite::AppendTag(static_cast<uint32_t>(number),
                      pblite::kWireLengthDelimited, out);
    pblite::AppendVarint(inner.size(), out);
    out->append(inner);
  }
  return true;
}

}  // namespace

bool RemoveReadStamps(const pblite::MessageTable& table, std::string* bytes) {
  std::string out;
  out.reserve(bytes->size());
  if (!AppendWithoutStamps(table, *bytes, 1, &out)) return false;
  bytes->swap(out);
  return true;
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

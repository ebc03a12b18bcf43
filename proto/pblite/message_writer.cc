// Writing direction of the codec: SerializePartial -> binary -> array text.

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message_lite.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "proto/pblite/codec.h"
#include "proto/pblite/json_writer.h"
#include "proto/pblite/wire_format.h"

namespace pblite {
namespace {

// One value of the binary form: a varint or fixed value in `bits`, or the
// bytes of a length-delimited one.
struct Element {
  uint64_t bits = 0;
  const char* data = nullptr;
  size_t size = 0;
};

// One tag with its value. After a group the value stays empty, since the group's contents are
// skipped.
struct Record {
  uint32_t number = 0;
  WireType wire_type = kWireVarint;
  Element value;
};

// Skips the rest of a group (only unknown fields hold groups) through its
// end tag.
bool SkipGroup(const char** pos, const char* end) {
  // The caller has consumed the group's start tag, so one level is already open. Counting levels
  // handles nested groups without recursion.
  int depth = 1;
  while (depth > 0) {
    uint64_t tag;
    uint64_t value;
    if (!ReadVarint(pos, end, &tag)) return false;
    switch (tag & 7) {
      case kWireVarint:
        if (!ReadVarint(pos, end, &value)) return false;
        break;
      case kWireFixed64:
      case kWireFixed32: {
        const size_t size = (tag & 7) == kWireFixed64 ? 8 : 4;
        // Comparing with the bytes left, rather than advancing first, keeps the pointer from ever
        // passing the end.
        if (static_cast<size_t>(end - *pos) < size) return false;
        *pos += size;
        break;
      }
      case kWireLengthDelimited:
        if (!ReadVarint(pos, end, &value) ||
            value > static_cast<uint64_t>(end - *pos)) {
          return false;
        }
        *pos += value;
        break;
      case kWireStartGroup:
        ++depth;
        break;
      case kWireEndGroup:
        --depth;
        break;
      default:
        return false;
    }
  }
  return true;
}

// Reads one tag and value and moves *pos past both. The low three bits of the tag are the wire
// type and the rest is the number: tag 18 is number 2, length-delimited. Number 0, a number above
// 32 bits, a stray end-group tag and the two undefined wire types all fail.
bool ReadRecord(const char** pos, const char* end, Record* record) {
  uint64_t tag;
  if (!ReadVarint(pos, end, &tag) || (tag >> 3) == 0 ||
      (tag >> 3) > UINT32_MAX) {
    return false;
  }
  record->number = static_cast<uint32_t>(tag >> 3);
  record->wire_type = static_cast<WireType>(tag & 7);
  // The record is reused between calls and the fixed-size case ORs bytes into bits, so the old
  // value must be cleared.
  record->value = Element();
  switch (record->wire_type) {
    case kWireVarint:
      return ReadVarint(pos, end, &record->value.bits);
    case kWireFixed64:
    case kWireFixed32: {
      const size_t size = record->wire_type == kWireFixed64 ? 8 : 4;
      if (static_cast<size_t>(end - *pos) < size) return false;
      for (size_t i = 0; i < size; ++i) {
        // The first byte is the lowest, so the bytes 01 02 00 00 give 0x0201 whatever the host's
        // byte order.
        record->value.bits |=
            static_cast<uint64_t>(static_cast<uint8_t>((*pos)[i])) << (8 * i);
      }
      *pos += size;
      return true;
    }
    case kWireLengthDelimited: {
      uint64_t size;
      if (!ReadVarint(pos, end, &size) ||
          size > static_cast<uint64_t>(end - *pos)) {
        return false;
      }
      // The bytes are not copied; the pointer is valid only while the serialized buffer lives.
      record->value.data = *pos;
      record->value.size = static_cast<size_t>(size);
      *pos += size;
      return true;
    }
    case kWireStartGroup:
      return SkipGroup(pos, end);
    default:
      return false;
  }
}

// Splits a packed list into its elements.
bool Unpack(FieldKind kind, const Element& packed, std::vector<Element>* out) {
  const char* pos = packed.data;
  const char* end = pos + packed.size;
  const WireType wire_type = ElementWireType(kind);
  // For varints, the bytes 01 96 01 give two elements, 1 and 150. An element cut off by the end of
  // the list fails the whole list.
  while (pos < end) {
    Element element;
    if (wire_type == kWireVarint) {
      if (!ReadVarint(&pos, end, &element.bits)) return false;
    } else {
      const size_t size = wire_type == kWireFixed64 ? 8 : 4;
      if (static_cast<size_t>(end - pos) < size) return false;
      for (size_t i = 0; i < size; ++i) {
        element.bits |= static_cast<uint64_t>(static_cast<uint8_t>(pos[i]))
                        << (8 * i);
      }
      pos += size;
    }
    out->push_back(element);
  }
  return true;
}

// Walks a message's binary form and writes each declared field at its place in the array. Message
// collects the elements of one field and Value writes each of them, calling Message again for
// nested messages. After a failure the text already written stays in the output.
class BinaryToText {
 public:
  BinaryToText(JsonOutput* output, bool pblite)
      : output_(output), pblite_(pblite) {}

  bool Message(const MessageTable& table, const char* data, size_t size);

 private:
  bool Value(const FieldEntry& field, const Element& element);
  // Measures with strlen, so it suits only terminated text without inner zero bytes; string fields
  // go through WriteString with their size.
  bool Raw(const char* text) {
    return WriteRaw(output_, text, std::strlen(text));
  }

  JsonOutput* const output_;
  const bool pblite_;
};

bool BinaryToText::Message(const MessageTable& table, const char* data,
                           size_t size) {
  const char* pos = data;
  const char* const end = data + size;
  if (!Raw("[")) return false;
  uint32_t next = 0;  // Next element number of the array.
  Record record;
  bool pending = false;  // `record` was read ahead and is not handled yet.
  // A record read ahead may be the last one, with pos already at the end, so pending must keep the
  // loop going by itself.
  while (pending || pos < end) {
    if (!pending && !ReadRecord(&pos, end, &record)) return false;
    pending = false;
    const FieldEntry* field = FindField(table, record.number);
    // Known fields come in ascending order; anything else (unknown fields,
    // undeclared enum values kept as unknown data) has no place in the array.
    if (field == nullptr || record.number < next) continue;
    const WireType wire_type = ElementWireType(field->kind);
    // Repeated numbers may arrive packed into one length-delimited record or as one record each;
    // both are accepted whatever the schema declares. Strings, bytes and messages are
    // length-delimited already and are never packed.
    const bool packed = field->repeated &&
                        record.wire_type == kWireLengthDelimited &&
                        wire_type != kWireLengthDelimited;
    if (record.wire_type != wire_type && !packed) continue;

    std::vector<Element> elements;
    // Gathers the whole list before writing, because its brackets must enclose elements that can
    // be spread over several records. The loop ends by reading one record too many, which pending
    // hands back to the outer loop. Records of the same number with an unsuitable wire type are
    // passed over.
    for (;;) {
      if (record.wire_type == kWireLengthDelimited &&
          wire_type != kWireLengthDelimited) {
        if (!Unpack(field->kind, record.value, &elements)) return false;
      } else if (record.wire_type == wire_type) {
        elements.push_back(record.value);
      }
      // A list's elements are consecutive records of its number.
      if (!field->repeated || pos >= end) break;
      const uint32_t number = record.number;
      if (!ReadRecord(&pos, end, &record)) return false;
      if (record.number != number) {
        pending = true;
        break;
      }
    }
    if (field->kind == FieldKind::kEnum) {
      std::erase_if(elements, [field](const Element& e) {
        return !field->enum_is_valid(static_cast<int32_t>(e.bits));
      });
    }
    // This must come before the null filling: once the comma is out, a value has to follow. A
    // field dropped here leaves next unmoved, so a later field fills its place with null.
    if (elements.empty()) continue;
    if (!WritePbLiteNullEntries(output_, &next, field->number)) return false;
    if (!field->repeated) {
      if (!Value(*field, elements.back())) return false;
      continue;
    }
    if (!Raw("[")) return false;
    for (size_t i = 0; i < elements.size(); ++i) {
      if ((i > 0 && !Raw(",")) || !Value(*field, elements[i])) return false;
    }
    if (!Raw("]")) return false;
  }
  return Raw("]");
}

// Signed kinds are cut back from the 64-bit varint: an int32 of -1 arrives as 64 one bits, and its
// low 32 bits print as -1.
bool BinaryToText::Value(const FieldEntry& field, const Element& element) {
  // Large enough for any value of the types below (%.21g needs 28).
  char text[64];
  const uint64_t bits = element.bits;
  switch (field.kind) {
    case FieldKind::kInt32:
    case FieldKind::kEnum:
      std::snprintf(text, sizeof(text), "%d", static_cast<int32_t>(bits));
      break;
    case FieldKind::kInt64:
      std::snprintf(text, sizeof(text), "%lld",
                    static_cast<long long>(static_cast<int64_t>(bits)));
      break;
    case FieldKind::kUint32:
      std::snprintf(text, sizeof(text), "%u", static_cast<uint32_t>(bits));
      break;
    case FieldKind::kUint64:
      std::snprintf(text, sizeof(text), "%llu",
                    static_cast<unsigned long long>(bits));
      break;
    case FieldKind::kFixed64:
      std::snprintf(text, sizeof(text), "\"%llu\"",
                    static_cast<unsigned long long>(bits));
      break;
    case FieldKind::kBool:
      return Raw(bits != 0 ? (pblite_ ? "1" : "true")
                           : (pblite_ ? "0" : "false"));
    case FieldKind::kFloat: {
      float value;
      const uint32_t narrow = static_cast<uint32_t>(bits);
      std::memcpy(&value, &narrow, sizeof(value));
      // JSON numbers have no spelling for infinity or NaN, so null stands in for them.
      if (!std::isfinite(value)) return Raw("null");
      std::snprintf(text, sizeof(text), "%.21g", static_cast<double>(value));
      break;
    }
    case FieldKind::kDouble: {
      double value;
      std::memcpy(&value, &bits, sizeof(value));
      if (!std::isfinite(value)) return Raw("null");
      std::snprintf(text, sizeof(text), "%.21g", value);
      break;
    }
    case FieldKind::kString:
    case FieldKind::kBytes:
      return WriteString(output_, std::string_view(element.data, element.size));
    case FieldKind::kMessage:
      // The nested call starts its own array with its own element counter, so the outer field
      // positions are not disturbed.
      return Message(*field.message, element.data, element.size);
  }
  return Raw(text);
}

}  // namespace

bool SerializeToStream(const MessageTable& table,
                       const google::protobuf::MessageLite& message,
                       bool pblite,
                       google::protobuf::io::ZeroCopyOutputStream* output) {
  std::string binary;
  // The partial form is used so that missing required fields do not make serialization fail. A
  // false result here comes before the output stream is touched.
  if (!message.SerializePartialToString(&binary)) return false;
  // Destroyed on return, when it gives unused buffer space back, so the caller's stream ends
  // exactly at the text.
  JsonOutput json(output);
  return BinaryToText(&json, pblite)
      .Message(table, binary.data(), binary.size());
}

bool SerializeToString(const MessageTable& table,
                       const google::protobuf::MessageLite& message,
                       std::string* output) {
  // StringOutputStream appends to its string, so old contents would otherwise stay in front of the
  // array.
  output->clear();
  google::protobuf::io::StringOutputStream stream(output);
  return SerializeToStream(table, message, /*pblite=*/true, &stream);
}

}  // namespace pblite

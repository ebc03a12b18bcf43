/*
 * Encodes and decodes the primitive pieces of the protobuf binary format: tags and varints are
 * appended to the caller's string in groups of seven bits, lowest group first, fixed-width values
 * as little-endian bytes, and varints are read back through a cursor that moves with each byte
 * consumed.
 */
#include "proto/pblite/wire_format.h"

namespace pblite {

WireType ElementWireType(FieldKind kind) {
  switch (kind) {
    case FieldKind::kInt32:
    case FieldKind::kInt64:
    case FieldKind::kUint32:
    case FieldKind::kUint64:
    case FieldKind::kBool:
    case FieldKind::kEnum:
      return kWireVarint;
    case FieldKind::kFixed64:
    case FieldKind::kDouble:
      return kWireFixed64;
    case FieldKind::kFloat:
      return kWireFixed32;
    case FieldKind::kString:
    case FieldKind::kBytes:
    case FieldKind::kMessage:
      return kWireLengthDelimited;
  }
  return kWireLengthDelimited;
}

void AppendVarint(uint64_t value, std::string* out) {
  while (value >= 0x80) {
    out->push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

void AppendTag(uint32_t number, WireType wire_type, std::string* out) {
  AppendVarint((static_cast<uint64_t>(number) << 3) | wire_type, out);
}

void AppendFixed32(uint32_t value, std::string* out) {
  for (int i = 0; i < 4; ++i)
    out->push_back(static_cast<char>(value >> (8 * i)));
}

void AppendFixed64(uint64_t value, std::string* out) {
  for (int i = 0; i < 8; ++i)
    out->push_back(static_cast<char>(value >> (8 * i)));
}

// On failure *value is untouched, but *pos has already moved past the bytes that were read. The
// tenth byte is shifted by 63, so only its lowest bit reaches the result.
bool ReadVarint(const char** pos, const char* end, uint64_t* value) {
  uint64_t result = 0;
  for (int shift = 0; shift < 70 && *pos < end; shift += 7) {
    const uint8_t byte = static_cast<uint8_t>(*(*pos)++);
    result |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) {
      *value = result;
      return true;
    }
  }
  return false;
}

}  // namespace pblite

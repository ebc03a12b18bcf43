// The few pieces of the binary wire format that the codec's text-to-binary
// and binary-to-text passes share. Stateless.

#ifndef PROTO_PBLITE_WIRE_FORMAT_H_
#define PROTO_PBLITE_WIRE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "proto/pblite/message_table.h"

namespace pblite {

enum WireType : uint32_t {
  kWireVarint = 0,
  kWireFixed64 = 1,
  kWireLengthDelimited = 2,
  kWireStartGroup = 3,  // Only in unknown fields.
  kWireEndGroup = 4,
  kWireFixed32 = 5,
};

// The wire type of one element of a field of this kind.
WireType ElementWireType(FieldKind kind);

void AppendVarint(uint64_t value, std::string* out);
void AppendTag(uint32_t number, WireType wire_type, std::string* out);
void AppendFixed32(uint32_t value, std::string* out);
void AppendFixed64(uint64_t value, std::string* out);

// Reads a varint at *pos (< end); advances *pos. False when it is cut off or
// longer than ten bytes.
bool ReadVarint(const char** pos, const char* end, uint64_t* value);

}  // namespace pblite

#endif  // PROTO_PBLITE_WIRE_FORMAT_H_

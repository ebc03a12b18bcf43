// Field tables of the array-form codec.
//
// protoc-gen-pblite emits one constant MessageTable per generated message; the
// shared core (codec.h) reads and writes a message through its table alone, so
// the lite messages, which have no descriptors, are served the same way.
// Tables are constant-initialized and immutable: safe on any thread.

#ifndef PROTO_PBLITE_MESSAGE_TABLE_H_
#define PROTO_PBLITE_MESSAGE_TABLE_H_

#include <cstdint>

namespace pblite {

// The field types that the schemas use.
enum class FieldKind : uint8_t {
  kInt32,
  kInt64,
  kUint32,
  kUint64,
  kFixed64,
  kBool,
  kFloat,
  kDouble,
  kString,
  kBytes,
  kMessage,
  kEnum,
};

struct MessageTable;

struct FieldEntry {
  uint32_t number;
  FieldKind kind;
  bool repeated;
  const MessageTable* message;  // kMessage: the element's table.
  bool (*enum_is_valid)(int);   // kEnum: the generated X_IsValid.
};

struct MessageTable {
  const FieldEntry* fields;  // Ascending field numbers.
  uint32_t field_count;
};

// The entry for `number`, or null when the message does not declare it.
const FieldEntry* FindField(const MessageTable& table, uint64_t number);

}  // namespace pblite

#endif  // PROTO_PBLITE_MESSAGE_TABLE_H_

// The array-form text codec ("PbLite"): a message is a JSON array whose
// element i holds field i. These entry points serve the five codec members
// that protoc-gen-pblite adds to each generated message; each member passes
// its message's table (message_table.h).
//
// Both directions go through the binary form, which every generated message
// (full or lite) already reads and writes: parsing turns the text into binary
// and merges it in; writing serializes to binary and walks it with the table.
// Fields therefore merge exactly as binary parsing merges them.
//
// Stateless; a message may be parsed or written on any thread that owns it.

#ifndef PROTO_PBLITE_CODEC_H_
#define PROTO_PBLITE_CODEC_H_

#include <cstddef>
#include <string>

#include "proto/pblite/message_table.h"

namespace google::protobuf {
class MessageLite;
namespace io {
class ZeroCopyInputStream;
class ZeroCopyOutputStream;
}  // namespace io
}  // namespace google::protobuf

namespace pblite {

// Deepest nesting of messages that a parse accepts (the outer one counts).
// Several messages are recursive; deeper text fails instead of exhausting
// the stack.
inline constexpr int kMaxDepth = 100;

// Reads one array for `table`'s message from `input` and merges it into
// `message`. `pblite` selects booleans as 1/0 (true) or true/false (false).
// On failure the fields read before the error stay merged.
bool ParseFromStream(const MessageTable& table, bool pblite,
                     google::protobuf::io::ZeroCopyInputStream* input,
                     google::protobuf::MessageLite* message);

// The same in array-form mode over one block of bytes.
bool ParseFromArray(const MessageTable& table, const void* data, size_t size,
                    google::protobuf::MessageLite* message);

// Writes `message` as an array. False when a string is not valid UTF-8 or the
// stream refuses bytes; the text written up to then stays in the stream.
bool SerializeToStream(const MessageTable& table,
                       const google::protobuf::MessageLite& message,
                       bool pblite,
                       google::protobuf::io::ZeroCopyOutputStream* output);

// The same in array-form mode; `output` is replaced by the text written.
bool SerializeToString(const MessageTable& table,
                       const google::protobuf::MessageLite& message,
                       std::string* output);

}  // namespace pblite

#endif  // PROTO_PBLITE_CODEC_H_

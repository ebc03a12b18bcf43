// Binary (de)serialisation of stored, synced and sent messages.
//
// Some schemas declare required fields that peers routinely leave unset, and
// the protobuf runtime treats a missing required field as a parse failure (and
// a fatal check on serialise). Objects therefore always use the partial forms;
// only handler requests are parsed with the checked form, on purpose.
//
// Thread-safe: stateless.

#ifndef SYNCER_CORE_BASE_PROTO_IO_H_
#define SYNCER_CORE_BASE_PROTO_IO_H_

#include <string>
#include <string_view>

namespace google::protobuf {
class MessageLite;
}

namespace syncer {

// Parses `data` into `message` without checking required fields.
bool ParseMessage(std::string_view data, google::protobuf::MessageLite* message);

// Serialises `message` without checking required fields.
std::string SerializeMessage(const google::protobuf::MessageLite& message);
bool SerializeMessage(const google::protobuf::MessageLite& message, std::string* out);

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_PROTO_IO_H_

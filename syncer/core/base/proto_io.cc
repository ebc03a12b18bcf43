/*
 * Wraps protobuf's partial parse and serialise calls, so messages with unset required fields pass
 * in both directions.
 */
#include "syncer/core/base/proto_io.h"

#include <google/protobuf/message_lite.h>

namespace syncer {

bool ParseMessage(std::string_view data, google::protobuf::MessageLite* message) {
  // Parsing clears the message first, so fields it held before do not survive.
  return message->ParsePartialFromArray(data.data(), static_cast<int>(data.size()));
}

std::string SerializeMessage(const google::protobuf::MessageLite& message) {
  std::string out;
  message.SerializePartialToString(&out);
  return out;
}

bool SerializeMessage(const google::protobuf::MessageLite& message, std::string* out) {
  return message.SerializePartialToString(out);
}

}  // namespace syncer

// For tests of the script bridge: the page's side of the transport. Builds
// the base64 text the page posts and reads back the script calls the bridge
// makes.
//
// Thread contract: stateless.

#ifndef COCOA_CORE_TESTING_JS_NATIVE_BRIDGE_TESTING_H_
#define COCOA_CORE_TESTING_JS_NATIVE_BRIDGE_TESTING_H_

#include <optional>
#include <string>

#include "bridge.pb.h"
#include "syncer/core/base/base64.h"
#include "syncer/core/base/proto_io.h"

namespace bridge_testing {

// The text the page posts for `message`.
inline std::string Encode(const google::protobuf::MessageLite& message) {
  std::string text = syncer::SerializeMessage(message);
  syncer::modp_b64_encode(&text);
  return text;
}

inline std::optional<std::string> DecodeBase64(const std::string& text) {
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  const int64_t length = syncer::modp_b64_decode(bytes.data(), text.data(), text.size());
  if (length < 0) return std::nullopt;
  bytes.resize(length);
  return bytes;
}

struct Answer {
  int request_id = 0;
  proto::bridge::FromJsResponse response;
};

// The quoted base64 argument of `script` = prefix + literal + ")".
inline std::optional<std::string> Literal(const std::string& script,
                                          const std::string& prefix) {
  if (!script.starts_with(prefix) || !script.ends_with("\")") ||
      script.size() < prefix.size() + 3 || script[prefix.size()] != '"') {
    return std::nullopt;
  }
  return DecodeBase64(script.substr(prefix.size() + 1, script.size() - prefix.size() - 3));
}

// The answer that `script` delivers, if it is the response callback.
inline std::optional<Answer> ParseAnswer(const std::string& script) {
  const std::string call = "platform.native.bridge.invokeResponseCallbackBinary(";
  if (!script.starts_with(call)) return std::nullopt;
  const size_t comma = script.find(',', call.size());
  if (comma == std::string::npos) return std::nullopt;
  Answer answer;
  const std::string id = script.substr(call.size(), comma - call.size());
  size_t used = 0;
  answer.request_id = std::stoi(id, &used);
  if (used != id.size()) return std::nullopt;
  const std::optional<std::string> bytes = Literal(script, script.substr(0, comma + 1));
  if (!bytes || !syncer::ParseMessage(*bytes, &answer.response)) return std::nullopt;
  return answer;
}

// The message that `script` delivers, if it is the ToJs call.
inline std::optional<proto::bridge::ToJs> ParseToJs(const std::string& script) {
  const std::optional<std::string> bytes =
      Literal(script, "platform.native.bridge.handleToJsMessageBinary(");
  proto::bridge::ToJs message;
  if (!bytes || !syncer::ParseMessage(*bytes, &message)) return std::nullopt;
  return message;
}

}  // namespace bridge_testing

#endif  // COCOA_CORE_TESTING_JS_NATIVE_BRIDGE_TESTING_H_

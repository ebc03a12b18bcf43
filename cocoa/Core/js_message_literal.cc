#include "cocoa/Core/js_message_literal.h"

#include <google/protobuf/message_lite.h>

#include <climits>
#include <cstdint>

#include "syncer/core/base/base64.h"

bool AppendMessageLiteral(const google::protobuf::MessageLite& message, std::string* out) {
  const size_t size = message.ByteSizeLong();
  if (size > INT_MAX) return false;
  const size_t start = out->size();
  const size_t encoded = syncer::Base64EncodedSize(size);
  // The message is serialized straight into the space of its text and
  // encoded there. Unset required fields are not checked, as for every
  // message the bridge sends.
  out->resize(start + encoded + 2);
  char* literal = out->data() + start;
  literal[0] = '"';
  message.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(literal + 1));
  syncer::Base64EncodeInPlace(literal + 1, size);
  literal[encoded + 1] = '"';
  return true;
}

// The script literal of a message, as the bridge writes it into script calls:
// its binary form in standard base64 between double quotes. Written in one
// pass into the end of the call's text, because the answers to handler calls
// carry whole change sets.
//
// Thread contract: stateless.

#ifndef COCOA_CORE_JS_MESSAGE_LITERAL_H_
#define COCOA_CORE_JS_MESSAGE_LITERAL_H_

#include <string>

namespace google::protobuf {
class MessageLite;
}  // namespace google::protobuf

// Appends the literal of `message` to `out`. Returns false, leaving `out`
// as it was, when the message cannot be serialized. Required fields left
// unset do not count as a failure.
bool AppendMessageLiteral(const google::protobuf::MessageLite& message, std::string* out);

#endif  // COCOA_CORE_JS_MESSAGE_LITERAL_H_

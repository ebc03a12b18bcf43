#include "desktop/mac/Desktop/WebView/to_js_script.h"

#include "bridge.pb.h"
#include "cocoa/Core/js_message_literal.h"
#include "syncer.pb.h"
#include "syncer/core/base/log.h"

std::optional<std::string> ToJsScript(const proto::bridge::ToJs& message,
                                      std::string_view before, std::string_view after) {
  std::string script(before);
  script.append(kToJsFunction).append("(");
  if (!AppendMessageLiteral(message, &script)) {
    LOG(WARN) << "Could not generate pblite for argument";
    return std::nullopt;
  }
  script.append(")").append(after);
  return script;
}

std::optional<std::string> ChangesScript(const syncer::ChangesData& changes, bool from_network,
                                         std::string_view before, std::string_view after) {
  proto::bridge::ToJs message;
  // Change sets run to megabytes: the message borrows it for the encoding.
  auto* lent = const_cast<syncer::ChangesData*>(&changes);
  std::optional<std::string> script;
  if (from_network) {
    message.set_op(proto::bridge::ToJs::UPDATE_FROM_NETWORK);
    message.mutable_update_from_network()->unsafe_arena_set_allocated_changes(lent);
    script = ToJsScript(message, before, after);
    message.mutable_update_from_network()->unsafe_arena_release_changes();
  } else {
    message.set_op(proto::bridge::ToJs::UPDATE_FROM_HANDLER);
    message.mutable_update_from_handler()->unsafe_arena_set_allocated_changes(lent);
    script = ToJsScript(message, before, after);
    message.mutable_update_from_handler()->unsafe_arena_release_changes();
  }
  return script;
}

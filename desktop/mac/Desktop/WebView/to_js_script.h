// The script that hands one proto.bridge.ToJs message to the page, as the
// script bridge writes it: a call of the page's ToJs entry with the quoted
// base64 of the message. Broadcasts make it once and run it in every
// receiving window.
//
// Thread contract: stateless.

#ifndef DESKTOP_MAC_DESKTOP_WEBVIEW_TO_JS_SCRIPT_H_
#define DESKTOP_MAC_DESKTOP_WEBVIEW_TO_JS_SCRIPT_H_

#include <optional>
#include <string>
#include <string_view>

namespace proto::bridge {
class ToJs;
}  // namespace proto::bridge

namespace syncer {
class ChangesData;
}  // namespace syncer

inline constexpr char kToJsFunction[] = "platform.native.bridge.handleToJsMessageBinary";

// None, with a WARN line, when the message cannot be serialized. `before`
// and `after` go around the call in the same text.
std::optional<std::string> ToJsScript(const proto::bridge::ToJs& message,
                                      std::string_view before = "", std::string_view after = "");

// UPDATE_FROM_NETWORK (`from_network`) or UPDATE_FROM_HANDLER carrying
// `changes`, which is lent to the message for the encoding, not copied.
std::optional<std::string> ChangesScript(const syncer::ChangesData& changes, bool from_network,
                                         std::string_view before = "",
                                         std::string_view after = "");

#endif  // DESKTOP_MAC_DESKTOP_WEBVIEW_TO_JS_SCRIPT_H_

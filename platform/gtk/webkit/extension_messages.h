// The messages between the program and its web-process extension.
//
//   "drux-routing"         program -> web processes: the routing state of
//                          http(s) requests (RoutingState::Serialize) as a
//                          string; also the initialisation data.
//   "drux-script-message"  web process -> view: one page message, as
//                          (handler name, body or nothing, main frame,
//                          frame URL), GVariant type "(smsbs)".
//   "drux-evaluate"        view -> its page: a script of the program's to
//                          run in the main frame's page world, GVariant
//                          type "s"; the reply, "(bss)", is (ran, its
//                          value as text, the error). The web process runs
//                          it itself, outside any user gesture: WebKitGTK's
//                          own evaluate calls run every script as one.

#ifndef PLATFORM_GTK_WEBKIT_EXTENSION_MESSAGES_H_
#define PLATFORM_GTK_WEBKIT_EXTENSION_MESSAGES_H_

namespace platform {

inline constexpr char kRoutingMessage[] = "drux-routing";
inline constexpr char kScriptMessage[] = "drux-script-message";
inline constexpr char kScriptMessageType[] = "(smsbs)";
inline constexpr char kEvaluateMessage[] = "drux-evaluate";
inline constexpr char kEvaluateReplyType[] = "(bss)";

}  // namespace platform

#endif  // PLATFORM_GTK_WEBKIT_EXTENSION_MESSAGES_H_

// What other programs hand to this one: URLs and files to open, a reopen
// (the user started the program again), and user activities. They arrive on
// the command line of this process or of a second start, which passes its
// command line to the running instance over a local socket as messages.
//
// A message on the socket is a 4-byte big-endian length followed by that
// many bytes (at most kMaxIncomingMessageBytes): one kind byte, a 4-byte
// big-endian count of values, then each value as a 4-byte big-endian length
// and its bytes. Values are UTF-8 without NUL characters. Nothing may follow
// the last value. Decoding is strict; a message that breaks any rule is
// refused whole.
//
// Thread contract: stateless functions.

#ifndef PLATFORM_INCOMING_H_
#define PLATFORM_INCOMING_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url.h"

namespace platform {

inline constexpr size_t kMaxIncomingMessageBytes = 64 * 1024;

enum class IncomingKind : uint8_t {
  kOpenUrls = 1,   // values: URLs
  kOpenFiles = 2,  // values: absolute paths
  kReopen = 3,     // no values
  kActivity = 4,   // values: activity type, title, web page URL (may be empty)
};

struct IncomingMessage {
  IncomingKind kind = IncomingKind::kReopen;
  std::vector<std::string> values;
  bool operator==(const IncomingMessage&) const = default;
};

// The message with its length prefix; none when it would exceed the limit.
std::optional<std::string> EncodeIncomingMessage(const IncomingMessage& message);
// Reads a message body (without its length prefix).
bool DecodeIncomingMessage(std::string_view body, IncomingMessage* message);

// The messages a command line asks for: arguments that read as a URL with a
// scheme (letters, digits, "+", "-", "." after a letter, then ":") open that
// URL; other arguments are files, made absolute against `cwd`; with neither,
// a reopen. Arguments starting with "-" are options of the program and are
// skipped. `args` excludes the program's name.
std::vector<IncomingMessage> MessagesFromCommandLine(
    const std::vector<std::string>& args, const std::string& cwd);

// The one parser for incoming URLs, whatever road they came by.
std::optional<Url> ParseIncomingUrl(std::string_view text);

}  // namespace platform

#endif  // PLATFORM_INCOMING_H_

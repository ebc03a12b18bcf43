/*
 * Sorts command-line arguments into messages and converts messages to bytes and back.
 * MessagesFromCommandLine tells URLs from files with LocalPathOfFileUrl and HasScheme;
 * EncodeIncomingMessage frames a message, and DecodeIncomingMessage expects the body with that
 * frame's length prefix already cut off. Both directions share one size limit and one number
 * format, so a change on one side needs its match on the other. Decoding checks text and counts
 * but does not parse URLs, which is the work of ParseIncomingUrl.
 */
#include "platform/incoming.h"

#include <cctype>
#include <filesystem>

#include "syncer/core/base/log.h"
#include "syncer/core/base/percent_decode.h"
#include "syncer/core/base/utf8.h"

namespace platform {
namespace {

constexpr size_t kLengthBytes = 4;

// Shifts the highest byte out first, whatever the machine's own byte order: 258 becomes 00 00 01
// 02.
void AppendUint32(uint32_t value, std::string* out) {
  out->push_back(static_cast<char>(value >> 24));
  out->push_back(static_cast<char>(value >> 16));
  out->push_back(static_cast<char>(value >> 8));
  out->push_back(static_cast<char>(value));
}

// Moves `in` past the number only on success; with fewer than four bytes left, both `in` and
// `value` stay as they were.
bool ReadUint32(std::string_view* in, uint32_t* value) {
  if (in->size() < kLengthBytes) return false;
  // Read as unsigned, since a plain char may be signed and a byte such as 0xC3 would then spread
  // its sign bit over the higher bytes.
  const auto* bytes = reinterpret_cast<const unsigned char*>(in->data());
  *value = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
           (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
  in->remove_prefix(kLengthBytes);
  return true;
}

// NUL is itself valid UTF-8, so it needs a search of its own.
bool IsValidUtf8WithoutNul(std::string_view text) {
  return text.find('\0') == std::string_view::npos &&
         syncer::IsValidUtf8(text);
}

// Relies on the kinds being numbered without gaps from kOpenUrls to kActivity. A kind added after
// the last one must be let in here and given its count rule in DecodeIncomingMessage.
bool IsKnownKind(uint8_t kind) {
  return kind >= static_cast<uint8_t>(IncomingKind::kOpenUrls) &&
         kind <= static_cast<uint8_t>(IncomingKind::kActivity);
}

// A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
bool HasScheme(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (i == 0 && !letter) return false;
    if (!letter && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  // Something must follow the colon: "drux:" has its colon at 4 and size 5, so 5 < 5 fails.
  return colon + 1 < text.size();
}

// The local path of a "file:" URL, as the desktop hands files to a program
// that takes URLs; nothing for another scheme. A URL naming another host or
// with a bad escape gives an empty path, which is refused later.
std::optional<std::string> LocalPathOfFileUrl(std::string_view text) {
  constexpr std::string_view kPrefix = "file://";
  if (text.size() < kPrefix.size()) return std::nullopt;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != kPrefix[i]) return std::nullopt;
  }
  text.remove_prefix(kPrefix.size());
  const size_t slash = text.find('/');
  const std::string_view host = text.substr(0, slash);
  if (slash == std::string_view::npos || (!host.empty() && host != "localhost")) {
    return std::string();
  }
  return syncer::PercentDecode(text.substr(slash)).value_or(std::string());
}

}  // namespace

std::optional<std::string> EncodeIncomingMessage(const IncomingMessage& message) {
  std::string body;
  body.push_back(static_cast<char>(message.kind));
  AppendUint32(static_cast<uint32_t>(message.values.size()), &body);
  for (const std::string& value : message.values) {
    // Checked before the cast below, which would cut a size beyond 32 bits down to a wrong length.
    if (value.size() > kMaxIncomingMessageBytes) return std::nullopt;
    AppendUint32(static_cast<uint32_t>(value.size()), &body);
    body += value;
  }
  // The limit covers the body without its prefix. Kind, count and length fields count towards it,
  // so a single value can have at most nine bytes less than the limit.
  if (body.size() > kMaxIncomingMessageBytes) return std::nullopt;
  std::string framed;
  AppendUint32(static_cast<uint32_t>(body.size()), &framed);
  return framed + body;
}

bool DecodeIncomingMessage(std::string_view body, IncomingMessage* message) {
  if (body.empty() || body.size() > kMaxIncomingMessageBytes) return false;
  const auto kind = static_cast<uint8_t>(body[0]);
  if (!IsKnownKind(kind)) return false;
  body.remove_prefix(1);
  uint32_t count;
  if (!ReadUint32(&body, &count)) return false;
  // Each value takes at least its length field: a count that cannot fit is
  // refused before anything is reserved for it.
  if (count > body.size() / kLengthBytes) return false;
  IncomingMessage decoded;
  decoded.kind = static_cast<IncomingKind>(kind);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length;
    // The length is compared with what is left after its own field, so a value can't reach past
    // the body.
    if (!ReadUint32(&body, &length) || length > body.size()) return false;
    std::string_view value = body.substr(0, length);
    if (!IsValidUtf8WithoutNul(value)) return false;
    decoded.values.emplace_back(value);
    body.remove_prefix(length);
  }
  // Leftover bytes mean that the count and the contents disagree.
  if (!body.empty()) return false;
  const size_t values = decoded.values.size();
  switch (decoded.kind) {
    case IncomingKind::kReopen:
      if (values != 0) return false;
      break;
    case IncomingKind::kActivity:
      if (values != 3) return false;
      break;
    case IncomingKind::kOpenUrls:
    case IncomingKind::kOpenFiles:
      if (values == 0) return false;
      break;
  }
  *message = std::move(decoded);
  return true;
}

std::vector<IncomingMessage> MessagesFromCommandLine(
    const std::vector<std::string>& args, const std::string& cwd) {
  IncomingMessage urls{IncomingKind::kOpenUrls, {}};
  IncomingMessage files{IncomingKind::kOpenFiles, {}};
  for (const std::string& arg : args) {
    // An empty argument is skipped as well; joined to `cwd` it would name the folder itself.
    if (arg.empty() || arg[0] == '-') continue;
    if (std::optional<std::string> path = LocalPathOfFileUrl(arg)) {
      if (path->empty()) {
        LOG(ERROR) << "Incoming file URL refused: not a local path (" << arg.size() << " bytes)";
      } else {
        files.values.push_back(std::filesystem::path(*path).lexically_normal().string());
      }
    } else if (HasScheme(arg)) {
      urls.values.push_back(arg);
    } else {
      // Joining with an absolute `arg` drops `cwd`, so "/abs/c.doc" stays as it is, while
      // "../b.txt" in /home/ann/docs becomes /home/ann/b.txt. The path is worked out as text
      // alone: the file need not exist and links are not followed.
      files.values.push_back(
          (std::filesystem::path(cwd) / arg).lexically_normal().string());
    }
  }
  // URLs go before files whatever their order among the arguments. A command line whose only
  // arguments were skipped or refused ends as a reopen.
  std::vector<IncomingMessage> messages;
  if (!urls.values.empty()) messages.push_back(std::move(urls));
  if (!files.values.empty()) messages.push_back(std::move(files));
  if (messages.empty()) messages.push_back({IncomingKind::kReopen, {}});
  return messages;
}

std::optional<Url> ParseIncomingUrl(std::string_view text) {
  if (!HasScheme(text) || !IsValidUtf8WithoutNul(text)) return std::nullopt;
  return Url::Parse(text);
}

}  // namespace platform

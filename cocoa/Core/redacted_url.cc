#include "cocoa/Core/redacted_url.h"

#include <optional>

#include "platform/url.h"

namespace {

constexpr std::string_view kElided = "\xE2\x80\xA6";  // "…"

// "a=…&b=…": the names of the pairs, values elided.
std::string RedactedQuery(std::string_view query) {
  std::string out;
  while (true) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t equals = pair.find('=');
    out += pair.substr(0, equals);
    if (equals != std::string_view::npos) {
      out += '=';
      out += kElided;
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    query.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace

std::string RedactedUrl(std::string_view url) {
  const std::optional<platform::Url> parsed = platform::Url::Parse(url);
  if (!parsed) return "<unparsable URL>";
  std::string out = parsed->scheme() + ":";
  if (parsed->has_authority()) {
    out += "//" + parsed->host();
    if (parsed->port()) out += ":" + *parsed->port();
  }
  out += parsed->path();
  // GCC 12 reports an overlap in the copy of a literal into a string: there is none.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  if (parsed->query()) out += "?" + RedactedQuery(*parsed->query());
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  return out;
}

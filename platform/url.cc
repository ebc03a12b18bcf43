/*
 * Cuts URL text into its parts from left to right and joins them again. After the scheme, a view
 * of the remaining text shrinks as each part is taken off its front, so the order of the steps
 * decides which delimiter counts. Optional parts keep "absent" apart from "present but empty",
 * which lets the joined text keep a bare "?" or "#".
 */
#include "platform/url.h"

#include <cctype>

namespace platform {
namespace {

bool IsSchemeChar(char c, bool first) {
  // The cast matters: the <cctype> functions are undefined for negative values, which a plain char
  // can hold.
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return !first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' ||
                    c == '-' || c == '.');
}

bool HasForbiddenChar(std::string_view text) {
  for (unsigned char c : text) {
    // Bytes from 0x80 up pass, so raw UTF-8 is accepted.
    if (c <= 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool IsDigits(std::string_view text) {
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Splits `text` at the first of `delimiters`; the rest starts at it.
std::string_view TakeUntil(std::string_view* text, std::string_view delimiters) {
  const size_t end = text->find_first_of(delimiters);
  std::string_view head = text->substr(0, end);
  // remove_prefix, unlike substr, does not clamp, so npos needs its own case.
  text->remove_prefix(end == std::string_view::npos ? text->size() : end);
  return head;
}

}  // namespace

std::optional<Url> Url::Parse(std::string_view spec) {
  if (spec.empty() || HasForbiddenChar(spec)) return std::nullopt;
  Url url;
  const size_t colon = spec.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    if (!IsSchemeChar(spec[i], i == 0)) return std::nullopt;
    url.scheme_ += static_cast<char>(
        std::tolower(static_cast<unsigned char>(spec[i])));
  }
  std::string_view rest = spec.substr(colon + 1);

  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    url.has_authority_ = true;
    // Cut off first, so that an "@" or ":" in the path or query is not taken for a delimiter here.
    std::string_view authority = TakeUntil(&rest, "/?#");
    // The last "@" counts: "u@v@h" gives user info "u@v" and host "h".
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      url.user_info_ = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    // A port follows the last ":" unless it sits inside an IPv6 literal.
    const size_t port_colon = authority.rfind(':');
    const size_t bracket = authority.rfind(']');
    // In "[::1]" the last ":" (2) lies before "]" (4), so there is no port; in "[::1]:8080" it
    // lies after, at 5.
    if (port_colon != std::string_view::npos &&
        (bracket == std::string_view::npos || port_colon > bracket)) {
      const std::string_view port = authority.substr(port_colon + 1);
      if (!IsDigits(port)) return std::nullopt;
      url.port_ = std::string(port);
      authority = authority.substr(0, port_colon);
    }
    // "[::1" arrives here as "[:", its "1" already taken as a port, and is refused.
    if (!authority.empty() && authority.front() == '[' &&
        authority.back() != ']') {
      return std::nullopt;
    }
    url.host_ = std::string(authority);
  }

  url.path_ = std::string(TakeUntil(&rest, "?#"));
  if (!rest.empty() && rest.front() == '?') {
    rest.remove_prefix(1);
    url.query_ = std::string(TakeUntil(&rest, "#"));
  }
  if (!rest.empty() && rest.front() == '#') {
    url.fragment_ = std::string(rest.substr(1));
  }
  return url;
}

std::string Url::spec() const {
  std::string out = scheme_ + ":";
  if (has_authority_) {
    out += "//";
    if (user_info_) out += *user_info_ + "@";
    out += host_;
    if (port_) out += ":" + *port_;
  }
  out += path_;
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

bool Url::set_host(std::string host) {
  if (!has_authority_ || HasForbiddenChar(host) ||
      host.find_first_of("/?#@") != std::string::npos) {
    return false;
  }
  host_ = std::move(host);
  return true;
}

bool Url::set_path(std::string path) {
  if (HasForbiddenChar(path) || path.find_first_of("?#") != std::string::npos) {
    return false;
  }
  // Joined without the slash, host "a.com" and path "x" would read as host "a.comx".
  if (has_authority_ && !path.empty() && path.front() != '/') return false;
  path_ = std::move(path);
  return true;
}

}  // namespace platform

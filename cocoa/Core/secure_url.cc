#include "cocoa/Core/secure_url.h"

#include <cctype>
#include <string>

#include "platform/url.h"

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Four dotted decimal numbers of 0-255, the first 127.
bool IsIpv4Loopback(std::string_view host) {
  int parts = 0;
  size_t i = 0;
  while (i <= host.size()) {
    size_t end = host.find('.', i);
    if (end == std::string_view::npos) end = host.size();
    const std::string_view part = host.substr(i, end - i);
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255 || (parts == 0 && value != 127)) return false;
    ++parts;
    i = end + 1;
  }
  return parts == 4;
}

}  // namespace

bool SecureUrl::IsHttps(std::string_view url, bool development_build) {
  return IsAllowed(url, "https", "http", development_build);
}

bool SecureUrl::IsWss(std::string_view url, bool development_build) {
  return IsAllowed(url, "wss", "ws", development_build);
}

bool SecureUrl::IsLoopbackHost(std::string_view host) {
  const std::string lower = Lower(host);
  constexpr std::string_view kLocalhost = "localhost";
  constexpr std::string_view kUnderLocalhost = ".localhost";
  if (lower == kLocalhost || lower == "[::1]") return true;
  if (lower.size() > kUnderLocalhost.size() &&
      lower.compare(lower.size() - kUnderLocalhost.size(),
                    kUnderLocalhost.size(), kUnderLocalhost) == 0) {
    return true;
  }
  return IsIpv4Loopback(lower);
}

bool SecureUrl::IsAllowed(std::string_view url, std::string_view secure_scheme,
                          std::string_view plain_scheme,
                          bool development_build) {
  const std::optional<platform::Url> parsed = platform::Url::Parse(url);
  if (!parsed || !parsed->has_authority() || parsed->host().empty()) {
    return false;
  }
  if (parsed->scheme() == secure_scheme) return true;
  return development_build && parsed->scheme() == plain_scheme &&
         IsLoopbackHost(parsed->host());
}

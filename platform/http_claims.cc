/*
 * Keeps the table of claim predicates, writes and reads the routing state as length-prefixed text,
 * and maps http(s) URLs to the internal scheme and back. The state carries claim names only, and
 * FindClaim looks each one up in this process's table, since a function pointer would mean nothing
 * in another process. Serialize and Parse must walk the same fields in the same order: flag,
 * claims, then keys with their values. InterceptUrl and OriginalUrl undo each other, except that
 * the scheme comes back in lower case.
 */
#include "platform/http_claims.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "platform/url.h"

namespace platform {
namespace {

std::map<std::string, ClaimPredicate, std::less<>>& Registry() {
  // Built on first use and never deleted, so registrations run by static initialisers in other
  // sources find it in whatever order they run.
  static auto* registry = new std::map<std::string, ClaimPredicate, std::less<>>;
  return *registry;
}

// Tokens are written as their length in decimal, ":" and their bytes.
void PutToken(std::string_view token, std::string* out) {
  out->append(std::to_string(token.size()));
  out->push_back(':');
  out->append(token);
}

void PutCount(size_t count, std::string* out) { PutToken(std::to_string(count), out); }

class TokenReader {
 public:
  explicit TokenReader(std::string_view text) : rest_(text) {}

  // Takes one token off the front: "3:abc1:x" gives "abc" and leaves "1:x". On failure nothing is
  // consumed. The view points into the parsed text, so callers copy what they keep.
  std::optional<std::string_view> Token() {
    size_t length = 0;
    const auto [end, error] =
        std::from_chars(rest_.data(), rest_.data() + rest_.size(), length);
    if (error != std::errc() || end == rest_.data()) return std::nullopt;
    const size_t digits = end - rest_.data();
    // The first test must come first: it makes the index valid and keeps the subtraction below
    // from wrapping. The length is compared with what is left instead of being added to, so a huge
    // one cannot overflow.
    if (digits >= rest_.size() || rest_[digits] != ':' ||
        length > rest_.size() - digits - 1) {
      return std::nullopt;
    }
    const std::string_view token = rest_.substr(digits + 1, length);
    rest_.remove_prefix(digits + 1 + length);
    return token;
  }

  // Counts may not exceed what the remaining text could hold, so a forged
  // count cannot make the reader reserve or loop without bound.
  std::optional<size_t> Count() {
    const std::optional<std::string_view> token = Token();
    if (!token) return std::nullopt;
    size_t count = 0;
    const auto [end, error] =
        std::from_chars(token->data(), token->data() + token->size(), count);
    // The token must be digits to its end, so "1x" fails. An item takes at least two bytes ("0:"),
    // so the bound does not refuse a genuine count.
    if (error != std::errc() || end != token->data() + token->size() ||
        count > rest_.size()) {
      return std::nullopt;
    }
    return count;
  }

  bool AtEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

bool IsHttp(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace

void RegisterHttpClaim(const char* name, ClaimPredicate predicate) {
  if (!Registry().emplace(name, predicate).second) {
    std::fprintf(stderr, "http claim registered twice: %s\n", name);
    std::abort();
  }
}

ClaimPredicate FindHttpClaim(std::string_view name) {
  // The transparent std::less<> lets find take the view without building a string.
  const auto it = Registry().find(name);
  return it == Registry().end() ? nullptr : it->second;
}

std::string RoutingState::Serialize() const {
  std::string out;
  // A default state becomes "1:01:01:0": flag "0", no claims, no keys.
  PutToken(claims_http ? "1" : "0", &out);
  PutCount(claims.size(), &out);
  for (const std::string& name : claims) PutToken(name, &out);
  PutCount(data.size(), &out);
  for (const auto& [key, values] : data) {
    PutToken(key, &out);
    PutCount(values.size(), &out);
    for (const std::string& value : values) PutToken(value, &out);
  }
  return out;
}

std::optional<RoutingState> RoutingState::Parse(std::string_view text) {
  TokenReader reader(text);
  RoutingState state;
  const std::optional<std::string_view> flag = reader.Token();
  if (!flag || (*flag != "0" && *flag != "1")) return std::nullopt;
  state.claims_http = *flag == "1";

  const std::optional<size_t> claim_count = reader.Count();
  if (!claim_count) return std::nullopt;
  for (size_t i = 0; i < *claim_count; ++i) {
    const std::optional<std::string_view> name = reader.Token();
    if (!name) return std::nullopt;
    state.claims.emplace_back(*name);
  }

  const std::optional<size_t> key_count = reader.Count();
  if (!key_count) return std::nullopt;
  for (size_t i = 0; i < *key_count; ++i) {
    const std::optional<std::string_view> key = reader.Token();
    const std::optional<size_t> value_count = reader.Count();
    if (!key || !value_count) return std::nullopt;
    // Creates the entry even when no values follow, so a key with an empty list survives the trip.
    // A key that occurs twice gets both lists joined.
    std::vector<std::string>& values = state.data[std::string(*key)];
    for (size_t j = 0; j < *value_count; ++j) {
      const std::optional<std::string_view> value = reader.Token();
      if (!value) return std::nullopt;
      values.emplace_back(*value);
    }
  }
  if (!reader.AtEnd()) return std::nullopt;
  return state;
}

std::optional<std::string> FindClaim(const RoutingState& state,
                                     const WebRequest& request) {
  if (!state.claims_http) return std::nullopt;
  const std::optional<Url> url = Url::Parse(request.url);
  if (!url || !IsHttp(url->scheme())) return std::nullopt;
  for (const std::string& name : state.claims) {
    const ClaimPredicate predicate = FindHttpClaim(name);
    if (predicate != nullptr && predicate(request, state.data)) return name;
  }
  return std::nullopt;
}

std::optional<std::string> InterceptUrl(std::string_view url) {
  const std::optional<Url> parsed = Url::Parse(url);
  // An empty host would leave nothing after the scheme's dot, a form that OriginalUrl refuses.
  if (!parsed || !IsHttp(parsed->scheme()) || !parsed->has_authority() ||
      parsed->user_info() || parsed->host().empty() ||
      parsed->host().front() == '[') {
    return std::nullopt;
  }
  // The original's own "scheme://" is replaced by "drux-intercept://scheme.".
  const size_t authority = parsed->scheme().size() + 3;
  if (url.size() < authority || url.substr(parsed->scheme().size(), 3) != "://") {
    return std::nullopt;
  }
  std::string out = std::string(kInterceptScheme) + "://" + parsed->scheme() + ".";
  // Copied from the input and not rebuilt from the parsed parts, so the host's case, the port and
  // any escapes stay as written.
  out.append(url.substr(authority));
  return out;
}

std::optional<std::string> OriginalUrl(std::string_view url) {
  const std::optional<Url> parsed = Url::Parse(url);
  if (!parsed || parsed->scheme() != kInterceptScheme || !parsed->has_authority() ||
      parsed->user_info()) {
    return std::nullopt;
  }
  const std::string& host = parsed->host();
  const size_t dot = host.find('.');
  // Only the first dot separates: in "https.cdn.example.com" it is at 5 and the host is all that
  // follows. A missing dot is tested first, because npos + 1 wraps to 0.
  if (dot == std::string::npos || dot + 1 == host.size() ||
      !IsHttp(std::string_view(host).substr(0, dot))) {
    return std::nullopt;
  }
  // For https this is 14 + 3 + 5 + 1 = 23, the offset of the original host. It holds only because
  // user information, which would sit before the host, was refused above.
  const size_t prefix = std::string_view(kInterceptScheme).size() + 3 + dot + 1;
  std::string out = host.substr(0, dot) + "://";
  out.append(url.substr(prefix));
  return out;
}

}  // namespace platform

/*
 * Percent-encodes and decodes text, and splits or builds query strings on top of that. Splitting
 * cuts the raw query at its separators first and decodes each side afterwards, so an encoded "&"
 * or "=" inside a name or value does not split it. Building goes the other way: each JSON value is
 * turned into text, both sides are encoded, and only then are the plain separators added.
 */
#include "cocoa/Core/url_coding.h"

#include <array>
#include <charconv>

#include <nlohmann/json.hpp>

#include "cocoa/Core/json.h"
#include "platform/url.h"
#include "syncer/core/base/percent_decode.h"
#include "syncer/core/base/utf8.h"

namespace {

// The set is fixed, so it is built once, at compile time.
constexpr auto kAllowed = [] {
  // The braces set all 256 entries to false, so only what is listed below gets through. With one
  // entry per byte value, an unsigned char can't index past the end.
  std::array<bool, 256> allowed{};
  for (int c = 'A'; c <= 'Z'; ++c) allowed[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) allowed[c] = true;
  for (int c = '0'; c <= '9'; ++c) allowed[c] = true;
  for (unsigned char c : {'-', '.', '_', '~'}) allowed[c] = true;
  return allowed;
}();

}  // namespace

std::optional<std::string> URLCoding::URLDecode(std::string_view text) {
  // Decoded bytes need not form text: "%FF" is a well-formed escape, but the byte it stands for is
  // not UTF-8, so the second check refuses it.
  std::optional<std::string> out = syncer::PercentDecode(text);
  if (!out || !syncer::IsValidUtf8(*out)) return std::nullopt;
  return out;
}

QueryDictionary URLCoding::ParseQueryString(std::string_view query) {
  QueryDictionary pairs;
  size_t start = 0;
  // With `<=` an empty part at the end takes one more turn and is skipped for lack of "=". After
  // the last part `start` is size + 1, which ends the loop: for "a=1", `end` is 3 and `start`
  // becomes 4.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view part = query.substr(start, end - start);
    start = end + 1;
    const size_t equals = part.find('=');
    if (equals == std::string_view::npos ||
        part.find('=', equals + 1) != std::string_view::npos) {
      continue;
    }
    std::optional<std::string> name = URLDecode(part.substr(0, equals));
    if (!name) continue;
    std::optional<std::string> value = URLDecode(part.substr(equals + 1));
    // The earlier value must not survive a broken later one: "a=1&a=%ZZ" ends without "a".
    if (!value) {
      pairs.erase(*name);
      continue;
    }
    pairs.insert_or_assign(std::move(*name), std::move(*value));
  }
  return pairs;
}

std::optional<QueryDictionary> URLCoding::ParsedQueryString(
    const platform::Url& url) {
  if (!url.query()) return std::nullopt;
  return ParseQueryString(*url.query());
}

bool URLCoding::IsAllowedUnencoded(unsigned char c) { return kAllowed[c]; }

std::string URLCoding::URLEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The bytes are taken as unsigned because they index the table and are shifted: 0xC3 gives the
  // digits C and 3, where a signed char would be negative.
  for (unsigned char c : text) {
    if (IsAllowedUnencoded(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool URLCoding::StringForValue(const nlohmann::json& value, std::string* out,
                               std::string* error) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      *out = value.get<std::string>();
      return true;
    case nlohmann::json::value_t::boolean:
      // GCC 12 reports an overlap in the copy of a literal into a string: there is none.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
      *out = value.get<bool>() ? "1" : "0";
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
      return true;
    // The JSON library keeps signed and unsigned integers apart. Each is read in its own type,
    // since an unsigned value above the int64_t maximum would come out negative.
    case nlohmann::json::value_t::number_integer:
      *out = std::to_string(value.get<int64_t>());
      return true;
    case nlohmann::json::value_t::number_unsigned:
      *out = std::to_string(value.get<uint64_t>());
      return true;
    case nlohmann::json::value_t::number_float: {
      // Without a precision, to_chars writes the shortest text that reads back as the same double,
      // whatever the locale, so 2.5 gives "2.5". That takes at most 24 characters.
      char buffer[32];
      auto [end, ec] =
          std::to_chars(buffer, buffer + sizeof(buffer), value.get<double>());
      *out = std::string(buffer, end);
      return true;
    }
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object: {
      std::optional<std::string> text = JSON::Representation(value, error);
      if (!text) return false;
      *out = std::move(*text);
      return true;
    }
    // JSON null ends up here, so a dictionary with a null value is refused rather than encoded
    // with an empty one.
    default:
      *error = std::string("Unrecognized value of type '") + value.type_name() +
               "'";
      return false;
  }
}

bool URLCoding::URLEncodeDictionary(const nlohmann::json& dictionary,
                                    std::string* out, std::string* error) {
  if (!dictionary.is_object()) {
    *error = std::string("Not a dictionary but a ") + dictionary.type_name();
    return false;
  }
  // Collected apart from `out`, which keeps its old content when a later value is refused.
  std::string encoded;
  for (const auto& [name, value] : dictionary.items()) {
    std::string text;
    if (!StringForValue(value, &text, error)) return false;
    // An entry adds at least its "=", even with an empty name and value, so the text is empty only
    // before the first entry.
    if (!encoded.empty()) encoded += '&';
    encoded += URLEncode(name);
    encoded += '=';
    encoded += URLEncode(text);
  }
  *out = std::move(encoded);
  return true;
}

// Percent-encoding of URL parts and query strings.
//
// Encoding leaves only the unreserved characters of RFC 3986 (A-Z, a-z,
// 0-9, "-", ".", "_", "~") as they are. Decoding turns every "%XX" into its
// byte and leaves "+" alone; a malformed escape, or bytes that are not UTF-8,
// decode to nothing.
//
// Thread contract: stateless; safe from any thread.

#ifndef COCOA_CORE_URL_CODING_H_
#define COCOA_CORE_URL_CODING_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace platform {
class Url;
}  // namespace platform

using QueryDictionary = std::map<std::string, std::string>;

class URLCoding {
 public:
  static std::optional<std::string> URLDecode(std::string_view text);

  // Pairs "name=value" split at "&"; a part without exactly one "=" is
  // skipped, a later pair replaces an earlier one, a name that does not
  // decode is skipped and a value that does not decode removes its name.
  static QueryDictionary ParseQueryString(std::string_view query);
  // None when the URL has no query.
  static std::optional<QueryDictionary> ParsedQueryString(
      const platform::Url& url);

  static std::string URLEncode(std::string_view text);
  static bool IsAllowedUnencoded(unsigned char c);

  // A text as it is, a number by its decimal text (booleans 1 and 0), a list
  // or a dictionary by its JSON text. False with `error` for anything else.
  static bool StringForValue(const nlohmann::json& value, std::string* out,
                             std::string* error);
  // "name=value" for every entry of the dictionary, both sides encoded, in
  // the dictionary's order, joined by "&". False with `error` when
  // `dictionary` is not one or holds a value StringForValue refuses.
  static bool URLEncodeDictionary(const nlohmann::json& dictionary,
                                  std::string* out, std::string* error);
};

#endif  // COCOA_CORE_URL_CODING_H_

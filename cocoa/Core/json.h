// JSON in and out of the shell's values (nlohmann::json). Callers pass data
// from outside, so failures come back as an error text, never an exception;
// the texts name positions and kinds, never the data itself.
//
// Thread contract: stateless; safe from any thread.

#ifndef COCOA_CORE_JSON_H_
#define COCOA_CORE_JSON_H_

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

class JSON {
 public:
  // The value of UTF-8 JSON text; a bare string or number at the top level
  // is allowed.
  static std::optional<nlohmann::json> Value(std::string_view data,
                                             std::string* error);
  // Compact JSON text of a list or a dictionary.
  static std::optional<std::string> Representation(const nlohmann::json& value,
                                                   std::string* error);
};

#endif  // COCOA_CORE_JSON_H_

/*
 * Wraps nlohmann::json parsing and dumping, turning the exceptions it catches into an empty
 * optional plus a text in *error. On success *error is left untouched, so callers must judge by
 * the returned optional.
 */
#include "cocoa/Core/json.h"

#include <nlohmann/json.hpp>

std::optional<nlohmann::json> JSON::Value(std::string_view data,
                                          std::string* error) {
  try {
    return nlohmann::json::parse(data);
  } catch (const nlohmann::json::parse_error& e) {
    *error = "Could not parse JSON value at byte " + std::to_string(e.byte);
    return std::nullopt;
  }
}

std::optional<std::string> JSON::Representation(const nlohmann::json& value,
                                                std::string* error) {
  if (!value.is_array() && !value.is_object()) {
    *error = std::string("Could not create JSON value from a ") +
             value.type_name() + ": only a list or a dictionary";
    return std::nullopt;
  }
  try {
    // dump() throws type_error when a string at any depth is not valid UTF-8.
    return value.dump();
  } catch (const nlohmann::json::type_error&) {
    *error = "Could not create JSON value: a text is not valid UTF-8";
    return std::nullopt;
  }
}

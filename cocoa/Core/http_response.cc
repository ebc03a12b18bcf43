/*
 * Field names compare without regard to case: reading returns a pointer into the response's own
 * list at the first match, and writing erases every spelling before storing one.
 */
#include "cocoa/Core/http_response.h"

#include <strings.h>

const std::string* HTTPResponse::FindHeader(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() &&
        strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return &value;
    }
  }
  return nullptr;
}

void SetHeaderField(HTTPHeaders* headers, const std::string& name,
                    std::string value) {
  std::erase_if(*headers, [&name](const auto& field) {
    return strcasecmp(field.first.c_str(), name.c_str()) == 0;
  });
  (*headers)[name] = std::move(value);
}

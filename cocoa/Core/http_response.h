// What the shell's HTTP helper hands back of an answer: the URL that answered
// (after redirects), the status and the header fields.
//
// Thread contract: a value; copies are independent.

#ifndef COCOA_CORE_HTTP_RESPONSE_H_
#define COCOA_CORE_HTTP_RESPONSE_H_

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Header fields of a request by name. Names are matched without regard to
// case when the helper merges them.
using HTTPHeaders = std::map<std::string, std::string>;

// Sets the field, replacing any of the same name in another case.
void SetHeaderField(HTTPHeaders* headers, const std::string& name,
                    std::string value);

struct HTTPResponse {
  std::string url;
  int status = 0;
  // In arrival order, names as the server wrote them.
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (case-insensitive), or null.
  const std::string* FindHeader(std::string_view name) const;
};

#endif  // COCOA_CORE_HTTP_RESPONSE_H_

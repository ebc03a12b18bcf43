// An error of the shell's own calls: a domain, a code and a description, and
// for the HTTP helper's errors the answer that failed and its body.
//
// The description is for logs and alerts; it never carries user content or
// secrets (no URLs, tokens or file names).
//
// Thread contract: a value; copies are independent.

#ifndef COCOA_CORE_SHELL_ERROR_H_
#define COCOA_CORE_SHELL_ERROR_H_

#include <cstdint>
#include <optional>
#include <string>

#include "cocoa/Core/http_response.h"

struct ShellError {
  std::string domain;
  int64_t code = 0;
  std::string description;

  // "response": the answer of a failed request.
  std::optional<HTTPResponse> response;
  // "body": its body, when that is valid UTF-8.
  std::optional<std::string> body;
  // "max_upload_size": the upload limit in megabytes, when it was exceeded.
  std::optional<int> max_upload_size;
};

#endif  // COCOA_CORE_SHELL_ERROR_H_

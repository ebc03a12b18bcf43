// POST bodies built from named arguments: an "application/x-www-form-urlencoded"
// form when every value is a text, else a "multipart/form-data" body with one
// part per argument (texts as plain parts, data as "payload.pb" of type
// "application/protobuf", file URLs as the file's bytes under its name and
// MIME type).
//
// A file name in a part header comes from the file system, so quote and
// backslash are escaped and control characters dropped: a name cannot end
// the header or add one.
//
// Thread contract: stateless; safe from any thread. Build reads the files it
// is given, so it runs off the main thread.

#ifndef COCOA_CORE_HTTP_BODY_H_
#define COCOA_CORE_HTTP_BODY_H_

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/url.h"

struct HTTPArgument {
  // Binary data, sent as a part even among texts.
  struct Data {
    std::string bytes;
  };
  using Value = std::variant<std::string, Data, platform::Url>;

  static HTTPArgument Text(std::string name, std::string text);
  static HTTPArgument Bytes(std::string name, std::string bytes);
  static HTTPArgument Url(std::string name, platform::Url url);

  std::string name;
  Value value;
};

// In the order they are sent.
using HTTPArguments = std::vector<HTTPArgument>;

struct HTTPBody {
  static constexpr std::string_view kFormType =
      "application/x-www-form-urlencoded";

  // The body of `arguments`; `boundary` separates multipart parts. A URL
  // that is not a readable local file yields no part (WARN line).
  static HTTPBody Build(const HTTPArguments& arguments,
                        std::string_view boundary);

  // "name=value" pairs joined by "&", both sides percent-encoded, in order;
  // the form body and the query string of text arguments (others are
  // skipped).
  static std::string FormEncoded(const HTTPArguments& arguments);

  // Whether Build makes a multipart body of `arguments`.
  static bool IsMultipart(const HTTPArguments& arguments);

  // A new random UUID in its usual upper-case text form.
  static std::string NewBoundary();

  // `value` for a quoted header parameter: quote and backslash escaped with
  // a backslash, control characters (below 0x20, and 0x7F) dropped.
  static std::string EscapeQuoted(std::string_view value);

  std::string content_type;
  std::string bytes;
};

#endif  // COCOA_CORE_HTTP_BODY_H_

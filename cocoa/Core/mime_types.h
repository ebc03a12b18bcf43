// The MIME type of a file from its name's extension, from a fixed table: the
// system keeps no type database the program could ask.
//
// Thread contract: stateless; safe from any thread.

#ifndef COCOA_CORE_MIME_TYPES_H_
#define COCOA_CORE_MIME_TYPES_H_

#include <string_view>

class MimeTypes {
 public:
  static constexpr std::string_view kDefault = "application/octet-stream";

  // The type of `extension` (without the dot, any case); kDefault when it is
  // empty or not in the table.
  static std::string_view ForExtension(std::string_view extension);
  // The type of the extension of a file name's last component; kDefault when
  // it has none.
  static std::string_view ForFileName(std::string_view file_name);
};

#endif  // COCOA_CORE_MIME_TYPES_H_

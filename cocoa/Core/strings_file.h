// Reads translation tables in the ".strings" form of the bundle's language
// folders:
//
//   /* comment */
//   "Open" = "Öffnen";  // comment
//
// Texts are in double quotes with the escapes \" \\ \n \r \t and \UXXXX
// (UTF-16 code units, pairs joined). The file is UTF-8, with or without a
// byte-order mark.
//
// Thread contract: stateless; safe from any thread.

#ifndef COCOA_CORE_STRINGS_FILE_H_
#define COCOA_CORE_STRINGS_FILE_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>

using StringsTable = std::map<std::string, std::string, std::less<>>;

class StringsFile {
 public:
  // Fills `table`; false with `error` naming the line when the text does not
  // parse (the table is then left empty). Error texts carry no file content.
  static bool Parse(std::string_view text, StringsTable* table,
                    std::string* error);
};

#endif  // COCOA_CORE_STRINGS_FILE_H_

// The bridge between engine strings (bytes) and the shell's texts, which
// must be valid UTF-8.
//
// Thread contract: stateless; safe from any thread.

#ifndef COCOA_CORE_NS_STRINGS_H_
#define COCOA_CORE_NS_STRINGS_H_

#include <string>
#include <string_view>

class NSStrings {
 public:
  // The bytes of `bytes` as a text, without copying them: the result must
  // not outlive `bytes`. Bytes that are not valid UTF-8 give the empty text
  // and an ERROR line with their length (never the bytes: log lines reach the
  // crash reporter).
  static std::string_view FromStdStringNoCopy(const std::string& bytes);
};

#endif  // COCOA_CORE_NS_STRINGS_H_

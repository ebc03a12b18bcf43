// The file types the program imports as documents: the MIME types its
// desktop entry ("drux.desktop", installed with the program and among its
// resources) declares, read once. URL-scheme entries are not file types.
//
// Thread contract: Current() is made once, on first use, on the main
// thread; Parse is stateless.

#ifndef DESKTOP_MAC_DESKTOP_APPLICATION_IMPORTABLE_TYPES_H_
#define DESKTOP_MAC_DESKTOP_APPLICATION_IMPORTABLE_TYPES_H_

#include <string>
#include <string_view>
#include <vector>

class ImportableTypes {
 public:
  static constexpr char kDesktopEntryName[] = "drux";
  static constexpr char kDesktopEntryType[] = "desktop";

  // The "MimeType" list of the "[Desktop Entry]" group, in order.
  static std::vector<std::string> Parse(std::string_view desktop_entry);
  // From the bundle's desktop entry; empty (with an ERROR line) when it
  // cannot be read.
  static const std::vector<std::string>& Current();
};

#endif  // DESKTOP_MAC_DESKTOP_APPLICATION_IMPORTABLE_TYPES_H_

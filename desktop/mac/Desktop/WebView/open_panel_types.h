// The file types a page's file input may choose from, as the open panel
// takes them: "image/*" gives every image type the program reads, "video/*"
// the common video extensions, ".ext" itself without its dot. Anything else
// (a MIME type such as application/pdf, an empty entry) is skipped with a
// WARN line. An empty answer leaves every file selectable.
//
// Thread contract: stateless.

#ifndef DESKTOP_MAC_DESKTOP_WEBVIEW_OPEN_PANEL_TYPES_H_
#define DESKTOP_MAC_DESKTOP_WEBVIEW_OPEN_PANEL_TYPES_H_

#include <string>
#include <vector>

class OpenPanelTypes {
 public:
  static const std::vector<std::string>& ImageTypes();
  static const std::vector<std::string>& VideoTypes();

  static std::vector<std::string> AllowedTypes(const std::vector<std::string>& accepted);
};

#endif  // DESKTOP_MAC_DESKTOP_WEBVIEW_OPEN_PANEL_TYPES_H_

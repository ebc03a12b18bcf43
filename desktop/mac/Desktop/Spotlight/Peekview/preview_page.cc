#include "desktop/mac/Desktop/Spotlight/Peekview/preview_page.h"

#include <cctype>

namespace peekview {

namespace {

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Attribute values in the page are single-quoted.
std::string EscapeAttribute(std::string_view value) {
  std::string escaped(value);
  ReplaceAll(escaped, "&", "&amp;");
  ReplaceAll(escaped, "'", "&#39;");
  ReplaceAll(escaped, "\"", "&quot;");
  return escaped;
}

// Nothing may load or run but styles and pictures from local files and
// data: URLs. WebKit matches no path under file: (a source needs a host),
// so the web folder cannot be named more narrowly than the scheme.
constexpr char kPolicy[] =
    "<meta http-equiv='Content-Security-Policy' content=\"default-src 'none'; "
    "style-src 'unsafe-inline' file: data:; img-src file: data:\">";

}  // namespace

std::string EscapeTitle(std::string_view title) {
  std::string escaped(title);
  ReplaceAll(escaped, "&", "&amp;");
  ReplaceAll(escaped, "<", "&lt;");
  ReplaceAll(escaped, ">", "&gt;");
  return escaped;
}

std::string BuildPreviewPage(const std::optional<std::string>& title,
                             const std::optional<std::string>& content_description,
                             std::string_view css_url) {
  const std::string escaped_title = EscapeTitle(title ? *title : "Untitled");
  const std::string body =
      content_description && !content_description->empty()
          ? *content_description
          : "<h1>" + escaped_title + "</h1>";
  return std::string("<!doctype html><html><head>") + kPolicy + "<title>" +
         escaped_title + "</title><link rel='stylesheet' type='text/css' href='" +
         EscapeAttribute(css_url) + "'></head><body>" + body + "</body></html>";
}

std::string FileUrl(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' ||
        c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0xF];
    }
  }
  return url;
}

}  // namespace peekview

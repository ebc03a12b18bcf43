// The page the preview program shows for one indexed document: the escaped
// title, the stylesheet link and the thumbnail fragment (or the title as a
// heading). The fragment comes from other users' documents and stays
// unescaped, as the thumbnails need their markup; the page's
// Content-Security-Policy lets nothing load but styles and pictures from
// local files and data: URLs, and the view runs no scripts.
//
// Thread contract: pure functions.

#ifndef DESKTOP_MAC_DESKTOP_SPOTLIGHT_PEEKVIEW_PREVIEW_PAGE_H_
#define DESKTOP_MAC_DESKTOP_SPOTLIGHT_PEEKVIEW_PREVIEW_PAGE_H_

#include <optional>
#include <string>
#include <string_view>

namespace peekview {

// "&", "<" and ">" as entities, in that order.
std::string EscapeTitle(std::string_view title);

// `css_url` is the stylesheet's file URL.
std::string BuildPreviewPage(const std::optional<std::string>& title,
                             const std::optional<std::string>& content_description,
                             std::string_view css_url);

// A file URL of an absolute path, with the bytes outside the unreserved
// set and "/" percent-encoded.
std::string FileUrl(std::string_view path);

}  // namespace peekview

#endif  // DESKTOP_MAC_DESKTOP_SPOTLIGHT_PEEKVIEW_PREVIEW_PAGE_H_

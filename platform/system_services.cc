/*
 * Filters URLs by scheme and authority before the back end's OpenAllowedUrl sees them, and gives
 * pasteboards a default that writes text alone.
 */
#include "platform/system_services.h"

#include "platform/url.h"
#include "syncer/core/base/log.h"

namespace platform {
namespace {

bool MayOpenOutside(const std::string& url) {
  const std::optional<Url> parsed = Url::Parse(url);
  if (!parsed) return false;
  // An address follows mailto: directly, so a form with // after the colon is refused.
  if (parsed->scheme() == "mailto") return !parsed->has_authority();
  return (parsed->scheme() == "http" || parsed->scheme() == "https") &&
         parsed->has_authority() && !parsed->host().empty();
}

}  // namespace

bool SystemServices::OpenUrl(const std::string& url) {
  if (!MayOpenOutside(url)) {
    // The URL may come from a page: it stays out of the log.
    LOG(WARN) << "refused to open a URL outside the program: only http, https and mailto "
                 "URLs are opened";
    return false;
  }
  return OpenAllowedUrl(url);
}

void Pasteboard::SetContents(const std::optional<std::string>& text,
                             const std::optional<std::string>& /*html*/) {
  // Runs even without text, so a call with only html leaves no older text behind.
  Clear();
  if (text) SetString(*text);
}

}  // namespace platform

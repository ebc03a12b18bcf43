#include "desktop/mac/Desktop/WebView/content_navigation_policy.h"

#include <optional>
#include <string>

#include "cocoa/Core/element_resource_urls.h"
#include "desktop/mac/Desktop/Core/blob_url_protocol.h"
#include "desktop/mac/Desktop/Core/element_resource_url_protocol.h"
#include "desktop/mac/Desktop/Core/resource_urls.h"
#include "platform/url.h"
#include "platform/web_request.h"

namespace {

using Navigation = ContentNavigationPolicy::Navigation;

bool IsMainFrame(const platform::FrameFacts& facts) {
  return facts.kind == platform::FrameFacts::Kind::kFrame && facts.frame.main_frame;
}

bool IsSubFrame(const platform::FrameFacts& facts) {
  return facts.kind == platform::FrameFacts::Kind::kFrame && !facts.frame.main_frame;
}

// Known to be absent or a sub-frame.
bool KnownNotMain(const platform::FrameFacts& facts) {
  return facts.known() && !IsMainFrame(facts);
}

// The navigation would replace the app's page or open a window of its own.
bool TopLevel(const platform::FrameFacts& target) {
  return IsMainFrame(target) || target.kind == platform::FrameFacts::Kind::kNone;
}

bool IsElementsUrl(const std::string& url, const Host& host) {
  const std::optional<platform::Url> parsed = platform::Url::Parse(url);
  return parsed && ElementResourceUrls::IsElementsUrl(*parsed, host);
}

}  // namespace

Navigation ContentNavigationPolicy::Decide(const platform::NavigationAction& action,
                                           const Host& host,
                                           const platform::ClaimData& claims) {
  if (IsLiveAppUrl(action, host, claims)) {
    // Live apps run in frames of the app's page, never in its place.
    return TopLevel(action.target_frame) ? Navigation::kCancelBlocked : Navigation::kAllow;
  }
  if (StaysInView(action, host)) return Navigation::kAllow;
  if (BlobURLProtocol::CanInitWithRequest(action.request, claims)) {
    return Navigation::kCancelBlob;
  }
  if (InsideLiveAppFrames(action, host)) return Navigation::kAllow;
  if (OpenedOutside(action)) return ExternalScheme(action.request.url);
  return Navigation::kCancelBlocked;
}

bool ContentNavigationPolicy::StaysInView(const platform::NavigationAction& action,
                                          const Host& host) {
  const std::string& url = action.request.url;
  if (ResourceUrls::IsResourceUrl(url)) return true;
  const std::optional<platform::Url> parsed = platform::Url::Parse(url);
  if (!parsed) return false;
  // The debug page the content view loads.
  if (parsed->scheme() == "about" && url.find("debug") != std::string::npos) return true;
  return Host::IsUrlFromHost(*parsed, host.web_base_url()) &&
         parsed->path().starts_with(kBitmojiPickerPath);
}

bool ContentNavigationPolicy::IsLiveAppUrl(const platform::NavigationAction& action,
                                           const Host& host, const platform::ClaimData& claims) {
  return ElementResourceURLProtocol::CanInitWithRequest(action.request, claims) ||
         IsElementsUrl(action.request.url, host);
}

bool ContentNavigationPolicy::InsideLiveAppFrames(const platform::NavigationAction& action,
                                                  const Host& host) {
  if (!KnownNotMain(action.source_frame) || !KnownNotMain(action.target_frame)) return false;
  return action.source_frame.kind == platform::FrameFacts::Kind::kFrame &&
         IsElementsUrl(action.source_frame.frame.url, host);
}

// A link the user followed in the page itself, referred by the page or by
// nothing (the app's file page sends no Referer, nor does a frame that asks
// for none, so its absence alone tells nothing).
bool ContentNavigationPolicy::OpenedOutside(const platform::NavigationAction& action) {
  if (!StartedByUser(action)) return false;
  const platform::WebRequest& request = action.request;
  const std::optional<std::string> referer = platform::FindHeader(request.headers, "Referer");
  return !referer || referer->empty() ||
         (!request.main_document_url.empty() && *referer == request.main_document_url);
}

// The user's input (a click, a key press) and what the page's handler of it
// starts: a link, a form, a window, or a move of the page's main frame by
// script (the outside-link rule opens those). The program's own scripts run
// as no gesture (the back ends' evaluate roads), so nothing they start
// counts; a known sub-frame never counts, even with a gesture the page
// handed on to it.
bool ContentNavigationPolicy::StartedByUser(const platform::NavigationAction& action) {
  return action.user_gesture && !InvolvesSubFrame(action);
}

// By the frames the back end tells, or by the request's destination where
// the engine names one: a navigation of the top level is a "document".
bool ContentNavigationPolicy::InvolvesSubFrame(const platform::NavigationAction& action) {
  if (IsSubFrame(action.source_frame) || IsSubFrame(action.target_frame)) return true;
  const std::optional<std::string> destination =
      platform::FindHeader(action.request.headers, "Sec-Fetch-Dest");
  return destination && *destination != "document";
}

Navigation ContentNavigationPolicy::ExternalScheme(const std::string& url) {
  const std::optional<platform::Url> parsed = platform::Url::Parse(url);
  const std::string scheme = parsed ? parsed->scheme() : std::string();
  if (scheme == "drux") return Navigation::kOpenDruxUrl;
  if (scheme == "http" || scheme == "https" || scheme == "mailto") {
    return Navigation::kOpenExternally;
  }
  return Navigation::kCancelExternalScheme;
}

ContentNavigationPolicy::Response ContentNavigationPolicy::DecideResponse(
    const platform::NavigationResponse& response, const Host& host) {
  if (response.main_frame || response.can_show_mime_type) return Response::kAllow;
  return FromWebOrigin(response.url, host) ? Response::kDownload
                                           : Response::kCancelForeignDownload;
}

bool ContentNavigationPolicy::FromWebOrigin(const std::string& url, const Host& host) {
  const std::string origin = platform::UrlOrigin(url);
  if (origin.empty() || origin == "file://") return false;
  for (const std::string& base : host.all_web_base_urls()) {
    if (platform::UrlOrigin(base) == origin) return true;
  }
  return false;
}

#include "desktop/mac/Desktop/Login/login_navigation_policy.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "cocoa/Core/host.h"
#include "platform/url.h"
#include "platform/web_request.h"
#include "platform/web_view.h"

namespace {

constexpr char kOpenInBrowserPart[] = "drux-open-in-browser";
constexpr char kAuthenticationSessionPart[] = "drux-open-authentication-session";
constexpr char kEphemeralPart[] = "ephemeral=True";

bool Contains(const std::vector<std::string>& parts, std::string_view part) {
  return std::find(parts.begin(), parts.end(), part) != parts.end();
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// `name` is `domain` or a name under it (a dot before it).
bool WithinDomain(std::string_view name, std::string_view domain) {
  if (domain.empty()) return false;
  if (name == domain) return true;
  return name.size() > domain.size() &&
         name.substr(name.size() - domain.size()) == domain &&
         name[name.size() - domain.size() - 1] == '.';
}

}  // namespace

std::vector<std::string> LoginNavigationPolicy::FragmentParts(std::string_view url) {
  std::vector<std::string> parts;
  const size_t hash = url.find('#');
  if (hash == std::string_view::npos) return parts;
  std::string_view fragment = url.substr(hash + 1);
  while (true) {
    const size_t amp = fragment.find('&');
    parts.emplace_back(fragment.substr(0, amp));
    if (amp == std::string_view::npos) return parts;
    fragment.remove_prefix(amp + 1);
  }
}

LoginNavigationPolicy::Maker LoginNavigationPolicy::MakerOf(
    const platform::NavigationAction& action, const std::string& view_url) {
  Maker maker;
  std::optional<std::string> referrer = platform::FindHeader(action.request.headers, "Referer");
  if (referrer && !referrer->empty()) maker.referrer = std::move(referrer);
  if (action.redirect) {
    maker.redirect = true;
    maker.redirected_from = action.redirected_from;
    return maker;
  }
  switch (action.source_frame.kind) {
    case platform::FrameFacts::Kind::kFrame:
      maker.page = action.source_frame.frame.url;
      break;
    case platform::FrameFacts::Kind::kNone:
      break;
    case platform::FrameFacts::Kind::kUnknown:
      if (view_url != action.request.url) maker.page = view_url;
      break;
  }
  return maker;
}

bool LoginNavigationPolicy::MadeByService(const Maker& maker, const Host& host) {
  if (maker.redirect) return host.HasWebOrigin(maker.redirected_from);
  return host.HasWebOrigin(maker.page) && (!maker.referrer || host.HasWebOrigin(*maker.referrer));
}

LoginNavigationPolicy::Decision LoginNavigationPolicy::Decide(
    std::string_view url, const Maker& maker, const Host& host,
    bool authentication_sessions_available, std::string_view chat_service_domain) {
  const std::vector<std::string> parts = FragmentParts(url);
  if (Contains(parts, kOpenInBrowserPart)) {
    const bool start = host.HasWebOrigin(url) && MadeByService(maker, host);
    return {start ? Action::kBrowserSignIn : Action::kRefuseBrowserSignIn};
  }
  // A session's callback hands an account over, so only the service's own
  // pages may start one.
  if (authentication_sessions_available && Contains(parts, kAuthenticationSessionPart) &&
      host.HasWebOrigin(url)) {
    return {Action::kAuthenticationSession, Contains(parts, kEphemeralPart)};
  }

  const std::optional<platform::Url> parsed = platform::Url::Parse(url);
  const std::string path = parsed ? parsed->path() : std::string();
  const bool on_web_base = Host::SameOrigin(url, host.web_base_url());
  if (on_web_base && path == "/") return {Action::kCancel};
  if (on_web_base && (path == "/about/terms" || path == "/about/privacy")) {
    return {Action::kOpenInBrowser};
  }
  if (url.find(kCompletionPath) != std::string_view::npos) {
    const bool complete =
        host.HasWebOrigin(url) && path == kCompletionPath && MadeByService(maker, host);
    return {complete ? Action::kComplete : Action::kRefuseCompletion};
  }
  if (parsed && path == "/messages" && WithinDomain(Lower(parsed->host()), chat_service_domain)) {
    return {Action::kAllowWithError};
  }
  return {Action::kAllow};
}

/*
 * Holds cookies in a vector and answers each call through a task posted to the main loop, so a
 * callback never runs inside the call that caused it. The work itself is done at once: a cookie
 * added is already held before its callback runs. When the fail switch is on, the list is left
 * alone and the answer is false.
 */
#include "platform/fake/fake_cookie_store.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/url.h"
#include "syncer/core/base/clock.h"

namespace platform {
namespace {

// Name, domain and path together identify a cookie, compared with case; value, expiry and flags do
// not count.
bool SameCookie(const Cookie& a, const Cookie& b) {
  return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Expects a lower-case host. Without a leading dot only the exact host matches; ".foo.test"
// matches "foo.test" and "a.foo.test" but not "barfoo.test", because the dot is part of the suffix
// compared.
bool DomainMatches(const std::string& cookie_domain, const std::string& host) {
  const std::string domain = Lower(cookie_domain);
  if (domain.empty() || domain.front() != '.') return host == domain;
  const std::string bare = domain.substr(1);
  return host == bare || host.ends_with(domain);
}

// "/docs" matches "/docs" and "/docs/a" but not "/docsets". The index below is in range, since
// equal lengths have already returned.
bool PathMatches(const std::string& cookie_path, const std::string& path) {
  if (!path.starts_with(cookie_path)) return false;
  return path.size() == cookie_path.size() || cookie_path.ends_with('/') ||
         path[cookie_path.size()] == '/';
}

void Answer(std::function<void()> answer) {
  Platform::Current()->main_loop()->Post(std::move(answer));
}

}  // namespace

void FakeCookieStore::AddCookie(const Cookie& cookie, std::function<void(bool)> done) {
  if (!fail_) {
    auto it = std::find_if(cookies_.begin(), cookies_.end(),
                           [&](const Cookie& held) { return SameCookie(held, cookie); });
    if (it != cookies_.end()) {
      *it = cookie;
    } else {
      cookies_.push_back(cookie);
    }
  }
  // The outcome is captured now, so flipping the switch before the callback runs does not change
  // it.
  Answer([done = std::move(done), ok = !fail_] { done(ok); });
}

void FakeCookieStore::GetCookies(const std::string& url,
                                 std::function<void(bool, std::vector<Cookie>)> done) {
  const std::optional<Url> parsed = Url::Parse(url);
  if (fail_ || !parsed || !parsed->has_authority()) {
    Answer([done = std::move(done)] { done(false, {}); });
    return;
  }
  const std::string host = Lower(parsed->host());
  const std::string path = parsed->path().empty() ? "/" : parsed->path();
  const int64_t now_seconds = Platform::Current()->wall_clock()->NowMicros() / 1000000;
  std::vector<Cookie> matching;
  for (const Cookie& cookie : cookies_) {
    // A cookie expiring in this very second is already left out; one without an expiry is never
    // dropped here.
    if (cookie.expires && *cookie.expires <= now_seconds) continue;
    if (cookie.secure && parsed->scheme() != "https") continue;
    if (DomainMatches(cookie.domain, host) && PathMatches(cookie.path, path)) {
      matching.push_back(cookie);
    }
  }
  Answer([done = std::move(done), matching = std::move(matching)] { done(true, matching); });
}

void FakeCookieStore::DeleteCookie(const Cookie& cookie, std::function<void(bool)> done) {
  if (!fail_) {
    std::erase_if(cookies_, [&](const Cookie& held) { return SameCookie(held, cookie); });
  }
  Answer([done = std::move(done), ok = !fail_] { done(ok); });
}

void FakeCookieStore::DeleteAllCookies(std::function<void(bool)> done) {
  if (!fail_) cookies_.clear();
  Answer([done = std::move(done), ok = !fail_] { done(ok); });
}

}  // namespace platform

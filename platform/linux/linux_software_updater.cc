/*
 * Looks for a newer version in a signed feed and tells the user or the delegate. Check turns away
 * a missing key or a feed that is not https, then has the fetcher run on the global queue and
 * posts its result to the main loop, where DidFetch takes over. The order there matters: the
 * signature is checked before parsing, and the replay test comes before the comparison with the
 * running version. A failure at any of these steps ends in a log line, even when the user asked.
 * FetchOverHttps is the default fetcher and collects the body through Collect.
 */
#include "platform/linux/linux_software_updater.h"

#include <curl/curl.h>

#include <memory>
#include <utility>
#include <vector>

#include "platform/alert.h"
#include "platform/defaults.h"
#include "platform/desktop.h"
#include "platform/linux/update_feed.h"
#include "platform/main_loop.h"
#include "platform/operation_queue.h"
#include "platform/platform.h"
#include "platform/system_services.h"
#include "platform/url.h"
#include "syncer/core/base/log.h"

#ifndef DRUX_UPDATE_PUBLIC_KEY
#define DRUX_UPDATE_PUBLIC_KEY ""
#endif

namespace platform {
namespace {

// 1 << 20 is 1,048,576 bytes. The error text in FetchOverHttps states this limit in words, so the
// two change together.
constexpr size_t kMaxFeedBytes = 1 << 20;
// A long because curl_easy_setopt is variadic and reads this option as a long.
constexpr long kTimeoutSeconds = 60;

// Shared by FetchOverHttps and Collect for one transfer; body belongs to the caller.
struct Download {
  std::string* body;
  bool too_large = false;
};

// libcurl calls this for each piece of the body and aborts the transfer when fewer bytes are
// returned than were offered. With 1,048,000 bytes held, a piece of 1,000 would make 1,049,000, so
// it is refused and not appended; a body of exactly 1,048,576 still passes. too_large lets the
// caller tell this abort from other errors.
size_t Collect(char* data, size_t size, size_t count, void* context) {
  auto* download = static_cast<Download*>(context);
  const size_t bytes = size * count;
  if (download->body->size() + bytes > kMaxFeedBytes) {
    download->too_large = true;
    return 0;
  }
  download->body->append(data, bytes);
  return bytes;
}

}  // namespace

LinuxSoftwareUpdater::LinuxSoftwareUpdater(std::string public_key_base64,
                                           std::string current_version, Fetcher fetcher)
    : public_key_(std::move(public_key_base64)),
      current_version_(std::move(current_version)),
      fetcher_(std::move(fetcher)) {}

LinuxSoftwareUpdater::~LinuxSoftwareUpdater() = default;

std::string LinuxSoftwareUpdater::BuiltInPublicKey() { return DRUX_UPDATE_PUBLIC_KEY; }

std::string LinuxSoftwareUpdater::FeedUrl() {
  return delegate_ != nullptr ? delegate_->FeedUrlString() : std::string();
}

void LinuxSoftwareUpdater::Check(bool user_asked) {
  if (public_key_.empty()) {
    LOG(WARN) << "Update check skipped: this build has no update key";
    return;
  }
  // Asked of the delegate on each check, so the delegate may name another feed between checks.
  const std::string feed = FeedUrl();
  std::optional<Url> url = Url::Parse(feed);
  if (!url || url->scheme() != "https") {
    LOG(WARN) << "Update check skipped: the feed URL is not https";
    return;
  }
  // The worker gets copies of the fetcher and strings and does not touch the updater, which may be
  // destroyed meanwhile. The weak pointer is resolved only on the main loop, where the updater
  // lives, so it cannot vanish between the test and the call.
  WeakPtr<LinuxSoftwareUpdater> weak = weak_factory_.GetWeakPtr();
  Platform::Current()->global_queue()->AddOperation(
      [weak, fetcher = fetcher_, feed, agent = user_agent_, user_asked] {
        std::string body;
        std::string error;
        const bool fetched = fetcher(feed, agent, &body, &error);
        Platform::Current()->main_loop()->Post(
            [weak, user_asked, fetched, body = std::move(body),
             error = std::move(error)] {
              if (LinuxSoftwareUpdater* self = weak.get()) {
                self->DidFetch(user_asked, fetched, body, error);
              }
            });
      });
}

void LinuxSoftwareUpdater::DidFetch(bool user_asked, bool fetched,
                                    const std::string& body, const std::string& error) {
  if (!fetched) {
    LOG(WARN) << "Update feed could not be fetched: " << error;
    return;
  }
  std::string why;
  // From here on only the text returned by OpenSignedFeed is used, not the raw body.
  std::optional<std::string> json = OpenSignedFeed(body, public_key_, &why);
  if (!json) {
    LOG(WARN) << "Update feed refused: " << why;
    return;
  }
  std::vector<FeedEntry> entries;
  if (!ParseUpdateFeed(*json, &entries)) {
    LOG(WARN) << "Update feed refused: signed, but not a feed";
    return;
  }
  // A signed feed stays signed for ever: one older than a feed accepted
  // before is a replay that would hide newer versions.
  Defaults* defaults = Platform::Current()->defaults();
  const std::optional<std::string> listed = NewestListed(entries);
  const std::optional<std::string> accepted = defaults->GetString(kNewestAcceptedKey);
  // With 1.4 accepted before, a feed whose newest is 1.3 is refused, as is one listing no version;
  // 1.4 passes and leaves the record alone; 1.5 passes and is recorded below. The record therefore
  // only rises.
  if (accepted && !accepted->empty() &&
      (!listed || CompareVersions(*listed, *accepted) < 0)) {
    LOG(WARN) << "Update feed refused: older than one accepted before (its newest version "
              << listed.value_or("none") << ", accepted before " << *accepted << ")";
    return;
  }
  if (listed && (!accepted || CompareVersions(*listed, *accepted) > 0)) {
    defaults->SetString(kNewestAcceptedKey, *listed);
  }
  // Runs after the record is updated, so a feed counts as accepted even when it offers nothing
  // above the running version.
  std::optional<FeedEntry> newest = NewestAbove(entries, current_version_);
  if (!newest) {
    if (user_asked) ShowOutcome(nullptr);
    return;
  }
  UpdateItem item;
  item.display_version = newest->display_version;
  if (!newest->info_url.empty()) item.info_url = newest->info_url;
  // A check the user asked for shows its own alert and bypasses the delegate; a background check
  // tells only the delegate, and stays silent when nothing is newer.
  if (user_asked) {
    ShowOutcome(&item);
  } else if (delegate_ != nullptr) {
    delegate_->DidFindValidUpdate(item);
  }
}

// A null item means that no newer version was found. Blocks in a modal alert until the user
// answers.
void LinuxSoftwareUpdater::ShowOutcome(const UpdateItem* item) {
  Alert alert;
  alert.style = AlertStyle::kInformational;
  if (item == nullptr) {
    alert.message_text = "You're up to date";
    alert.informative_text = "This is the newest version.";
    alert.RunModal();
    return;
  }
  alert.message_text = "Version " + item->display_version + " is available";
  alert.informative_text = "Your system's package manager installs it.";
  alert.AddButton("OK");
  // The second button exists only with an information URL, so the answer below is matched against
  // the same condition.
  if (item->info_url) alert.AddButton("More Information");
  if (alert.RunModal() == kAlertSecondButtonReturn && item->info_url) {
    Desktop::Current()->system_services()->OpenUrl(*item->info_url);
  }
}

bool LinuxSoftwareUpdater::FetchOverHttps(const std::string& url,
                                          const std::string& user_agent,
                                          std::string* body, std::string* error) {
  // The deleter frees the handle on each of the return paths below.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                            curl_easy_cleanup);
  if (!curl) {
    *error = "libcurl could not start";
    return false;
  }
  Download download{body};
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // Holds libcurl itself to https, beside the scheme test in Check. With redirects off, a 3xx
  // answer arrives as it is and fails the status test below.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its timeouts, which is needed because the fetch runs on a
  // worker thread.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &download);
  const CURLcode code = curl_easy_perform(handle);
  // Tested before code: the abort by Collect also surfaces as a libcurl write error, whose general
  // text would hide the real reason.
  if (download.too_large) {
    *error = "the feed is larger than 1 MiB";
    return false;
  }
  if (code != CURLE_OK) {
    *error = curl_easy_strerror(code);
    return false;
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // libcurl reports CURLE_OK for an answer such as 404, with the error page in the body. After a
  // false return the body may thus hold unwanted or partial data, and callers must go by the
  // result.
  if (status != 200) {
    *error = "HTTP status " + std::to_string(status);
    return false;
  }
  return true;
}

}  // namespace platform

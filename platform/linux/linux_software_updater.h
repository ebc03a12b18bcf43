// Software updates on Linux: the system's package manager installs new
// versions, so this updater only tells. It fetches the feed over HTTPS,
// checks its signature with the key built into the program (see
// update_feed.h) and reports the newest version above the running one as an
// information-only update (no download, an information URL). It never
// downloads or runs anything, and never reports an update as ready.
//
// Without a built-in key, or when the feed's signature does not verify, it
// reports nothing and logs a WARN line. So it does for a feed older than one
// it accepted before (a replayed feed): a feed is as new as the newest
// version it lists, and the newest accepted so far is kept in the user
// defaults under kNewestAcceptedKey. A check the user asked for shows an
// alert with the outcome when the feed could be read.
//
// Thread contract: main thread only. The fetch runs on the platform's
// global queue; its result comes back to the main loop and is dropped when
// the updater is gone.

#ifndef PLATFORM_LINUX_LINUX_SOFTWARE_UPDATER_H_
#define PLATFORM_LINUX_LINUX_SOFTWARE_UPDATER_H_

#include <functional>
#include <string>

#include "platform/software_updater.h"
#include "platform/weak_ptr.h"

namespace platform {

class LinuxSoftwareUpdater : public SoftwareUpdater {
 public:
  static constexpr char kNewestAcceptedKey[] = "update-feed-newest-version";

  // Fetches `url` (already known to be https) on a worker thread; false
  // with `error` when no whole 200 answer came.
  using Fetcher = std::function<bool(const std::string& url,
                                     const std::string& user_agent,
                                     std::string* body, std::string* error)>;

  // `public_key_base64`: the built-in key; empty for none. `current_version`:
  // the running program's version.
  LinuxSoftwareUpdater(std::string public_key_base64, std::string current_version,
                       Fetcher fetcher = FetchOverHttps);
  ~LinuxSoftwareUpdater() override;

  void SetAutomaticallyChecksForUpdates(bool on) override { automatic_checks_ = on; }
  void SetAutomaticallyDownloadsUpdates(bool) override {}
  void SetDelegate(SoftwareUpdaterDelegate* delegate) override { delegate_ = delegate; }
  void SetUserAgent(const std::string& user_agent) override { user_agent_ = user_agent; }
  std::string FeedUrl() override;
  void CheckForUpdatesInBackground() override { Check(false); }
  void CheckForUpdates() override { Check(true); }

  // libcurl, HTTPS only, no redirects, at most 1 MiB.
  static bool FetchOverHttps(const std::string& url, const std::string& user_agent,
                             std::string* body, std::string* error);

  // The key set at build time (CMake cache variable DRUX_UPDATE_PUBLIC_KEY).
  static std::string BuiltInPublicKey();

 private:
  void Check(bool user_asked);
  void DidFetch(bool user_asked, bool fetched, const std::string& body,
                const std::string& error);
  void ShowOutcome(const UpdateItem* item);

  const std::string public_key_;
  const std::string current_version_;
  const Fetcher fetcher_;
  SoftwareUpdaterDelegate* delegate_ = nullptr;
  std::string user_agent_;
  bool automatic_checks_ = false;
  WeakPtrFactory<LinuxSoftwareUpdater> weak_factory_{this};
};

}  // namespace platform

#endif  // PLATFORM_LINUX_LINUX_SOFTWARE_UPDATER_H_

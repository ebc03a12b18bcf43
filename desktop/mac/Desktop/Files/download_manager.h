// Saves files into the user's Downloads folder: attachments of a thread,
// fetched through the account's file cache, and files a web view cannot
// show, fetched with the shared HTTP session. The user hears through
// notifications that a download started and where it landed ("Show"
// reveals the file); failures are told in a modal alert.
//
// The name comes from DownloadDestination (a clean last path component,
// the first free numbered name, created exclusively). The bytes go to a
// temporary file beside it, renamed over the reserved name once complete,
// so a file under its final name is always whole; an external download is
// streamed there as it arrives, never held whole in memory.
//
// Ownership: one per program, made with Create and published with
// SetInstance; the file cache holds it weakly as its delegate, transfers
// hold it strongly until they end.
//
// Thread contract: main thread only. The HTTP session writes the streamed
// body on its own thread into a file nothing else touches until the
// transfer's completion, which comes on the main loop.

#ifndef DESKTOP_MAC_DESKTOP_FILES_DOWNLOAD_MANAGER_H_
#define DESKTOP_MAC_DESKTOP_FILES_DOWNLOAD_MANAGER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "desktop/mac/Desktop/Core/cdn.h"

struct HTTPResponse;

namespace platform {
struct UserNotification;
}  // namespace platform

// Shows the manager's notifications: the application's notifications
// manager, which withdraws them after `expiration_seconds`.
class DownloadNotifier {
 public:
  virtual ~DownloadNotifier() = default;
  virtual void ShowDownloadNotification(const platform::UserNotification& notification,
                                        const std::string& object_id,
                                        double expiration_seconds) = 0;
};

// Until the program's notifications manager takes them: delivered straight
// to the application's notification center and withdrawn when they expire.
class PlatformDownloadNotifier : public DownloadNotifier {
 public:
  void ShowDownloadNotification(const platform::UserNotification& notification,
                                const std::string& object_id,
                                double expiration_seconds) override;
};

class DownloadManager : public CDNDelegate,
                        public std::enable_shared_from_this<DownloadManager> {
 public:
  static constexpr double kNotificationSeconds = 10;
  static constexpr double kFinishedDelaySeconds = 1;
  // Keys of the notifications' user info.
  static constexpr char kNotificationIdKey[] = "notification_id";
  static constexpr char kObjectIdKey[] = "object_id";
  static constexpr char kDownloadInitiatedKey[] = "download_initiated";
  static constexpr char kDownloadPathKey[] = "download_path";
  // External downloads larger than this fail.
  static constexpr size_t kMaxExternalBytes = size_t{16} << 30;

  // `notifier` is not owned and outlives the manager.
  static std::shared_ptr<DownloadManager> Create(DownloadNotifier* notifier);
  // The program's manager; null until one is set.
  static DownloadManager* instance();
  static void SetInstance(std::shared_ptr<DownloadManager> manager);

  // The attachment `hash` of the thread, from `user_id`'s file cache.
  void DownloadBlob(const std::string& hash, const std::string& thread_id,
                    const std::optional<std::string>& secret_path,
                    const std::optional<std::string>& name,
                    const std::string& user_id);
  // A file a web view could not show.
  void DownloadExternalFile(const std::string& url);

  // Acts on a click on a download notification (the finished one reveals
  // its file) and says whether it was one.
  static bool HandleNotificationActivation(const platform::UserNotification& notification);

  // The file name an answer suggests: the Content-Disposition filename,
  // else the URL's last path segment (percent-decoded); cleaned later.
  static std::string SuggestedFileName(const HTTPResponse& response,
                                       const std::string& url);

  // CDNDelegate.
  void CdnFileLoaded(const std::string& path, const std::string& hash,
                     const std::string& name, const ShellError* error) override;

 private:
  struct PassKey {};

 public:
  DownloadManager(PassKey, DownloadNotifier* notifier);

 private:
  // Copies the cached file `source` into the Downloads folder.
  bool SaveCopy(const std::string& source, const std::string& name,
                std::string* destination, std::string* error);
  // Tells the user, a moment later, under the name the file got.
  void Finished(const std::string& object_id, const std::string& path);
  void ShowStartedNotification(const std::string& object_id);
  void ShowCompletedNotification(const std::string& file_name,
                                 const std::string& object_id,
                                 const std::string& path);
  static void ShowDownloadError(const std::string& description);
  static void ShowCopyError(const std::string& description);
  static std::string DownloadsFolder();

  DownloadNotifier* const notifier_;
};

#endif  // DESKTOP_MAC_DESKTOP_FILES_DOWNLOAD_MANAGER_H_

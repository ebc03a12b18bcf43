// The download manager's notices ("Downloading Attachment", "Attachment
// Downloaded") carry no account; their activation is the download
// manager's: revealing the saved file, or nothing while it downloads.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_NOTIFICATIONS_DOWNLOAD_NOTICES_H_
#define DESKTOP_MAC_DESKTOP_NOTIFICATIONS_DOWNLOAD_NOTICES_H_

namespace platform {
struct UserNotification;
}  // namespace platform

class DownloadNotices {
 public:
  // User-info keys of the notices.
  static constexpr char kDownloadInitiated[] = "download_initiated";
  static constexpr char kDownloadPath[] = "download_path";
  // How long a notice stays.
  static constexpr double kExpirationSeconds = 10;

  virtual ~DownloadNotices() = default;

  // True when `notification` is a download notice, which it then handled.
  virtual bool HandleNotificationActivation(const platform::UserNotification& notification) = 0;
};

#endif  // DESKTOP_MAC_DESKTOP_NOTIFICATIONS_DOWNLOAD_NOTICES_H_

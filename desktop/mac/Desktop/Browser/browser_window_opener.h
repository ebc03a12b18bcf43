// What a browser window asks of the application delegate: new windows for
// its tabs, bringing forward a window that already shows an object, and
// removing an object's delivered notifications.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_BROWSER_BROWSER_WINDOW_OPENER_H_
#define DESKTOP_MAC_DESKTOP_BROWSER_BROWSER_WINDOW_OPENER_H_

#include <optional>
#include <string>

class BrowserController;

class BrowserWindowOpener {
 public:
  virtual ~BrowserWindowOpener() = default;

  // A new stand-alone window whose show timer runs; null when none was made.
  virtual BrowserController* NewWindowWithObjectId(
      const std::optional<std::string>& object_id, const std::string& user_id,
      const std::optional<std::string>& secret_path) = 0;
  // The window of `user_id` showing `object_id`, brought forward; null when
  // none shows it.
  virtual BrowserController* FocusExistingWindowWithObjectId(
      const std::string& object_id, const std::string& user_id,
      const std::optional<std::string>& secret_path) = 0;
  virtual void ClearNotificationsForObjectId(const std::string& object_id) = 0;
};

#endif  // DESKTOP_MAC_DESKTOP_BROWSER_BROWSER_WINDOW_OPENER_H_

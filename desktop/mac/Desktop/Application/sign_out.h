// Signing every account out tears the program's state down in one fixed
// order: nothing may write to a store, a window or a cache after it was
// taken away, and the stores are wiped only once their engines stopped.
// The application delegate supplies the steps; RunTearDown orders them.
//
// Also the interface through which signing out reaches the notifications
// manager and the dock badge.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_APPLICATION_SIGN_OUT_H_
#define DESKTOP_MAC_DESKTOP_APPLICATION_SIGN_OUT_H_

#include <string>

class SignOutSteps {
 public:
  virtual ~SignOutSteps() = default;
  virtual void WipeSpotlight() = 0;
  virtual void StopUpdating() = 0;
  virtual void StopQueues() = 0;
  // Every window but the sign-in window.
  virtual void CloseWindowsExceptLogin() = 0;
  // Whether the container holds stored accounts whose stores can be wiped.
  virtual bool HasStoredAccounts() const = 0;
  virtual void MarkStoresForWipe() = 0;
  virtual void ClearHostStore() = 0;
  virtual void ClearAccountStore() = 0;
  virtual void ClearCacheDirectory() = 0;
  // The engine owners go with it, wiping their stores when marked.
  virtual void ReleaseContainer() = 0;
  virtual void ClearCookies() = 0;
};

void RunSignOutTearDown(SignOutSteps* steps, bool clear_cookies, bool clear_database);

// The delivered notifications and the dock badge (the notifications
// manager's).
class SignOutNotifications {
 public:
  virtual ~SignOutNotifications() = default;
  virtual void UpdateDockBadge() = 0;
  virtual void ClearAllNotifications() = 0;
  virtual void ClearNotificationsForUserId(const std::string& user_id) = 0;
};

#endif  // DESKTOP_MAC_DESKTOP_APPLICATION_SIGN_OUT_H_

// What rebuilding the indexes needs of the code that starts and signs out
// the accounts: closing every window, the database-write error alert,
// letting the running container go, and starting the stored accounts again.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_APPLICATION_ACCOUNT_RESTARTER_H_
#define DESKTOP_MAC_DESKTOP_APPLICATION_ACCOUNT_RESTARTER_H_

#include <optional>

class MultiAccount;

class AccountRestarter {
 public:
  virtual ~AccountRestarter() = default;
  // Every window, the sign-in window included.
  virtual void CloseAllWindowsIncludingLogin() = 0;
  virtual void DatabaseWriteErrorConfirm() = 0;
  // Application::instance() is null afterwards.
  virtual void ReleaseApplication() = 0;
  // None: no stored accounts (the sign-in window opens).
  virtual void StartApplication(const std::optional<MultiAccount>& multi_account,
                                bool wipe_database) = 0;
};

#endif  // DESKTOP_MAC_DESKTOP_APPLICATION_ACCOUNT_RESTARTER_H_

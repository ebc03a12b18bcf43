// The windows of the signed-in accounts, as the engine's reports reach
// them: each window of an account's web application registers here (its
// content view does) and hears the account's changes, transient sections,
// unsaved-change summaries and the other accounts' linked-account data.
//
// Thread contract: main thread only; no locks. A window may register or
// leave from inside a broadcast: each broadcast goes to the windows
// registered when it began that are still registered.

#ifndef DESKTOP_MAC_DESKTOP_CORE_WINDOW_REGISTRY_H_
#define DESKTOP_MAC_DESKTOP_CORE_WINDOW_REGISTRY_H_

#include <string>
#include <vector>

namespace syncer {
class ChangesData;
class TransientSections;
class UnsavedChanges;
}  // namespace syncer

// One change set on its way to an account's windows. A window may keep what
// it makes of the changes for its page (the script) in `encoded`, for the
// broadcast's other windows of its kind: a large change set is then encoded
// once, not once per window.
struct NetworkUpdate {
  const syncer::ChangesData& changes;
  std::string encoded;
};

class AccountWindow {
 public:
  virtual ~AccountWindow() = default;

  // The account the window shows.
  virtual const std::string& user_id() const = 0;
  // Whether its page has started and takes the engine's changes.
  virtual bool page_initialized() const = 0;
  // Its presence session: "<presence session id>/<window index>".
  virtual std::string presence_session_id() const = 0;

  virtual void UpdateFromNetwork(const syncer::ChangesData& changes) = 0;
  // The registry's form, sharing `update` with the broadcast's other
  // windows; by default UpdateFromNetwork.
  virtual void UpdateFromNetworkShared(NetworkUpdate* update) {
    UpdateFromNetwork(update->changes);
  }
  virtual void UpdateWithTransientSections(
      const syncer::TransientSections& sections) = 0;
  virtual void UpdateUnsavedChanges(const syncer::UnsavedChanges& summary) = 0;
  // Another account's (`user_id`'s) unread data changed.
  virtual void UpdateLinkedAccountData(const std::string& user_id) = 0;
};

class WindowRegistry {
 public:
  WindowRegistry() = default;
  WindowRegistry(const WindowRegistry&) = delete;
  WindowRegistry& operator=(const WindowRegistry&) = delete;

  // Not owned; a window leaves before it goes.
  void Add(AccountWindow* window);
  void Remove(AccountWindow* window);

  // The user's windows, in the order they registered.
  std::vector<AccountWindow*> WindowsOf(const std::string& user_id) const;

  // To every window of the user whose page is initialized.
  void UpdateFromNetwork(const syncer::ChangesData& changes,
                         const std::string& user_id);
  // To every window of the user except the one whose presence session sent
  // them (the sections' session_id).
  void UpdateWithTransientSections(const syncer::TransientSections& sections,
                                   const std::string& user_id);
  void UpdateUnsavedChanges(const syncer::UnsavedChanges& summary,
                            const std::string& user_id);
  // To the windows of every other account.
  void UpdateLinkedAccountData(const std::string& user_id);

 private:
  bool Contains(const AccountWindow* window) const;

  std::vector<AccountWindow*> windows_;
};

#endif  // DESKTOP_MAC_DESKTOP_CORE_WINDOW_REGISTRY_H_

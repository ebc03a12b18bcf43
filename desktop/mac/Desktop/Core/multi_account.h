// The set of accounts signed in together: the accounts by user id and the
// server's id of the set (the multi-account id). It is stored in the
// settings store "MultiAccount" under "multi_account_id" and "accounts"
// (user id -> the account's dictionary form), and read at launch to know
// which accounts to start. A single account stored alone by an older version
// (store "Account") is taken over once, as a set with an empty id.
//
// The accounts are never changed in place: every change makes a new map, so
// a holder of accounts() keeps a complete one. The id goes from empty to a
// value at most once; a set with another id replaces the whole set.
//
// A refused save is logged by the settings store and returned as false; the
// set in memory keeps the change.
//
// Thread contract: main thread only; no locks. Loads and saves block on the
// secret store.

#ifndef DESKTOP_MAC_DESKTOP_CORE_MULTI_ACCOUNT_H_
#define DESKTOP_MAC_DESKTOP_CORE_MULTI_ACCOUNT_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cocoa/Core/account.h"

class MultiAccount {
 public:
  using Accounts = std::map<std::string, Account, std::less<>>;

  // Neither saves.
  MultiAccount(std::string multi_account_id, Accounts accounts);
  explicit MultiAccount(Account account);

  // The stored set; else the legacy account as a new set, saved at once;
  // else none. A stored set without accounts counts as none. Entries that do
  // not make an account are left out. A store that cannot be read (a failing
  // secret store) is none too, and the legacy account is then not taken
  // over; saves of the set are refused until a later load reads the store
  // (PersistentSettings), so the accounts it may hold are not replaced.
  static std::optional<MultiAccount> LoadFromDisk();
  // Empties the stores "MultiAccount" and "Account"; false when either
  // refused.
  static bool ClearDiskCache();

  std::optional<Account> AccountForUserId(std::string_view user_id) const;

  // Sets the id of a set that has none, then saves. A set that already has
  // an id keeps it: the call is refused with an ERROR line and returns
  // false (a caller's test of the id can be overtaken by another call).
  bool SetMultiAccountId(std::string multi_account_id);
  // With this set's id: adds `account`, replacing one of the same user.
  // With another id: the set becomes `account` alone under that id. Saves.
  bool AddAccount(Account account, std::string multi_account_id);
  // Removes the user's account, if any; the id stays. Saves.
  bool RemoveAccountForUser(std::string_view user_id);
  // Writes both keys, keeping any other key of the store. False when the
  // store refused (also while a failed read has not been followed by a
  // successful load).
  bool SaveToDisk() const;

  // The crash reporter's user id: the multi-account id, else the user id of
  // a lone account; else none, with an ERROR line.
  std::optional<std::string> CrashReportIdentifier() const;
  // "<MultiAccount: id, Accounts: user ids run together>"; no tokens.
  std::string Description() const;

  std::shared_ptr<const Accounts> accounts() const { return accounts_; }
  const std::string& multi_account_id() const { return multi_account_id_; }

 private:
  std::string multi_account_id_;
  std::shared_ptr<const Accounts> accounts_;  // never null
};

#endif  // DESKTOP_MAC_DESKTOP_CORE_MULTI_ACCOUNT_H_

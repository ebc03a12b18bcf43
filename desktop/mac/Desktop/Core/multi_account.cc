/*
 * Keeps a set of accounts with its id in memory and in a settings store. Loading reads the store
 * and, when it holds no accounts, takes over an account saved on its own. Adding and removing swap
 * in a new map, so a pointer to the old one still sees the old accounts, and then save the whole
 * set. They return the result of that save, so memory has changed even when it is false.
 */
#include "desktop/mac/Desktop/Core/multi_account.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "desktop/mac/Desktop/Core/persistent_settings.h"
#include "syncer/core/base/log.h"

namespace {

constexpr char kStoreName[] = "MultiAccount";
constexpr char kMultiAccountIdKey[] = "multi_account_id";
constexpr char kAccountsKey[] = "accounts";

// The stored accounts, keyed by their own user ids: an entry's key is not
// trusted to name the account it holds.
MultiAccount::Accounts AccountsFrom(const nlohmann::json& entries) {
  MultiAccount::Accounts accounts;
  for (const auto& entry : entries.items()) {
    std::optional<Account> account = Account::LoadFromData(entry.value());
    // An entry that does not load is skipped, so the set can come out smaller or empty. If two
    // entries hold the same user id, the later one wins.
    if (!account) continue;
    std::string user_id = account->user_id();
    accounts.insert_or_assign(std::move(user_id), std::move(*account));
  }
  return accounts;
}

}  // namespace

MultiAccount::MultiAccount(std::string multi_account_id, Accounts accounts)
    : multi_account_id_(std::move(multi_account_id)),
      accounts_(std::make_shared<const Accounts>(std::move(accounts))) {}

MultiAccount::MultiAccount(Account account)
    : MultiAccount(std::string(), Accounts{{account.user_id(), account}}) {}

std::optional<MultiAccount> MultiAccount::LoadFromDisk() {
  PersistentSettings settings(kStoreName);
  // What the store holds is unknown: no set, and no take-over saved over it.
  if (settings.read_failed()) return std::nullopt;
  const nlohmann::json& data = settings.data();
  // find gives end() when the data is not an object, so an empty store goes on to the take-over
  // below, as does an empty list of accounts.
  const auto entries = data.find(kAccountsKey);
  if (entries != data.end() && entries->is_object() && !entries->empty()) {
    const auto id = data.find(kMultiAccountIdKey);
    return MultiAccount(
        id != data.end() && id->is_string() ? id->get<std::string>() : "",
        AccountsFrom(*entries));
  }
  SecretSettingsStore secrets;
  std::optional<Account> legacy = Account::LoadFromDisk(&secrets);
  if (!legacy) return std::nullopt;
  MultiAccount taken_over(std::move(*legacy));
  taken_over.SaveToDisk();
  return taken_over;
}

bool MultiAccount::ClearDiskCache() {
  const bool cleared = PersistentSettings::Clear(kStoreName);
  SecretSettingsStore secrets;
  // The account is cleared first in this expression so that a failure above cannot skip it. If it
  // stayed, LoadFromDisk would take it over again.
  return Account::ClearDiskCache(&secrets) && cleared;
}

std::optional<Account> MultiAccount::AccountForUserId(
    std::string_view user_id) const {
  const auto it = accounts_->find(user_id);
  if (it == accounts_->end()) return std::nullopt;
  return it->second;
}

bool MultiAccount::SetMultiAccountId(std::string multi_account_id) {
  // An empty id means none was set. Once there is one, only AddAccount with a different id changes
  // it.
  if (!multi_account_id_.empty()) {
    LOG(ERROR) << "Multi account id not changed: the set already has one "
               << Description();
    return false;
  }
  multi_account_id_ = std::move(multi_account_id);
  return SaveToDisk();
}

bool MultiAccount::AddAccount(Account account, std::string multi_account_id) {
  // With the set "m1" holding A, adding B under "m1" gives A and B, while adding it under "m2"
  // leaves only B. Two empty ids count as equal too.
  if (multi_account_id == multi_account_id_) {
    auto accounts = std::make_shared<Accounts>(*accounts_);
    std::string user_id = account.user_id();
    accounts->insert_or_assign(std::move(user_id), std::move(account));
    accounts_ = std::move(accounts);
  } else {
    std::string user_id = account.user_id();
    accounts_ = std::make_shared<const Accounts>(
        Accounts{{std::move(user_id), std::move(account)}});
    multi_account_id_ = std::move(multi_account_id);
  }
  return SaveToDisk();
}

bool MultiAccount::RemoveAccountForUser(std::string_view user_id) {
  auto accounts = std::make_shared<Accounts>(*accounts_);
  // An unknown user changes nothing, but the set is still saved.
  if (const auto it = accounts->find(user_id); it != accounts->end()) {
    accounts->erase(it);
  }
  accounts_ = std::move(accounts);
  return SaveToDisk();
}

bool MultiAccount::SaveToDisk() const {
  nlohmann::json entries = nlohmann::json::object();
  for (const auto& [user_id, account] : *accounts_) {
    entries[account.user_id()] = account.Serialize();
  }
  return PersistentSettings::Update(kStoreName,
                                   {{kMultiAccountIdKey, multi_account_id_},
                                    {kAccountsKey, std::move(entries)}});
}

std::optional<std::string> MultiAccount::CrashReportIdentifier() const {
  if (!multi_account_id_.empty()) return multi_account_id_;
  // Without a set id, only a sole account can stand for the set; none or several give no
  // identifier.
  if (accounts_->size() == 1) return accounts_->begin()->first;
  LOG(ERROR) << "Multi account has no multi_account_id but has an unexpected "
                "number of accounts ("
             << accounts_->size() << "): " << Description();
  return std::nullopt;
}

std::string MultiAccount::Description() const {
  std::string user_ids;
  // The ids run together: "u1" and "u2" show as "u1u2".
  for (const auto& [user_id, account] : *accounts_) user_ids += user_id;
  return "<MultiAccount: " + multi_account_id_ + ", Accounts: " + user_ids +
         ">";
}

// The record of one signed-in account: user id, session token, desktop
// folder id, the URLs of its LISTEN and NOTIFY web sockets, its presence
// session id and the last push and VoIP notification tokens.
//
// Its dictionary form (six text values under "user_id", "session_id",
// "desktop_folder_id", "websocket_url", "notify_websocket_url" and
// "presence_session_id") is how the account set stores it; an older
// version stored one account alone in the settings store "Account".
//
// The session token is a bearer credential: it is never logged and never
// sent in the clear. A web-socket URL that is not wss (ws to a loopback
// host in development builds), or whose host lies outside the service's
// domains, is dropped when the account is made, so the socket stays closed
// rather than carry the token unencrypted or to another party. The user id
// names the account's folders and files, so LoadFromData refuses one that is
// not an object id.
//
// Thread contract: a value; main thread (the token setters write the user
// defaults, LoadFromDisk and ClearDiskCache block on the secret store).

#ifndef COCOA_CORE_ACCOUNT_H_
#define COCOA_CORE_ACCOUNT_H_

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "cocoa/Core/deployment.h"

class SettingsStore;

class Account {
 public:
  // `deployment` decides which socket hosts are the service's.
  Account(std::string user_id, std::string session_token,
          std::string desktop_folder_id, std::string websocket_url,
          std::string notify_websocket_url, std::string presence_session_id,
          const Deployment& deployment = Deployment::Current());

  // An account from its dictionary form, or none when the user id, session
  // token, desktop folder id or presence session id is missing or empty, or
  // the user id is not an object id. A missing NOTIFY URL is derived from
  // the LISTEN URL. The push token comes from the user defaults.
  static std::optional<Account> LoadFromData(const nlohmann::json& dictionary);
  // The dictionary form; empty values are left out. No tokens.
  nlohmann::json Serialize() const;

  // The legacy single account of the store "Account" in `store`, or none.
  static std::optional<Account> LoadFromDisk(SettingsStore* store);
  // Empties the store "Account". False, logged, when the store refused.
  static bool ClearDiskCache(SettingsStore* store);

  // 11 characters of A-Z, a-z, 0-9, "_" and "-".
  static bool IsValidUserId(std::string_view user_id);

  // A present token that differs from the held one is written to the user
  // defaults ("push_notification_token", "voip_notification_token") at once;
  // the account then holds `token`, also when absent.
  void SetPushNotificationToken(std::optional<std::string> token);
  void SetVoipNotificationToken(std::optional<std::string> token);

  // "<Account: user id>".
  std::string Description() const;

  const std::string& user_id() const { return user_id_; }
  const std::string& session_token() const { return session_token_; }
  const std::string& desktop_folder_id() const { return desktop_folder_id_; }
  // Empty when the account has none, or it was not secure or not the
  // service's.
  const std::string& websocket_url() const { return websocket_url_; }
  const std::string& notify_websocket_url() const {
    return notify_websocket_url_;
  }
  const std::string& presence_session_id() const {
    return presence_session_id_;
  }
  const std::optional<std::string>& push_notification_token() const {
    return push_notification_token_;
  }
  const std::optional<std::string>& voip_notification_token() const {
    return voip_notification_token_;
  }

  bool operator==(const Account&) const = default;

 private:
  std::string user_id_;
  std::string session_token_;
  std::string desktop_folder_id_;
  std::string websocket_url_;
  std::string notify_websocket_url_;
  std::string presence_session_id_;
  std::optional<std::string> push_notification_token_;
  std::optional<std::string> voip_notification_token_;
};

#endif  // COCOA_CORE_ACCOUNT_H_

/*
 * Turns stored JSON into a checked account value and back. Loading reads the text values, fills in
 * a missing NOTIFY URL, refuses incomplete data or a malformed user id, and only then calls the
 * constructor, which blanks a socket URL that fails the encryption or host check. Because
 * derivation comes before construction, a derived URL meets the same checks as a stored one. Push
 * and VoIP tokens travel separately, through the platform's user defaults, and stay out of the
 * JSON.
 */
#include "cocoa/Core/account.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "cocoa/Core/deployment.h"
#include "cocoa/Core/host.h"
#include "cocoa/Core/secure_url.h"
#include "cocoa/Core/settings_store.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/platform.h"
#include "syncer/core/base/log.h"

namespace {

constexpr char kStoreName[] = "Account";
// LoadFromData and Serialize share these keys, so renaming one makes data already stored read as
// missing.
constexpr char kUserIdKey[] = "user_id";
constexpr char kSessionIdKey[] = "session_id";
constexpr char kDesktopFolderIdKey[] = "desktop_folder_id";
constexpr char kWebsocketUrlKey[] = "websocket_url";
constexpr char kNotifyWebsocketUrlKey[] = "notify_websocket_url";
constexpr char kPresenceSessionIdKey[] = "presence_session_id";
// These two are keys in the user defaults, not in the account's dictionary.
constexpr char kPushTokenDefault[] = "push_notification_token";
constexpr char kVoipTokenDefault[] = "voip_notification_token";

platform::Defaults* UserDefaults() {
  return platform::Platform::Current()->defaults();
}

// The text under `key`; empty when it is missing or not a text.
std::string TextAt(const nlohmann::json& dictionary, const char* key) {
  // The type test guards get, which throws on a mismatch. A session id stored as the number 7 thus
  // reads as empty and counts as missing.
  const auto it = dictionary.find(key);
  return it != dictionary.end() && it->is_string() ? it->get<std::string>()
                                                   : std::string();
}

// The NOTIFY socket lives beside the LISTEN socket: "/listen/" in the path
// becomes "/notify/", and a listener host "listen<digit>.<domain>" of the
// production domain becomes "notify<digit>.<domain>".
std::string NotifyUrlFor(std::string url, std::string_view domain) {
  constexpr std::string_view kListen = "listen";
  constexpr std::string_view kNotify = "notify";
  // Resuming at i + 1 lets the slash that ends one match begin the next, so "/listen/listen/"
  // becomes "/notify/notify/". Both words have six letters, so later positions don't shift.
  for (size_t i = url.find("/listen/"); i != std::string::npos;
       i = url.find("/listen/", i + 1)) {
    url.replace(i + 1, kListen.size(), kNotify);
  }
  // GCC 12 reports an overlap in the copy of a literal into a string: there is none.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  const std::string tail = "." + std::string(domain);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  for (size_t i = url.find(kListen); i != std::string::npos;
       i = url.find(kListen, i + 1)) {
    // In "listen3.<domain>:443", digit is the index of "3" and end that of ":".
    const size_t digit = i + kListen.size();
    const size_t end = digit + 1 + tail.size();
    // Exactly one digit fits: in "listen34." the "4" stands where the tail's dot must be. The last
    // test keeps a longer name such as "<domain>x" from matching, and url[end] is read only after
    // the tail has matched, so it is in range.
    if (digit < url.size() && url[digit] >= '0' && url[digit] <= '9' &&
        url.compare(digit + 1, tail.size(), tail) == 0 &&
        (end == url.size() ||
         std::string_view(":/?#").find(url[end]) != std::string_view::npos)) {
      url.replace(i, kListen.size(), kNotify);
    }
  }
  return url;
}

// `url` when it may carry the session token: encrypted, to one of the
// service's hosts. Else empty, with an ERROR line that leaves the URL out.
std::string SecureOrEmpty(std::string url, const std::string& user_id,
                          const char* socket, const Deployment& deployment) {
  // No URL is a normal state, so it passes without an ERROR line.
  if (url.empty()) return url;
  if (!SecureUrl::IsWss(url, deployment.development_build)) {
    LOG(ERROR) << "Account " << user_id << ": the " << socket
               << " web socket URL is not wss; the socket stays closed";
    return std::string();
  }
  if (!Host::IsOnServiceDomain(url, deployment)) {
    LOG(ERROR) << "Account " << user_id << ": the " << socket
               << " web socket URL lies outside the service's domains; the socket stays closed";
    return std::string();
  }
  return url;
}

// An absent token returns before the write, so clearing the held token leaves the stored one in
// the defaults for the next load.
void WriteTokenIfChanged(const std::optional<std::string>& held,
                         const std::optional<std::string>& token,
                         const char* key) {
  if (!token || token == held) return;
  platform::Defaults* defaults = UserDefaults();
  defaults->SetString(key, *token);
  defaults->Synchronize();
}

}  // namespace

// The URL checks log user_id_, the member, because the parameter has been moved from by then. This
// relies on user_id_ being declared before the URL members in the class.
Account::Account(std::string user_id, std::string session_token,
                 std::string desktop_folder_id, std::string websocket_url,
                 std::string notify_websocket_url,
                 std::string presence_session_id,
                 const Deployment& deployment)
    : user_id_(std::move(user_id)),
      session_token_(std::move(session_token)),
      desktop_folder_id_(std::move(desktop_folder_id)),
      websocket_url_(SecureOrEmpty(std::move(websocket_url), user_id_, "LISTEN",
                                   deployment)),
      notify_websocket_url_(SecureOrEmpty(std::move(notify_websocket_url),
                                          user_id_, "NOTIFY", deployment)),
      presence_session_id_(std::move(presence_session_id)) {}

std::optional<Account> Account::LoadFromData(const nlohmann::json& dictionary) {
  if (!dictionary.is_object()) return std::nullopt;
  std::string user_id = TextAt(dictionary, kUserIdKey);
  std::string session_token = TextAt(dictionary, kSessionIdKey);
  std::string desktop_folder_id = TextAt(dictionary, kDesktopFolderIdKey);
  std::string websocket_url = TextAt(dictionary, kWebsocketUrlKey);
  std::string notify_websocket_url = TextAt(dictionary, kNotifyWebsocketUrlKey);
  std::string presence_session_id = TextAt(dictionary, kPresenceSessionIdKey);

  // A missing key and an empty text both lead here. Without a LISTEN URL there is nothing to
  // derive from, and both sockets stay empty.
  if (notify_websocket_url.empty() && !websocket_url.empty()) {
    const std::string& domain =
        Deployment::Current()
            .EditionFor(platform::Platform::Current()->bundle().identifier())
            .domain;
    notify_websocket_url = NotifyUrlFor(websocket_url, domain);
  }
  // The socket URLs are not required: an account without them still loads.
  if (user_id.empty() || session_token.empty() || desktop_folder_id.empty() ||
      presence_session_id.empty()) {
    return std::nullopt;
  }
  // Checked after the empty test, so a missing id is refused silently and only a malformed one is
  // logged.
  if (!IsValidUserId(user_id)) {
    // The id itself stays out of the log: it may be anything.
    LOG(ERROR) << "Stored account refused: its user id is not an object id ("
               << user_id.size() << " characters)";
    return std::nullopt;
  }
  Account account(std::move(user_id), std::move(session_token),
                  std::move(desktop_folder_id), std::move(websocket_url),
                  std::move(notify_websocket_url),
                  std::move(presence_session_id));
  // Only the push token is restored; a loaded account starts with no VoIP token.
  account.SetPushNotificationToken(
      UserDefaults()->GetString(kPushTokenDefault));
  return account;
}

nlohmann::json Account::Serialize() const {
  nlohmann::json dictionary = nlohmann::json::object();
  const std::pair<const char*, const std::string*> values[] = {
      {kUserIdKey, &user_id_},
      {kSessionIdKey, &session_token_},
      {kDesktopFolderIdKey, &desktop_folder_id_},
      {kWebsocketUrlKey, &websocket_url_},
      {kNotifyWebsocketUrlKey, &notify_websocket_url_},
      {kPresenceSessionIdKey, &presence_session_id_},
  };
  for (const auto& [key, value] : values) {
    // A NOTIFY URL blanked by the constructor is left out too, so the next load derives it again
    // from the LISTEN URL, if there is one.
    if (!value->empty()) dictionary[key] = *value;
  }
  return dictionary;
}

std::optional<Account> Account::LoadFromDisk(SettingsStore* store) {
  return LoadFromData(store->Read(kStoreName));
}

bool Account::ClearDiskCache(SettingsStore* store) {
  return store->Clear(kStoreName);
}

// The explicit ranges don't depend on the locale. "../../aaaaa" has the right length but fails at
// its first dot, which matters because the id becomes part of file paths.
bool Account::IsValidUserId(std::string_view user_id) {
  if (user_id.size() != 11) return false;
  for (char c : user_id) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

void Account::SetPushNotificationToken(std::optional<std::string> token) {
  // The write must precede the assignment, since it compares the new token with the one still
  // held.
  WriteTokenIfChanged(push_notification_token_, token, kPushTokenDefault);
  push_notification_token_ = std::move(token);
}

void Account::SetVoipNotificationToken(std::optional<std::string> token) {
  WriteTokenIfChanged(voip_notification_token_, token, kVoipTokenDefault);
  voip_notification_token_ = std::move(token);
}

std::string Account::Description() const {
  return "<Account: " + user_id_ + ">";
}

/*
 * Turns engine notifications into user notifications and passes them to the accounts delegate,
 * after fetching a picture where one is named. UserNotificationFor packs what later steps need
 * into the user info. Show reads the picture hash back from there and either presents at once or
 * parks the notification in downloading_, from which CdnFileLoaded takes and presents all that
 * waited for that hash.
 */
#include "desktop/mac/Desktop/Core/account_notifications.h"

#include <cstdio>
#include <utility>

#include "cocoa/Core/ns_strings.h"
#include "desktop/mac/Desktop/Core/accounts_delegate.h"
#include "syncer.pb.h"
#include "syncer/core/base/random.h"

namespace {

// A random (version 4) UUID in its usual text form.
std::string NewUuid() {
  std::vector<uint32_t> words(4);
  syncer::rand_uint32(&words);
  // The version is the first digit of the third group, in the low half of this word: 0x1234ABCD
  // becomes 0x12344BCD and prints as 1234-4BCD.
  words[1] = (words[1] & 0xFFFF0FFFu) | 0x00004000u;  // version 4
  // The top two bits become 10, so the fourth group starts with 8, 9, A or B.
  words[2] = (words[2] & 0x3FFFFFFFu) | 0x80000000u;  // RFC 4122 variant
  // Room for 32 hex digits, 4 hyphens and the terminating null.
  char text[37];
  std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%04X-%04X%08X", words[0],
                words[1] >> 16, words[1] & 0xFFFF, words[2] >> 16,
                words[2] & 0xFFFF, words[3]);
  return text;
}

std::string Text(const std::string& bytes) {
  return std::string(NSStrings::FromStdStringNoCopy(bytes));
}

void PutIfNotEmpty(platform::UserInfo* info, const char* key,
                   const std::string& bytes) {
  // Tested after the conversion, so bytes that are not UTF-8 leave the key out just as an empty
  // field does.
  std::string text = Text(bytes);
  if (!text.empty()) (*info)[key] = std::move(text);
}

}  // namespace

AccountNotifications::AccountNotifications(std::shared_ptr<CDN> cdn,
                                           AccountsDelegate* accounts_delegate)
    : cdn_(std::move(cdn)), accounts_delegate_(accounts_delegate) {}

platform::UserNotification AccountNotifications::UserNotificationFor(
    const syncer::Notification& notification) {
  platform::UserNotification user_notification;
  user_notification.title = Text(notification.title());
  user_notification.informative_text = Text(notification.body());
  platform::UserInfo& info = user_notification.user_info;
  info[kNotificationId] = NewUuid();
  info[kObjectId] = Text(notification.object_id());
  info[kRecipientId] = Text(notification.recipient_id());
  info[kTimeoutMs] = static_cast<int64_t>(notification.timeout_ms());
  if (notification.has_message()) {
    const syncer::Notification::Message& message = notification.message();
    PutIfNotEmpty(&info, kMessageId, message.message_id());
    PutIfNotEmpty(&info, kThreadId, message.thread_id());
    if (message.has_sequence()) info[kSequence] = message.sequence();
    PutIfNotEmpty(&info, kAnnotationId, message.annotation_id());
  }
  // Leaving this key out is what makes Show present without a download.
  PutIfNotEmpty(&info, kPictureHash, notification.picture_hash());
  return user_notification;
}

void AccountNotifications::Show(
    std::vector<platform::UserNotification> notifications) {
  for (platform::UserNotification& notification : notifications) {
    const std::string* hash =
        platform::UserInfoString(notification.user_info, kPictureHash);
    if (hash == nullptr) {
      Present(notification, std::nullopt);
      continue;
    }
    // Copied, because `hash` points into the notification that is moved away next.
    const std::string picture = *hash;
    // Parked before LoadFile is called, so an answer arriving during that call would already find
    // it.
    downloading_[picture].push_back(std::move(notification));
    // The cache joins requests for one hash.
    cdn_->LoadFile(picture, weak_from_this());
  }
}

void AccountNotifications::CdnFileLoaded(const std::string& path,
                                         const std::string& hash,
                                         const std::string& /*name*/,
                                         const ShellError* error) {
  const auto it = downloading_.find(hash);
  // A hash nobody waits for, or a second answer for one already served, shows nothing.
  if (it == downloading_.end()) return;
  // The list is taken out and its entry erased before anything is presented, so a Show for the
  // same hash meanwhile starts a new entry and leaves this loop alone.
  const std::vector<platform::UserNotification> waiting = std::move(it->second);
  downloading_.erase(it);
  std::optional<std::string> image;
  if (error == nullptr && !path.empty()) image = path;
  for (const platform::UserNotification& notification : waiting) {
    Present(notification, image);
  }
}

size_t AccountNotifications::WaitingFor(const std::string& hash) const {
  const auto it = downloading_.find(hash);
  return it == downloading_.end() ? 0 : it->second.size();
}

void AccountNotifications::Present(
    const platform::UserNotification& notification,
    const std::optional<std::string>& image_path) {
  if (accounts_delegate_ == nullptr) return;
  const std::string* object_id =
      platform::UserInfoString(notification.user_info, kObjectId);
  const std::optional<int64_t> timeout_ms =
      platform::UserInfoInteger(notification.user_info, kTimeoutMs);
  // Milliseconds become seconds, so 2500 gives 2.5. A missing timeout gives 0, which the delegate
  // reads as until dismissed.
  accounts_delegate_->ShowNotification(
      notification, object_id != nullptr ? *object_id : std::string(),
      static_cast<double>(timeout_ms.value_or(0)) / 1000.0, image_path);
}

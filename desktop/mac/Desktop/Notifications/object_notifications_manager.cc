/*
 * Shows, clears and answers notifications, matching them by the values in their user info. Showing
 * runs in a fixed order: suppress, remove the older notification of the object, deliver, then
 * start the expiry timer. Clearing scans the center's delivered list for a matching value. An
 * activation goes to the download notices first, then is tried as a typed reply, and otherwise
 * opens the object. Accounts are looked up through the delegate at each use and may be gone:
 * showing then goes on without metrics, and a typed reply is dropped.
 */
#include "desktop/mac/Desktop/Notifications/object_notifications_manager.h"

#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "desktop/mac/Desktop/Core/account_notifications.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/Notifications/download_notices.h"
#include "desktop/mac/Desktop/Notifications/notification_reply.h"
#include "desktop/mac/Desktop/Notifications/notification_windows.h"
#include "desktop/mac/Desktop/Notifications/object_notifications_manager_delegate.h"
#include "platform/application.h"
#include "platform/main_loop.h"
#include "platform/operation_queue.h"
#include "platform/platform.h"
#include "syncer.pb.h"
#include "id.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/database.h"
#include "threads_common.pb.h"

namespace {

using Keys = AccountNotifications;

// A message id as the server makes them.
constexpr size_t kServerIdLength = 11;

// Copies the text, so the result does not depend on the notification's lifetime; a reply carries
// these values to another queue.
std::optional<std::string> OptionalText(const platform::UserInfo& info, std::string_view key) {
  const std::string* text = platform::UserInfoString(info, key);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// The user info's keys, and the ids among its values; a download's file
// name or path stays out of the log.
std::string DescribeKeys(const platform::UserInfo& info) {
  std::ostringstream out;
  for (const auto& [key, value] : info) {
    out << ' ' << key;
    // Null for a value that is not a string, so such an entry is logged by its key alone.
    const std::string* text = std::get_if<std::string>(&value);
    if (text && (key == Keys::kRecipientId || key == Keys::kMessageId ||
                 key == Keys::kThreadId)) {
      out << '=' << *text;
    }
  }
  return out.str();
}

bool IsChat(const syncer::Thread& thread) {
  return thread.thread_class() == proto::threads::ThreadEnum::TWO_PERSON_CHAT ||
         thread.thread_class() == proto::threads::ThreadEnum::GROUP_CHAT;
}

}  // namespace

ObjectNotificationsManager::ObjectNotificationsManager(platform::NotificationCenter* center,
                                                       NotificationWindows* windows)
    : center_(center), windows_(windows) {
  center_->set_delegate(this);
}

ObjectNotificationsManager::~ObjectNotificationsManager() {
  // Another object may have become the center's delegate since construction, and its registration
  // must stay. The center is used here, so it has to outlive the manager.
  if (center_->delegate() == this) center_->set_delegate(nullptr);
}

std::shared_ptr<Syncer> ObjectNotificationsManager::SyncerFor(const std::string* user_id) {
  // Null stands for a missing recipient, a missing delegate or an account the delegate does not
  // find; callers handle all three alike.
  if (!user_id || !delegate_) return nullptr;
  return delegate_->ObjectNotificationsManagerSyncerForUserId(this, *user_id);
}

// --- Showing -----------------------------------------------------------------------------

void ObjectNotificationsManager::ShowNotification(platform::UserNotification notification,
                                                  const std::string& object_id,
                                                  double expiration_seconds,
                                                  std::optional<platform::Image> image) {
  const std::string* user_id = platform::UserInfoString(notification.user_info, Keys::kRecipientId);
  std::shared_ptr<Syncer> syncer = SyncerFor(user_id);
  // Checked before anything is cleared, so a suppressed notification leaves an older one of the
  // same object in place.
  if (Suppressed(object_id, user_id, syncer.get())) return;
  // SendReply needs a message id, so a notification without one gets no reply button.
  notification.has_reply_button =
      platform::UserInfoString(notification.user_info, Keys::kMessageId) != nullptr;
  if (image) notification.content_image = std::move(image);
  // Has to come before delivery: the new notification can carry the same object id, and clearing
  // afterwards would remove it too.
  ClearNotificationsForObjectId(object_id);
  // Copied because the notification is moved into the center on the next line, while the expiry
  // still needs its id. From there on `user_id`, which points into the notification, must not be
  // used either.
  const platform::UserInfo info = notification.user_info;
  if (!center_->Deliver(std::move(notification))) return;
  if (syncer) syncer->RecordMetric(kShowMetric);
  if (expiration_seconds != 0) ScheduleExpiry(info, expiration_seconds);
}

bool ObjectNotificationsManager::Suppressed(const std::string& object_id,
                                            const std::string* user_id, Syncer* syncer) {
  platform::Application* app = platform::Application::SharedIfAny();
  if (!app || !app->is_active() || !windows_ || !user_id) return false;
  const platform::Window* main = app->main_window();
  // Needed before the comparisons below: the window lookups return null for no match, and a null
  // main window would equal that and suppress everything.
  if (!main) return false;
  const bool in_window = windows_->WindowShowingObject(object_id, *user_id) == main;
  const bool in_mole = windows_->WindowWithMoleObject(object_id, *user_id) == main;
  if (!in_window && !in_mole) return false;
  if (syncer) {
    // When the main window both shows the object and has it in a mole, the argument is "true".
    syncer->RecordMetric(kSuppressMetric, {{kViaMoleArgument, in_mole ? "true" : "false"}});
  }
  return true;
}

void ObjectNotificationsManager::ScheduleExpiry(const platform::UserInfo& info, double seconds) {
  const std::string* id = platform::UserInfoString(info, Keys::kNotificationId);
  // The timer finds its notification by this id alone; without one the notification stays until
  // something else clears it.
  if (!id) {
    LOG(ERROR) << "Could not clear notification that lacks notification_id, user info"
               << DescribeKeys(info);
    return;
  }
  // The timer is not cancelled when the notification goes away earlier; it then matches nothing,
  // unless a later one carries the same id. The weak pointer covers a manager destroyed before the
  // timer fires.
  platform::Platform::Current()->main_loop()->PostDelayed(
      seconds, [weak = weak_factory_.GetWeakPtr(), id = *id] {
        if (weak) weak->ClearNotificationWithId(id);
      });
}

// --- Clearing ------------------------------------------------------------------------------

void ObjectNotificationsManager::ClearWhere(std::string_view key, const std::string& value) {
  // Identifiers are gathered first and removed afterwards, so the delivered list does not change
  // while it is being walked.
  std::vector<std::string> identifiers;
  for (const platform::UserNotification& delivered : center_->delivered()) {
    const std::string* text = platform::UserInfoString(delivered.user_info, key);
    if (text && *text == value) identifiers.push_back(delivered.identifier);
  }
  for (const std::string& identifier : identifiers) center_->RemoveDelivered(identifier);
}

void ObjectNotificationsManager::ClearNotificationsForUserId(const std::string& user_id) {
  ClearWhere(Keys::kRecipientId, user_id);
}

void ObjectNotificationsManager::ClearNotificationsForObjectId(const std::string& object_id) {
  ClearWhere(Keys::kObjectId, object_id);
}

void ObjectNotificationsManager::ClearNotificationWithId(const std::string& notification_id) {
  ClearWhere(Keys::kNotificationId, notification_id);
}

void ObjectNotificationsManager::ClearAllNotifications() { center_->RemoveAllDelivered(); }

void ObjectNotificationsManager::ClearSeenNotifications(const syncer::ChangesData& changes,
                                                        const std::string& user_id) {
  if (center_->delivered().empty()) return;
  // A later member of a thread overrides an earlier one.
  std::map<std::string, int64_t, std::less<>> seen;
  for (const syncer::ThreadMember& member : changes.data().thread_members()) {
    // The last entry wins even when it is lower: 9 followed by 7 for one thread leaves 7.
    seen[member.thread_id()] = member.seen_message_sequence();
  }
  if (seen.empty()) return;
  std::vector<std::string> identifiers;
  for (const platform::UserNotification& delivered : center_->delivered()) {
    const platform::UserInfo& info = delivered.user_info;
    const std::string* recipient = platform::UserInfoString(info, Keys::kRecipientId);
    if (!recipient || *recipient != user_id) continue;
    // A missing time-out counts as 0, which makes the notification eligible for removal here.
    if (platform::UserInfoInteger(info, Keys::kTimeoutMs).value_or(0) != 0) continue;
    const std::string* object_id = platform::UserInfoString(info, Keys::kObjectId);
    const std::optional<int64_t> sequence = platform::UserInfoInteger(info, Keys::kSequence);
    if (!object_id || !sequence) continue;
    // The map is keyed by thread id, so only notifications whose object is a thread can match.
    // With 12 seen, those at sequence 10 and 12 are removed and one at 13 stays.
    const auto it = seen.find(*object_id);
    // Sequences are 64-bit: narrowing would let a large seen sequence read
    // as negative and keep the notification forever.
    if (it != seen.end() && it->second >= *sequence) identifiers.push_back(delivered.identifier);
  }
  for (const std::string& identifier : identifiers) center_->RemoveDelivered(identifier);
}

// --- Activation -----------------------------------------------------------------------------

void ObjectNotificationsManager::DidActivateNotification(
    const platform::UserNotification& notification) {
  // Asked first because download notices carry no account and would otherwise end in the branch
  // below.
  if (downloads_ && downloads_->HandleNotificationActivation(notification)) {
    center_->RemoveDelivered(notification.identifier);
    return;
  }
  const std::string* user_id = platform::UserInfoString(notification.user_info, Keys::kRecipientId);
  if (!user_id) {
    // No account to open it in: only a download notice lacks one.
    LOG(WARN) << "Notification " << notification.identifier << " names no account; removed";
    center_->RemoveDelivered(notification.identifier);
    return;
  }
  std::shared_ptr<Syncer> syncer = SyncerFor(user_id);
  // SendReply returns true for a reply it had to drop as well, so in that case no window opens.
  // False falls through to Open, as for a click.
  if (notification.activation_type == platform::NotificationActivationType::kReplied &&
      SendReply(notification, syncer)) {
    return;
  }
  Open(notification, syncer);
}

bool ObjectNotificationsManager::SendReply(const platform::UserNotification& notification,
                                           const std::shared_ptr<Syncer>& syncer) {
  const platform::UserInfo& info = notification.user_info;
  const std::string* message_id = platform::UserInfoString(info, Keys::kMessageId);
  // An id of another length or an empty response is not treated as a reply, and the activation
  // opens the object instead.
  if (!message_id || message_id->size() != kServerIdLength || notification.response.empty()) {
    return false;
  }
  if (!syncer) {
    LOG(WARN) << "A reply to message " << *message_id << " of an account that signed out; dropped";
    return true;
  }
  platform::OperationQueue* queue = syncer->operation_queue();
  // The account object can still exist when its queue is gone; the reply is dropped, not opened.
  if (!queue) {
    LOG(WARN) << "A reply to message " << *message_id << " after the account's queues stopped";
    return true;
  }
  NotificationReply reply;
  reply.message_id = *message_id;
  reply.text = notification.response;
  reply.thread_id = OptionalText(info, Keys::kThreadId);
  reply.annotation_id = OptionalText(info, Keys::kAnnotationId);
  reply.account_active = syncer->active();
  platform::MainLoop* main_loop = platform::Platform::Current()->main_loop();
  // The closure holds a strong reference, which keeps the account alive until the reply has run.
  // It is mutable so that the reference can be moved onward; from a const closure the move would
  // copy it and leave one behind on the queue.
  queue->AddOperation([reply = std::move(reply), syncer, main_loop,
                       weak = weak_factory_.GetWeakPtr()]() mutable {
    // Shared ownership lets the changes outlive this operation and reach the main loop without
    // copying the data.
    auto changes = std::make_shared<syncer::ChangesData>();
    const bool sent = reply.Send(syncer.get(), changes.get());
    // The owner goes back with the answer, so its last reference is let go
    // on the main thread.
    main_loop->Post([weak, changes, sent, syncer = std::move(syncer)] {
      // The weak pointer is tested on the main loop, where the manager lives, as it may have been
      // destroyed while the send was blocking. A failed send changes no window.
      if (sent && weak && weak->windows_) {
        weak->windows_->UpdateFromHandler(*changes, syncer->user_id());
      }
    });
  });
  return true;
}

void ObjectNotificationsManager::Open(const platform::UserNotification& notification,
                                      const std::shared_ptr<Syncer>& syncer) {
  const platform::UserInfo& info = notification.user_info;
  // Dereferenced without a check: DidActivateNotification has already returned for a notification
  // without a recipient. Any new caller must ensure the same.
  const std::string user_id = *platform::UserInfoString(info, Keys::kRecipientId);
  const std::string object_id = OptionalText(info, Keys::kObjectId).value_or("");
  const std::optional<std::string> message_id = OptionalText(info, Keys::kMessageId);
  if (syncer) {
    syncer->RecordMetric(kOpenMetric, {{"object_id", object_id}, {"user_id", user_id}});
  }
  if (!delegate_) return;
  // The thread id is separate from the object id: when it names a stored chat, the chat opens as a
  // mole in place of the object.
  const std::optional<std::string> thread_id = OptionalText(info, Keys::kThreadId);
  // The thread id comes from the server: only a thread's record is read as
  // a thread.
  if (syncer && thread_id && syncer::ID::Type(*thread_id) == proto::id::THREAD &&
      syncer->database()) {
    syncer::Thread thread;
    // A thread missing from the store cannot be recognised as a chat, so it takes the window path
    // below.
    if (syncer->database()->LoadObject(*thread_id, &thread, true) && IsChat(thread)) {
      delegate_->ObjectNotificationsManagerOpenObject(this, *thread_id, message_id, user_id, true);
      return;
    }
  }
  // Also reached when the account was not found; the delegate still gets the user id, and an
  // object id that may be empty.
  delegate_->ObjectNotificationsManagerOpenObject(this, object_id, message_id, user_id, false);
}

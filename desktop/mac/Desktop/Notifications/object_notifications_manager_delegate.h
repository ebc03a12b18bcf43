// What the notifications manager asks of the application delegate: the
// engine owner of an account, and opening a notified object.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_NOTIFICATIONS_OBJECT_NOTIFICATIONS_MANAGER_DELEGATE_H_
#define DESKTOP_MAC_DESKTOP_NOTIFICATIONS_OBJECT_NOTIFICATIONS_MANAGER_DELEGATE_H_

#include <memory>
#include <optional>
#include <string>

class ObjectNotificationsManager;
class Syncer;

class ObjectNotificationsManagerDelegate {
 public:
  virtual ~ObjectNotificationsManagerDelegate() = default;

  // The engine owner of a signed-in user, or null.
  virtual std::shared_ptr<Syncer> ObjectNotificationsManagerSyncerForUserId(
      ObjectNotificationsManager* manager, const std::string& user_id) = 0;
  // Opens `object_id` for `user_id`, at `message_id` when given, in a
  // window or as a chat mole.
  virtual void ObjectNotificationsManagerOpenObject(ObjectNotificationsManager* manager,
                                                    const std::string& object_id,
                                                    const std::optional<std::string>& message_id,
                                                    const std::string& user_id,
                                                    bool in_chat_mole) = 0;
};

#endif  // DESKTOP_MAC_DESKTOP_NOTIFICATIONS_OBJECT_NOTIFICATIONS_MANAGER_DELEGATE_H_

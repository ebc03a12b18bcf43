// An inline reply typed into a message notification, sent as a new message
// of the notified message's thread. When the notification did not name the
// thread, the message is read from the account's store, or fetched from
// the server first when the account has no window (its store may lag).
// Every outcome is recorded as a metric of the account.
//
// Thread contract: Send blocks on engine calls; it runs on the account's
// operation queue, never on the main thread.

#ifndef DESKTOP_MAC_DESKTOP_NOTIFICATIONS_NOTIFICATION_REPLY_H_
#define DESKTOP_MAC_DESKTOP_NOTIFICATIONS_NOTIFICATION_REPLY_H_

#include <optional>
#include <string>

class Syncer;

namespace syncer {
class ChangesData;
}  // namespace syncer

struct NotificationReply {
  std::string message_id;
  std::string text;
  std::optional<std::string> thread_id;
  std::optional<std::string> annotation_id;
  // Read on the main thread when the reply was typed.
  bool account_active = false;

  // Sends it; on success fills `changes` with what the send wrote, for the
  // account's windows. False when the message could not be found or the
  // engine refused the send.
  bool Send(Syncer* syncer, syncer::ChangesData* changes) const;

 private:
  // The thread (and annotation) of the replied-to message; false when it
  // is neither stored nor fetched.
  bool ResolveThread(Syncer* syncer, std::string* thread_id,
                     std::optional<std::string>* annotation_id) const;
};

#endif  // DESKTOP_MAC_DESKTOP_NOTIFICATIONS_NOTIFICATION_REPLY_H_

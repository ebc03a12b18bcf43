/*
 * Sends a typed reply through the account's engine as a new message, blocking the calling thread
 * until the engine answers. Send takes the thread id the notification carried, or has
 * ResolveThread read it from the replied-to message's record, then builds the request. Each call
 * records one metric: load failure, send failure or success. The caller's changes are filled only
 * after a successful send.
 */
#include "desktop/mac/Desktop/Notifications/notification_reply.h"

#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/Notifications/object_notifications_manager.h"
#include "handlers.pb.h"
#include "http_common.pb.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/app/engine/application.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"

bool NotificationReply::Send(Syncer* syncer, syncer::ChangesData* changes) const {
  syncer::Application* engine = syncer->application();
  std::string thread;
  // A working copy, since Send is const. ResolveThread replaces it only when the stored message
  // has an annotation of its own.
  std::optional<std::string> annotation = annotation_id;
  if (thread_id) {
    thread = *thread_id;
  } else if (!ResolveThread(syncer, &thread, &annotation)) {
    syncer->RecordMetric(ObjectNotificationsManager::kReplyLoadFailureMetric);
    return false;
  }
  proto::handlers::SendMessage::Request request;
  syncer::Message* message = request.mutable_message();
  message->set_text(text);
  message->set_thread_id(thread);
  message->set_via(proto::http::Device::MAC);
  if (annotation) request.set_annotation_id(*annotation);
  proto::handlers::SendMessage::Response response;
  syncer::Changes sent(syncer::Changes::Source::CLIENT);
  // With a known thread id ResolveThread never ran, so a null engine is first caught here and
  // counts as a send failure.
  if (!engine || !engine->handlers()->SendMessage(request, &response, &sent)) {
    LOG(WARN) << "The engine refused a notification reply in thread " << thread;
    syncer->RecordMetric(ObjectNotificationsManager::kReplySendFailureMetric);
    return false;
  }
  syncer->RecordMetric(ObjectNotificationsManager::kReplySuccessMetric);
  sent.MoveForJs(changes);
  return true;
}

bool NotificationReply::ResolveThread(Syncer* syncer, std::string* thread_id,
                                      std::optional<std::string>* annotation_id) const {
  syncer::Database* database = syncer->database();
  syncer::Application* engine = syncer->application();
  if (!database || !engine) return false;
  // Only a message's record is read as a message.
  if (syncer::ID::Type(message_id) != proto::id::MESSAGE) {
    LOG(WARN) << "Notification reply to " << message_id << ", which is not a message";
    return false;
  }
  syncer::Message message;
  bool found = database->LoadObject(message_id, &message, true);
  // An account without a window updates in the background: its store may
  // not have the message yet.
  if (!found && !account_active) {
    // The response itself is not read: the message must turn up in the store, so a download that
    // succeeds without storing it still counts as not found.
    proto::handlers::DownloadObject::Request request;
    request.set_object_id(message_id);
    proto::handlers::DownloadObject::Response response;
    syncer::Changes fetched(syncer::Changes::Source::CLIENT);
    found = engine->handlers()->DownloadObject(request, &response, &fetched) &&
            database->LoadObject(message_id, &message, true);
  }
  // For an account with a window, a miss in the store ends here without a fetch.
  if (!found) {
    LOG(WARN) << "Message " << message_id << " of a notification reply is not stored";
    return false;
  }
  *thread_id = message.thread_id();
  if (message.annotation().has_id()) *annotation_id = message.annotation().id();
  return true;
}

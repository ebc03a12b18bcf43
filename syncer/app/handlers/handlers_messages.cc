// Message handlers: sending, likes, edits and deletions, and a thread's
// messaging presence.

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "feedback.pb.h"
#include "handlers.pb.h"
#include "id.pb.h"
#include "rollouts.pb.h"
#include "syncer/app/handlers/edit_builders.h"
#include "syncer/app/handlers/handler_routines.h"
#include "syncer/app/handlers/handler_table.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/message_annotations.h"
#include "syncer/app/handlers/record_batch.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/id.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/index.h"
#include "syncer/core/store/preferences.h"
#include "syncer/core/store/presence.h"
#include "threads_common.pb.h"

namespace syncer {

namespace {

namespace ph = proto::handlers;
using handlers::LoadList;
using handlers::MarkDirty;
using handlers::ReadTyped;
using handlers::ReadTypedAsIs;
using proto::threads::MessageEnum;

// A message sent here sorts after everything stamped up to this far ahead.
constexpr int64_t kSentMessageLeadUsec = 30LL * 24 * 3600 * 1000000;
// How long a send, or a report of messaging, counts as presence.
constexpr int64_t kMessagingPresenceUsec = 20 * 1000000;

// Stands in when a like request names no emoji. The lookup in ToggleMessageLike compares it with a
// state's emoji_name(), and a state whose name was cleared still has to match, so it must equal
// what an unset emoji_name() reads as.
constexpr char kDefaultEmoji[] = "thumbsup";

int64_t Now(Database* database) { return database->clock()->NowMicros(); }

// One file with a thumbnail shows inline.
void ShowLoneThumbnailInline(Message* message) {
  // With two or more files nothing is changed, even when each has a thumbnail.
  if (message->files_size() == 1 && message->files(0).has_thumbnail()) {
    message->mutable_files(0)->set_display_inline(true);
  }
}

// The thread as it looks once the user has sent `message` into it.
void RecordSendInThread(const Message& message, Thread* thread) {
  // Flag and dirty mark go together: the mark is set whether or not the thread has an inbox
  // position.
  thread->set_sending_messages(true);
  MarkDirty(thread, Thread::kSendingMessagesFieldNumber);
  Thread::InboxRecord* inbox = thread->mutable_inbox_record();
  *inbox->mutable_snippet_message() = message;
  // The read marks and the unread count described the thread before this send, so they are dropped
  // along with the old snippet.
  inbox->clear_deprecated_read_state();
  inbox->clear_read_by_all();
  inbox->clear_read_user_ids();
  thread->clear_unread_count();
  // Position 0 stays 0, and the inbox record is then not marked dirty, although its snippet is
  // still replaced in the stored thread. With position 5 the thread moves to the message's created
  // time and both fields are marked.
  if (thread->inbox_position() != 0) {
    thread->set_inbox_position(message.created_usec());
    MarkDirty(thread, Thread::kInboxRecordFieldNumber);
  }
}

// The request's message as the user sends it: a new local message of theirs.
void StampSentMessage(Database* database, const std::string& user_id,
                      Message* message) {
  // The temporary id comes first because the response, the thread's snippet and the written record
  // all carry it.
  message->set_id(ID::TempId(proto::id::MESSAGE));
  message->set_type(MessageEnum::MESSAGE);
  MarkDirty(message, Message::kIdFieldNumber);
  message->set_root_id(message->thread_id());
  // At clock time T the message is created at T + 2,592,000,000,000 microseconds.
  // RecordSendInThread reuses this value as the inbox position, so it must be set before that
  // call.
  message->set_created_usec(Now(database) + kSentMessageLeadUsec);
  message->set_author_id(user_id);
  ShowLoneThumbnailInline(message);
}

// Where a sent message lands in an annotation group: the group's ids, and
// the member or anchor the message changes, written after it.
struct GroupPlace {
  // Listed before the new message is written, so its size does not count that message.
  std::vector<std::string> group;
  Message neighbour;
  // Stays false when the neighbour was only read, as when a reply joins an existing group;
  // SendMessage then leaves it out of the batch.
  bool neighbour_changed = false;
};

// Joins the group as its newest message, after `place->neighbour`, the last
// one; a comment (not a reply) takes over the group's last mark.
void JoinGroup(bool reply, Message* message, GroupPlace* place) {
  // The whole annotation is copied, so the group's id and its creator carry over even when another
  // user writes the new comment.
  Message::Annotation* annotation = message->mutable_annotation();
  *annotation = place->neighbour.annotation();
  if (reply) return;
  // The copy above already gave the new message the mark if the neighbour had it, so here it only
  // has to be taken from the neighbour. Otherwise the new message gets it directly. Either way, of
  // these two only the newer one ends up marked.
  if (place->neighbour.annotation().is_last_for_annotation()) {
    place->neighbour.mutable_annotation()->set_is_last_for_annotation(false);
    MarkDirty(&place->neighbour, Message::kAnnotationFieldNumber);
    place->neighbour_changed = true;
  } else {
    annotation->set_is_last_for_annotation(true);
  }
}

// Starts the group of `anchor_id`; the first reply to a message marks that
// message as replied to.
void StartGroup(Database* database, const std::string& anchor_id,
                const std::string& user_id, bool reply, Message* message,
                GroupPlace* place) {
  // Also reached when the group has members but its last one could not be read; the message then
  // gets a fresh annotation instead of a copy.
  Message::Annotation* annotation = message->mutable_annotation();
  annotation->set_id(anchor_id);
  // A comment opens the group as both its last member and its creator's. A reply carries neither
  // field, only the anchor's id.
  if (!reply) {
    annotation->set_is_last_for_annotation(true);
    annotation->set_creator_user_id(user_id);
  } else if (place->group.empty() &&
             ReadTypedAsIs(database, proto::id::MESSAGE, anchor_id,
                           &place->neighbour)) {
    // Here the neighbour is the anchor itself. It is written back without a dirty mark, so
    // has_replies changes only in the local record.
    place->neighbour.set_has_replies(true);
    place->neighbour_changed = true;
  }
}

// Places the message in the annotation group of the request's anchor, when
// it names one. False when the group cannot be listed.
bool PlaceInGroup(Database* database, const std::string& user_id,
                  const ph::SendMessage::Request& request, Message* message,
                  GroupPlace* place) {
  const std::string& anchor_id = request.annotation_id();
  if (anchor_id.empty()) return true;
  // A failed listing aborts the send before anything is written; an empty list is fine and leads
  // to StartGroup.
  if (!LoadList(database, "Message/annotation/" + anchor_id, &place->group)) {
    return false;
  }
  // The anchor id's type decides the kind: a message id makes this a reply, another type, such as
  // a document section, makes it a comment.
  const bool reply = ID::Type(db::Slice(anchor_id)) == proto::id::MESSAGE;
  if (!place->group.empty() &&
      ReadTypedAsIs(database, proto::id::MESSAGE, place->group.back(),
                    &place->neighbour)) {
    JoinGroup(reply, message, place);
  } else {
    StartGroup(database, anchor_id, user_id, reply, message, place);
  }
  // Has to follow the two calls above, since JoinGroup overwrites the whole annotation.
  if (request.is_feedback_sticker_response()) {
    message->mutable_annotation()->set_is_feedback_sticker_response(true);
  }
  return true;
}

// Plain messages and document edits can be liked regardless of the rollout, the listed system
// messages only when it allows new types, and the remaining types, such as REMOVE_PEOPLE, not at
// all.
bool MayBeLiked(MessageEnum::Type type, bool new_types_allowed) {
  switch (type) {
    case MessageEnum::MESSAGE:
    case MessageEnum::EDIT_DOCUMENT:
      return true;
    case MessageEnum::ADD_PEOPLE:
    case MessageEnum::CREATE_DOCUMENT:
    case MessageEnum::RENAME_DOCUMENT:
    case MessageEnum::ADD_FOLDER:
    case MessageEnum::MOVE_THREAD:
    case MessageEnum::CHANGE_LINK_SHARING:
      return new_types_allowed;
    default:
      return false;
  }
}

std::string LowerCase(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char can hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

// Each handler is a template argument, so a new one in this file is reachable through the table
// only once it is added here.
void ServeMessageHandlers(HandlerTable* table) {
  table->Serve<&Handlers::SendMessage>();
  table->Serve<&Handlers::GetMessagingPresence>();
  table->Serve<&Handlers::ToggleMessageLike>();
  table->Serve<&Handlers::DeleteMessage>();
  table->Serve<&Handlers::GetMessagingUsers>();
  table->Serve<&Handlers::UpdateMessage>();
}

// --- Sending ----------------------------------------------------------------

bool Handlers::SendMessage(const ph::SendMessage::Request& request,
                           ph::SendMessage::Response* response,
                           Changes* changes) {
  // A copy, because the request is const and stamping changes the id, author and times.
  Message message = request.message();
  const std::string thread_id = message.thread_id();
  if (thread_id.empty()) return false;
  // Stamping precedes the steps below: the response takes the id, and the thread's snippet copies
  // the message as it stands.
  StampSentMessage(database_, user_id_, &message);
  response->set_message_id(message.id());
  GroupPlace place;
  if (!PlaceInGroup(database_, user_id_, request, &message, &place)) {
    return false;
  }

  Thread thread;
  // An unstored thread does not stop the send; the message is written without a thread or document
  // update. The snippet is taken after PlaceInGroup, so it includes the annotation.
  const bool thread_read =
      ReadTyped(database_, proto::id::THREAD, thread_id, &thread);
  if (thread_read) RecordSendInThread(message, &thread);

  Document document;
  bool document_changed = false;
  const std::string& anchor_id = request.annotation_id();
  if (!anchor_id.empty()) {
    // The document is looked up through the thread, hence the thread_read test. The group's size
    // before this send is passed along with a change of 1: a group of one comment ends with a
    // count of 2.
    document_changed =
        thread_read && UpdateDocumentAnnotationMetadatas(
                           database_, thread, message,
                           static_cast<int>(place.group.size()), 1, &document);
  } else {
    // Taken before the write, and outside the lock, which covers only the map entry. A second send
    // in the same thread replaces the entry and restarts its presence time.
    const int64_t final_message_usec =
        GetFinalMessageUsec(database_, thread_id);
    const int64_t now = Now(database_);
    MutexLock lock(&mu_);
    sent_messages_[thread_id] = {final_message_usec, now};
  }

  // Recorded ahead of the write, so it counts attempts that got this far, including those whose
  // write then fails.
  metrics_->Record("client_send_message", {{"thread_id", thread_id},
                                           {"annotation_id", anchor_id}});

  // The records go into one batch, so a refused write leaves neither the message nor the changes
  // to its neighbour, thread or document.
  std::vector<const Object*> records = {&message};
  if (place.neighbour_changed) records.push_back(&place.neighbour);
  if (thread_read) records.push_back(&thread);
  if (document_changed) records.push_back(&document);
  return handlers::WriteObjects(database_, records, changes);
}

bool Handlers::GetMessagingPresence(
    const ph::GetMessagingPresence::Request& request,
    ph::GetMessagingPresence::Response* response, Changes* /*changes*/) {
  // Held for the whole call: mu_ guards sent_messages_, which SendMessage fills from its own call,
  // and the viewed thread is read and set under it too.
  MutexLock lock(&mu_);
  const int64_t now = Now(database_);
  std::map<std::string, int64_t> answer;
  for (auto it = sent_messages_.begin(); it != sent_messages_.end();) {
    // Inclusive: a send still counts at exactly 20,000,000 microseconds and is erased at
    // 20,000,001. Erased entries don't return if the clock is set back.
    if (it->second.send_usec + kMessagingPresenceUsec >= now) {
      answer[it->first] = it->second.final_message_usec;
      ++it;
    } else {
      it = sent_messages_.erase(it);
    }
  }
  const std::string& thread_id = request.thread_id();
  // Messaging in the foreground also makes this the viewed thread and starts its time; in the
  // background it is answered but leaves the view alone.
  if (request.messaging()) {
    answer[thread_id] = GetFinalMessageUsec(database_, thread_id);
    if (!request.background()) {
      viewed_thread_id_ = thread_id;
      viewed_since_usec_ = now;
    }
  } else if (request.background()) {
    // Strict, unlike the test for sends: the last foreground report still counts at 19,999,999
    // microseconds and no longer at 20,000,000.
    if (thread_id == viewed_thread_id_ &&
        viewed_since_usec_ + kMessagingPresenceUsec > now) {
      answer[thread_id] = GetFinalMessageUsec(database_, thread_id);
    }
  } else {
    viewed_thread_id_ = thread_id;
    // Zero puts the messaging time far in the past, so a later background report finds it expired.
    viewed_since_usec_ = 0;
  }
  std::string result;
  // Gives "id-usec" pairs joined by commas, in id order because the map is sorted, and an empty
  // string when no thread counts.
  for (const auto& [id, usec] : answer) {
    if (!result.empty()) result += ",";
    result += id + "-" + std::to_string(usec);
  }
  response->set_result(result);
  return true;
}

// --- Reactions and edits ----------------------------------------------------

bool Handlers::ToggleMessageLike(const ph::ToggleMessageLike::Request& request,
                                 ph::ToggleMessageLike::Response* /*response*/,
                                 Changes* changes) {
  Message message;
  if (!ReadTyped(database_, proto::id::MESSAGE, request.message_id(),
                 &message)) {
    return false;
  }
  proto::rollouts::RolloutState rollouts;
  database_->preferences()->GetRolloutState(&rollouts);
  if (!MayBeLiked(message.type(),
                  rollouts.allow_likes_for_new_message_types())) {
    return false;
  }
  const std::string emoji =
      request.has_emoji_name() ? request.emoji_name() : kDefaultEmoji;
  auto* likes = message.mutable_like_bundle()->mutable_likes();
  // States are kept per user and emoji, so one user can hold a thumbsup and a heart on the same
  // message.
  auto state = std::find_if(
      likes->begin(), likes->end(), [&](const proto::feedback::LikeState& s) {
        return s.user_id() == user_id_ && s.emoji_name() == emoji;
      });
  bool liked = true;
  if (state != likes->end()) {
    // Without an explicit value the state flips: liked becomes unliked, and the next call likes it
    // again.
    liked = request.has_like() ? request.like() : !state->liked();
    state->set_liked(liked);
    // The stored name follows the request: an unnamed like clears it, even if an earlier one had
    // set it.
    if (request.has_emoji_name()) {
      state->set_emoji_name(emoji);
    } else {
      state->clear_emoji_name();
    }
    state->set_updated_usec(Now(database_));
  } else {
    // A first reaction counts as liked whatever `like` says; the liked field is left at its
    // default.
    proto::feedback::LikeState* added = likes->Add();
    added->set_user_id(user_id_);
    added->set_updated_usec(Now(database_));
    added->set_emoji_name(emoji);
  }
  MarkDirty(&message, Message::kLikeBundleFieldNumber);
  if (liked) {
    metrics_->Record(
        "client_like_message",
        {{"thread_id", message.thread_id()},
         {"message_id", request.message_id()},
         {"author_id", message.author_id()},
         {"message_type", LowerCase(MessageEnum::Type_Name(message.type()))}});
  }
  return handlers::WriteObjects(database_, {&message}, changes);
}

bool Handlers::DeleteMessage(const ph::DeleteMessage::Request& request,
                             ph::DeleteMessage::Response* /*response*/,
                             Changes* changes) {
  Message message;
  if (!ReadTypedAsIs(database_, proto::id::MESSAGE, request.message_id(),
                     &message)) {
    return false;
  }
  // The record is flagged and kept rather than removed.
  message.set_deleted(true);
  MarkDirty(&message, Message::kDeletedFieldNumber);
  // The group is brought up to date only once the deletion is stored. Deleting the newest of three
  // comments hands the last mark to the second and takes the document's count from 3 to 2.
  if (!handlers::WriteObjects(database_, {&message}, changes)) return false;
  return AnnotationGroupUpdate(database_, message, /*removed=*/true, changes);
}

bool Handlers::UpdateMessage(const ph::UpdateMessage::Request& request,
                             ph::UpdateMessage::Response* /*response*/,
                             Changes* changes) {
  Message message;
  if (!ReadTypedAsIs(database_, proto::id::MESSAGE, request.message_id(),
                     &message)) {
    return false;
  }
  const Message& edited = request.message();
  // Only text and mentions are taken from the request's message; its other fields are ignored. An
  // absent text empties the stored one, and absent mentions clear the stored ones.
  message.set_text(edited.text());
  if (edited.has_mentions()) {
    *message.mutable_mentions() = edited.mentions();
  } else {
    message.clear_mentions();
  }
  // The server takes the edit from the bundle's number alone.
  MarkDirty(&message, Message::kEditMessageBundleFieldNumber);
  if (!handlers::WriteObjects(database_, {&message}, changes)) return false;
  return AnnotationGroupUpdate(database_, message, /*removed=*/false, changes);
}

bool Handlers::GetMessagingUsers(const ph::GetMessagingUsers::Request& request,
                                 ph::GetMessagingUsers::Response* response,
                                 Changes* /*changes*/) {
  // The sorted map makes the answer come out in user id order.
  std::map<std::string, int64_t> users;
  database_->presence()->GetMessagingUsers(request.thread_id(), &users);
  for (const auto& [user_id, message_time] : users) {
    ph::GetMessagingUsers::MessagingUser* user =
        response->add_messaging_users();
    user->set_user_id(user_id);
    user->set_message_time(message_time);
  }
  return true;
}

}  // namespace syncer

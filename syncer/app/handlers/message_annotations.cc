/*
 * Keeps the stored marks and counts of an anchor's messages in step as messages come and go, and
 * finds the creation time of a thread's newest message that has a lasting id. An update branches
 * on the anchor's type: a message anchor can only lose its replies mark, while for other anchors
 * the last-message mark is moved and the count in the thread's document is rewritten. Both paths
 * judge by the index list kept under the anchor's id, as it stands at the time of the call. No
 * state is held between calls.
 */
#include "syncer/app/handlers/message_annotations.h"

#include <algorithm>
#include <vector>

#include "id.pb.h"
#include "syncer/app/handlers/edit_builders.h"
#include "syncer/app/handlers/handler_routines.h"
#include "syncer/app/handlers/record_batch.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/index.h"

namespace syncer {

namespace {

using handlers::LoadList;
using handlers::MarkDirty;
using handlers::ReadTyped;
using handlers::ReadTypedAsIs;

// A reply's anchor is a message; a comment's is anything else.
bool IsReply(const std::string& anchor_id) {
  return ID::Type(db::Slice(anchor_id)) == proto::id::MESSAGE;
}

// After the last reply to a message is gone, the message shows none.
bool ClearRepliesIfNoneLeft(Database* database, const std::string& anchor_id,
                            Changes* changes) {
  bool any = false;
  if (!database->index()->Exists("Message/annotation/" + anchor_id, &any)) {
    return false;
  }
  // Replies remain, so there is nothing to write; true means success here, not that the mark was
  // cleared.
  if (any) return true;
  Message anchor;
  if (!ReadTyped(database, proto::id::MESSAGE, anchor_id, &anchor)) {
    return false;
  }
  anchor.clear_has_replies();
  return handlers::WriteObjects(database, {&anchor}, changes);
}

}  // namespace

// Gives 0 when the list or the message cannot be read and when the thread has only temporary ids,
// so a caller cannot tell these cases apart.
int64_t GetFinalMessageUsec(Database* database, const std::string& thread_id) {
  std::vector<std::string> ids;
  if (!LoadList(database, "Message/" + thread_id, &ids)) {
    LOG(WARN) << "Could not read the messages of thread " << thread_id;
    return 0;
  }
  // Searches from the back, relying on the list running from oldest to newest: for a, b and then a
  // temporary id, b is chosen.
  const auto newest_known =
      std::find_if(ids.rbegin(), ids.rend(), [](const std::string& id) {
        return !ID::IsTempId(db::Slice(id));
      });
  if (newest_known == ids.rend()) return 0;
  Message message;
  if (!ReadTypedAsIs(database, proto::id::MESSAGE, *newest_known, &message)) {
    return 0;
  }
  return message.created_usec();
}

// True means `document` was changed and should be written. On false it may already have been
// filled by the read, so the caller must not use it.
bool UpdateDocumentAnnotationMetadatas(Database* database, const Thread& thread,
                                       const Message& message, int count,
                                       int change, Document* document) {
  if (thread.document_id().empty() ||
      !ReadTyped(database, proto::id::DOCUMENT, thread.document_id(),
                 document)) {
    return false;
  }
  const std::string& anchor_id = message.annotation().id();
  proto::threads::AnnotationMetadatas* metadatas =
      document->mutable_annotation_metadatas();
  auto entries = metadatas->mutable_metadatas();
  auto entry = std::find_if(
      entries->begin(), entries->end(),
      [&](const proto::threads::AnnotationMetadata& metadata) {
        return metadata.annotation_id() == anchor_id;
      });
  if (entry != entries->end()) {
    // The old count is replaced, not adjusted: with 3 messages listed and a change of -1 it
    // becomes 2, whatever was stored before.
    entry->set_message_count(count + change);
  } else {
    if (change != 1) return false;
    proto::threads::AnnotationMetadata* added = metadatas->add_metadatas();
    added->set_annotation_id(anchor_id);
    added->set_message_count(1);
  }
  MarkDirty(document, Document::kAnnotationMetadatasFieldNumber);
  return true;
}

// False reports a failed read or write; having nothing to update counts as success.
bool AnnotationGroupUpdate(Database* database, const Message& message,
                           bool removed, Changes* changes) {
  const std::string& anchor_id = message.annotation().id();
  if (IsReply(anchor_id)) {
    return ClearRepliesIfNoneLeft(database, anchor_id, changes);
  }
  Thread thread;
  if (!ReadTyped(database, proto::id::THREAD, message.thread_id(), &thread)) {
    return false;
  }
  std::vector<std::string> ids;
  if (!LoadList(database, "Message/annotation/" + anchor_id, &ids)) {
    return false;
  }
  // An emptied group still updates the document, so that its count drops to
  // the number of messages listed: none.
  if (ids.empty() && (!removed || anchor_id.empty())) return true;

  RecordBatch batch;
  const bool listed =
      std::find(ids.begin(), ids.end(), message.id()) != ids.end();
  // A listed `message` that stands alone gives 0 here, which keeps the `ids.size() - 2` index
  // below from wrapping around.
  const size_t others = listed ? ids.size() - 1 : ids.size();
  if (others > 0) {
    // The newest listed message other than `message`.
    Message* last = batch.Add(Message());
    if (!ReadTyped(database, proto::id::MESSAGE,
                   ids[listed ? ids.size() - 2 : ids.size() - 1], last)) {
      return false;
    }
    // The whole annotation is copied, not just the flag, so its other fields pass to the message
    // that is now last.
    if (removed && message.annotation().is_last_for_annotation()) {
      *last->mutable_annotation() = message.annotation();
    }
    // On removal the remaining message takes the mark; on an addition it gives the mark up.
    last->mutable_annotation()->set_is_last_for_annotation(removed);
    MarkDirty(last, Message::kAnnotationFieldNumber);
  }
  const int change = listed != removed ? 0 : -1;
  Document document;
  // A false result does not end the update: for a thread without a document, the message changed
  // above is still written.
  if (UpdateDocumentAnnotationMetadatas(database, thread, message,
                                        static_cast<int>(ids.size()), change,
                                        &document)) {
    batch.Add(std::move(document));
  }
  if (batch.empty()) return true;
  return batch.Write(database, changes);
}

}  // namespace syncer

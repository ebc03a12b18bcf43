// Keeping an annotation group consistent: the conversation attached to one
// anchor (a message, for replies, or a document section, for comments).
// Which of its messages carries the last-message mark, whether the anchor
// message shows replies, and how many messages the thread's document counts
// for the anchor. Also the newest server-known message time of a thread,
// which messaging presence reports.
//
// Thread contract: stateless; any handler thread. The store carries its own
// locks.

#ifndef SYNCER_APP_HANDLERS_MESSAGE_ANNOTATIONS_H_
#define SYNCER_APP_HANDLERS_MESSAGE_ANNOTATIONS_H_

#include <cstdint>
#include <string>

#include "syncer.pb.h"

namespace syncer {

class Changes;
class Database;

// The created time of the thread's newest listed message that the server
// already knows (its id is not temporary); 0 when there is none.
int64_t GetFinalMessageUsec(Database* database, const std::string& thread_id);

// Sets the document's count for the message's anchor to `count` + `change`,
// or, with `change` +1, starts it at 1. True when `document` (read from the
// thread's document id) was changed and must be written.
bool UpdateDocumentAnnotationMetadatas(Database* database, const Thread& thread,
                                       const Message& message, int count,
                                       int change, Document* document);

// Brings the group of `message` up to date after it was written deleted
// (`removed`) or edited. True when nothing needed writing or the write
// succeeded; false when a record it needs cannot be read.
bool AnnotationGroupUpdate(Database* database, const Message& message,
                           bool removed, Changes* changes);

}  // namespace syncer

#endif  // SYNCER_APP_HANDLERS_MESSAGE_ANNOTATIONS_H_

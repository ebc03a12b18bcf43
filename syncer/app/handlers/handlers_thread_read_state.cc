// Edit handlers that move a thread's read state: marking it read up to a
// message sequence, and unread again from the newest message the inbox
// shows.
//
// A thread whose activity the user may read is handled in message mode,
// from its newest messages (which are stamped with when this client read
// them); any other from its inbox record alone.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "access.pb.h"
#include "handlers.pb.h"
#include "id.pb.h"
#include "syncer/app/handlers/handler_routines.h"
#include "syncer/app/handlers/handler_table.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/record_batch.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/store/database.h"

namespace syncer {

namespace {

namespace ph = proto::handlers;
using handlers::LoadList;
using handlers::MarkDirty;
using handlers::ReadTyped;

constexpr size_t kReadCandidates = 30;
constexpr size_t kUnreadCandidates = 31;

int64_t EffectiveSequence(const Message& message) {
  return message.has_sent_sequence() ? message.sent_sequence()
                                     : message.sequence();
}

int64_t TopSequence(const Message& message) {
  return std::max(message.sequence(), message.sent_sequence());
}

bool InMessageMode(const Thread& thread) {
  for (int permit : thread.reachable_permits()) {
    if (permit == proto::access::ALL ||
        permit == proto::access::READ_ACTIVITY_LOG) {
      return true;
    }
  }
  return thread.member_id().empty();
}

// The thread's newest `limit` listed messages, newest first, then the
// newest reply. False when a listed message or a list cannot be read.
bool LoadCandidates(Database* database, const std::string& thread_id,
                    size_t limit, std::vector<Message>* candidates) {
  std::vector<std::string> ids;
  if (!LoadList(database, "Message/" + thread_id, &ids)) return false;
  for (auto it = ids.rbegin(); it != ids.rend() && candidates->size() < limit;
       ++it) {
    Message message;
    if (!ReadTyped(database, proto::id::MESSAGE, *it, &message)) return false;
    candidates->push_back(std::move(message));
  }
  std::vector<std::string> chains;
  if (!LoadList(database, "Message/reply-chain/" + thread_id, &chains)) {
    return false;
  }
  if (chains.empty()) return true;
  std::vector<std::string> replies;
  if (!LoadList(database, "Message/annotation/" + chains.front(), &replies)) {
    return false;
  }
  Message reply;
  if (!replies.empty() &&
      ReadTyped(database, proto::id::MESSAGE, replies.back(), &reply)) {
    candidates->push_back(std::move(reply));
  }
  return true;
}

// The thread's read state moved to `seen`, marked for upload.
void SetSeen(Thread* thread, int64_t seen) {
  thread->mutable_inbox_record()->clear_deprecated_read_state();
  thread->set_seen_message_sequence(seen);
  MarkDirty(thread, Thread::kSeenMessageSequenceFieldNumber);
  MarkDirty(thread, Thread::kUnreadCountFieldNumber);
  MarkDirty(thread, Thread::kInboxRecordFieldNumber);
}

// The sequence just below `sequence`; stored values are the servers', so the
// smallest one stays itself rather than wrapping.
int64_t SequenceBefore(int64_t sequence) {
  return sequence == std::numeric_limits<int64_t>::min() ? sequence
                                                         : sequence - 1;
}

bool ReadThread(Database* database, const std::string& id, Thread* thread) {
  return ReadTyped(database, proto::id::THREAD, id, thread) &&
         !thread->is_guest();
}

}  // namespace

void ServeThreadReadStateHandlers(HandlerTable* table) {
  table->Serve<&Handlers::ThreadMarkAsRead>();
  table->Serve<&Handlers::ThreadMarkAsUnread>();
}

bool Handlers::ThreadMarkAsRead(const ph::ThreadMarkAsRead::Request& request,
                                ph::ThreadMarkAsRead::Response* /*response*/,
                                Changes* changes) {
  Thread thread;
  if (!ReadThread(database_, request.thread_id(), &thread)) return false;
  RecordBatch batch;
  int64_t target = request.seen_message_sequence();
  if (target == 0 && !InMessageMode(thread)) {
    target = EffectiveSequence(thread.inbox_record().snippet_message());
  } else if (target == 0) {
    std::vector<Message> candidates;
    if (!LoadCandidates(database_, thread.id(), kReadCandidates,
                        &candidates)) {
      return false;
    }
    for (Message& candidate : candidates) {
      target = std::max(target, TopSequence(candidate));
      if (EffectiveSequence(candidate) > thread.seen_message_sequence()) {
        candidate.set_read_usec(database_->clock()->NowMicros());
        batch.Add(std::move(candidate));
      }
    }
  }
  if (target > thread.seen_message_sequence()) {
    thread.clear_unread_count();
    thread.clear_from_mark_as_unread();
    SetSeen(&thread, target);
    batch.Add(thread);
  }
  if (batch.empty()) return true;
  return batch.Write(database_, changes);
}

bool Handlers::ThreadMarkAsUnread(
    const ph::ThreadMarkAsUnread::Request& request,
    ph::ThreadMarkAsUnread::Response* /*response*/, Changes* changes) {
  Thread thread;
  if (!ReadThread(database_, request.thread_id(), &thread)) return false;
  const int64_t visible =
      thread.inbox_record().max_inbox_visible_message_sequence();
  RecordBatch batch;
  if (InMessageMode(thread)) {
    std::vector<Message> candidates;
    if (!LoadCandidates(database_, thread.id(), kUnreadCandidates,
                        &candidates)) {
      return false;
    }
    for (Message& candidate : candidates) {
      if (TopSequence(candidate) < visible) continue;
      candidate.clear_read_usec();
      batch.Add(std::move(candidate));
    }
  }
  const int64_t seen = SequenceBefore(visible);
  ThreadMember member;
  if (!thread.member_id().empty() &&
      ReadTyped(database_, proto::id::THREAD_MEMBER, thread.member_id(),
                &member)) {
    member.set_seen_message_sequence(seen);
    batch.Add(std::move(member));
  }
  if (seen <= thread.seen_message_sequence()) {
    thread.set_unread_count(1);
    thread.set_from_mark_as_unread(true);
    SetSeen(&thread, seen);
    batch.Add(thread);
  }
  if (batch.empty()) return true;
  return batch.Write(database_, changes);
}

}  // namespace syncer

// Handlers that mark things read: every inbox thread at once, and signals as
// seen or as read or unread. Local writes only; the save cycle uploads them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "handlers.pb.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handler_routines.h"
#include "syncer/app/handlers/handler_table.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/storage_typed_visit.h"
#include "users_common.pb.h"

namespace syncer {

namespace {

// Whether the thread shows in the inbox the user is looking at.
bool ShownInInbox(const Thread& thread) {
  if (!thread.has_inbox_position() || thread.deleted() || thread.is_guest()) {
    return false;
  }
  if (thread.has_notification_level() &&
      thread.notification_level() == proto::users::NotificationLevel::HIDDEN) {
    return false;
  }
  return !thread.has_notification_settings() ||
         thread.notification_settings().show_in_inbox();
}

// The per-thread pass of marking everything read: keeps a marked copy of a
// thread with unread messages past what the user has seen. Runs on the
// scanned record in place and copies only what it takes.
class MarkAllReadPass {
 public:
  explicit MarkAllReadPass(bool inbox_only) : inbox_only_(inbox_only) {}

  void Visit(const Thread& thread) {
    if (thread.unread_count() <= 0) return;
    const Thread::InboxRecord& record = thread.inbox_record();
    if (!record.has_snippet_message()) return;
    // The sequence the server gave the snippet; a sent sequence does not
    // count.
    const int64_t sequence = record.snippet_message().sequence();
    if (sequence <= thread.seen_message_sequence()) return;
    if (inbox_only_ && !ShownInInbox(thread)) return;

    auto copy = std::make_unique<Thread>(thread);
    copy->mutable_inbox_record()->clear_deprecated_read_state();
    copy->clear_unread_count();
    copy->set_seen_message_sequence(sequence);
    copy->set_from_mark_all_as_read(true);
    handlers::MarkDirty(copy.get(), Thread::kSeenMessageSequenceFieldNumber);
    handlers::MarkDirty(copy.get(), Thread::kUnreadCountFieldNumber);
    handlers::MarkDirty(copy.get(), Thread::kFromMarkAllAsReadFieldNumber);
    batch_.push_back(copy.get());
    kept_.push_back(std::move(copy));
  }

  const std::vector<const Object*>& batch() const { return batch_; }

 private:
  const bool inbox_only_;
  std::vector<std::unique_ptr<Thread>> kept_;
  std::vector<const Object*> batch_;
};

// Reads each named signal, changes it with `change` and writes all of them
// in one batch, also when none could be read.
template <typename Change>
bool ChangeSignals(Database* database,
                   const google::protobuf::RepeatedPtrField<std::string>& ids,
                   Change change, Changes* changes) {
  std::vector<Signal> signals;
  signals.reserve(ids.size());
  for (const std::string& id : ids) {
    Signal signal;
    if (!handlers::ReadTyped(database, proto::id::SIGNAL, id, &signal)) {
      continue;
    }
    change(&signal);
    signals.push_back(std::move(signal));
  }
  std::vector<const Object*> objects;
  objects.reserve(signals.size());
  for (const Signal& signal : signals) objects.push_back(&signal);
  return handlers::WriteObjects(database, objects, changes);
}

}  // namespace

void ServeReadStateHandlers(HandlerTable* table) {
  table->Serve<&Handlers::MarkAllThreadsRead>();
  table->Serve<&Handlers::MarkSignalsAsSeen>();
  table->Serve<&Handlers::SetSignalsRead>();
}

bool Handlers::MarkAllThreadsRead(
    const proto::handlers::MarkAllThreadsRead::Request& request,
    proto::handlers::MarkAllThreadsRead::Response* /*response*/,
    Changes* changes) {
  MarkAllReadPass pass(request.inbox_only());
  const bool scanned = ReadType<Thread>(
      database_->storage(), proto::id::THREAD, [&pass](const Thread& thread) { pass.Visit(thread); });
  metrics_->Record("mark_all_threads_read");
  if (!scanned) {
    // Marking part of the inbox would answer success for the whole.
    LOG(ERROR) << "Mark all threads read failed: the threads could not be "
                  "read to the end";
    return false;
  }
  if (pass.batch().empty()) return true;
  return handlers::WriteObjects(database_, pass.batch(), changes);
}

bool Handlers::MarkSignalsAsSeen(
    const proto::handlers::MarkSignalsAsSeen::Request& request,
    proto::handlers::MarkSignalsAsSeen::Response* /*response*/,
    Changes* changes) {
  return ChangeSignals(
      database_, request.signal_ids(),
      [](Signal* signal) {
        signal->set_unseen_usec(0);
        signal->set_unread_usec(0);
        signal->set_read(true);
        handlers::MarkDirty(signal, Signal::kUnseenUsecFieldNumber);
        handlers::MarkDirty(signal, Signal::kUnreadUsecFieldNumber);
        handlers::MarkDirty(signal, Signal::kReadFieldNumber);
      },
      changes);
}

bool Handlers::SetSignalsRead(
    const proto::handlers::SetSignalsRead::Request& request,
    proto::handlers::SetSignalsRead::Response* /*response*/, Changes* changes) {
  const bool read = request.read();
  const int64_t unread_usec = read ? 0 : database_->clock()->NowMicros();
  return ChangeSignals(
      database_, request.signal_ids(),
      [read, unread_usec](Signal* signal) {
        signal->set_read(read);
        handlers::MarkDirty(signal, Signal::kReadFieldNumber);
        signal->set_unread_usec(unread_usec);
        handlers::MarkDirty(signal, Signal::kUnreadUsecFieldNumber);
      },
      changes);
}

}  // namespace syncer

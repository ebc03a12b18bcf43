// The sorted-list hooks of the object types: which lists an object belongs
// to, under which entry and sort value (UpdateIndexes), and which lists show
// it so that a change set can ask for a redraw in place (MarkIndexes).
//
// The store always unindexes an object's previous version before it indexes
// the new one, so each rule only says when an entry is present; with
// `remove` every entry the object could hold is deleted.

#include <cstdint>
#include <utility>
#include <string>
#include <vector>

#include "folders_common.pb.h"
#include "id.pb.h"
#include "section.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/order.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/index.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/types.h"
#include "threads_common.pb.h"

namespace syncer::types {
namespace {

// Names for the `descending` argument of the index calls. Descending shows the highest value
// first, which for a time or an inbox position means the latest; ascending shows the oldest first.
constexpr bool kAscending = false;
constexpr bool kDescending = true;

using ThreadClass = proto::threads::ThreadEnum::Class;

// Puts an entry when its rule holds and the object is not being removed,
// and deletes it otherwise. Every touch is reported to the change set (by
// Index::Update) as a change other than in place.
//
// A list whose entries only their own object's hook writes holds an entry
// exactly while the rule holds for the stored version, which the store
// unindexes before it indexes the new one: an entry whose rule does not
// hold is left to Index::Absent, which neither deletes what is not there
// nor reports a list that did not change. Lists whose keys other objects'
// hooks write too (a thread's unread lists, which its member record
// writes; the reply chain, which every reply writes) are kShared and
// always written.
class Entries {
 public:
  // Pick kShared as soon as a second object's hook can put the same entry. With kOwn a rule that
  // does not hold goes to Index::Absent, so an entry put there by another hook would stay.
  enum class Keys { kOwn, kShared };

  Entries(db::WriteBatch* batch, const Index* index, Changes* changes,
          bool remove, Keys keys = Keys::kOwn)
      : batch_(batch), index_(index), changes_(changes), remove_(remove),
        shared_(keys == Keys::kShared) {}

  // With a rule that holds, Update puts the entry, or deletes it when `remove` is set. With one
  // that does not hold, a kShared list gets a delete whether or not `remove` is set, and a kOwn
  // list goes to Absent. The test looks at `present` and not at Keep(present): an entry being
  // removed has a rule that holds, and it must reach Update to be deleted.
  void Int(const std::string& name, const std::string& id, int64_t value,
           bool descending, bool present) const {
    if (present || shared_) {
      index_->Update(batch_, changes_, name, id, value, !Keep(present),
                     descending);
    } else {
      index_->Absent(batch_, changes_, name, id, value, descending);
    }
  }
  // Descending: every double-sorted list shows the highest affinity first.
  void Double(const std::string& name, const std::string& id, double value,
              bool present) const {
    if (present || shared_) {
      index_->Update(batch_, changes_, name, id, value, !Keep(present),
                     kDescending);
    } else {
      index_->Absent(batch_, changes_, name, id, value, kDescending);
    }
  }
  // Takes no direction, unlike Int. A caller that wants the reverse order has to invert the sort
  // value itself, as FolderObject does with its position.
  void Text(const std::string& name, const std::string& id,
            const std::string& sort_value, bool present) const {
    if (present || shared_) {
      index_->Update(batch_, changes_, name, id, sort_value, !Keep(present));
    } else {
      index_->Absent(batch_, changes_, name, id, sort_value);
    }
  }
  // Member-style lists, ordered by the entry id itself.
  void ById(const std::string& name, const std::string& id,
            bool present) const {
    Text(name, id, id, present);
  }

 private:
  bool Keep(bool present) const { return present && !remove_; }

  // Borrowed, not owned. An Entries is built inside one hook call and dropped at its end, so it
  // must not be kept beyond the batch and change set it was given.
  db::WriteBatch* const batch_;
  const Index* const index_;
  Changes* const changes_;
  const bool remove_;
  const bool shared_;
};

// Reports the list as showing `id`, in place.
void Mark(Changes* changes, const std::string& name, const std::string& id) {
  // No batch is involved, so a mark never adds or deletes a stored entry. That is why the
  // MarkIndexes hooks can name a list without repeating the full rule UpdateIndexes applies to it.
  changes->AddIndex(name, id, /*in_place=*/true);
}

bool IsChat(ThreadClass thread_class) {
  return thread_class == proto::threads::ThreadEnum::TWO_PERSON_CHAT ||
         thread_class == proto::threads::ThreadEnum::GROUP_CHAT;
}

bool IsChatOrChannel(ThreadClass thread_class) {
  return IsChat(thread_class) ||
         thread_class == proto::threads::ThreadEnum::CHANNEL;
}

bool IsDraftTemplate(const ::syncer::Thread& thread) {
  return thread.template_mode() == proto::threads::TemplateMode::DRAFT;
}

// Who made the template: whoever last unpublished it, else its drafter.
const std::string& TemplateCreator(const ::syncer::Thread& thread) {
  // The result refers to a string inside `thread`, so it is valid only as long as the thread is.
  // Presence decides, not content: an unpublisher that is set wins over the drafter.
  return thread.has_template_unpublisher_id()
             ? thread.template_unpublisher_id()
             : thread.draft_template_creator_id();
}

// Reads an object another object names. Ids come from server data, so one
// that names the wrong type is refused rather than read into the wrong
// message; a failed read has been logged by the store and counts as absent.
bool ReadNamed(Storage* storage, const std::string& id, proto::id::Type type,
               const std::string& named_by, Object* out) {
  // Checked ahead of the type, so an object that simply names nothing is skipped without an error
  // in the log.
  if (id.empty()) return false;
  if (ID::Type(id) != type) {
    LOG(ERROR) << named_by << " names " << id << ", which is no "
               << proto::id::Type_Name(type);
    return false;
  }
  // The id is read exactly as given; a temporary id is not followed to the real one.
  return storage->Read(id, out, /*follow_temp_ids=*/false);
}

// The thread's two unread lists as a thread member sees them. A thread write
// writes "Thread/messages/unread" again afterwards, by its unread count.
void UpdateThreadUnreadIndexes(db::WriteBatch* batch, const Index* index,
                               const ::syncer::Thread& thread, bool unread,
                               bool remove, Changes* changes) {
  // Both the thread's hook and its member's hook write these entries, so a rule that does not hold
  // has to delete: the entry there may come from the other hook.
  const Entries entries(batch, index, changes, remove, Entries::Keys::kShared);
  const bool shown = !LocalIndexes::ThreadShouldSkipInbox(thread);
  // Id and position come from the thread whichever hook is running, so both write the same entry
  // and the later write decides. For an unread chat at position 100 both lists get an entry at
  // 100; for an unread document only this one does, and the entry in the second list is deleted.
  entries.Int("Thread/unread", thread.id(), thread.inbox_position(),
              kDescending, shown && unread);
  entries.Int("Thread/messages/unread", thread.id(), thread.inbox_position(),
              kDescending, shown && unread && IsChat(thread.thread_class()));
}

void UpdateWorkgroupIndexes(const Entries& entries,
                            const ::syncer::Thread& thread) {
  // Presence decides, not the value: an inbox position that is set to 0 is still used, and the
  // workgroup position counts only when there is no inbox position at all.
  const int64_t position = thread.has_inbox_position()
                               ? thread.inbox_position()
                               : thread.workgroup_inbox_position();
  for (const proto::threads::WorkgroupEntity& entity :
       thread.workgroup_entities()) {
    // Skipping writes nothing, not even a delete. This leaves no stale entry, because the test
    // depends only on the thread version passed in: unindexing a previous version visits exactly
    // the workgroups that indexing it visited.
    if (!entity.self_is_member() && !entity.allows_guests()) continue;
    // After the skip above, the workgroup has the user as a member or allows guests. A guest
    // thread needs the second: with self_is_member true and allows_guests false it is not shown.
    const bool shown =
        !thread.deleted() && !(thread.is_guest() && !entity.allows_guests());
    entries.Int("Thread/workgroup/" + entity.workgroup_id(), thread.id(),
                position, kDescending, shown);
    // The same visibility rule as the list above, narrowed to chat channels and sorted by affinity
    // instead of position.
    entries.Double("Thread/channel/workgroup/" + entity.workgroup_id(),
                   thread.id(), thread.affinity(),
                   shown && thread.is_chat_channel());
  }
}

// Whether a thread member, folder member or the like counts: a negative
// level means removed or not yet joined.
template <typename M>
bool Active(const M& member) {
  // Level 0 still counts, level -1 does not. `disabled` is not looked at here; callers whose type
  // has that state test it themselves.
  return !member.deleted() && member.level() >= 0;
}

}  // namespace

// --- Threads ----------------------------------------------------------------

void Thread::UpdateIndexes(db::WriteBatch* batch, Storage* storage,
                           Index* index, const std::string& user_id,
                           const Object& object, bool remove,
                           Changes* changes) const {
  // Inside this namespace a plain Thread is the hook class, so the stored message is spelled
  // ::syncer::Thread. The same holds for the other types below.
  const ::syncer::Thread& thread = Cast(object);
  // Removed, the unread entries go whatever the member record says; most
  // threads are unread by their own count and need no member record.
  ::syncer::ThreadMember member;
  // `remove` is tested first, so unindexing a previous version never reads the member record.
  // Otherwise the record is read only when the thread's unread state depends on it.
  if (!remove && LocalIndexes::UnreadReadsMember(thread) &&
      !ReadNamed(storage, thread.member_id(), proto::id::THREAD_MEMBER,
                 thread.id(), &member)) {
    // A refused or failed read must not leave half-filled fields behind: the unread test below
    // then sees an empty member record.
    member.Clear();
  }
  // Has to come before the "Thread/messages/unread" write further down, which replaces the entry
  // this call makes in that list.
  UpdateThreadUnreadIndexes(
      batch, index, thread,
      !remove && LocalIndexes::ThreadIsUnread(thread, member), remove,
      changes);

  // Two writers over the same batch: `entries` for lists only this hook fills, `shared` for the
  // unread chat list that ThreadMember's hook writes as well.
  const Entries entries(batch, index, changes, remove);
  const Entries shared(batch, index, changes, remove, Entries::Keys::kShared);
  const std::string& id = thread.id();
  const int64_t position = thread.inbox_position();
  // Gates the lists that mirror the inbox. The affinity and template lists test deleted() instead,
  // so being kept out of the inbox does not by itself take a thread off those.
  const bool shown = !LocalIndexes::ThreadShouldSkipInbox(thread);
  const ThreadClass thread_class = thread.thread_class();
  const bool document = thread_class == proto::threads::ThreadEnum::DOCUMENT;
  entries.Int("Thread/all", id, position, kDescending, shown);
  entries.Int("Thread/myrtane/all", id, position, kDescending,
              shown && thread.myrtane_visible());
  entries.Int("Thread/starred", id, position, kDescending,
              shown && thread.starred());
  entries.Int("Thread/private", id, position, kDescending,
              shown && thread.personal());
  // Sorted by creation time, not by inbox position, so new activity does not move a document in
  // this list.
  entries.Int("Thread/created", id, thread.created_usec(), kDescending,
              shown && document && thread.author_id() == user_id);
  entries.Int("Thread/channel/all", id, position, kDescending,
              shown && thread.is_chat_channel());
  entries.Int("Thread/messages/all", id, position, kDescending,
              shown && IsChat(thread_class));
  // Decides this list for a thread write, over the member-style rule above.
  shared.Int("Thread/messages/unread", id, position, kDescending,
              shown && IsChat(thread_class) && thread.unread_count() != 0);
  entries.Int("Thread/chat/all", id, position, kDescending,
              shown && IsChatOrChannel(thread_class));
  entries.Double("Thread/channel/affinity", id, thread.affinity(),
                 !thread.deleted() && thread.is_chat_channel());
  entries.Int("Thread/shared", id, thread.member_added_usec(), kDescending,
              thread.shared_with_me());

  // Both template lists need a document thread in draft mode that is not deleted.
  const bool template_draft =
      !thread.deleted() && IsDraftTemplate(thread) && document;
  // Splits the drafts: one's own go to the created list, those of others to the shared list, so a
  // thread is never in both.
  const bool own_template = TemplateCreator(thread) == user_id;
  // The time the thread was marked as a template is used when it is set, otherwise its creation
  // time. A thread created at 50 and marked at 80 sorts at 80.
  entries.Int("Thread/templates/created", id,
              thread.has_template_marked_usec() ? thread.template_marked_usec()
                                                : thread.created_usec(),
              kDescending, template_draft && own_template);
  entries.Int("Thread/templates/shared", id, thread.member_added_usec(),
              kDescending,
              template_draft && !own_template && !thread.is_guest());

  // The workgroup lists are written with `entries`, so a workgroup whose rule does not hold is
  // left to Absent and is not reported as changed.
  UpdateWorkgroupIndexes(entries, thread);
}

void Thread::MarkIndexes(const Object& object, Changes* changes) const {
  const ::syncer::Thread& thread = Cast(object);
  const std::string& id = thread.id();
  const ThreadClass thread_class = thread.thread_class();
  // Taken from the count alone. No storage is passed to this hook, so the member record that
  // UpdateIndexes may consult cannot be read here.
  const bool unread = thread.unread_count() > 0;
  Mark(changes, "Thread/all", id);
  if (unread) Mark(changes, "Thread/unread", id);
  if (thread.personal()) Mark(changes, "Thread/private", id);
  if (thread.is_chat_channel()) Mark(changes, "Thread/channel/all", id);
  if (IsChat(thread_class)) {
    Mark(changes, "Thread/messages/all", id);
    if (unread) Mark(changes, "Thread/messages/unread", id);
  }
  if (thread_class == proto::threads::ThreadEnum::CHANNEL) {
    Mark(changes, "Thread/channel/affinity", id);
  }
  if (thread.shared_with_me()) Mark(changes, "Thread/shared", id);
  if (thread.myrtane_visible()) Mark(changes, "Thread/myrtane/all", id);
  if (IsChatOrChannel(thread_class)) Mark(changes, "Thread/chat/all", id);
  // Both lists are marked because telling a user's own draft from a shared one takes the user id,
  // which this hook is not given.
  if (IsDraftTemplate(thread)) {
    Mark(changes, "Thread/templates/shared", id);
    Mark(changes, "Thread/templates/created", id);
  }
  for (const proto::threads::WorkgroupEntity& entity :
       thread.workgroup_entities()) {
    if (!entity.self_is_member()) continue;
    Mark(changes, "Thread/workgroup/" + entity.workgroup_id(), id);
    if (thread.is_chat_channel()) {
      Mark(changes, "Thread/channel/workgroup/" + entity.workgroup_id(), id);
    }
  }
}

void ThreadMember::UpdateIndexes(db::WriteBatch* batch, Storage* storage,
                                 Index* index, const std::string& user_id,
                                 const Object& object, bool remove,
                                 Changes* changes) const {
  // Two separate effects: the user's own record also decides the thread's unread lists, while any
  // member's record feeds the member list. The check for an empty user id keeps a record without a
  // user from passing as the user's own while no user is known.
  const ::syncer::ThreadMember& member = Cast(object);
  // The own member record carries how far the user has read.
  if (!user_id.empty() && member.user_id() == user_id) {
    ::syncer::Thread thread;
    // If the thread is absent, or the id names another type, the unread lists are left as they
    // are; without the thread there is no position or class to write them by.
    if (ReadNamed(storage, member.thread_id(), proto::id::THREAD, member.id(),
                  &thread)) {
      // With `remove` both unread entries are deleted. When a newer member version is indexed
      // afterwards, this call puts them back if the thread is still unread by that version, so
      // moving the read position forward can clear them.
      UpdateThreadUnreadIndexes(batch, index, thread,
                                LocalIndexes::ThreadIsUnread(thread, member),
                                remove, changes);
    }
  }
  // Ordered by member id, since ById uses the id as its own sort value. A member who is disabled,
  // removed or below level 0 is left out.
  Entries(batch, index, changes, remove)
      .ById("ThreadMember/" + member.thread_id(), member.id(),
            Active(member) && !member.disabled());
}

void ThreadMember::MarkIndexes(const Object& object, Changes* changes) const {
  const ::syncer::ThreadMember& member = Cast(object);
  // Only the member list is marked. A changed read position reaches the thread's unread lists
  // through UpdateIndexes, which reports them itself.
  Mark(changes, "ThreadMember/" + member.thread_id(), member.id());
}

void InvitedThreadMember::UpdateIndexes(db::WriteBatch* batch,
                                        Storage* /*storage*/, Index* index,
                                        const std::string& /*user_id*/,
                                        const Object& object, bool remove,
                                        Changes* changes) const {
  const ::syncer::InvitedThreadMember& member = Cast(object);
  // Keyed by thread like the member list, but kept under its own prefix, so joined and invited
  // people are never mixed in one list.
  Entries(batch, index, changes, remove)
      .ById("InvitedThreadMember/" + member.thread_id(), member.id(),
            Active(member));
}

void InvitedThreadMember::MarkIndexes(const Object& object,
                                      Changes* changes) const {
  const ::syncer::InvitedThreadMember& member = Cast(object);
  Mark(changes, "InvitedThreadMember/" + member.thread_id(), member.id());
}

// --- Messages and sections --------------------------------------------------

void Message::UpdateIndexes(db::WriteBatch* batch, Storage* /*storage*/,
                            Index* index, const std::string& /*user_id*/,
                            const Object& object, bool remove,
                            Changes* changes) const {
  // One message can be in several lists at once: its thread's, the references, those under its
  // annotation, the top level and the reply chain. Each has its own rule, and a deleted message
  // has no entry put in any of them.
  const ::syncer::Message& message = Cast(object);
  const Entries entries(batch, index, changes, remove);
  const std::string& id = message.id();
  const std::string& thread_id = message.thread_id();
  const bool live = !message.deleted();
  const bool annotated = message.has_annotation();
  const ::syncer::Message::Annotation& annotation = message.annotation();
  // An annotation whose id is a message id is a reply to that message; other ids annotate
  // something else.
  const bool reply = ID::Type(annotation.id()) == proto::id::MESSAGE;

  // A reply shows in its thread only as the last one of a non-message
  // annotation that is no feedback-sticker answer.
  const bool in_thread =
      !annotated || (!reply && annotation.is_last_for_annotation() &&
                     !annotation.is_feedback_sticker_response());
  // Oldest first. A message without annotation is in; a reply to another message is out; of the
  // messages under another kind of annotation only the last is in, unless it is a feedback-sticker
  // response.
  entries.Int("Message/" + thread_id, id, message.created_usec(), kAscending,
              live && in_thread);
  // Does not ask for in_thread: a reply that carries references is listed here even though its
  // thread's list leaves it out.
  entries.Int("Message/reference/" + thread_id, id, message.created_usec(),
              kAscending, live && message.has_references());
  // Keyed by the annotation alone, without the thread, and holding every live message under it,
  // not just the last one. The guard keeps messages without an annotation from gathering under an
  // empty key.
  if (annotated) {
    entries.Int("Message/annotation/" + annotation.id(), id,
                message.created_usec(), kAscending, live);
  }
  // Messages of other types can be in the lists above but never reach the top-level list or the
  // reply chain.
  if (message.type() != proto::threads::MessageEnum::MESSAGE) return;
  if (!annotated) {
    entries.Int("Message/top-level/" + thread_id, id, message.created_usec(),
                kAscending, live);
  }
  // The chain lists each replied-to message once, under its latest reply.
  const std::string reply_chain = "Message/reply-chain/" + thread_id;
  // A chain entry stands under the replied-to message's id but is written by its replies, so
  // several objects' hooks touch the same one.
  const Entries shared(batch, index, changes, remove, Entries::Keys::kShared);
  if (reply) {
    // Earlier replies leave the entry alone, so writing an old reply again cannot push the chain
    // back. With replies sent at 7 and 9 to one message, the reply at 9 is the last, and the entry
    // is the replied-to id sorted at 9.
    if (annotation.is_last_for_annotation()) {
      shared.Int(reply_chain, annotation.id(), message.sent_sequence(),
                  kDescending, live);
    }
  } else if (message.has_replies() && (remove || !live)) {
    shared.Int(reply_chain, id, message.sent_sequence(), kDescending,
                /*present=*/false);
  }
}

void Message::MarkIndexes(const Object& object, Changes* changes) const {
  // Marked without the in_thread test: a message that is not in the list has no row there to draw
  // again.
  const ::syncer::Message& message = Cast(object);
  const std::string& id = message.id();
  Mark(changes, "Message/" + message.thread_id(), id);
  if (!message.has_annotation()) {
    if (message.type() == proto::threads::MessageEnum::MESSAGE) {
      Mark(changes, "Message/top-level/" + message.thread_id(), id);
    }
    // The lists below are named after an annotation, so a message without one is finished here.
    return;
  }
  const ::syncer::Message::Annotation& annotation = message.annotation();
  Mark(changes, "Message/annotation/" + annotation.id(), id);
  if (ID::Type(annotation.id()) == proto::id::MESSAGE &&
      annotation.is_last_for_annotation()) {
    // The row to redraw is that of the replied-to message, so its id is marked and not the
    // reply's. Earlier replies are not what the row is sorted by and mark nothing.
    Mark(changes, "Message/reply-chain/" + message.thread_id(),
         annotation.id());
  }
}

void Section::UpdateIndexes(db::WriteBatch* batch, Storage* /*storage*/,
                            Index* index, const std::string& /*user_id*/,
                            const Object& object, bool remove,
                            Changes* changes) const {
  const ::syncer::Section& section = Cast(object);
  // A deleted highlight stays listed: the document still shows where it was.
  const bool deleted_highlight =
      section.section_class() == proto::section::Section::CONTROL_CLASS &&
      section.type() == proto::section::Section::CONTROL_HIGHLIGHT_TYPE;
  // Holds for the child lists below as well as for the document's list.
  const bool present = !section.deleted() || deleted_highlight;
  const Entries entries(batch, index, changes, remove);
  // Sorted by the position path as text, so sections come in the order of their paths and a
  // section that moves gets a new sort value.
  entries.Text("Section/" + section.document_id(), section.id(),
               section.position_path(), present);
  // One entry for each parent, taken from the version passed in. When a parent id changes,
  // unindexing the previous version clears the entry under the old parent and indexing the new one
  // fills the list of the new parent.
  if (!section.has_parents()) return;
  for (const std::string& parent : section.parents().ids()) {
    entries.Text("Section/child/" + parent, section.id(),
                 section.position_path(), present);
  }
}

void Section::MarkIndexes(const Object& object, Changes* changes) const {
  const ::syncer::Section& section = Cast(object);
  // The lists under the parents are not marked; only the document's list is asked to redraw.
  Mark(changes, "Section/" + section.document_id(), section.id());
}

// --- Folders ----------------------------------------------------------------

void Folder::UpdateIndexes(db::WriteBatch* batch, Storage* /*storage*/,
                           Index* index, const std::string& /*user_id*/,
                           const Object& object, bool remove,
                           Changes* changes) const {
  const ::syncer::Folder& folder = Cast(object);
  const Entries entries(batch, index, changes, remove);
  // An inaccessible folder is in neither list. An accessible one can be in both, with the same
  // affinity as its sort value.
  const bool accessible = !folder.inaccessible();
  entries.Double("Folder/standard/shared", folder.id(), folder.affinity(),
                 accessible && folder.is_root_shared_folder());
  entries.Double("Folder/affinity", folder.id(), folder.affinity(),
                 accessible && folder.folder_class() ==
                                   proto::folders::FolderEnum::STANDARD);
}

// A folder marks no list.
void Folder::MarkIndexes(const Object& /*object*/, Changes* /*changes*/) const {
}

void FolderMember::UpdateIndexes(db::WriteBatch* batch, Storage* /*storage*/,
                                 Index* index, const std::string& /*user_id*/,
                                 const Object& object, bool remove,
                                 Changes* changes) const {
  const ::syncer::FolderMember& member = Cast(object);
  // The same rule as for thread members: level 0 or above, neither deleted nor disabled, ordered
  // by member id.
  Entries(batch, index, changes, remove)
      .ById("FolderMember/" + member.folder_id(), member.id(),
            Active(member) && !member.disabled());
}

void FolderMember::MarkIndexes(const Object& object, Changes* changes) const {
  const ::syncer::FolderMember& member = Cast(object);
  Mark(changes, "FolderMember/" + member.folder_id(), member.id());
}

void InvitedFolderMember::UpdateIndexes(db::WriteBatch* batch,
                                        Storage* /*storage*/, Index* index,
                                        const std::string& /*user_id*/,
                                        const Object& object, bool remove,
                                        Changes* changes) const {
  const ::syncer::InvitedFolderMember& member = Cast(object);
  // Invitations have a list of their own per folder and are tested by deletion and level only.
  Entries(batch, index, changes, remove)
      .ById("InvitedFolderMember/" + member.folder_id(), member.id(),
            Active(member));
}

void InvitedFolderMember::MarkIndexes(const Object& object,
                                      Changes* changes) const {
  const ::syncer::InvitedFolderMember& member = Cast(object);
  Mark(changes, "InvitedFolderMember/" + member.folder_id(), member.id());
}

void FolderObject::UpdateIndexes(db::WriteBatch* batch, Storage* /*storage*/,
                                 Index* index, const std::string& /*user_id*/,
                                 const Object& object, bool remove,
                                 Changes* changes) const {
  const ::syncer::FolderObject& entry = Cast(object);
  // The placement is listed from both sides: by the folder that holds it and by the object it
  // places. Text lists have no descending flag, which is why the position is inverted to turn the
  // order around. A placement without a position has nothing to sort by and is left out of the
  // folder's list, but still counts for the object.
  const Entries entries(batch, index, changes, remove);
  // The folder lists its newest placements first.
  entries.Text("FolderObject/folder/" + entry.folder_id(), entry.id(),
               Order::Inverse(entry.position()),
               !entry.deleted() && !entry.position().empty());
  // Ordered by entry id, as the position only has a meaning within one folder.
  entries.ById("FolderObject/object/" + entry.object_id(), entry.id(),
               !entry.deleted());
}

void FolderObject::MarkIndexes(const Object& object, Changes* changes) const {
  const ::syncer::FolderObject& entry = Cast(object);
  Mark(changes, "FolderObject/folder/" + entry.folder_id(), entry.id());
  Mark(changes, "FolderObject/object/" + entry.object_id(), entry.id());
}

// --- People and notifications -----------------------------------------------

void Contact::UpdateIndexes(db::WriteBatch* batch, Storage* /*storage*/,
                            Index* index, const std::string& /*user_id*/,
                            const Object& object, bool remove,
                            Changes* changes) const {
  const ::syncer::Contact& contact = Cast(object);
  // The highest affinity comes first; robots and disabled contacts are left out along with deleted
  // ones. The list of recent contacts is not written by this hook.
  Entries(batch, index, changes, remove)
      .Double("Contact/affinity", contact.id(), contact.affinity(),
              !contact.deleted() && !contact.disabled() && !contact.robot());
}

void Contact::MarkIndexes(const Object& object, Changes* changes) const {
  Mark(changes, "Contact/affinity", Cast(object).id());
}

void Signal::UpdateIndexes(db::WriteBatch* batch, Storage* /*storage*/,
                           Index* index, const std::string& /*user_id*/,
                           const Object& object, bool remove,
                           Changes* changes) const {
  const ::syncer::Signal& signal = Cast(object);
  const Entries entries(batch, index, changes, remove);
  // Sorted by the display time, newest first. The unread and unseen times of a signal play no part
  // in this hook.
  entries.Int("Signal/all", signal.id(), signal.display_usec(), kDescending,
              !signal.deleted());
  // A signal without a thread stops here; going on would collect such signals in a list with an
  // empty thread id.
  if (signal.thread_id().empty()) return;
  entries.Int("Signal/thread/" + signal.thread_id(), signal.id(),
              signal.display_usec(), kDescending, !signal.deleted());
}

void Signal::MarkIndexes(const Object& object, Changes* changes) const {
  const ::syncer::Signal& signal = Cast(object);
  Mark(changes, "Signal/all", signal.id());
  // The same guard as in UpdateIndexes, so no list is named that the other hook never writes.
  if (!signal.thread_id().empty()) {
    Mark(changes, "Signal/thread/" + signal.thread_id(), signal.id());
  }
}

void UserRequest::UpdateIndexes(db::WriteBatch* batch, Storage* /*storage*/,
                                Index* index, const std::string& /*user_id*/,
                                const Object& object, bool remove,
                                Changes* changes) const {
  // The oldest request comes first. When a response is set, unindexing the previous version
  // deletes the entry, since the rule held for that version; the new version fails the rule and
  // goes to Absent, so nothing is put back.
  const ::syncer::UserRequest& request = Cast(object);
  // An answered request leaves the list.
  Entries(batch, index, changes, remove)
      .Int("UserRequest/all", request.id(), request.created_usec(), kAscending,
           !request.deleted() && !request.has_user_response());
}

void UserRequest::MarkIndexes(const Object& object, Changes* changes) const {
  Mark(changes, "UserRequest/all", Cast(object).id());
}

// --- Workgroups and companies -----------------------------------------------

void Workgroup::UpdateIndexes(db::WriteBatch* batch, Storage* /*storage*/,
                              Index* index, const std::string& /*user_id*/,
                              const Object& object, bool remove,
                              Changes* changes) const {
  const ::syncer::Workgroup& workgroup = Cast(object);
  const Entries entries(batch, index, changes, remove);
  const bool live = !workgroup.deleted();
  // The level must be set as well as not negative: an unset level means not joined, 0 means
  // joined, -1 means not joined.
  const bool joined =
      workgroup.has_member_level() && workgroup.member_level() >= 0;
  // A live workgroup is in this list and in exactly one of the two below. Joining moves it from
  // discoverable to joined: the previous version's entry is deleted and the new version puts the
  // other.
  entries.Double("Workgroup/all", workgroup.id(), workgroup.affinity(), live);
  entries.Double("Workgroup/joined", workgroup.id(), workgroup.affinity(),
                 live && joined);
  entries.Double("Workgroup/discoverable", workgroup.id(), workgroup.affinity(),
                 live && !joined);
}

void Workgroup::MarkIndexes(const Object& object, Changes* changes) const {
  const std::string& id = Cast(object).id();
  // Marks the joined and the discoverable list without asking which one holds the workgroup; the
  // mark writes no entry, so it cannot make the workgroup appear in both.
  Mark(changes, "Workgroup/all", id);
  Mark(changes, "Workgroup/joined", id);
  Mark(changes, "Workgroup/discoverable", id);
}

void WorkgroupMember::UpdateIndexes(db::WriteBatch* batch, Storage* /*storage*/,
                                    Index* index,
                                    const std::string& /*user_id*/,
                                    const Object& object, bool remove,
                                    Changes* changes) const {
  const ::syncer::WorkgroupMember& member = Cast(object);
  const Entries entries(batch, index, changes, remove);
  // Worked out once so that the two lists below always agree about a member.
  const bool present = Active(member) && !member.disabled();
  // The same membership seen from two sides: who is in a workgroup, and which memberships a user
  // has. Both hold the member record's id, not the user's or the workgroup's.
  entries.ById("WorkgroupMember/" + member.workgroup_id(), member.id(),
               present);
  entries.ById("WorkgroupMember/user/" + member.user_id(), member.id(),
               present);
}

void WorkgroupMember::MarkIndexes(const Object& object,
                                  Changes* changes) const {
  const ::syncer::WorkgroupMember& member = Cast(object);
  Mark(changes, "WorkgroupMember/" + member.workgroup_id(), member.id());
  Mark(changes, "WorkgroupMember/user/" + member.user_id(), member.id());
}

void CompanyMember::UpdateIndexes(db::WriteBatch* batch, Storage* /*storage*/,
                                  Index* index, const std::string& /*user_id*/,
                                  const Object& object, bool remove,
                                  Changes* changes) const {
  const ::syncer::CompanyMember& member = Cast(object);
  const Entries entries(batch, index, changes, remove);
  // Unlike the other member types, a disabled member is not dropped but listed apart. An active
  // member is in exactly one of the two lists, a deleted one or one with a negative level in
  // neither.
  entries.ById("CompanyMember/" + member.company_id(), member.id(),
               Active(member) && !member.disabled());
  entries.ById("CompanyMember/disabled/" + member.company_id(), member.id(),
               Active(member) && member.disabled());
}

void CompanyMember::MarkIndexes(const Object& object, Changes* changes) const {
  const ::syncer::CompanyMember& member = Cast(object);
  // Marks both lists without testing `disabled`; the member is in at most one of them.
  Mark(changes, "CompanyMember/" + member.company_id(), member.id());
  Mark(changes, "CompanyMember/disabled/" + member.company_id(), member.id());
}

void InvitedCompanyMember::UpdateIndexes(db::WriteBatch* batch,
                                         Storage* /*storage*/, Index* index,
                                         const std::string& /*user_id*/,
                                         const Object& object, bool remove,
                                         Changes* changes) const {
  const ::syncer::InvitedCompanyMember& member = Cast(object);
  // Removed and joined invitations have negative levels.
  Entries(batch, index, changes, remove)
      .ById("InvitedCompanyMember/" + member.company_id(), member.id(),
            Active(member));
}

void InvitedCompanyMember::MarkIndexes(const Object& object,
                                       Changes* changes) const {
  const ::syncer::InvitedCompanyMember& member = Cast(object);
  Mark(changes, "InvitedCompanyMember/" + member.company_id(), member.id());
}

// --- Live apps and CRM records ----------------------------------------------

void ElementConfig::UpdateIndexes(db::WriteBatch* batch, Storage* /*storage*/,
                                  Index* index, const std::string& /*user_id*/,
                                  const Object& object, bool remove,
                                  Changes* changes) const {
  const ::syncer::ElementConfig& config = Cast(object);
  // One list for the whole store, ordered by config id. Disabling a config takes it off just as
  // deleting it does.
  Entries(batch, index, changes, remove)
      .ById("ElementConfig/all", config.id(),
            !config.deleted() && !config.disabled());
}

void ElementConfig::MarkIndexes(const Object& object, Changes* changes) const {
  Mark(changes, "ElementConfig/all", Cast(object).id());
}

namespace {

// The thread a record view is shown in: the fourth part of its id; empty for
// a view that belongs to no thread.
std::string RecordViewThreadId(const std::string& view_id) {
  // The thread is not a field of the view, so it has to be taken from the id. Both hooks below go
  // through this function and therefore name the same list.
  std::vector<std::string> parts =
      ID::parseOrrimantleRecordViewSyncerId(view_id);
  // Exactly four parts are required: three or five give an empty string, not a wrong thread. The
  // last part can be moved out because the vector is local and not used again.
  return parts.size() == 4 ? std::move(parts[3]) : std::string();
}

}  // namespace

void OrrimantleRecordView::UpdateIndexes(db::WriteBatch* batch,
                                         Storage* /*storage*/, Index* index,
                                         const std::string& /*user_id*/,
                                         const Object& object, bool remove,
                                         Changes* changes) const {
  const ::syncer::OrrimantleRecordView& view = Cast(object);
  // Since the thread comes from the id, each version of a view belongs to the same list; a write
  // can add or remove the entry but never move it to another thread.
  const std::string thread_id = RecordViewThreadId(view.id());
  // A view without a thread is in no list at all, so there is nothing to delete on removal either.
  if (thread_id.empty()) return;
  Entries(batch, index, changes, remove)
      .ById("ThreadRecordView/" + thread_id, view.id(), !view.deleted());
}

void OrrimantleRecordView::MarkIndexes(const Object& object,
                                       Changes* changes) const {
  const ::syncer::OrrimantleRecordView& view = Cast(object);
  // Worked out again from the id, as UpdateIndexes does, so a view without a thread marks nothing.
  const std::string thread_id = RecordViewThreadId(view.id());
  if (!thread_id.empty())
    Mark(changes, "ThreadRecordView/" + thread_id, view.id());
}

}  // namespace syncer::types

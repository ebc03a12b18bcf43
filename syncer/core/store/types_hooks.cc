// The hooks that keep the in-memory indexes, the search index, thumbnail
// parcels, checksum records and references to temporary ids in step with the
// objects the store writes. The sorted-index hooks are types_indexes.cc.

#include <memory>
#include <string>
#include <vector>

#include "id.pb.h"
#include "section.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/search/autocomplete.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/index.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/types.h"

namespace syncer::types {
namespace {

// One day in microseconds, 86,400,000,000. The LL suffix makes the product 64-bit, as it would
// overflow a 32-bit int.
constexpr int64_t kRecentContactMicros = 86400LL * 1000000;

// Reads a stored object into `out`; an absent or unreadable one leaves `out`
// empty (Storage logs what failed).
template <typename M>
bool ReadStored(Storage* storage, const std::string& id, M* out) {
  // An empty id short-circuits the read and answers false with `out` untouched, so callers pass a
  // freshly built message. A non-empty id that was read answers true.
  if (id.empty() || storage->Read(id, out, false)) return !id.empty();
  // A failed read may have filled some fields already; clearing them lets callers that ignore the
  // result work with a plain empty message.
  out->Clear();
  return false;
}

// The signed-in user's member record of the thread, empty when none.
::syncer::ThreadMember MemberOfThread(Storage* storage,
                                      const ::syncer::Thread& thread) {
  ::syncer::ThreadMember member;
  // The result is ignored on purpose: when the thread names no member or the read fails, the empty
  // record is the answer.
  ReadStored(storage, thread.member_id(), &member);
  return member;
}

// Updates the unread chats and raises the unread flag when their count moved.
void UpdateUnreadChats(LocalIndexes* local_indexes,
                       const ::syncer::Thread& thread,
                       const ::syncer::ThreadMember& member, Changes* changes) {
  // The count has to be taken before the update, since only the difference tells whether the flag
  // is due. A thread that goes from unread to read may move it from 3 to 2 and raise the flag; an
  // update that leaves it at 3 raises nothing. `changes` may be null, in which case the index is
  // still updated.
  const int64_t before = local_indexes->MessageThreadsNumUnread();
  local_indexes->UpdateUnreadMessageThreads(thread, member);
  if (changes != nullptr &&
      local_indexes->MessageThreadsNumUnread() != before) {
    changes->set_unread_count_changed();
  }
}

// Checksum records plus, when the servers ask for it, the safe-to-open mark
// (it joins the in-memory set once the write is committed).
void ChecksumAndSafeToOpen(const Type& type, db::WriteBatch* batch,
                           Storage* storage, const Object& object,
                           Checksum* checksum, Source_Type source,
                           bool force_safe_to_open) {
  // The checksum records are updated whether or not the mark is asked for, and both steps are
  // given the same batch, so they are committed together.
  checksum->Update(batch, type, object, source);
  if (!force_safe_to_open) return;
  // `storage` may be null here; the mark is then made without a write state.
  checksum->MarkRootIdSafeToOpen(
      type.id(object), batch,
      storage != nullptr ? storage->write_state() : nullptr);
}

// Moves the lists named prefix + "/" + temp id and fixes the unsent objects
// that name the temp id.
void RewriteReferences(db::WriteBatch* batch, Storage* storage,
                       const std::string& temp_id, const std::string& real_id,
                       const std::vector<std::string>& index_prefixes,
                       const std::set<proto::id::Type>& types,
                       const std::vector<std::string>& fields,
                       Changes* changes) {
  // The two steps are independent: a failure to move the lists is logged and the unsent objects
  // are still fixed. Neither failure is reported to the caller.
  const db::Status status = Index(storage->db()).RewriteTempId(
      batch, temp_id, real_id, index_prefixes, changes);
  if (!status.ok()) {
    LOG(ERROR) << "Moving the lists of " << temp_id << " to " << real_id
               << " failed: " << status.ToString();
  }
  // An empty `types` skips this step and leaves `storage` unused by it. Section relies on that,
  // because it corrects its references itself after the lists have moved.
  if (!types.empty() &&
      !storage->RewriteTempId(batch, temp_id, real_id, types, fields,
                              changes)) {
    LOG(ERROR) << "Fixing references to " << temp_id << " failed";
  }
}

// Reads every stored object of a type into shared copies, which stay valid after the walk ends.
// The cast is unchecked, so `M` must be the message that `type` is stored as. When `*ok` comes
// back false the vector may hold only part of the objects, and the caller has to decide whether to
// use it.
template <typename M>
std::vector<std::shared_ptr<const M>> ReadAllShared(Storage* storage,
                                                    proto::id::Type type,
                                                    bool* ok) {
  std::vector<std::shared_ptr<const M>> out;
  *ok = storage->ReadType(type, [&out](const db::Slice&, const Object& o) {
    out.push_back(std::make_shared<const M>(static_cast<const M&>(o)));
  });
  return out;
}

}  // namespace

// --- Checksums ----------------------------------------------------------------

void Thread::UpdateChecksums(db::WriteBatch* batch, Storage* storage,
                             const Object& object, Checksum* checksum,
                             Source_Type source) const {
  // The thread itself carries the request for the mark, so the decision is taken again from the
  // object at hand on each call.
  ChecksumAndSafeToOpen(*this, batch, storage, object, checksum, source,
                        Cast(object).force_root_id_safe_to_open());
}

// Same path as for a thread: folders too can be marked safe to open by a field of their own.
void Folder::UpdateChecksums(db::WriteBatch* batch, Storage* storage,
                             const Object& object, Checksum* checksum,
                             Source_Type source) const {
  ChecksumAndSafeToOpen(*this, batch, storage, object, checksum, source,
                        Cast(object).force_root_id_safe_to_open());
}

// These objects have no checksum records.
void ElementConfig::UpdateChecksums(db::WriteBatch*, Storage*, const Object&,
                                    Checksum*, Source_Type) const {}
void OrrimantleRecord::UpdateChecksums(db::WriteBatch*, Storage*,
                                       const Object&, Checksum*,
                                       Source_Type) const {}
void OrrimantleRecordView::UpdateChecksums(db::WriteBatch*, Storage*,
                                           const Object&, Checksum*,
                                           Source_Type) const {}
void OrrimantleRecordDescribeView::UpdateChecksums(db::WriteBatch*, Storage*,
                                                   const Object&, Checksum*,
                                                   Source_Type) const {}
void OrrimantleRecordDescribeLayoutsView::UpdateChecksums(db::WriteBatch*,
                                                          Storage*,
                                                          const Object&,
                                                          Checksum*,
                                                          Source_Type) const {}

// --- Parcels ------------------------------------------------------------------

void Document::UpdateParcels(db::WriteBatch* batch, Storage* storage,
                             const Object& object, bool remove,
                             Changes* changes) const {
  // With thumbnail parcels disabled nothing is requested and nothing is released either.
  if (!storage->ThumbnailParcelsEnabled()) return;
  const ::syncer::Document& document = Cast(object);
  // Removal is handled before the checks below, so a parcel is released even for a document that
  // is flagged deleted or still has a temporary id.
  if (remove) {
    storage->ReleaseParcel(Parcel::THUMBNAIL, document.id(), changes);
    return;
  }
  // No thumbnail is requested for a deleted document, for one that has only a temporary id, or
  // while storage does not want requests made on update.
  if (document.deleted() || ID::IsTempId(document.id()) ||
      !storage->ShouldRequestThumbnailParcelsOnUpdate()) {
    return;
  }
  // The update time goes along as decimal text, so 1500 becomes "1500" and a document with a newer
  // update time asks with a different string.
  storage->RequestParcel(batch, Parcel::THUMBNAIL, document.id(),
                         std::to_string(document.updated_usec()), changes);
}

// --- Temporary ids ------------------------------------------------------------

void Thread::RewriteTempId(db::WriteBatch* batch, Storage* storage,
                           const Object&, const std::string& temp_id,
                           const std::string& real_id,
                           Changes* changes) const {
  // Every list named after the thread moves, the message lists too.
  RewriteReferences(batch, storage, temp_id, real_id,
                    {"Message", "Message/reference", "Message/top-level",
                     "Message/reply-chain", "ThreadMember",
                     "InvitedThreadMember", "FolderObject/object"},
                    {proto::id::MESSAGE, proto::id::DOCUMENT,
                     proto::id::THREAD_MEMBER, proto::id::INVITED_THREAD_MEMBER,
                     proto::id::FOLDER_OBJECT},
                    {"thread_id", "root_id", "object_id"}, changes);
}

// Moves the list "Section/" + temp id to the real id and corrects `document_id` in unsent
// sections.
void Document::RewriteTempId(db::WriteBatch* batch, Storage* storage,
                             const Object&, const std::string& temp_id,
                             const std::string& real_id,
                             Changes* changes) const {
  RewriteReferences(batch, storage, temp_id, real_id, {"Section"},
                    {proto::id::SECTION}, {"document_id"}, changes);
}

void Folder::RewriteTempId(db::WriteBatch* batch, Storage* storage,
                           const Object&, const std::string& temp_id,
                           const std::string& real_id,
                           Changes* changes) const {
  // The folder type is itself among the types to fix, so an unsent folder that names this one in
  // `parent_id` or `full_path` is corrected along with the folder's members, invitations and
  // contents.
  RewriteReferences(
      batch, storage, temp_id, real_id,
      {"FolderObject/folder", "FolderMember", "InvitedFolderMember",
       "Workgroup"},
      {proto::id::FOLDER_OBJECT, proto::id::FOLDER_MEMBER,
       proto::id::INVITED_FOLDER_MEMBER, proto::id::FOLDER},
      {"folder_id", "root_id", "object_id", "full_path", "parent_id"},
      changes);
}

void Workgroup::RewriteTempId(db::WriteBatch* batch, Storage* storage,
                              const Object&, const std::string& temp_id,
                              const std::string& real_id,
                              Changes* changes) const {
  // Only the member list is named after a workgroup here; the field names are shared by both types
  // in the set.
  RewriteReferences(batch, storage, temp_id, real_id, {"WorkgroupMember"},
                    {proto::id::WORKGROUP, proto::id::WORKGROUP_MEMBER},
                    {"workgroup_id", "root_id"}, changes);
}

// Works in two passes. The first moves the lists named after the section; the second goes through
// the unsent objects and replaces the temporary id where it sits inside a nested message, as the
// annotation of a message or as one of the parents of a section.
void Section::RewriteTempId(db::WriteBatch* batch, Storage* storage,
                            const Object& object, const std::string& temp_id,
                            const std::string& real_id,
                            Changes* changes) const {
  std::vector<std::string> prefixes = {"Section/child"};
  // Only a control highlight has messages listed under it as an annotation, so the extra list is
  // moved for that type alone.
  if (Cast(object).type() == proto::section::Section::CONTROL_HIGHLIGHT_TYPE) {
    prefixes.push_back("Message/annotation");
  }
  // Empty types and fields limit this call to the lists; the references are corrected below.
  RewriteReferences(batch, storage, temp_id, real_id, prefixes, {}, {},
                    changes);

  // The ids are gathered first and the objects rewritten afterwards, so that UpdateDirtyObject
  // does not change the set of dirty objects while it is being enumerated. Only objects that still
  // have a temporary id of their own are kept.
  std::vector<std::string> unsent;
  if (!storage->EnumerateDirtyObjectIds(nullptr, [&](const std::string& id) {
        if (ID::IsTempId(id)) unsent.push_back(id);
      })) {
    // When the walk fails, the ids gathered up to then are dropped and no nested reference is
    // rewritten.
    LOG(ERROR) << "Fixing references to " << temp_id << " failed";
    return;
  }
  for (const std::string& id : unsent) {
    // The type is taken from the id, so objects that are neither messages nor sections are passed
    // over without being read.
    const proto::id::Type type = ID::Type(id);
    if (type == proto::id::MESSAGE) {
      ::syncer::Message message;
      // An object that cannot be read, has no annotation or is annotated by another section is
      // left as it is.
      if (!ReadStored(storage, id, &message) || !message.has_annotation() ||
          message.annotation().id() != temp_id) {
        continue;
      }
      // The whole message is stored again through the same batch as the list moves, so the lists
      // and the reference change together.
      message.mutable_annotation()->set_id(real_id);
      storage->UpdateDirtyObject(id, message, batch);
    } else if (type == proto::id::SECTION) {
      ::syncer::Section section;
      if (!ReadStored(storage, id, &section) || !section.has_parents()) {
        continue;
      }
      // Remembers whether a parent matched, so that sections without the temporary id are not
      // written again.
      bool replaced = false;
      for (std::string& parent : *section.mutable_parents()->mutable_ids()) {
        // The loop does not stop at the first match, so repeated entries are all replaced and the
        // order of parents is kept. With temp id T and real id R, the parents A, T, B become A, R,
        // B.
        if (parent != temp_id) continue;
        parent = real_id;
        replaced = true;
      }
      if (replaced) storage->UpdateDirtyObject(id, section, batch);
    }
  }
}

// --- In-memory indexes, per object ---------------------------------------------

void Thread::UpdateLocalIndexesForObject(const Object& object, Storage* storage,
                                         LocalIndexes* local_indexes,
                                         Changes* changes) const {
  // The search index is updated for every thread, while the member record is read only when
  // UnreadReadsMember says that the unread state depends on it. Otherwise an empty member stands
  // in and a storage read is saved.
  const ::syncer::Thread& thread = Cast(object);
  local_indexes->autocomplete()->Update(thread, false);
  const ::syncer::ThreadMember member =
      LocalIndexes::UnreadReadsMember(thread) ? MemberOfThread(storage, thread)
                                              : ::syncer::ThreadMember();
  UpdateUnreadChats(local_indexes, thread, member, changes);
}

void ThreadMember::UpdateLocalIndexesForObject(const Object& object,
                                               Storage* storage,
                                               LocalIndexes* local_indexes,
                                               Changes* changes) const {
  // Unread state belongs to the signed-in user, so the member records of other people are ignored.
  const ::syncer::ThreadMember& member = Cast(object);
  if (member.user_id() != local_indexes->user_id()) return;
  ::syncer::Thread thread;
  // Without the stored thread there is nothing to count. The hook of Thread looks the member up
  // when it needs one, so the pair can be counted whichever of the two is stored last.
  if (!ReadStored(storage, member.thread_id(), &thread)) return;
  UpdateUnreadChats(local_indexes, thread, member, changes);
}

void Document::UpdateLocalIndexesForObject(const Object& object, Storage*,
                                           LocalIndexes* local_indexes,
                                           Changes*) const {
  // Both steps are repeated in InitializeLocalIndexesForType for the initial load; a change to one
  // usually belongs in the other as well.
  const ::syncer::Document& document = Cast(object);
  local_indexes->SetThreadIdForDocumentId(document.id(), document.thread_id());
  local_indexes->autocomplete()->Update(document);
}

void User::UpdateLocalIndexesForObject(const Object& object, Storage*,
                                       LocalIndexes* local_indexes,
                                       Changes* changes) const {
  // Every user goes into the search index, but the unseen count follows the signed-in user's
  // record only, and only when its seen time differs from the one held in memory.
  const ::syncer::User& user = Cast(object);
  local_indexes->autocomplete()->Update(user);
  if (user.id() == local_indexes->user_id() &&
      user.seen_signals_usec() != local_indexes->SeenSignalsUsec()) {
    const int64_t before = local_indexes->SignalsNumUnseen();
    // The payload is empty because no signal is new; only the seen time has moved, which can
    // change how many of the known signals count as unseen.
    local_indexes->SaveUnseenSignals(Payload(), user.seen_signals_usec());
    if (changes != nullptr && local_indexes->SignalsNumUnseen() != before) {
      changes->set_unread_count_changed();
    }
  }
  if (user.read_signals_usec() > local_indexes->ReadSignalsUsec()) {
    local_indexes->ClearSignalUnreadIndex(user.read_signals_usec(), changes);
  }
}

void Contact::UpdateLocalIndexesForObject(const Object& object,
                                          Storage* storage,
                                          LocalIndexes* local_indexes,
                                          Changes*) const {
  // The contact is indexed together with its user when that user is stored, and on its own
  // otherwise, so a contact whose user has not arrived can still be found.
  const ::syncer::Contact& contact = Cast(object);
  ::syncer::User user;
  if (ReadStored(storage, contact.user_id(), &user)) {
    local_indexes->autocomplete()->Update(user, contact);
  } else {
    local_indexes->autocomplete()->Update(contact);
  }
}

void Signal::UpdateLocalIndexesForObject(const Object& object, Storage* storage,
                                         LocalIndexes* local_indexes,
                                         Changes* changes) const {
  const ::syncer::Signal& signal = Cast(object);
  // SaveUnseenSignals takes a payload, so the single signal is wrapped in one.
  Payload payload;
  *payload.add_signals() = signal;
  const int64_t before = local_indexes->SignalsNumUnseen();
  // The User hook passes its seen time in this place; a signal brings no new seen time, so -1 is
  // passed instead.
  local_indexes->SaveUnseenSignals(payload, -1);
  if (changes != nullptr && local_indexes->SignalsNumUnseen() != before) {
    changes->set_unread_count_changed();
  }
  ::syncer::User user;
  // Whether a signal is unread is judged against the read time in the signed-in user's record. If
  // that record is not stored, the unread index is left alone, though the unseen count above has
  // been updated.
  if (ReadStored(storage, local_indexes->user_id(), &user)) {
    local_indexes->UpdateSignalUnreadIndex(signal, user.read_signals_usec(),
                                           changes);
  }
}

void Folder::UpdateLocalIndexesForObject(const Object& object, Storage*,
                                         LocalIndexes* local_indexes,
                                         Changes*) const {
  // Folders affect only the search index in memory; their lists are kept by the sorted-index
  // hooks.
  local_indexes->autocomplete()->Update(Cast(object));
}

void Workgroup::UpdateLocalIndexesForObject(const Object& object, Storage*,
                                            LocalIndexes* local_indexes,
                                            Changes*) const {
  local_indexes->autocomplete()->Update(Cast(object));
}

void InvitedCompanyMember::UpdateLocalIndexesForObject(
    const Object& object, Storage*, LocalIndexes* local_indexes,
    Changes*) const {
  local_indexes->autocomplete()->Update(Cast(object));
}

void ElementConfig::UpdateLocalIndexesForObject(const Object& object, Storage*,
                                                LocalIndexes* local_indexes,
                                                Changes*) const {
  local_indexes->autocomplete()->Update(Cast(object));
}

void WorkgroupMember::UpdateLocalIndexesForObject(const Object& object,
                                                  Storage*,
                                                  LocalIndexes* local_indexes,
                                                  Changes*) const {
  // Takes in one changed record; the full map is built from storage in
  // InitializeLocalIndexesForType.
  local_indexes->UpdateWorkgroupMemberIdForUserId(Cast(object));
}

void CompanyMember::UpdateLocalIndexesForObject(const Object& object, Storage*,
                                                LocalIndexes* local_indexes,
                                                Changes*) const {
  // Covers what depends on this one member. The contact lists depend on the members as a whole and
  // are rebuilt in UpdateLocalIndexesForType.
  const ::syncer::CompanyMember& member = Cast(object);
  local_indexes->autocomplete()->Update(member);
  local_indexes->UpdateCompanyMembership(member);
}

// --- In-memory indexes, per type ------------------------------------------------

void Contact::UpdateLocalIndexesForType(Storage* storage,
                                        LocalIndexes* local_indexes,
                                        Changes* changes) const {
  // With a clock of 200,000,000,000 the cutoff is 113,600,000,000, and a contact last messaged at
  // exactly that time still counts as recent. The lists depend on the time of the rebuild, so a
  // contact drops out only when this hook runs again.
  const int64_t cutoff = storage->clock()->NowMicros() - kRecentContactMicros;
  // New lists are filled rather than the current ones edited, so the old ones stay whole until the
  // walk has succeeded. A contact can be in both lists, and a deleted one is in neither.
  auto recent = std::make_shared<LocalIndexes::IdList>();
  auto site_invite = std::make_shared<LocalIndexes::IdList>();
  const bool ok = storage->ReadType(
      proto::id::CONTACT, [&](const db::Slice&, const Object& object) {
        const ::syncer::Contact& contact = Cast(object);
        if (contact.deleted()) return;
        if (contact.last_direct_message_usec() >= cutoff) {
          recent->push_back(contact.id());
        }
        if (contact.site_invite_candidate()) {
          site_invite->push_back(contact.id());
        }
      });
  // A partial walk would drop contacts from the lists: keep the old ones.
  if (ok) {
    local_indexes->SaveIndex("Contact/recent", recent, changes);
    local_indexes->SaveIndex("Contact/siteInvite", site_invite, changes);
  }
  // Runs even after a failed walk, since it does not use the two lists built here.
  local_indexes->RebuildSiteContacts(storage, changes);
}

void ServiceImport::UpdateLocalIndexesForType(Storage* storage,
                                              LocalIndexes* local_indexes,
                                              Changes* changes) const {
  bool ok = false;
  // Starts from all stored imports rather than the changed one, because SaveServiceImports is
  // handed the complete set.
  const auto imports = ReadAllShared<::syncer::ServiceImport>(
      storage, proto::id::SERVICE_IMPORT, &ok);
  if (!ok) return;  // keep the address book built from the last full read
  local_indexes->SaveServiceImports(imports, storage, changes);
}

void CompanyMember::UpdateLocalIndexesForType(Storage* storage,
                                              LocalIndexes* local_indexes,
                                              Changes* changes) const {
  // Contact ends its own hook with the same rebuild, so a change to either type refreshes the site
  // contacts.
  local_indexes->RebuildSiteContacts(storage, changes);
}

// --- Initial load -------------------------------------------------------------------

void Thread::InitializeLocalIndexesForType(Storage*,
                                           LocalIndexes* local_indexes,
                                           const Payload& primed) const {
  // Pairs each thread with the signed-in user's member record by thread id, using only the primed
  // payload and no storage reads. The map holds pointers into `primed`, which must not change
  // while it is in use; if a thread id occurs twice, the later record wins.
  std::map<std::string, const ::syncer::ThreadMember*> members;
  for (const ::syncer::ThreadMember& member : primed.thread_members()) {
    if (member.user_id() == local_indexes->user_id()) {
      members[member.thread_id()] = &member;
    }
  }
  // Stands in for threads without a primed member record. It is declared outside the loop so that
  // one object serves them all.
  const ::syncer::ThreadMember empty;
  for (const ::syncer::Thread& thread : primed.threads()) {
    auto it = members.find(thread.id());
    // Called directly rather than through UpdateUnreadChats, because the initial load has no
    // Changes to raise a flag in.
    local_indexes->UpdateUnreadMessageThreads(
        thread, it != members.end() ? *it->second : empty);
  }
}

void Document::InitializeLocalIndexesForType(Storage*,
                                             LocalIndexes* local_indexes,
                                             const Payload& primed) const {
  // Covers the primed documents only; later ones are added by UpdateLocalIndexesForObject as they
  // are written.
  for (const ::syncer::Document& document : primed.documents()) {
    local_indexes->SetThreadIdForDocumentId(document.id(),
                                            document.thread_id());
    local_indexes->autocomplete()->Update(document);
  }
}

void Signal::InitializeLocalIndexesForType(Storage* storage,
                                           LocalIndexes* local_indexes,
                                           const Payload& primed) const {
  ::syncer::User user;
  // Both indexes need times from the signed-in user's record, so neither is filled when it is not
  // stored.
  if (!ReadStored(storage, local_indexes->user_id(), &user)) return;
  // Seen and read are separate times: the first decides the unseen count, the second the unread
  // index.
  local_indexes->SaveUnseenSignals(primed, user.seen_signals_usec());
  local_indexes->InitializeSignalUnreadIndex(primed, user.read_signals_usec());
}

void WorkgroupMember::InitializeLocalIndexesForType(
    Storage* storage, LocalIndexes* local_indexes, const Payload&) const {
  // Reads from storage instead of the primed payload. Records are applied as the walk reaches
  // them, so after a failure those already read stay in the map.
  if (!storage->ReadType(proto::id::WORKGROUP_MEMBER,
                         [&](const db::Slice&, const Object& object) {
                           local_indexes->UpdateWorkgroupMemberIdForUserId(
                               Cast(object));
                         })) {
    LOG(ERROR) << "Workgroup members could not all be read at start";
  }
}

void CompanyMember::InitializeLocalIndexesForType(
    Storage* storage, LocalIndexes* local_indexes, const Payload&) const {
  // The memberships are loaded before the contacts are rebuilt below, so that the rebuild can draw
  // on them. A failed read is logged and does not stop the load.
  if (!storage->ReadType(proto::id::COMPANY_MEMBER,
                         [&](const db::Slice&, const Object& object) {
                           local_indexes->UpdateCompanyMembership(
                               Cast(object));
                         })) {
    LOG(ERROR) << "Company members could not all be read at start";
  }
  // Null is passed for the changes, as nothing is reported during the initial load.
  local_indexes->RebuildSiteContacts(storage, nullptr);
}

// The address book is built by the store's index initialisation.
void ServiceImport::InitializeLocalIndexesForType(Storage*, LocalIndexes*,
                                                  const Payload&) const {}

}  // namespace syncer::types

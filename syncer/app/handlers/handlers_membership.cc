// The thread-membership edit handler: invites contacts, adds, changes and
// removes members (a removal of oneself is a leave), changes or withdraws
// invitations, and files the thread into folders or out of them.

#include <map>
#include <string>
#include <vector>

#include "access.pb.h"
#include "folders_common.pb.h"
#include "handlers.pb.h"
#include "id.pb.h"
#include "syncer/app/handlers/edit_builders.h"
#include "syncer/app/handlers/handler_routines.h"
#include "syncer/app/handlers/handler_table.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/record_batch.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/id.h"
#include "syncer/core/store/database.h"
#include "threads_common.pb.h"

namespace syncer {

namespace {

namespace ph = proto::handlers;
using google::protobuf::RepeatedPtrField;
using handlers::IdList;
using handlers::LoadList;
using handlers::MarkDirty;
using handlers::ReadTyped;
using proto::access::AccessUpdate;
using proto::access::ThreadAccess;
using proto::folders::FolderEnum;

using MetricArguments = std::map<std::string, std::string>;

// What one request gathers before its single write.
struct MembershipEdit {
  Database* database;
  Metrics* metrics;
  std::string user_id;
  std::string thread_id;
  int64_t now_usec;
  std::vector<FolderObject> links{};  // the thread's folder links, read once
  RecordBatch batch{};
  bool unshare = false;  // the thread stops being personal
};

bool Removes(const AccessUpdate& entry) {
  return entry.thread_access_level() == ThreadAccess::NONE;
}

bool IsSharedFolder(Database* database, const std::string& id, bool as_is) {
  Folder folder;
  const bool read =
      as_is ? ReadTypedAsIs(database, proto::id::FOLDER, id, &folder)
            : ReadTyped(database, proto::id::FOLDER, id, &folder);
  return read && folder.folder_type() == FolderEnum::SHARED;
}

// A move from one shared folder to another: exactly a source entry that
// unfiles and a target entry that files, the thread not yet in the target.
bool IsMove(Database* database, const RepeatedPtrField<AccessUpdate>& folders,
            const std::vector<FolderObject>& links) {
  if (folders.size() != 2 || Removes(folders[0]) == Removes(folders[1])) {
    return false;
  }
  const AccessUpdate& source = Removes(folders[0]) ? folders[0] : folders[1];
  const AccessUpdate& target = Removes(folders[0]) ? folders[1] : folders[0];
  for (const FolderObject& link : links) {
    if (link.folder_id() == target.id()) return false;
  }
  return IsSharedFolder(database, target.id(), /*as_is=*/true) &&
         IsSharedFolder(database, source.id(), /*as_is=*/true);
}

void InviteContacts(const ph::UpdateThreadMembers::Request& request,
                    MembershipEdit* edit) {
  for (const proto::users::AddressBookContact& contact :
       request.contacts_to_add()) {
    edit->batch.Add(InviteThreadMember(edit->thread_id, contact,
                                       request.add_contact_access_level()));
    edit->unshare = true;
  }
}

// False when the thread's link list cannot be read; a link that cannot be
// read is left out.
bool LoadLinks(MembershipEdit* edit) {
  std::vector<std::string> link_ids;
  if (!LoadList(edit->database, "FolderObject/object/" + edit->thread_id,
                &link_ids)) {
    return false;
  }
  for (const std::string& id : link_ids) {
    FolderObject link;
    if (ReadTyped(edit->database, proto::id::FOLDER_OBJECT, id, &link)) {
      edit->links.push_back(std::move(link));
    }
  }
  return true;
}

// --- Members -----------------------------------------------------------------

void AddMember(const AccessUpdate& entry, const MetricArguments& arguments,
               IdList* added, MembershipEdit* edit) {
  edit->batch.Add(AddThreadMember(edit->thread_id, entry.id(),
                                  entry.thread_access_level(), edit->now_usec));
  added->Add(entry.id());
  edit->metrics->Record("add_thread_member", arguments);
  edit->unshare = true;
}

// A leave: the thread leaves the private folders the user made.
void UnfileFromOwnFolders(MembershipEdit* edit) {
  for (const FolderObject& link : edit->links) {
    Folder folder;
    if (!ReadTyped(edit->database, proto::id::FOLDER, link.folder_id(),
                   &folder) ||
        folder.folder_type() != FolderEnum::PRIVATE ||
        folder.creator_id() != edit->user_id) {
      continue;
    }
    FolderObject* unfiled = edit->batch.Add(link);
    unfiled->set_position("");
    unfiled->set_deleted(true);
    MarkDirty(unfiled, FolderObject::kPositionFieldNumber);
    MarkDirty(unfiled, FolderObject::kDeletedFieldNumber);
  }
}

// A stored member's leave, removal or change of access.
void ChangeMember(const AccessUpdate& entry, const MetricArguments& arguments,
                  ThreadMember* member, IdList* removed, MembershipEdit* edit) {
  if (Removes(entry) && entry.id() == edit->user_id) {
    UnfileFromOwnFolders(edit);
    edit->metrics->Record("remove_own_thread_member", arguments);
  } else if (Removes(entry)) {
    member->set_level(proto::threads::ThreadMemberEnum::REMOVED);
    MarkDirty(member, ThreadMember::kLevelFieldNumber);
    edit->batch.Add(*member);
    removed->Add(entry.id());
    edit->metrics->Record("remove_thread_member", arguments);
  } else if (member->thread_access_level() != entry.thread_access_level()) {
    member->set_thread_access_level(entry.thread_access_level());
    MarkDirty(member, ThreadMember::kThreadAccessLevelFieldNumber);
    edit->batch.Add(*member);
  }
}

void RecordMemberTotals(const IdList& added, const IdList& removed,
                        MembershipEdit* edit) {
  if (!added.empty()) {
    edit->metrics->Record(
        "add_thread_member_multi",
        {{"thread_id", edit->thread_id}, {"recipient_ids", added.text()}});
  }
  if (!removed.empty()) {
    edit->metrics->Record(
        "remove_thread_member_multi",
        {{"thread_id", edit->thread_id}, {"recipient_ids", removed.text()}});
  }
}

// Entries naming anything but a user are skipped. False when a membership
// cannot be looked up.
bool UpdateMembers(const RepeatedPtrField<AccessUpdate>& entries,
                   MembershipEdit* edit) {
  IdList added, removed;
  for (const AccessUpdate& entry : entries) {
    if (ID::Type(db::Slice(entry.id())) != proto::id::USER) continue;
    const MetricArguments arguments = {{"thread_id", edit->thread_id},
                                       {"user_id", entry.id()}};
    ThreadMember member;
    const Lookup lookup =
        GetThreadMember(edit->database, edit->thread_id, entry.id(), &member);
    switch (lookup) {
      case Lookup::kFailed:
        return false;
      case Lookup::kAbsent:
        if (!Removes(entry)) AddMember(entry, arguments, &added, edit);
        break;
      case Lookup::kFound:
        ChangeMember(entry, arguments, &member, &removed, edit);
        break;
    }
  }
  RecordMemberTotals(added, removed, edit);
  return true;
}

// --- Invitations -------------------------------------------------------------

// An invitation that cannot be read is skipped.
void UpdateInvitations(const RepeatedPtrField<AccessUpdate>& entries,
                       MembershipEdit* edit) {
  for (const AccessUpdate& entry : entries) {
    InvitedThreadMember invitation;
    if (!ReadTyped(edit->database, proto::id::INVITED_THREAD_MEMBER, entry.id(),
                   &invitation)) {
      continue;
    }
    if (Removes(entry)) {
      invitation.set_level(proto::threads::InvitedThreadMemberEnum::REMOVED);
      MarkDirty(&invitation, InvitedThreadMember::kLevelFieldNumber);
      edit->batch.Add(invitation);
    } else if (invitation.thread_access_level() !=
               entry.thread_access_level()) {
      invitation.set_thread_access_level(entry.thread_access_level());
      MarkDirty(&invitation,
                InvitedThreadMember::kThreadAccessLevelFieldNumber);
      edit->batch.Add(invitation);
    }
  }
}

// --- Folders -----------------------------------------------------------------

// Unfiles the thread from the entry's folder or changes its access there.
// False when the thread has no link to that folder.
bool ChangeLinks(const AccessUpdate& entry, bool move, MembershipEdit* edit) {
  bool taken = false;
  for (const FolderObject& link : edit->links) {
    if (link.folder_id() != entry.id()) continue;
    taken = true;
    if (Removes(entry)) {
      FolderObject* unfiled = edit->batch.Add(link);
      unfiled->set_move_context(move);
      unfiled->set_deleted(true);
      MarkDirty(unfiled, FolderObject::kDeletedFieldNumber);
    } else if (link.thread_access_level() != entry.thread_access_level()) {
      FolderObject* changed = edit->batch.Add(link);
      changed->set_thread_access_level(entry.thread_access_level());
      MarkDirty(changed, FolderObject::kThreadAccessLevelFieldNumber);
    }
  }
  return taken;
}

// Files the thread into the entry's folder, first in its order. False when
// no position can be made there.
bool FileInto(const AccessUpdate& entry, bool move, MembershipEdit* edit) {
  FolderObject link = CreateFolderObject(entry.id(), edit->thread_id,
                                         entry.thread_access_level());
  if (!GenerateFolderObjectPosition(edit->database, entry.id(),
                                    /*append=*/false,
                                    link.mutable_position())) {
    return false;
  }
  link.set_move_context(move);
  edit->batch.Add(std::move(link));
  if (IsSharedFolder(edit->database, entry.id(), /*as_is=*/false)) {
    edit->unshare = true;
  }
  return true;
}

bool UpdateFolders(const RepeatedPtrField<AccessUpdate>& entries,
                   MembershipEdit* edit) {
  const bool move = IsMove(edit->database, entries, edit->links);
  for (const AccessUpdate& entry : entries) {
    // Only a folder can hold the thread.
    if (ID::Type(db::Slice(entry.id())) != proto::id::FOLDER) continue;
    if (ChangeLinks(entry, move, edit) || Removes(entry)) continue;
    if (!FileInto(entry, move, edit)) return false;
  }
  return true;
}

// A personal thread that gained an invitation, a member or a shared folder
// is personal no more.
void Unshare(Thread* thread, MembershipEdit* edit) {
  if (!edit->unshare || !thread->personal()) return;
  thread->set_personal(false);
  MarkDirty(thread, Thread::kPersonalFieldNumber);
  edit->batch.Add(*thread);
}

}  // namespace

void ServeMembershipHandlers(HandlerTable* table) {
  table->Serve<&Handlers::UpdateThreadMembers>();
}

bool Handlers::UpdateThreadMembers(
    const ph::UpdateThreadMembers::Request& request,
    ph::UpdateThreadMembers::Response* /*response*/, Changes* changes) {
  Thread thread;
  if (!ReadTyped(database_, proto::id::THREAD, request.thread_id(), &thread)) {
    return false;
  }
  User own;
  if (!ReadTypedAsIs(database_, proto::id::USER, user_id_, &own)) return false;
  MembershipEdit edit{.database = database_,
                      .metrics = metrics_,
                      .user_id = user_id_,
                      .thread_id = thread.id(),
                      .now_usec = database_->clock()->NowMicros()};

  InviteContacts(request, &edit);
  if (!LoadLinks(&edit) || !UpdateMembers(request.users_to_update(), &edit)) {
    return false;
  }
  UpdateInvitations(request.invited_to_update(), &edit);
  if (!UpdateFolders(request.folders_to_update(), &edit)) return false;
  Unshare(&thread, &edit);
  return edit.batch.Write(database_, changes);
}

}  // namespace syncer

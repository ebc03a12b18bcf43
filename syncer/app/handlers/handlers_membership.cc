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
using handlers::IdList;
using handlers::LoadList;
using handlers::MarkDirty;
using handlers::ReadTyped;
using proto::access::AccessUpdate;
using proto::access::ThreadAccess;
using proto::folders::FolderEnum;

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
bool IsMove(Database* database,
            const google::protobuf::RepeatedPtrField<AccessUpdate>& folders,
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
  const std::string& thread_id = thread.id();
  const int64_t now = database_->clock()->NowMicros();
  RecordBatch batch;
  bool unshare = false;  // the thread stops being personal

  for (const proto::users::AddressBookContact& contact :
       request.contacts_to_add()) {
    batch.Add(InviteThreadMember(thread_id, contact,
                                 request.add_contact_access_level()));
    unshare = true;
  }

  // The thread's folder links, read once.
  std::vector<std::string> link_ids;
  if (!LoadList(database_, "FolderObject/object/" + thread_id, &link_ids)) {
    return false;
  }
  std::vector<FolderObject> links;
  for (const std::string& id : link_ids) {
    FolderObject link;
    if (ReadTyped(database_, proto::id::FOLDER_OBJECT, id, &link)) {
      links.push_back(std::move(link));
    }
  }

  IdList added, removed;
  for (const AccessUpdate& entry : request.users_to_update()) {
    if (ID::Type(db::Slice(entry.id())) != proto::id::USER) continue;
    const std::map<std::string, std::string> arguments = {
        {"thread_id", thread_id}, {"user_id", entry.id()}};
    ThreadMember member;
    switch (GetThreadMember(database_, thread_id, entry.id(), &member)) {
      case Lookup::kFailed:
        return false;
      case Lookup::kAbsent:
        if (Removes(entry)) break;
        batch.Add(AddThreadMember(thread_id, entry.id(),
                                  entry.thread_access_level(), now));
        added.Add(entry.id());
        metrics_->Record("add_thread_member", arguments);
        unshare = true;
        break;
      case Lookup::kFound:
        if (Removes(entry) && entry.id() == user_id_) {
          // A leave: unfile from the private folders the user made.
          for (const FolderObject& link : links) {
            Folder folder;
            if (!ReadTyped(database_, proto::id::FOLDER, link.folder_id(),
                           &folder) ||
                folder.folder_type() != FolderEnum::PRIVATE ||
                folder.creator_id() != user_id_) {
              continue;
            }
            FolderObject* unfiled = batch.Add(link);
            unfiled->set_position("");
            unfiled->set_deleted(true);
            MarkDirty(unfiled, FolderObject::kPositionFieldNumber);
            MarkDirty(unfiled, FolderObject::kDeletedFieldNumber);
          }
          metrics_->Record("remove_own_thread_member", arguments);
        } else if (Removes(entry)) {
          member.set_level(proto::threads::ThreadMemberEnum::REMOVED);
          MarkDirty(&member, ThreadMember::kLevelFieldNumber);
          batch.Add(member);
          removed.Add(entry.id());
          metrics_->Record("remove_thread_member", arguments);
        } else if (member.thread_access_level() !=
                   entry.thread_access_level()) {
          member.set_thread_access_level(entry.thread_access_level());
          MarkDirty(&member, ThreadMember::kThreadAccessLevelFieldNumber);
          batch.Add(member);
        }
        break;
    }
  }
  if (!added.empty()) {
    metrics_->Record("add_thread_member_multi",
                     {{"thread_id", thread_id}, {"recipient_ids", added.text()}});
  }
  if (!removed.empty()) {
    metrics_->Record(
        "remove_thread_member_multi",
        {{"thread_id", thread_id}, {"recipient_ids", removed.text()}});
  }

  for (const AccessUpdate& entry : request.invited_to_update()) {
    InvitedThreadMember invitation;
    if (!ReadTyped(database_, proto::id::INVITED_THREAD_MEMBER, entry.id(),
                   &invitation)) {
      continue;
    }
    if (Removes(entry)) {
      invitation.set_level(proto::threads::InvitedThreadMemberEnum::REMOVED);
      MarkDirty(&invitation, InvitedThreadMember::kLevelFieldNumber);
      batch.Add(invitation);
    } else if (invitation.thread_access_level() !=
               entry.thread_access_level()) {
      invitation.set_thread_access_level(entry.thread_access_level());
      MarkDirty(&invitation,
                InvitedThreadMember::kThreadAccessLevelFieldNumber);
      batch.Add(invitation);
    }
  }

  const bool move = IsMove(database_, request.folders_to_update(), links);
  for (const AccessUpdate& entry : request.folders_to_update()) {
    // Only a folder can hold the thread.
    if (ID::Type(db::Slice(entry.id())) != proto::id::FOLDER) continue;
    bool taken = false;
    for (const FolderObject& link : links) {
      if (link.folder_id() != entry.id()) continue;
      taken = true;
      if (Removes(entry)) {
        FolderObject* unfiled = batch.Add(link);
        unfiled->set_move_context(move);
        unfiled->set_deleted(true);
        MarkDirty(unfiled, FolderObject::kDeletedFieldNumber);
      } else if (link.thread_access_level() != entry.thread_access_level()) {
        FolderObject* changed = batch.Add(link);
        changed->set_thread_access_level(entry.thread_access_level());
        MarkDirty(changed, FolderObject::kThreadAccessLevelFieldNumber);
      }
    }
    if (taken || Removes(entry)) continue;
    FolderObject link =
        CreateFolderObject(entry.id(), thread_id, entry.thread_access_level());
    if (!GenerateFolderObjectPosition(database_, entry.id(), /*append=*/false,
                                      link.mutable_position())) {
      return false;
    }
    link.set_move_context(move);
    batch.Add(std::move(link));
    if (IsSharedFolder(database_, entry.id(), /*as_is=*/false)) unshare = true;
  }

  if (unshare && thread.personal()) {
    thread.set_personal(false);
    MarkDirty(&thread, Thread::kPersonalFieldNumber);
    batch.Add(thread);
  }
  return batch.Write(database_, changes);
}

}  // namespace syncer

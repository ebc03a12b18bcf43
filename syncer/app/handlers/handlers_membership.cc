// The thread-membership edit handler: invites contacts, adds, changes and
// removes members (a removal of oneself is a leave), changes or withdraws
// invitations, and files the thread into folders or out of them.

#include <map>
#include <string>
#include <string_view>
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
#include "syncer/core/base/log.h"
#include "syncer/core/store/database.h"
#include "threads_common.pb.h"

namespace syncer {

namespace {

namespace ph = proto::handlers;
using google::protobuf::RepeatedPtrField;
using handlers::IdList;
using handlers::LoadList;
using handlers::MarkDirty;
using handlers::NamesType;
using handlers::ReadTyped;
using handlers::ReadTypedAsIs;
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
  // The links by folder id, in list order.
  std::multimap<std::string, const FolderObject*> links_by_folder{};
  MembersByUser<ThreadMember> members{};  // the current members, read once
  RecordBatch batch{};
  bool unshare = false;  // the thread stops being personal
};

using Entries = std::vector<const AccessUpdate*>;

// Each id of a request's list once; the first entry naming it wins.
Entries FirstOfEach(const RepeatedPtrField<AccessUpdate>& entries) {
  return handlers::FirstOfEach(
      entries,
      [](const AccessUpdate& entry) -> std::string_view { return entry.id(); });
}

bool Removes(const AccessUpdate& entry) {
  return entry.thread_access_level() == ThreadAccess::NONE;
}

// Read as stored: the move rule looks at exactly the folders named.
bool IsSharedFolder(Database* database, const std::string& id) {
  Folder folder;
  return ReadTypedAsIs(database, proto::id::FOLDER, id, &folder) &&
         folder.folder_type() == FolderEnum::SHARED;
}

// A move from one shared folder to another: exactly a source entry that
// unfiles and a target entry that files, the thread not yet in the target.
bool IsMove(const Entries& folders, const MembershipEdit& edit) {
  if (folders.size() != 2 || Removes(*folders[0]) == Removes(*folders[1])) {
    return false;
  }
  const AccessUpdate& source = Removes(*folders[0]) ? *folders[0] : *folders[1];
  const AccessUpdate& target = Removes(*folders[0]) ? *folders[1] : *folders[0];
  return edit.links_by_folder.count(target.id()) == 0 &&
         IsSharedFolder(edit.database, target.id()) &&
         IsSharedFolder(edit.database, source.id());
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
  edit->links.reserve(link_ids.size());
  for (const std::string& id : link_ids) {
    FolderObject link;
    if (ReadTyped(edit->database, proto::id::FOLDER_OBJECT, id, &link)) {
      edit->links.push_back(std::move(link));
    }
  }
  for (const FolderObject& link : edit->links) {
    edit->links_by_folder.emplace(link.folder_id(), &link);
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

// Entries naming anything but a user are skipped. False when the members
// cannot be read.
bool UpdateMembers(const Entries& entries, MembershipEdit* edit) {
  if (entries.empty()) return true;
  if (!LoadThreadMembers(edit->database, edit->thread_id, &edit->members)) {
    return false;
  }
  IdList added, removed;
  for (const AccessUpdate* entry : entries) {
    if (!NamesType(edit->database, proto::id::USER, entry->id())) continue;
    const MetricArguments arguments = {{"thread_id", edit->thread_id},
                                       {"user_id", entry->id()}};
    const ThreadMember* current = edit->members.Find(entry->id());
    if (current == nullptr) {
      if (!Removes(*entry)) AddMember(*entry, arguments, &added, edit);
      continue;
    }
    ThreadMember member = *current;
    ChangeMember(*entry, arguments, &member, &removed, edit);
  }
  RecordMemberTotals(added, removed, edit);
  return true;
}

// --- Invitations -------------------------------------------------------------

// An invitation that cannot be read is skipped.
void UpdateInvitations(const Entries& entries, MembershipEdit* edit) {
  for (const AccessUpdate* each : entries) {
    const AccessUpdate& entry = *each;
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
  const auto [first, end] = edit->links_by_folder.equal_range(entry.id());
  for (auto it = first; it != end; ++it) {
    const FolderObject& link = *it->second;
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
// the entry names no folder the store holds (only a folder can hold the
// thread) or no position can be made there.
bool FileInto(const AccessUpdate& entry, bool move, MembershipEdit* edit) {
  Folder folder;
  if (!ReadTyped(edit->database, proto::id::FOLDER, entry.id(), &folder)) {
    LOG(WARN) << "Refused to file thread " << edit->thread_id << " into "
              << entry.id() << ": no such folder";
    return false;
  }
  FolderObject link = CreateFolderObject(entry.id(), edit->thread_id,
                                         entry.thread_access_level());
  if (!GenerateFolderObjectPosition(edit->database, entry.id(),
                                    /*append=*/false,
                                    link.mutable_position())) {
    return false;
  }
  link.set_move_context(move);
  edit->batch.Add(std::move(link));
  if (folder.folder_type() == FolderEnum::SHARED) edit->unshare = true;
  return true;
}

bool UpdateFolders(const Entries& entries, MembershipEdit* edit) {
  const bool move = IsMove(entries, *edit);
  for (const AccessUpdate* entry : entries) {
    if (ChangeLinks(*entry, move, edit) || Removes(*entry)) continue;
    if (!FileInto(*entry, move, edit)) return false;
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
  if (!LoadLinks(&edit) ||
      !UpdateMembers(FirstOfEach(request.users_to_update()), &edit)) {
    return false;
  }
  UpdateInvitations(FirstOfEach(request.invited_to_update()), &edit);
  if (!UpdateFolders(FirstOfEach(request.folders_to_update()), &edit)) {
    return false;
  }
  Unshare(&thread, &edit);
  return edit.batch.Write(database_, changes);
}

}  // namespace syncer

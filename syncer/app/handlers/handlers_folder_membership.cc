// The handlers that change who belongs to a folder or a workgroup, on the
// client first: nothing is deleted, a removal sets the member's level to
// REMOVED.

#include <set>
#include <string>
#include <vector>

#include "access.pb.h"
#include "folders_common.pb.h"
#include "handlers.pb.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/edit_builders.h"
#include "syncer/app/handlers/handler_routines.h"
#include "syncer/app/handlers/handler_table.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/record_batch.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/database.h"
#include "teams_common.pb.h"

namespace syncer {

namespace {

using proto::folders::FolderEnum;

// A workgroup in the user's company that keeps its folder open to the
// company after a member leaves.
bool GivesCompanyAccess(const Workgroup& workgroup, const std::string& company_id) {
  // Another company's workgroup never counts, whatever its settings.
  if (workgroup.company_id() != company_id) return false;
  const proto::teams::CompanyPrivacySettings& privacy =
      workgroup.company_privacy_settings();
  // All three parts must hold. A workgroup that is OPEN but has a company mode other than EDIT
  // does not pass here, though the flag below can still make the result true.
  const bool open_for_edit =
      workgroup.has_company_privacy_settings() &&
      privacy.privacy_type() == proto::teams::WorkgroupEnum::OPEN &&
      privacy.company_mode() == proto::teams::WorkgroupEnum::EDIT;
  return open_for_edit || (workgroup.has_prohibits_wg_folder_membership() &&
                           workgroup.prohibits_wg_folder_membership());
}

// Replaces the folder's permits with a fixed set marked as coming from the company. The old list
// is cleared first, since permits the user held as a member must not survive alongside it.
void GiveCompanyPermits(Folder* folder) {
  proto::access::FolderPermits* permits = folder->mutable_permits();
  permits->clear_permits();
  for (auto permit : {proto::access::FolderPermits::GUEST,
                      proto::access::FolderPermits::READ,
                      proto::access::FolderPermits::CREATE_THREAD,
                      proto::access::FolderPermits::CREATE_OR_MOVE_CHILD_FOLDER,
                      proto::access::FolderPermits::DELETE_OBJECT,
                      proto::access::FolderPermits::JOIN}) {
    permits->add_permits(permit);
  }
  permits->set_source(proto::access::COMPANY);
  folder->add_dirty(Folder::kPermitsFieldNumber);
}

// Marks the invitations `ids` names REMOVED; unknown ids are passed over.
void RemoveInvitations(Database* database,
                       const google::protobuf::RepeatedPtrField<std::string>& ids,
                       RecordBatch* batch) {
  // ChangeEach applies the function to the invitations it finds and puts the changed records in
  // the batch; nothing is written until the caller writes that batch.
  handlers::ChangeEach<InvitedFolderMember>(
      database, proto::id::INVITED_FOLDER_MEMBER, ids,
      [](InvitedFolderMember* invitation) {
        invitation->set_level(proto::folders::InvitedFolderMemberEnum::REMOVED);
        invitation->add_dirty(InvitedFolderMember::kLevelFieldNumber);
      },
      batch);
}

// Adds a member for each user the request adds, users before company
// members, after those `added` already holds. An id named twice, in one list
// or both, is added once; an id that names no user is passed over.
void AddFolderMembers(
    Database* database, const std::string& folder_id,
    const proto::handlers::UpdateFolderMembers::Request& request,
    int64_t now_usec, RecordBatch* batch, std::vector<std::string>* added) {
  // Starting from `added` keeps the user who has just shared the folder from being added again. If
  // it holds A, and the request adds users A and B and company members B and C, the batch gets B
  // and C, and `added` ends as A, B, C.
  std::set<std::string> seen(added->begin(), added->end());
  for (const auto* ids :
       {&request.user_ids_to_add(), &request.company_members_to_add()}) {
    for (const std::string& id : *ids) {
      // The id goes into `seen` before the lookup, so a repeated unknown id is looked up once.
      if (!seen.insert(id).second ||
          !handlers::NamesType(database, proto::id::USER, id)) {
        continue;
      }
      batch->Add(AddFolderMember(folder_id, id, now_usec));
      added->push_back(id);
    }
  }
}

}  // namespace

void ServeFolderMembershipHandlers(HandlerTable* table) {
  table->Serve<&Handlers::UpdateFolderMembers>();
  table->Serve<&Handlers::UpdateWorkgroupMembers>();
  table->Serve<&Handlers::UpdateWorkgroupMember>();
}

// Queues shares, additions, invitations and removals in one batch and writes it. If the user
// removed themselves, a second step then decides from the stored result what access the folder
// keeps for them: company permits, unchanged, or inaccessible.
bool Handlers::UpdateFolderMembers(
    const proto::handlers::UpdateFolderMembers::Request& request,
    proto::handlers::UpdateFolderMembers::Response* /*response*/,
    Changes* changes) {
  Folder folder;
  User user;
  std::vector<Workgroup> workgroups;
  // The user and the workgroups matter only after a self-removal, yet they are read here so that a
  // failed read stops the call before anything has changed.
  if (!handlers::ReadTyped(database(), proto::id::FOLDER, request.folder_id(),
                           &folder) ||
      !handlers::ReadTyped(database(), proto::id::USER, user_id(), &user) ||
      !LoadFolderWorkgroups(database(), folder, &workgroups)) {
    return false;
  }
  const int64_t now_usec = database()->clock()->NowMicros();
  RecordBatch batch;
  std::vector<std::string> added;
  // Adding users or contacts turns a folder that isn't shared into a shared one. Company members
  // alone do not trigger this.
  if ((request.user_ids_to_add_size() > 0 || request.contacts_to_add_size() > 0) &&
      folder.folder_type() != FolderEnum::SHARED) {
    // ShareFolder changes `folder` in place and returns the current user's own membership. The
    // user enters `added` so that the next step doesn't add them twice and the metrics count them.
    FolderMember owner = ShareFolder(&folder, user_id(), now_usec);
    // Copied, not moved, because `folder` is still needed below and may be written again after the
    // batch.
    batch.Add(folder);
    batch.Add(std::move(owner));
    added.push_back(user_id());
  }
  AddFolderMembers(database(), folder.id(), request, now_usec, &batch, &added);
  for (const proto::users::AddressBookContact& contact : request.contacts_to_add()) {
    batch.Add(InviteFolderMember(folder.id(), contact));
  }

  bool removed_self = false;
  handlers::IdList removed;
  MembersByUser<FolderMember> current_members;
  // Loaded only when there is something to remove. It reflects the database, not the batch, so
  // someone added by this same request is found here only if they already had a record.
  if (request.user_ids_to_remove_size() > 0 &&
      !LoadFolderMembersByUser(database(), folder.id(), &current_members)) {
    return false;
  }
  for (const std::string& id :
       handlers::FirstOfEach(request.user_ids_to_remove())) {
    const FolderMember* current = current_members.Find(id);
    // Removing someone who isn't a member does nothing and is not recorded.
    if (current == nullptr) continue;
    FolderMember member = *current;
    if (id == user_id()) removed_self = true;
    // The record stays and only its level changes; the dirty entry marks the level as the field
    // that was edited.
    member.set_level(proto::folders::FolderMemberEnum::REMOVED);
    member.add_dirty(FolderMember::kLevelFieldNumber);
    batch.Add(std::move(member));
    removed.Add(id);
    metrics()->Record("remove_folder_member",
                      {{"folder_id", folder.id()}, {"user_id", id}});
  }
  if (!removed.empty()) {
    metrics()->Record(
        "remove_folder_member_multi",
        {{"folder_id", folder.id()}, {"recipient_ids", removed.text()}});
  }
  RemoveInvitations(database(), request.invited_ids_to_remove(), &batch);

  // Includes the user themselves when the folder was shared above. For u1 and u2 the text is
  // "u1,u2,".
  std::string added_list;
  for (const std::string& id : added) {
    added_list += id + ",";
    metrics()->Record("add_folder_member",
                      {{"folder_id", folder.id()}, {"user_id", id}});
  }
  if (!added_list.empty()) {
    // The servers' reports keep the trailing comma of this list.
    metrics()->Record("add_folder_member_multi",
                      {{"folder_id", folder.id()}, {"recipient_ids", added_list}});
  }
  // Must come before the membership check below, which reads the database: until this write the
  // user would still be listed at their old level.
  if (!batch.Write(database(), changes)) return false;
  if (!removed_self) return true;

  // The first workgroup that qualifies settles it: the folder gets the company permits and stays
  // accessible, and the method returns without looking at the member list.
  for (const Workgroup& workgroup : workgroups) {
    if (!GivesCompanyAccess(workgroup, user.company_id())) continue;
    GiveCompanyPermits(&folder);
    return handlers::WriteObjects(database(), {&folder}, changes);
  }
  std::set<std::string> members;
  if (!LoadFolderMembers(database(), folder.id(), &members)) {
    LOG(ERROR) << "Could not list the members of folder " << folder.id();
    return false;
  }
  // The user can still be listed after their own record was set to REMOVED, and then the folder is
  // left as it is.
  if (members.count(user_id()) > 0) return true;
  // Nothing gives the user access any longer, so the folder is kept but flagged, in a write of its
  // own after the batch.
  folder.set_inaccessible(true);
  folder.add_dirty(Folder::kInaccessibleFieldNumber);
  return handlers::WriteObjects(database(), {&folder}, changes);
}

// Works like the folder version, but additions and removals are workgroup members, while contacts
// and invitations belong to the workgroup's folder. It ends with a single write and has no second
// step.
bool Handlers::UpdateWorkgroupMembers(
    const proto::handlers::UpdateWorkgroupMembers::Request& request,
    proto::handlers::UpdateWorkgroupMembers::Response* /*response*/,
    Changes* changes) {
  Workgroup workgroup;
  Folder folder;
  // The folder must exist locally even when the request invites nobody; a workgroup without one is
  // refused.
  if (!handlers::ReadTyped(database(), proto::id::WORKGROUP,
                           request.workgroup_id(), &workgroup) ||
      !workgroup.has_folder_id() ||
      !handlers::ReadTyped(database(), proto::id::FOLDER, workgroup.folder_id(),
                           &folder)) {
    return false;
  }
  RecordBatch batch;
  std::vector<std::string> added;
  bool added_self = false;
  bool removed_self = false;
  // Two ids may name one user (a temp id and its server id).
  std::set<std::string> added_users;
  for (const std::string& id : request.user_ids_to_add()) {
    User user;
    if (!handlers::ReadTyped(database(), proto::id::USER, id, &user) ||
        !added_users.insert(user.id()).second) {
      continue;
    }
    batch.Add(AddWorkgroupMember(workgroup.id(), user.id()));
    // The id from the record is kept, not the one in the request, so the metrics below name each
    // user in one form.
    added.push_back(user.id());
    if (id == user_id()) added_self = true;
  }
  MembersByUser<WorkgroupMember> members;
  // As with folders, this shows the stored members, before the additions queued above.
  if (request.user_ids_to_remove_size() > 0 &&
      !LoadWorkgroupMembers(database(), workgroup.id(), &members)) {
    return false;
  }
  for (const std::string& id :
       handlers::FirstOfEach(request.user_ids_to_remove())) {
    const WorkgroupMember* current = members.Find(id);
    // An id without a current membership is passed over, so it sets neither the removal flag nor a
    // metric.
    if (current == nullptr) continue;
    WorkgroupMember member = *current;
    if (id == user_id()) removed_self = true;
    member.set_level(proto::teams::WorkgroupMemberEnum::REMOVED);
    member.add_dirty(WorkgroupMember::kLevelFieldNumber);
    batch.Add(std::move(member));
    metrics()->Record("remove_workgroup_member",
                      {{"workgroup_id", workgroup.id()}, {"user_id", id}});
  }
  for (const proto::users::AddressBookContact& contact : request.contacts_to_add()) {
    batch.Add(InviteFolderMember(folder.id(), contact));
  }
  RemoveInvitations(database(), request.invited_ids_to_remove(), &batch);
  // The workgroup carries the current user's own level, so it is rewritten only when this request
  // changes that user. Removal wins: a stored member named in both lists ends as REMOVED. Someone
  // not yet stored and named in both is skipped by the removal loop and ends as MEMBER.
  if (added_self || removed_self) {
    workgroup.set_member_level(removed_self
                                   ? proto::teams::WorkgroupMemberEnum::REMOVED
                                   : proto::teams::WorkgroupMemberEnum::MEMBER);
    workgroup.add_dirty(Workgroup::kMemberLevelFieldNumber);
    batch.Add(workgroup);
  }
  for (const std::string& id : added) {
    metrics()->Record("add_workgroup_member",
                      {{"workgroup_id", workgroup.id()}, {"user_id", id}});
  }
  return batch.Write(database(), changes);
}

// Changes the level of one existing member and nothing else. It never creates a membership: a
// lookup that doesn't find one fails the call.
bool Handlers::UpdateWorkgroupMember(
    const proto::handlers::UpdateWorkgroupMember::Request& request,
    proto::handlers::UpdateWorkgroupMember::Response* /*response*/,
    Changes* changes) {
  WorkgroupMember member;
  if (GetWorkgroupMember(database(), request.workgroup_id(), request.user_id(),
                         &member) != Lookup::kFound) {
    return false;
  }
  // Without a level the member becomes an ordinary MEMBER; the field's own
  // default is REMOVED, which would take the member out.
  member.set_level(request.has_level()
                       ? request.level()
                       : proto::teams::WorkgroupMemberEnum::MEMBER);
  member.add_dirty(WorkgroupMember::kLevelFieldNumber);
  return handlers::WriteObjects(database(), {&member}, changes);
}

}  // namespace syncer

/*
 * Builds the new records that edits write, and answers what an edit must know first: who belongs
 * to a thread, folder or workgroup, where an object lies in a folder tree, and what position a new
 * link gets. Reads take two steps: LoadList fetches the ids of a named list, then ReadTyped
 * fetches each record. An unreadable list fails the call, while the member loads and folder walks
 * skip an unreadable entry. The list FindObjectInFolder returns can be passed on to
 * GenerateFolderObjectPosition. State lives in the arguments and in the MembersByUser object a
 * caller holds.
 */
#include "syncer/app/handlers/edit_builders.h"

#include <utility>

#include "folders_common.pb.h"
#include "syncer/app/handlers/handler_routines.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/order.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/storage.h"
#include "teams_common.pb.h"
#include "threads_common.pb.h"

namespace syncer {

namespace {

using handlers::LoadList;
using handlers::ReadTyped;

// A new record of `type`: a fresh temporary id and `dirty` = [1].
template <typename Record>
Record NewRecord(proto::id::Type type) {
  Record record;
  record.set_id(ID::TempId(type));
  // Just the id is marked, however many fields a builder sets afterwards. ShareFolder changes an
  // existing folder, so it marks each changed field instead.
  record.add_dirty(Record::kIdFieldNumber);
  return record;
}

// The contact fields of a thread or folder invitation.
template <typename Invitation>
void FillContact(const proto::users::AddressBookContact& contact,
                 Invitation* invitation) {
  FillInvitationContact(contact, invitation);
  // Copied when present, so that a contact without the id gives an invitation without it rather
  // than one holding an empty string.
  if (contact.has_lightweight_invited_company_member_id()) {
    invitation->set_lightweight_invited_company_member_id(
        contact.lightweight_invited_company_member_id());
  }
}

// The first current member of list `list` whose user is `user_id`.
template <typename Member>
Lookup FindMember(Database* database, proto::id::Type type,
                  const std::string& list, const std::string& user_id,
                  Member* out) {
  // Cleared before the read, so kFailed and kAbsent leave nothing from an earlier lookup in `out`.
  out->Clear();
  MembersByUser<Member> members;
  if (!members.Load(database, type, list)) return Lookup::kFailed;
  const Member* found = members.Find(user_id);
  // Load skips members it cannot read, so kAbsent can also mean that the user's record was
  // unreadable.
  if (found == nullptr) return Lookup::kAbsent;
  *out = *found;
  return Lookup::kFound;
}

std::string FolderList(const std::string& folder_id) {
  return "FolderObject/folder/" + folder_id;
}

// The folder `id` names, when it is a collection.
bool IsCollection(Database* database, const std::string& id) {
  Folder folder;
  // The class is looked at after a successful read. An unreadable folder therefore counts as no
  // collection, and a search does not descend into it.
  return ReadTyped(database, proto::id::FOLDER, id, &folder) &&
         folder.folder_class() == proto::folders::FolderEnum::COLLECTION;
}

}  // namespace

// --- Builders ---------------------------------------------------------------

bool CanLinkInFolder(const std::string& object_id) {
  // Judged from the id's text without a database read, so true does not mean that the object
  // exists. Temporary ids carry a type as well and pass.
  switch (ID::Type(db::Slice(object_id))) {
    case proto::id::THREAD:
    case proto::id::FOLDER:
    case proto::id::CONTACT:
      return true;
    default:
      return false;
  }
}

FolderObject CreateFolderObject(const std::string& folder_id,
                                const std::string& object_id,
                                proto::access::ThreadAccess::Level level) {
  CHECK(CanLinkInFolder(object_id));
  auto link = NewRecord<FolderObject>(proto::id::FOLDER_OBJECT);
  link.set_folder_id(folder_id);
  // The root is the folder that directly holds the link, even when that folder lies inside
  // another.
  link.set_root_id(folder_id);
  link.set_object_id(object_id);
  switch (ID::Type(db::Slice(object_id))) {
    case proto::id::THREAD:
      link.set_object_type(proto::folders::FolderObjectEnum::THREAD);
      link.set_thread_access_level(level);
      break;
    case proto::id::FOLDER:
      link.set_object_type(proto::folders::FolderObjectEnum::FOLDER);
      break;
    // The CHECK above leaves CONTACT as the one remaining type. A type newly admitted by
    // CanLinkInFolder needs its own case here, or its links would be stored as contacts.
    default:
      link.set_object_type(proto::folders::FolderObjectEnum::CONTACT);
      break;
  }
  return link;
}

ThreadMember AddThreadMember(const std::string& thread_id,
                             const std::string& user_id,
                             proto::access::ThreadAccess::Level level,
                             int64_t now_usec) {
  auto member = NewRecord<ThreadMember>(proto::id::THREAD_MEMBER);
  member.set_thread_id(thread_id);
  member.set_root_id(thread_id);
  member.set_user_id(user_id);
  member.set_added_usec(now_usec);
  member.set_level(proto::threads::ThreadMemberEnum::RECIPIENT);
  member.set_thread_access_level(level);
  member.set_seen_message_sequence(-1);
  return member;
}

InvitedThreadMember InviteThreadMember(
    const std::string& thread_id, const proto::users::AddressBookContact& contact,
    proto::access::ThreadAccess::Level level) {
  // Unlike a member, an invitation gets no level and no time.
  auto invitation =
      NewRecord<InvitedThreadMember>(proto::id::INVITED_THREAD_MEMBER);
  invitation.set_thread_id(thread_id);
  invitation.set_root_id(thread_id);
  FillContact(contact, &invitation);
  invitation.set_thread_access_level(level);
  return invitation;
}

FolderMember AddFolderMember(const std::string& folder_id,
                             const std::string& user_id, int64_t now_usec) {
  auto member = NewRecord<FolderMember>(proto::id::FOLDER_MEMBER);
  member.set_folder_id(folder_id);
  member.set_root_id(folder_id);
  member.set_user_id(user_id);
  member.set_created_usec(now_usec);
  member.set_level(proto::folders::FolderMemberEnum::MEMBER);
  return member;
}

FolderMember ShareFolder(Folder* folder, const std::string& user_id,
                         int64_t now_usec) {
  folder->set_folder_type(proto::folders::FolderEnum::SHARED);
  folder->clear_parent_id();
  // Once cleared, the parent leaves no trace in the record, so the dirty entry is what shows the
  // removal. add_dirty appends without checking, so a second call would list both fields twice.
  folder->add_dirty(Folder::kFolderTypeFieldNumber);
  folder->add_dirty(Folder::kParentIdFieldNumber);
  // Uses the folder's id as it stands, so the folder must have its id before it is shared.
  return AddFolderMember(folder->id(), user_id, now_usec);
}

InvitedFolderMember InviteFolderMember(
    const std::string& folder_id,
    const proto::users::AddressBookContact& contact) {
  auto invitation =
      NewRecord<InvitedFolderMember>(proto::id::INVITED_FOLDER_MEMBER);
  invitation.set_folder_id(folder_id);
  invitation.set_root_id(folder_id);
  FillContact(contact, &invitation);
  return invitation;
}

WorkgroupMember AddWorkgroupMember(const std::string& workgroup_id,
                                   const std::string& user_id) {
  auto member = NewRecord<WorkgroupMember>(proto::id::WORKGROUP_MEMBER);
  member.set_workgroup_id(workgroup_id);
  member.set_root_id(workgroup_id);
  member.set_user_id(user_id);
  member.set_level(proto::teams::WorkgroupMemberEnum::MEMBER);
  return member;
}

// --- Reads ------------------------------------------------------------------

template <typename Member>
bool MembersByUser<Member>::Load(Database* database, proto::id::Type type,
                                 const std::string& list) {
  // A reused object must not keep members of the previous list. After a failed load the map is
  // empty and Find returns null for each user, so callers must check the result.
  by_user_.clear();
  std::vector<std::string> ids;
  if (!LoadList(database, list, &ids)) return false;
  for (const std::string& id : ids) {
    // Declared inside the loop because try_emplace moves from it when the user is new.
    Member member;
    if (!ReadTyped(database, type, id, &member)) continue;
    // The first listed member of a user stays.
    by_user_.try_emplace(member.user_id(), std::move(member));
  }
  return true;
}

// The pointer leads into the map and is valid until the next Load or the end of this object.
template <typename Member>
const Member* MembersByUser<Member>::Find(const std::string& user_id) const {
  const auto it = by_user_.find(user_id);
  return it == by_user_.end() ? nullptr : &it->second;
}

// The template's bodies are in this file, so other files can link just these instantiations. A
// further member type needs its own line.
template class MembersByUser<ThreadMember>;
template class MembersByUser<FolderMember>;
template class MembersByUser<WorkgroupMember>;

bool LoadThreadMembers(Database* database, const std::string& thread_id,
                       MembersByUser<ThreadMember>* members) {
  return members->Load(database, proto::id::THREAD_MEMBER,
                       "ThreadMember/" + thread_id);
}

// Covers the folder's own list, without inherited members; LoadFolderMembers follows the parents.
bool LoadFolderMembersByUser(Database* database, const std::string& folder_id,
                             MembersByUser<FolderMember>* members) {
  return members->Load(database, proto::id::FOLDER_MEMBER,
                       "FolderMember/" + folder_id);
}

bool LoadWorkgroupMembers(Database* database, const std::string& workgroup_id,
                          MembersByUser<WorkgroupMember>* members) {
  return members->Load(database, proto::id::WORKGROUP_MEMBER,
                       "WorkgroupMember/" + workgroup_id);
}

Lookup GetThreadMember(Database* database, const std::string& thread_id,
                       const std::string& user_id, ThreadMember* out) {
  return FindMember(database, proto::id::THREAD_MEMBER,
                    "ThreadMember/" + thread_id, user_id, out);
}

// A user who belongs to the folder just by inheritance is kAbsent here.
Lookup GetFolderMember(Database* database, const std::string& folder_id,
                       const std::string& user_id, FolderMember* out) {
  return FindMember(database, proto::id::FOLDER_MEMBER,
                    "FolderMember/" + folder_id, user_id, out);
}

Lookup GetWorkgroupMember(Database* database, const std::string& workgroup_id,
                          const std::string& user_id, WorkgroupMember* out) {
  return FindMember(database, proto::id::WORKGROUP_MEMBER,
                    "WorkgroupMember/" + workgroup_id, user_id, out);
}

Lookup FindObjectInFolder(Database* database, const std::string& object_id,
                          const std::string& folder_id, FolderObject* link,
                          std::vector<std::string>* listed) {
  // One frame per folder being searched: its list and the next entry.
  struct Frame {
    std::vector<std::string> ids;
    size_t next = 0;
  };
  std::vector<Frame> stack(1);
  // The starting folder's class is not checked, so an ordinary folder can be searched too, though
  // none is entered further down.
  if (!LoadList(database, FolderList(folder_id), &stack[0].ids)) {
    return Lookup::kFailed;
  }
  std::set<std::string> entered = {folder_id};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.ids.size()) {
      stack.pop_back();
      continue;
    }
    // Advanced before the entry is handled, so that after an inner folder is finished the search
    // resumes at the following entry.
    const std::string& id = frame.ids[frame.next++];
    // `link` doubles as the scratch record, so after kAbsent or kFailed it may hold some other
    // link.
    if (!ReadTyped(database, proto::id::FOLDER_OBJECT, id, link)) continue;
    if (link->object_id() == object_id) {
      *listed = frame.ids;
      return Lookup::kFound;
    }
    // The cheap type test comes first, then the folder read. The insert comes last, so `entered`
    // records just the folders about to be searched.
    if (link->object_type() != proto::folders::FolderObjectEnum::FOLDER ||
        !IsCollection(database, link->object_id()) ||
        !entered.insert(link->object_id()).second) {
      continue;
    }
    Frame inner;
    if (!LoadList(database, FolderList(link->object_id()), &inner.ids)) {
      // With part of the tree unread, kAbsent would be a false answer.
      return Lookup::kFailed;
    }
    // push_back may move the frames, leaving `frame` and `id` dangling; the next pass takes a new
    // reference.
    stack.push_back(std::move(inner));
  }
  return Lookup::kAbsent;
}

bool LoadFolderMembers(Database* database, const std::string& folder_id,
                       std::set<std::string>* user_ids) {
  std::set<std::string> entered;
  std::string current = folder_id;
  // insert reports false for a folder already visited. With 5 and 6 as each other's parent, the
  // walk from 5 reads 5 and 6, then stops.
  while (entered.insert(current).second) {
    std::vector<std::string> ids;
    if (!LoadList(database, "FolderMember/" + current, &ids)) return false;
    for (const std::string& id : ids) {
      FolderMember member;
      if (ReadTyped(database, proto::id::FOLDER_MEMBER, id, &member)) {
        user_ids->insert(member.user_id());
      }
    }
    Folder folder;
    // An unreadable folder ends the walk without failing it, and its own members are already in.
    // The result may then lack inherited members although the call returns true.
    if (!ReadTyped(database, proto::id::FOLDER, current, &folder) ||
        folder.parent_id().empty() ||
        folder.inherit_mode() != proto::folders::FolderEnum::INHERIT) {
      break;
    }
    current = folder.parent_id();
  }
  return true;
}

bool LoadFolderWorkgroups(Database* database, const Folder& folder,
                          std::vector<Workgroup>* workgroups) {
  const std::string& path = folder.full_path();
  // Without a comma find gives npos and substr takes the whole path: "a,b,c" gives "a", and "a"
  // gives "a". An empty path gives an empty id, whose read fails.
  const std::string root_id = path.substr(0, path.find(','));
  Folder root;
  if (!ReadTyped(database, proto::id::FOLDER, root_id, &root)) return false;
  // A tree without a workgroup is a success with nothing appended. The folder's own workgroup_id
  // is not consulted.
  if (root.workgroup_id().empty()) return true;
  Workgroup workgroup;
  if (!ReadTyped(database, proto::id::WORKGROUP, root.workgroup_id(),
                 &workgroup)) {
    return false;
  }
  workgroups->push_back(std::move(workgroup));
  return true;
}

// --- Positions --------------------------------------------------------------

std::string GenerateFolderObjectPosition(Database* database,
                                         const std::vector<std::string>& listed,
                                         bool append) {
  if (listed.empty()) return Order::Generate("", "");
  // The list holds the greatest position first.
  const std::string& neighbour_id = append ? listed.back() : listed.front();
  FolderObject neighbour;
  if (!ReadTyped(database, proto::id::FOLDER_OBJECT, neighbour_id,
                 &neighbour)) {
    return Order::Generate("", "");
  }
  // An empty bound is open. With positions "t" and "f" listed, append asks for a key below "f",
  // and the other case for one above "t".
  return append ? Order::Generate("", neighbour.position())
                : Order::Generate(neighbour.position(), "");
}

bool GenerateFolderObjectPosition(Database* database,
                                  const std::string& folder_id, bool append,
                                  std::string* position) {
  std::vector<std::string> listed;
  // On failure `position` keeps its old value.
  if (!LoadList(database, FolderList(folder_id), &listed)) return false;
  *position = GenerateFolderObjectPosition(database, listed, append);
  return true;
}

}  // namespace syncer

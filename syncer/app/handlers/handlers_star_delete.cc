// Edit handlers that file objects into the user's special folders or take
// them away: starring, deleting threads and folders, archiving a shared
// folder.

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
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/database.h"
#include "threads_common.pb.h"

namespace syncer {

namespace {

namespace ph = proto::handlers;
using handlers::LoadList;
using handlers::MarkDirty;
using handlers::NamesType;
using handlers::ReadTyped;
using handlers::ReadTypedAsIs;
using handlers::WriteObjects;
using proto::access::ThreadAccess;

// Number of characters kept from the front of a fresh Guid to form a deletion id.
constexpr size_t kDeletionIdLength = 12;

// A link taken out of its folder's order and deleted.
void Unfile(FolderObject* link) {
  // The position is emptied along with the deletion so that the link holds no place in the
  // folder's order. Only the record in memory changes; the caller has to write it.
  link->set_position("");
  link->set_deleted(true);
  MarkDirty(link, FolderObject::kPositionFieldNumber);
  MarkDirty(link, FolderObject::kDeletedFieldNumber);
}

// Deletes every folder link of `object_id`, tagging each with
// `deletion_id` when there is one, in one write of its own.
bool DeleteObjectFromFolders(Database* database, const std::string& object_id,
                             Changes* changes, const std::string& deletion_id) {
  std::vector<std::string> ids;
  // A list that cannot be loaded fails the call, while a single id that does not read as a folder
  // link is skipped, so one bad entry does not keep the other links alive.
  if (!LoadList(database, "FolderObject/object/" + object_id, &ids)) {
    return false;
  }
  RecordBatch batch;
  for (const std::string& id : ids) {
    FolderObject link;
    if (!ReadTyped(database, proto::id::FOLDER_OBJECT, id, &link)) continue;
    link.set_position("");
    link.set_deleted(true);
    // An empty id leaves the tag a link already has in place instead of blanking it. DeleteFolder
    // relies on this, as it has no deletion id to pass.
    if (!deletion_id.empty()) link.set_deletion_id(deletion_id);
    MarkDirty(&link, FolderObject::kPositionFieldNumber);
    MarkDirty(&link, FolderObject::kDeletedFieldNumber);
    batch.Add(std::move(link));
  }
  return batch.Write(database, changes);
}

// A new link of `object_id` first in `folder_id`.
bool NewLinkOnTop(Database* database, const std::string& folder_id,
                  const std::string& object_id, FolderObject* link) {
  *link = CreateFolderObject(folder_id, object_id, ThreadAccess::OWN);
  // With append false the position comes before the folder's present links. It is generated
  // straight into the link, so after a false return the link must not be written; both callers
  // give up at that point.
  return GenerateFolderObjectPosition(database, folder_id, /*append=*/false,
                                      link->mutable_position());
}

}  // namespace

void ServeStarDeleteHandlers(HandlerTable* table) {
  table->Serve<&Handlers::Star>();
  table->Serve<&Handlers::FolderDeleteAndArchive>();
  table->Serve<&Handlers::DeleteThread>();
  table->Serve<&Handlers::DeleteFolder>();
}

// Starring and unstarring share one path: the object's link in the starred folder is removed and
// written first, and only starring then adds a new link. Starring an object again without naming a
// collection therefore moves it to the top instead of filing it twice. The steps are separate
// writes, and the first that fails ends the call.
bool Handlers::Star(const ph::Star::Request& request,
                    ph::Star::Response* /*response*/, Changes* changes) {
  User own;
  // The starred folder is searched for an existing link even if the request names a collection, so
  // a user without one is refused in either case.
  if (!ReadTypedAsIs(database_, proto::id::USER, user_id_, &own) ||
      own.starred_folder_id().empty()) {
    return false;
  }
  const std::string& object_id = request.object_id();
  // Only threads, folders and contacts can be filed, and only into folders.
  if (!CanLinkInFolder(object_id) ||
      !NamesType(database_, ID::Type(db::Slice(object_id)), object_id) ||
      !NamesType(database_, proto::id::FOLDER, own.starred_folder_id())) {
    return false;
  }
  Folder collection;
  // An empty collection id stands for the starred folder, which was checked above. A named
  // collection must be checked here because the link is later filed into it with no further test.
  if (!request.collection_id().empty() &&
      !ReadTyped(database_, proto::id::FOLDER, request.collection_id(),
                 &collection)) {
    LOG(WARN) << "Refused to star " << object_id << " into "
              << request.collection_id() << ": no such folder";
    return false;
  }
  const bool is_thread =
      ID::Type(db::Slice(object_id)) == proto::id::THREAD;
  const std::map<std::string, std::string> arguments = {
      {is_thread ? "thread_id" : "folder_id", object_id}};
  const std::string kind = is_thread ? "_thread" : "_folder";

  if (is_thread) {
    Thread thread;
    // A thread that cannot be read skips this step and the filing still goes on; only a failed
    // write stops the request.
    if (ReadTyped(database_, proto::id::THREAD, object_id, &thread)) {
      thread.set_starred(request.star());
      if (!WriteObjects(database_, {&thread}, changes)) return false;
    }
  }
  const std::string target = request.collection_id().empty()
                                 ? own.starred_folder_id()
                                 : request.collection_id();
  FolderObject existing;
  std::vector<std::string> listed;
  const Lookup found = FindObjectInFolder(
      database_, object_id, own.starred_folder_id(), &existing, &listed);
  // A failed search must not pass for "not found": going on could file a second link next to one
  // that was merely not seen.
  if (found == Lookup::kFailed) return false;
  if (found == Lookup::kFound) {
    Unfile(&existing);
    if (!request.star()) metrics_->Record("unstar" + kind, arguments);
    if (!WriteObjects(database_, {&existing}, changes)) return false;
  }
  // Unstarring ends here and reports success only if there was a link to remove; an object that
  // was not in the starred folder gives false.
  if (!request.star()) return found == Lookup::kFound;

  FolderObject link;
  if (!NewLinkOnTop(database_, target, object_id, &link)) return false;
  metrics_->Record("star" + kind, arguments);
  return WriteObjects(database_, {&link}, changes);
}

// The order of the writes matters: first the thread, then its existing links, last the new trash
// link. DeleteObjectFromFolders deletes every listed link of the thread, so a trash link filed
// earlier would be deleted with the rest.
bool Handlers::DeleteThread(const ph::DeleteThread::Request& request,
                            ph::DeleteThread::Response* /*response*/,
                            Changes* changes) {
  Thread thread;
  if (!ReadTyped(database_, proto::id::THREAD, request.thread_id(), &thread)) {
    return false;
  }
  User own;
  const bool own_read = ReadTyped(database_, proto::id::USER, user_id_, &own);
  // A deleted document goes into the trash, which must be a folder.
  const bool to_trash = !thread.document_id().empty() && own_read &&
                        !own.trash_folder_id().empty();
  // Checked before the thread is marked, so a bad trash folder refuses the deletion with nothing
  // written. If the user record cannot be read or names no trash folder, to_trash is false and the
  // thread is deleted without being filed.
  if (to_trash &&
      !NamesType(database_, proto::id::FOLDER, own.trash_folder_id())) {
    return false;
  }
  // Ties the deleted document to the links its deletion touches.
  const std::string deletion_id =
      thread.document_id().empty()
          ? ""
          : ID::Guid().substr(0, kDeletionIdLength);
  thread.set_deleted(true);
  thread.set_deletion_id(deletion_id);
  MarkDirty(&thread, Thread::kDeletedFieldNumber);
  metrics_->Record("delete_thread", {{"thread_id", thread.id()}});
  if (!WriteObjects(database_, {&thread}, changes)) return false;
  // The links are listed under the id the thread has now, which differs
  // from the request's once the server has replaced a temporary id.
  if (!DeleteObjectFromFolders(database_, thread.id(), changes, deletion_id)) {
    return false;
  }

  RecordBatch batch;
  // to_trash implies a document id, so the deletion id is not empty here, and the trash link gets
  // the same tag as the thread and the links just removed.
  if (to_trash) {
    FolderObject link;
    if (!NewLinkOnTop(database_, own.trash_folder_id(), thread.id(), &link)) {
      return false;
    }
    link.set_deletion_id(deletion_id);
    batch.Add(std::move(link));
  }
  if (thread.thread_class() == proto::threads::ThreadEnum::CHANNEL &&
      own_read && !own.sidebar_folder_id().empty()) {
    Folder sidebar;
    if (ReadTyped(database_, proto::id::FOLDER, own.sidebar_folder_id(),
                  &sidebar)) {
      batch.Add(std::move(sidebar));
    }
  }
  return batch.Write(database_, changes);
}

// Marks the folder first and then the links that file it in other folders. Links to the folder's
// own contents are not touched here, since the list is taken by object and not by containing
// folder.
bool Handlers::DeleteFolder(const ph::DeleteFolder::Request& request,
                            ph::DeleteFolder::Response* /*response*/,
                            Changes* changes) {
  Folder folder;
  if (!ReadTyped(database_, proto::id::FOLDER, request.folder_id(), &folder)) {
    return false;
  }
  folder.set_deleted(true);
  MarkDirty(&folder, Folder::kDeletedFieldNumber);
  metrics_->Record("delete_folder", {{"folder_id", folder.id()}});
  if (!WriteObjects(database_, {&folder}, changes)) return false;
  return DeleteObjectFromFolders(database_, folder.id(), changes, "");
}

// Moves a shared folder into the user's archive and takes it from everyone else. All edits are
// gathered in one batch, and each refusal comes before its Write, so the folder cannot be left
// archived but still shared because a list failed to load.
bool Handlers::FolderDeleteAndArchive(
    const ph::FolderDeleteAndArchive::Request& request,
    ph::FolderDeleteAndArchive::Response* /*response*/, Changes* changes) {
  User own;
  if (!ReadTypedAsIs(database_, proto::id::USER, user_id_, &own)) return false;
  Folder folder;
  if (!ReadTypedAsIs(database_, proto::id::FOLDER, request.folder_id(),
                     &folder) ||
      folder.folder_type() != proto::folders::FolderEnum::SHARED) {
    return false;
  }
  const std::string& archive_id = own.archive_folder_id();
  // The folder is filed into the archive and parented on it.
  if (!NamesType(database_, proto::id::FOLDER, archive_id)) {
    LOG(WARN) << "Refused to archive folder " << folder.id() << ": the archive "
              << archive_id << " is no folder";
    return false;
  }
  std::vector<std::string> archived;
  // The archive's links are loaded once for two uses: finding out whether the folder is filed
  // there already, and placing a new link ahead of them.
  if (!LoadList(database_, "FolderObject/folder/" + archive_id, &archived)) {
    return false;
  }
  bool already_archived = false;
  for (const std::string& id : archived) {
    FolderObject link;
    // A link that cannot be read counts as no match. Finding the folder here keeps a repeated
    // request from filing it in the archive a second time.
    if (ReadTyped(database_, proto::id::FOLDER_OBJECT, id, &link) &&
        link.object_id() == request.folder_id()) {
      already_archived = true;
    }
  }

  RecordBatch batch;
  if (!already_archived) {
    FolderObject* link = batch.Add(
        CreateFolderObject(archive_id, request.folder_id(), ThreadAccess::OWN));
    link->set_position(
        GenerateFolderObjectPosition(database_, archived, /*append=*/false));
  }
  folder.set_delete_and_archive(true);
  // The parent is set and marked only if it differs, so archiving a folder that already sits under
  // the archive marks no parent change.
  if (folder.parent_id() != archive_id) {
    folder.set_parent_id(archive_id);
    MarkDirty(&folder, Folder::kParentIdFieldNumber);
  }
  // The batch receives a copy, so edits to `folder` after this point would not be written. It is
  // not moved, because its id is still needed for the lists below.
  batch.Add(folder);

  std::vector<std::string> ids;
  if (!LoadList(database_, "FolderObject/object/" + folder.id(), &ids)) {
    return false;
  }
  for (const std::string& id : ids) {
    FolderObject link;
    // The link in the archive is the one that must survive, so it is skipped together with
    // unreadable ones. With links in the archive, X and Y, only those in X and Y are deleted.
    if (!ReadTyped(database_, proto::id::FOLDER_OBJECT, id, &link) ||
        link.folder_id() == archive_id) {
      continue;
    }
    link.set_deleted(true);
    MarkDirty(&link, FolderObject::kDeletedFieldNumber);
    batch.Add(std::move(link));
  }
  ids.clear();
  if (!LoadList(database_, "FolderMember/" + folder.id(), &ids)) return false;
  for (const std::string& id : ids) {
    FolderMember member;
    // The acting user keeps their membership, and with it the archived folder; every other
    // membership that can be read is marked deleted.
    if (!ReadTyped(database_, proto::id::FOLDER_MEMBER, id, &member) ||
        member.user_id() == user_id_) {
      continue;
    }
    member.set_deleted(true);
    MarkDirty(&member, FolderMember::kDeletedFieldNumber);
    batch.Add(std::move(member));
  }
  ids.clear();
  if (!LoadList(database_, "InvitedFolderMember/" + folder.id(), &ids)) {
    return false;
  }
  // Open invitations are withdrawn too, or someone invited earlier could still join the archived
  // folder. They are ended through their level, not through a deleted flag as members are.
  for (const std::string& id : ids) {
    InvitedFolderMember invitation;
    if (!ReadTyped(database_, proto::id::INVITED_FOLDER_MEMBER, id,
                   &invitation)) {
      continue;
    }
    invitation.set_level(proto::folders::InvitedFolderMemberEnum::REMOVED);
    MarkDirty(&invitation, InvitedFolderMember::kLevelFieldNumber);
    batch.Add(std::move(invitation));
  }
  return batch.Write(database_, changes);
}

}  // namespace syncer

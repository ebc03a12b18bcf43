// Single actions on threads, folders and workgroups: the server calls that
// ask for access, recover or wipe out a thread and join a folder, and the
// local writes that join a thread, record a visit among the sidebar's recent
// items, purge a workgroup and reposition or delete a folder object.

#include <string>
#include <utility>

#include "access.pb.h"
#include "affinity.pb.h"
#include "api.pb.h"
#include "folders_common.pb.h"
#include "handlers.pb.h"
#include "sidebar.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handler_routines.h"
#include "syncer/app/handlers/handler_table.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/id.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/storage.h"
#include "threads_common.pb.h"

namespace syncer {

namespace {

// The signed-in user's record; its id is a server id, never a temp one.
bool ReadSignedInUser(Database* database, const std::string& user_id,
                      User* user) {
  return database->storage()->Read(user_id, user, /*follow_temp_ids=*/false);
}

// Looks for exactly this value: a thread whose only permit is ALL does not pass a test for JOIN.
bool HasPermit(const Thread& thread, proto::access::PermitType permit) {
  for (int value : thread.permits()) {
    if (value == permit) return true;
  }
  return false;
}

// The sidebar's kind of a visited object; false for a kind it does not list.
bool SidebarObjectType(const std::string& object_id,
                       proto::affinity::ObjectType* type) {
  // The kind is read from the id alone, without the store. On false `type` is left unset, so
  // callers must not use it then.
  switch (ID::Type(db::Slice(object_id))) {
    case proto::id::THREAD:
      *type = proto::affinity::THREAD;
      return true;
    case proto::id::FOLDER:
      *type = proto::affinity::FOLDER;
      return true;
    default:
      return false;
  }
}

// Puts `visited` first among the recent items and drops its older entry.
void MoveToFrontOfRecentItems(proto::sidebar::SidebarItem visited,
                              proto::sidebar::SidebarData* sidebar) {
  // The list is rebuilt instead of edited in place: with A, B, C stored and B visited, the result
  // is B, A, C. A new object D gives D, A, B, C, as nothing here limits the length.
  google::protobuf::RepeatedPtrField<proto::sidebar::SidebarItem> items;
  *items.Add() = std::move(visited);
  for (proto::sidebar::SidebarItem& item : *sidebar->mutable_recent_items()) {
    // Compares with the first entry of the new list because `visited` has been moved from by now.
    // Every older entry with that id is dropped, not just the first.
    if (item.object_id() != items.Get(0).object_id()) {
      *items.Add() = std::move(item);
    }
  }
  // After the swap the sidebar owns the new list, and the old one, with its moved-from entries, is
  // destroyed on return.
  sidebar->mutable_recent_items()->Swap(&items);
}

// The folder classes whose objects the user may take out.
bool AllowsDeletingObjects(const Folder& folder) {
  // A class not named here is refused, so a new folder class blocks deletion until it is added to
  // the list.
  switch (folder.folder_class()) {
    case proto::folders::FolderEnum::STANDARD:
    case proto::folders::FolderEnum::DESKTOP:
    case proto::folders::FolderEnum::ARCHIVE:
    case proto::folders::FolderEnum::PERSONAL:
    case proto::folders::FolderEnum::COLLECTION:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Each call finds its row through the method's request type. Serving the same method twice, here
// or in another family, fails the CHECK in Serve and stops the process when the table is first
// built.
void ServeActionHandlers(HandlerTable* table) {
  table->Serve<&Handlers::UpdateFolderObject>();
  table->Serve<&Handlers::RequestAccess>();
  table->Serve<&Handlers::PurgeWorkgroup>();
  table->Serve<&Handlers::DeleteFolderObject>();
  table->Serve<&Handlers::RecoverThread>();
  table->Serve<&Handlers::JoinThread>();
  table->Serve<&Handlers::JoinFolder>();
  table->Serve<&Handlers::RecordObjectVisit>();
  table->Serve<&Handlers::WipeoutThread>();
}

// --- Server calls ------------------------------------------------------------

bool Handlers::RequestAccess(
    const proto::handlers::RequestAccess::Request& request,
    proto::handlers::RequestAccess::Response* /*response*/, Changes* /*changes*/) {
  // The result tells only whether the server call succeeded: the answer is not looked at, and
  // nothing is written to the store.
  proto::api::AccessRequest server_request;
  server_request.add_object_ids(request.object_id());
  if (request.has_referrer()) server_request.set_referrer(request.referrer());
  proto::api::GenericResponse answer;
  return handlers::CallServer(engine_, &API::RequestAccess,
                              server_request, &answer);
}

bool Handlers::RecoverThread(
    const proto::handlers::RecoverThread::Request& request,
    proto::handlers::RecoverThread::Response* response, Changes* /*changes*/) {
  proto::api::RecoverThreadRequest server_request;
  server_request.set_thread_id(request.thread_id());
  // Copied only when present, so the server can still tell an unset field from one set to its
  // default.
  if (request.has_recover_access_check()) {
    server_request.set_recover_access_check(request.recover_access_check());
  }
  proto::api::RecoverThreadResponse answer;
  // The call can succeed and still carry an error inside the answer. Both count as failure, and
  // both are tested before the merge so that a refused recovery changes nothing locally.
  if (!handlers::CallServer(engine_, &API::RecoverThread, server_request,
                            &answer) ||
      answer.syncer_response().has_error()) {
    return false;
  }
  // The server's objects come in through the engine, not through `changes`, which this handler
  // leaves untouched.
  handlers::MergeFromServer(engine_, answer.syncer_response());
  // Set even when the answer has none.
  response->set_deleted_user_id(answer.deleted_user_id());
  return true;
}

bool Handlers::WipeoutThread(
    const proto::handlers::WipeoutThread::Request& request,
    proto::handlers::WipeoutThread::Response* /*response*/, Changes* /*changes*/) {
  proto::api::WipeoutThreadRequest server_request;
  server_request.set_thread_id(request.thread_id());
  proto::api::SyncerResponse answer;
  // Here the answer is itself the sync response, so its error is tested directly. On failure
  // nothing is merged and the local copy of the thread stays as it was.
  if (!handlers::CallServer(engine_, &API::WipeoutThread, server_request,
                            &answer) ||
      answer.has_error()) {
    return false;
  }
  handlers::MergeFromServer(engine_, answer);
  return true;
}

bool Handlers::JoinFolder(const proto::handlers::JoinFolder::Request& request,
                          proto::handlers::JoinFolder::Response* response,
                          Changes* /*changes*/) {
  proto::api::JoinFolderRequest server_request;
  server_request.set_folder_id(request.folder_id());
  server_request.set_secret_path(request.secret_path());
  proto::api::JoinFolderResponse answer;
  if (!handlers::CallServer(engine_, &API::JoinFolder, server_request,
                            &answer)) {
    return false;
  }
  // A refused join is an answer for the page to show.
  if (answer.has_alert_user_error()) {
    *response->mutable_alert_user_error() = answer.alert_user_error();
    // True although the user has not joined: where the result decides, a false would make Run skip
    // the encoding and the alert would be lost. No updates are merged on this path.
    return true;
  }
  handlers::MergeFromServer(engine_, answer.updates());
  return true;
}

// --- Local writes ------------------------------------------------------------

bool Handlers::JoinThread(const proto::handlers::JoinThread::Request& request,
                          proto::handlers::JoinThread::Response* /*response*/,
                          Changes* changes) {
  User user;
  // The record's contents are not used below; the read only makes the join fail when the signed-in
  // user is not in the store.
  if (!ReadSignedInUser(database_, user_id_, &user)) return false;
  Thread thread;
  // The permit is tested on the stored thread, so the thread must already be in the store; this
  // handler does not ask the server for it.
  if (!handlers::ReadTyped(database_, proto::id::THREAD, request.thread_id(),
                           &thread) ||
      !HasPermit(thread, proto::access::JOIN)) {
    return false;
  }

  ThreadMember member;
  // The member is created locally, so it gets a temp id. Its id is the one field listed as dirty
  // here; the fields set below carry no mark of their own.
  member.set_id(ID::TempId(proto::id::THREAD_MEMBER));
  member.add_dirty(ThreadMember::kIdFieldNumber);
  member.set_thread_id(request.thread_id());
  // The thread serves as both the member's thread and its root.
  member.set_root_id(request.thread_id());
  member.set_user_id(user_id_);
  member.set_added_by(user_id_);
  member.set_added_usec(database_->clock()->NowMicros());
  member.set_level(proto::threads::ThreadMemberEnum::PARTICIPANT);
  member.set_joined_thread(true);

  // Appended, not merged: every join adds one more ALL.
  thread.add_permits(proto::access::ALL);
  handlers::MarkDirty(&thread, Thread::kPermitsFieldNumber);
  // Member and thread go into one write call, so a single result covers the new member and the
  // added permit.
  return handlers::WriteObjects(database_, {&member, &thread}, changes);
}

bool Handlers::RecordObjectVisit(
    const proto::handlers::RecordObjectVisit::Request& request,
    proto::handlers::RecordObjectVisit::Response* /*response*/,
    Changes* changes) {
  User user;
  // Without a sidebar folder there is nowhere to record the visit, so the call fails before
  // anything is written.
  if (!ReadSignedInUser(database_, user_id_, &user) ||
      !user.has_sidebar_folder_id()) {
    return false;
  }
  Folder sidebar_folder;
  if (!handlers::ReadTyped(database_, proto::id::FOLDER,
                           user.sidebar_folder_id(), &sidebar_folder)) {
    return false;
  }
  proto::sidebar::SidebarItem visited;
  proto::affinity::ObjectType object_type;
  // The order matters: the first test sets object_type and rejects kinds the sidebar does not
  // list, and only then is the id checked against the database under its own type.
  if (!SidebarObjectType(request.object_id(), &object_type) ||
      !handlers::NamesType(database_, ID::Type(db::Slice(request.object_id())),
                           request.object_id())) {
    return false;
  }
  visited.set_object_type(object_type);
  visited.set_object_id(request.object_id());
  // The priority is the time the page sent, not the store's clock. It does not affect the order
  // here: a visit with an older time still goes to the front.
  visited.set_priority(request.time());
  MoveToFrontOfRecentItems(std::move(visited),
                           sidebar_folder.mutable_generated_sidebar());
  // The generated sidebar is the server's: nothing is uploaded, and its next
  // copy replaces this one.
  return handlers::WriteObjects(database_, {&sidebar_folder}, changes);
}

bool Handlers::PurgeWorkgroup(
    const proto::handlers::PurgeWorkgroup::Request& request,
    proto::handlers::PurgeWorkgroup::Response* /*response*/, Changes* changes) {
  Workgroup workgroup;
  if (!handlers::ReadTyped(database_, proto::id::WORKGROUP,
                           request.workgroup_id(), &workgroup)) {
    return false;
  }
  // The workgroup is flagged, not removed, and the flag is marked dirty. It is written before the
  // folder is even read.
  workgroup.set_deleted(true);
  handlers::MarkDirty(&workgroup, Workgroup::kDeletedFieldNumber);
  if (!handlers::WriteObjects(database_, {&workgroup}, changes)) return false;

  // The workgroup stays deleted even when its folder cannot be released.
  Folder folder;
  // A false from here on does not mean that nothing happened, since the first write has already
  // been made.
  if (!handlers::ReadTyped(database_, proto::id::FOLDER, workgroup.folder_id(),
                           &folder)) {
    return false;
  }
  // Cuts the folder's link to the workgroup and makes it a root shared folder. Unlike the deletion
  // above, neither field is marked dirty.
  folder.clear_workgroup_id();
  folder.set_is_root_shared_folder(true);
  return handlers::WriteObjects(database_, {&folder}, changes);
}

bool Handlers::UpdateFolderObject(
    const proto::handlers::UpdateFolderObject::Request& request,
    proto::handlers::UpdateFolderObject::Response* /*response*/,
    Changes* changes) {
  FolderObject folder_object;
  if (!handlers::ReadTyped(database_, proto::id::FOLDER_OBJECT,
                           request.folder_object_id(), &folder_object)) {
    return false;
  }
  // Without a position nothing is changed or marked, but the object is still written and the
  // result is that of the write.
  if (request.has_position()) {
    folder_object.set_position(request.position());
    handlers::MarkDirty(&folder_object, FolderObject::kPositionFieldNumber);
  }
  return handlers::WriteObjects(database_, {&folder_object}, changes);
}

bool Handlers::DeleteFolderObject(
    const proto::handlers::DeleteFolderObject::Request& request,
    proto::handlers::DeleteFolderObject::Response* /*response*/,
    Changes* changes) {
  FolderObject folder_object;
  Folder folder;
  // The folder's id comes from the folder object, so the object must be read first; the
  // short-circuit keeps a failed read from being used. The folder is read only to test its class
  // and is not written.
  if (!handlers::ReadTyped(database_, proto::id::FOLDER_OBJECT,
                           request.folder_object_id(), &folder_object) ||
      !handlers::ReadTyped(database_, proto::id::FOLDER,
                           folder_object.folder_id(), &folder) ||
      !AllowsDeletingObjects(folder)) {
    return false;
  }
  // Deleting also blanks the position, so both fields are marked dirty; a field changed without
  // its mark would not be listed as a local change.
  folder_object.set_position("");
  folder_object.set_deleted(true);
  handlers::MarkDirty(&folder_object, FolderObject::kPositionFieldNumber);
  handlers::MarkDirty(&folder_object, FolderObject::kDeletedFieldNumber);
  return handlers::WriteObjects(database_, {&folder_object}, changes);
}

}  // namespace syncer

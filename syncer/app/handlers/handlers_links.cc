// The handlers that move folders through the servers, answer access
// requests, and turn the short names found in links (invite codes, secret
// paths, chat and folder slugs) into object ids.

#include <set>
#include <string>
#include <vector>

#include "access.pb.h"
#include "api.pb.h"
#include "folders_common.pb.h"
#include "handlers.pb.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/edit_builders.h"
#include "syncer/app/handlers/handler_routines.h"
#include "syncer/app/handlers/handler_table.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/record_batch.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/search/autocomplete.h"
#include "syncer/core/store/database.h"

namespace syncer {

namespace {

// True when `folder_id` or one of its ancestors is the moved folder (named
// by any of `moved_ids`): moving it there would make its parents a cycle.
// Stored parents may already form a cycle, so the walk stops at a folder
// seen before.
bool IsAtOrBelow(Database* database, const std::string& folder_id,
                 const std::set<std::string>& moved_ids) {
  // Ids already walked. With A under B and B under A, a walk from A visits both, fails to insert A
  // again and ends with false unless one of them was the moved folder.
  std::set<std::string> seen;
  std::string id = folder_id;
  while (!id.empty() && seen.insert(id).second) {
    if (moved_ids.count(id) > 0) return true;
    Folder folder;
    // A folder that cannot be read ends the walk as a root would: the move is not refused on its
    // account.
    if (!handlers::ReadTyped(database, proto::id::FOLDER, id, &folder)) break;
    // Checks the stored id as well as the one looked up, as the two may be different names for one
    // folder. The caller passes both names of the moved folder for the same reason.
    if (moved_ids.count(folder.id()) > 0) return true;
    id = folder.parent_id();
  }
  return false;
}

// Whether one of the folder objects `listed` links `object_id`.
bool IsListedIn(Database* database, const std::vector<std::string>& listed,
                const std::string& object_id) {
  // Reads one record per entry until a match, so the cost grows with the folder. Entries that
  // cannot be read are passed over.
  for (const std::string& id : listed) {
    FolderObject link;
    if (handlers::ReadTypedAsIs(database, proto::id::FOLDER_OBJECT, id,
                                &link) &&
        link.object_id() == object_id) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Enters this file's handlers in the table. Each is named as a template argument, so a renamed or
// removed method fails to compile here.
void ServeLinkHandlers(HandlerTable* table) {
  table->Serve<&Handlers::MoveFolderObject>();
  table->Serve<&Handlers::RespondToAccessRequests>();
  table->Serve<&Handlers::ResolveSecretPath>();
  table->Serve<&Handlers::MoveFolder>();
  table->Serve<&Handlers::ResolveChatSlug>();
  table->Serve<&Handlers::ResolveFolderSlug>();
  table->Serve<&Handlers::ResolveInviteLink>();
}

// Moves a link by marking the old one deleted and adding one in the target, with the folder's
// parent changed where it followed that link. All checks come before the single Write at the end,
// so a refusal leaves the store as it was. No server is called here.
bool Handlers::MoveFolderObject(
    const proto::handlers::MoveFolderObject::Request& request,
    proto::handlers::MoveFolderObject::Response* /*response*/,
    Changes* changes) {
  FolderObject old_link;
  if (!handlers::ReadTyped(database(), proto::id::FOLDER_OBJECT,
                           request.folder_object_id(), &old_link)) {
    return false;
  }
  // Already there: success with nothing written, even if the folder itself cannot be read.
  if (request.to_folder_id() == old_link.folder_id()) return true;
  if (request.to_folder_id() == old_link.object_id()) return false;
  // Only a folder can take the link, or be a folder's parent.
  Folder target;
  if (!handlers::ReadTyped(database(), proto::id::FOLDER,
                           request.to_folder_id(), &target)) {
    LOG(WARN) << "Refused to move folder object " << old_link.id() << " into "
              << request.to_folder_id() << ": no such folder";
    return false;
  }
  User user;
  // Read for the desktop and personal folder ids used further down. Without a user record the move
  // is refused, also for objects that are not folders.
  if (!handlers::ReadTypedAsIs(database(), proto::id::USER, user_id(), &user)) {
    return false;
  }
  const bool moves_folder =
      old_link.object_type() == proto::folders::FolderObjectEnum::FOLDER;
  Folder folder;
  if (moves_folder) {
    if (!handlers::ReadTyped(database(), proto::id::FOLDER, old_link.object_id(),
                             &folder)) {
      return false;
    }
    // With C inside F, moving F into C walks C, then F, and is refused. Links to other objects
    // skip this, as they have nothing below them to loop through.
    if (IsAtOrBelow(database(), request.to_folder_id(),
                    {old_link.object_id(), folder.id()})) {
      LOG(WARN) << "Refused to move folder " << folder.id()
                << " below itself into " << request.to_folder_id();
      return false;
    }
  }
  if (!CanLinkInFolder(old_link.object_id())) {
    LOG(WARN) << "Folder object " << old_link.id()
              << " links an object of no linkable type";
    return false;
  }

  RecordBatch batch;
  // The old link is written with its deleted flag set rather than dropped, and the dirty entry
  // records which field changed.
  FolderObject* deleted = batch.Add(old_link);
  deleted->set_deleted(true);
  deleted->add_dirty(FolderObject::kDeletedFieldNumber);

  std::vector<std::string> listed;
  // Failing here is still harmless to the old link: its deletion is in the batch but not yet
  // written.
  if (!handlers::LoadList(database(),
                          "FolderObject/folder/" + request.to_folder_id(),
                          &listed)) {
    return false;
  }
  // If the target already links the object, no second link is made and the move comes down to
  // removing the old one. This keeps an object from being listed twice in a folder.
  if (!IsListedIn(database(), listed, old_link.object_id())) {
    // The new link gets OWN access whatever the old one had. A position in the request wins;
    // otherwise one is worked out from the target's present entries and `append`.
    FolderObject* link = batch.Add(CreateFolderObject(
        request.to_folder_id(), old_link.object_id(),
        proto::access::ThreadAccess::OWN));
    *link->mutable_position() =
        request.has_position()
            ? request.position()
            : GenerateFolderObjectPosition(database(), listed, request.append());
  }
  if (moves_folder) {
    // The parent follows only the link that stood for it. A folder whose parent is P but which is
    // also linked in Q keeps P when its link in Q moves to R.
    const bool from_parent = folder.parent_id() == old_link.folder_id();
    // A folder whose parent is the desktop folder may have its link in the personal folder; the
    // ids differ, but moving that link counts as moving the folder.
    const bool from_personal_desktop =
        folder.parent_id() == user.desktop_folder_id() &&
        old_link.folder_id() == user.personal_folder_id();
    if (from_parent || from_personal_desktop) {
      folder.set_parent_id(request.to_folder_id());
      folder.add_dirty(Folder::kParentIdFieldNumber);
      batch.Add(std::move(folder));
    }
  }
  return batch.Write(database(), changes);
}

// Leaves the decision to the server and changes nothing locally until it accepts. The result
// arrives through MergeFromServer, which is why `changes` is unused.
bool Handlers::MoveFolder(const proto::handlers::MoveFolder::Request& request,
                          proto::handlers::MoveFolder::Response* /*response*/,
                          Changes* /*changes*/) {
  proto::api::MoveFolderRequest server_request;
  // All four are set even where the request left them out, so the server receives each as present,
  // with its default value.
  server_request.set_folder_id(request.folder_id());
  server_request.set_new_parent_id(request.new_parent_id());
  server_request.set_current_folder_id(request.current_folder_id());
  server_request.set_action(request.action());
  proto::api::SyncerResponse answer;
  if (!handlers::CallServer(engine(), &API::MoveFolder, server_request,
                            &answer)) {
    return false;
  }
  // Reached when the call itself went through but the server said no. Whatever else the answer
  // carries is then not merged, unlike in ResolveInviteLink.
  if (answer.has_error()) {
    LOG(WARN) << "Folder move refused: " << request.folder_id();
    return false;
  }
  handlers::MergeFromServer(engine(), answer);
  return true;
}

// Gives the same response to every request that can be read. Unknown ids and ids of other types
// are skipped without failing the call, and if none is left the empty batch is still written and
// the answer is true.
bool Handlers::RespondToAccessRequests(
    const proto::handlers::RespondToAccessRequests::Request& request,
    proto::handlers::RespondToAccessRequests::Response* /*response*/,
    Changes* changes) {
  RecordBatch batch;
  handlers::ChangeEach<UserRequest>(
      database(), proto::id::USER_REQUEST, request.request_ids(),
      [&](UserRequest* user_request) {
        user_request->set_user_response(request.type());
        user_request->add_dirty(UserRequest::kUserResponseFieldNumber);
      },
      &batch);
  return batch.Write(database(), changes);
}

// False means only that the call failed. An invite the server turned down still answers true, and
// the caller tells it by the missing folder id.
bool Handlers::ResolveInviteLink(
    const proto::handlers::ResolveInviteLink::Request& request,
    proto::handlers::ResolveInviteLink::Response* response,
    Changes* /*changes*/) {
  proto::api::ResolveInviteLinkRequest server_request;
  server_request.set_url_slug(request.url_slug());
  server_request.set_invite_code(request.invite_code());
  proto::api::ResolveInviteLinkResponse answer;
  if (!handlers::CallServer(engine(), &API::ResolveInviteLink,
                            server_request, &answer)) {
    return false;
  }
  // Applied even when it carries an error: it may still bring the folder.
  handlers::MergeFromServer(engine(), answer.syncer_response());
  // Set after the merge, so that a folder brought by the answer is handed to the store before its
  // id goes back to the caller.
  if (answer.has_folder_id()) response->set_folder_id(answer.folder_id());
  return true;
}

// Answers from the local search index without asking the server. One index covers folders and
// threads, so the type of the id found picks the response field; whatever is not a folder is
// returned as a thread.
bool Handlers::ResolveSecretPath(
    const proto::handlers::ResolveSecretPath::Request& request,
    proto::handlers::ResolveSecretPath::Response* response,
    Changes* /*changes*/) {
  std::string id;
  if (!database()->autocomplete()->GetIdForSecretPath(request.secret_path(),
                                                      &id)) {
    return false;
  }
  if (ID::Type(db::Slice(id)) == proto::id::FOLDER) {
    response->set_folder_id(id);
  } else {
    response->set_thread_id(id);
  }
  return true;
}

// Looks the slug up exactly as given, with no change of case. An unknown slug answers false and
// leaves the response untouched.
bool Handlers::ResolveChatSlug(
    const proto::handlers::ResolveChatSlug::Request& request,
    proto::handlers::ResolveChatSlug::Response* response, Changes* /*changes*/) {
  std::string thread_id;
  if (!database()->autocomplete()->GetThreadIdForUrlSlug(request.url_slug(),
                                                         &thread_id)) {
    return false;
  }
  response->set_thread_id(thread_id);
  return true;
}

// The folder counterpart of ResolveChatSlug, with a lookup of its own, so a chat's slug is not
// offered as a folder.
bool Handlers::ResolveFolderSlug(
    const proto::handlers::ResolveFolderSlug::Request& request,
    proto::handlers::ResolveFolderSlug::Response* response,
    Changes* /*changes*/) {
  std::string folder_id;
  if (!database()->autocomplete()->GetFolderIdForUrlSlug(request.url_slug(),
                                                         &folder_id)) {
    return false;
  }
  response->set_folder_id(folder_id);
  return true;
}

}  // namespace syncer

// The handlers that create folders, collections and workgroups on the
// client, before the servers know of them.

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
#include "syncer/core/base/id.h"
#include "syncer/core/store/database.h"
#include "teams_common.pb.h"

namespace syncer {

namespace {

using proto::folders::FolderEnum;

// A new folder as the user makes it: temporary id, nothing but itself
// dirty, its creator and times.
Folder NewFolder(const std::string& creator_id, const Clock* clock) {
  // Shared start for the child folder, shared folder and collection handlers. The class is
  // STANDARD until a caller replaces it, and the folder type is left for the caller to set. Dirty
  // entries are field numbers, and the id's is the one entered here.
  Folder folder;
  folder.set_id(ID::TempId(proto::id::FOLDER));
  folder.add_dirty(Folder::kIdFieldNumber);
  folder.set_creator_id(creator_id);
  folder.set_updated_usec(clock->NowMicros());
  folder.set_created_usec(clock->NowMicros());
  folder.set_folder_class(FolderEnum::STANDARD);
  return folder;
}

// Type and class are recorded as their enum numbers, so a caller must set both before calling
// this.
void RecordCreateFolder(Metrics* metrics, const Folder& folder) {
  metrics->Record("create_folder",
                  {{"folder_id", folder.id()},
                   {"folder_type", std::to_string(folder.folder_type())},
                   {"folder_class", std::to_string(folder.folder_class())}});
}

}  // namespace

void ServeFolderCreateHandlers(HandlerTable* table) {
  table->Serve<&Handlers::CreateChildFolder>();
  table->Serve<&Handlers::CreateWorkgroup>();
  table->Serve<&Handlers::CreateSharedFolder>();
  table->Serve<&Handlers::CreateCollection>();
}

// Writes two records: the folder, which names its parent, and a link that files it in that parent.
// The checks that can refuse the request come before the write, so a refusal stores neither.
bool Handlers::CreateChildFolder(
    const proto::handlers::CreateChildFolder::Request& request,
    proto::handlers::CreateChildFolder::Response* response, Changes* changes) {
  Folder parent;
  if (!handlers::ReadTyped(database(), proto::id::FOLDER, request.parent_id(),
                           &parent)) {
    return false;
  }
  Folder folder = NewFolder(user_id(), database()->clock());
  if (request.has_color()) folder.set_color(request.color());
  if (request.has_title()) folder.set_title(request.title());
  folder.set_parent_id(request.parent_id());
  // A child is shared only under a parent that is both SHARED and STANDARD. Under a SHARED parent
  // of class COLLECTION, for example, the second test fails and the child becomes PRIVATE.
  const bool shared = parent.folder_type() == FolderEnum::SHARED &&
                      parent.folder_class() == FolderEnum::STANDARD;
  folder.set_folder_type(shared ? FolderEnum::SHARED : FolderEnum::PRIVATE);
  FolderObject link = CreateFolderObject(request.parent_id(), folder.id(),
                                         proto::access::ThreadAccess::OWN);
  // The position depends on what the parent already holds and on the request's append flag.
  // Without one the link can't be placed, so the call stops here with nothing written.
  if (!GenerateFolderObjectPosition(database(), request.parent_id(),
                                    request.append(), link.mutable_position())) {
    return false;
  }
  response->set_folder_id(folder.id());
  RecordCreateFolder(metrics(), folder);
  return handlers::WriteObjects(database(), {&folder, &link}, changes);
}

// Makes a folder that stands on its own: no parent, no link and a type of SHARED from the start.
bool Handlers::CreateSharedFolder(
    const proto::handlers::CreateSharedFolder::Request& request,
    proto::handlers::CreateSharedFolder::Response* response, Changes* changes) {
  User user;
  // The user record is read just to require that it exists; nothing is taken from it.
  if (!handlers::ReadTypedAsIs(database(), proto::id::USER, user_id(), &user)) {
    return false;
  }
  Folder folder = NewFolder(user_id(), database()->clock());
  if (request.has_title()) folder.set_title(request.title());
  if (request.has_color()) folder.set_color(request.color());
  folder.set_folder_type(FolderEnum::SHARED);
  // With no parent above it, the folder's path consists of its own id. This must follow NewFolder,
  // which makes the id.
  folder.set_full_path(folder.id());
  response->set_folder_id(folder.id());
  RecordCreateFolder(metrics(), folder);
  return handlers::WriteObjects(database(), {&folder}, changes);
}

// Makes a collection under a starred folder and fills it, partly by moving existing links and
// partly by linking objects directly. It reads and checks every input before building the batch,
// so a single bad id refuses the whole request.
bool Handlers::CreateCollection(
    const proto::handlers::CreateCollection::Request& request,
    proto::handlers::CreateCollection::Response* response, Changes* changes) {
  User user;
  if (!handlers::ReadTypedAsIs(database(), proto::id::USER, user_id(), &user)) {
    return false;
  }
  // A link or object named twice is filed once.
  const std::vector<std::string> moved_ids =
      handlers::FirstOfEach(request.folder_object_ids());
  const std::vector<std::string> object_ids =
      handlers::FirstOfEach(request.object_ids());
  // Runs parallel to moved_ids: entry i holds the link read for id i. One link that can't be read
  // fails the call.
  std::vector<FolderObject> moved(moved_ids.size());
  for (size_t i = 0; i < moved_ids.size(); ++i) {
    if (!handlers::ReadTyped(database(), proto::id::FOLDER_OBJECT, moved_ids[i],
                             &moved[i])) {
      return false;
    }
  }
  Folder parent;
  // Collections may be made only directly under a folder of class STARRED.
  if (!handlers::ReadTyped(database(), proto::id::FOLDER, request.parent_id(),
                           &parent) ||
      parent.folder_class() != FolderEnum::STARRED) {
    return false;
  }
  for (const std::string& id : object_ids) {
    // The expected type is taken from the id itself and then checked against the database, since
    // the request gives bare ids of mixed types.
    if (!CanLinkInFolder(id) ||
        !handlers::NamesType(database(), ID::Type(db::Slice(id)), id)) {
      return false;
    }
  }
  // The objects behind the moved links must pass the same test as those named directly, because
  // they get new links in the collection.
  for (const FolderObject& old_link : moved) {
    if (!CanLinkInFolder(old_link.object_id())) return false;
  }

  RecordBatch batch;
  // This pointer is used until the end of the method, after many more records are added, so
  // RecordBatch must not move a record once it has handed out its address.
  Folder* collection = batch.Add(NewFolder(user_id(), database()->clock()));
  collection->set_parent_id(request.parent_id());
  if (request.has_title()) collection->set_title(request.title());
  collection->set_folder_class(FolderEnum::COLLECTION);
  collection->set_folder_type(parent.folder_type());
  collection->set_full_path(collection->id());
  FolderObject* link = batch.Add(CreateFolderObject(
      request.parent_id(), collection->id(), proto::access::ThreadAccess::OWN));
  if (request.has_position()) link->set_position(request.position());
  // Holds the object ids already linked in the collection, across both loops. With two moved links
  // to object T and object_ids of T and U, both old links are marked deleted, but the collection
  // gets one link to T and one to U.
  std::set<std::string> filed;
  for (FolderObject& old_link : moved) {
    old_link.set_deleted(true);
    old_link.add_dirty(FolderObject::kDeletedFieldNumber);
    // Copied before the move below, which may leave old_link without its object id.
    const std::string object_id = old_link.object_id();
    batch.Add(std::move(old_link));
    if (filed.insert(object_id).second) {
      batch.Add(CreateFolderObject(collection->id(), object_id,
                                   proto::access::ThreadAccess::OWN));
    }
  }
  for (const std::string& id : object_ids) {
    if (!filed.insert(id).second) continue;
    batch.Add(CreateFolderObject(collection->id(), id,
                                 proto::access::ThreadAccess::OWN));
  }
  response->set_folder_id(collection->id());
  return batch.Write(database(), changes);
}

// Builds the workgroup, ties it to a folder, then queues members and invitations. The order
// matters: the invitations need folder_id, and the members need the workgroup's new id. All of it
// reaches the database in the one write at the end.
bool Handlers::CreateWorkgroup(
    const proto::handlers::CreateWorkgroup::Request& request,
    proto::handlers::CreateWorkgroup::Response* response, Changes* changes) {
  if (!request.has_company_id()) return false;
  RecordBatch batch;
  Workgroup* workgroup = batch.Add(Workgroup());
  workgroup->set_id(ID::TempId(proto::id::WORKGROUP));
  workgroup->add_dirty(Workgroup::kIdFieldNumber);
  if (request.has_name()) workgroup->set_name(request.name());
  if (request.has_description()) workgroup->set_description(request.description());
  if (request.has_color()) workgroup->set_color(request.color());
  if (request.has_icon()) workgroup->set_icon(request.icon());
  if (request.has_company_privacy_settings()) {
    *workgroup->mutable_company_privacy_settings() =
        request.company_privacy_settings();
  }
  workgroup->set_company_id(request.company_id());
  workgroup->set_workgroup_type(proto::teams::Enum::BUSINESS);
  // Copied even when false, so an explicit "no" differs from no answer. The chat channel flag
  // below is set only when true, and a false there is the same as leaving it out.
  if (request.has_should_make_default()) {
    workgroup->set_should_make_default(request.should_make_default());
  }
  if (request.should_create_default_chat_channel()) {
    workgroup->set_should_create_default_chat_channel(true);
  }
  if (request.has_existing_folder_id()) {
    Folder folder;
    // An existing folder qualifies only if it is SHARED, has no parent and belongs to no workgroup
    // yet. Anything else refuses the request before a record is written.
    if (!handlers::ReadTyped(database(), proto::id::FOLDER,
                             request.existing_folder_id(), &folder) ||
        folder.folder_type() != FolderEnum::SHARED || folder.has_parent_id() ||
        folder.has_workgroup_id()) {
      return false;
    }
    workgroup->set_folder_id(request.existing_folder_id());
    // The tie is kept on both sides: the workgroup names the folder and the folder names the
    // workgroup, so both go into the same batch.
    folder.set_workgroup_id(workgroup->id());
    batch.Add(std::move(folder));
  } else {
    // Only an id is made here; no folder record joins the batch.
    workgroup->set_folder_id(ID::TempId(proto::id::FOLDER));
  }
  // A user named twice (or by a temp id and its server id) is added once.
  std::set<std::string> added;
  // Ids that name no user are skipped and do not fail the call. Duplicates are judged by the id in
  // the record read, which is how two names for one user meet.
  for (const std::string& id : request.user_ids_to_add()) {
    User user;
    if (!handlers::ReadTyped(database(), proto::id::USER, id, &user) ||
        !added.insert(user.id()).second) {
      continue;
    }
    batch.Add(AddWorkgroupMember(workgroup->id(), user.id()));
  }
  // People outside the user list are invited to the workgroup's folder, not to the workgroup
  // itself.
  for (const proto::users::AddressBookContact& contact : request.contacts_to_add()) {
    batch.Add(InviteFolderMember(workgroup->folder_id(), contact));
  }
  response->set_workgroup_id(workgroup->id());
  return batch.Write(database(), changes);
}

}  // namespace syncer

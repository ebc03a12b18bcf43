// Lookups answered from local data only: move targets, thread counts of a
// folder tree, hover-card text and id lookups in the in-memory indexes.
// None of them writes to the store or calls the servers.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "autocomplete.pb.h"
#include "folders_common.pb.h"
#include "handlers.pb.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handler_routines.h"
#include "syncer/app/handlers/handler_table.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/move_targets.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/search/autocomplete.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/storage.h"

namespace syncer {

namespace {

// Personal and trash folders rank above every ordinary folder.
constexpr double kSpecialFolderBonus = 100000;
// Brings a microsecond time down to the size of an affinity: 1,000,000,000,000,000 usec divided by
// this scale adds 0.1 to the score, so recency mostly separates folders whose affinities are
// close.
constexpr double kUpdatedUsecScale = 1e16;

// Loads `id` through the store facade when it names an object of `type`;
// an id of another type counts as absent.
bool LoadTyped(Database* database, proto::id::Type type, const std::string& id,
               Object* out) {
  // An id field that was never set reads as an empty string and counts as absent too, so callers
  // can pass a member's company id or workgroup id straight in without testing it first.
  if (id.empty() || ID::Type(id) != type) return false;
  return database->LoadObject(id, out, /*follow_temp_ids=*/true);
}

// Reads `id` as it is stored, without following a temp id.
bool ReadTypedAsStored(Database* database, proto::id::Type type,
                       const std::string& id, Object* out) {
  // Unlike LoadTyped this goes to the storage layer directly. The thread count uses it for links
  // and child folders, where the ids are compared as plain strings.
  if (id.empty() || ID::Type(id) != type) return false;
  return database->storage()->Read(id, out, /*follow_temp_ids=*/false);
}

// The score of a move target, or false when the folder is no target.
bool MoveTargetScore(const Folder& folder, double* score) {
  // Time and affinity are simply added: an affinity of 0.9 and 1e15 usec give 1.0.
  double value = static_cast<double>(folder.updated_usec()) / kUpdatedUsecScale +
                 folder.affinity();
  // The bonus is added before the test for a positive score, so a personal or trash folder with
  // neither affinity nor time still qualifies at 100000, while a standard folder with a total of 0
  // does not.
  switch (folder.folder_class()) {
    case proto::folders::FolderEnum::STANDARD:
      break;
    case proto::folders::FolderEnum::PERSONAL:
    case proto::folders::FolderEnum::TRASH:
      value += kSpecialFolderBonus;
      break;
    // Any other class, such as DESKTOP, is never a target, whatever its score would have been.
    default:
      return false;
  }
  // Also keeps a NaN from the server out of the sort.
  if (!(value > 0.0)) return false;
  *score = value;
  return true;
}

// The indexed folders, in the index's order.
std::vector<std::string> IndexedFolderIds(Autocomplete* autocomplete) {
  proto::autocomplete::Results results;
  autocomplete->Search("", &results, proto::autocomplete::FOLDER, -1);
  std::vector<std::string> ids;
  // The search answers in groups of entries. Flattening them keeps the order but also any id
  // listed twice, which GetMoveTargetFolders removes after sorting.
  for (const proto::autocomplete::Results::Result& group : results.results()) {
    for (const proto::autocomplete::Results::Result::Entry& entry :
         group.entries()) {
      ids.push_back(entry.id());
    }
  }
  return ids;
}

// The text of one hover-card source; false when it gives none.
bool CompanyMemberInfo(Database* database, const std::string& user_id,
                       std::string* info) {
  std::string member_id;
  CompanyMember member;
  // Each step needs the id found by the one before it, and the || chain stops at the first miss.
  // All three hover-card helpers write `info` only just before returning true, so a miss leaves it
  // untouched for the next source.
  if (!database->autocomplete()->GetCompanyMemberIdByUserId(user_id,
                                                            &member_id) ||
      !LoadTyped(database, proto::id::COMPANY_MEMBER, member_id, &member)) {
    return false;
  }
  // The address is preferred and needs no company record. Only a member without one costs the
  // second load.
  if (member.has_email_address()) {
    *info = member.email_address();
    return true;
  }
  Company company;
  // A company that is not stored makes this source give nothing, rather than an empty text, so the
  // workgroup and user sources still get their turn.
  if (!LoadTyped(database, proto::id::COMPANY, member.company_id(), &company)) {
    return false;
  }
  *info = company.name();
  return true;
}

// The workgroup must have a domain even when the member has an address of its own: without the
// domain neither the address nor the workgroup's name is used.
bool WorkgroupMemberInfo(Database* database, const std::string& user_id,
                         std::string* info) {
  std::string member_id;
  WorkgroupMember member;
  Workgroup workgroup;
  if (!database->local_indexes()->GetWorkgroupMemberIdForUserId(user_id,
                                                                &member_id) ||
      !LoadTyped(database, proto::id::WORKGROUP_MEMBER, member_id, &member) ||
      !LoadTyped(database, proto::id::WORKGROUP, member.workgroup_id(),
                 &workgroup) ||
      !workgroup.has_domain()) {
    return false;
  }
  *info = member.has_email_address() ? member.email_address()
                                     : workgroup.name();
  return true;
}

// Last resort: the company named by the user record itself, which needs no membership entry in an
// index.
bool UserCompanyInfo(Database* database, const std::string& user_id,
                     std::string* info) {
  User user;
  Company company;
  if (!LoadTyped(database, proto::id::USER, user_id, &user) ||
      !user.has_company_id() ||
      !LoadTyped(database, proto::id::COMPANY, user.company_id(), &company)) {
    return false;
  }
  *info = company.name();
  return true;
}

}  // namespace

// Adds the handlers of this group to `table`. The member function is a template argument, so a new
// lookup needs its own line here to be served by this group.
void ServeLookupHandlers(HandlerTable* table) {
  table->Serve<&Handlers::GetMoveTargetFolders>();
  table->Serve<&Handlers::ContactGet>();
  table->Serve<&Handlers::FolderContainedThreadCount>();
  table->Serve<&Handlers::GetThreadIdForDocId>();
  table->Serve<&Handlers::GetCompanyMemberIdsByUserIds>();
  table->Serve<&Handlers::GetFolderIdsByRootFolderId>();
  table->Serve<&Handlers::GetHovercardInfo>();
  table->Serve<&Handlers::GetThreadIdsWithTablesFromList>();
}

// Filters the indexed folders, scores what is left and answers the ids from best to worst. The
// call fails only when the object to move is a folder that cannot be read. Having no possible
// target is a success with an empty list.
bool Handlers::GetMoveTargetFolders(
    const proto::handlers::GetMoveTargetFolders::Request& request,
    proto::handlers::GetMoveTargetFolders::Response* response,
    Changes* /*changes*/) {
  const std::string& object_id = request.object_id();
  // The folder rules apply only to a folder id. With no object, a thread or a document, the
  // targets are limited just by `from_folder_id`, access and score.
  const bool moving_folder =
      !object_id.empty() && ID::Type(object_id) == proto::id::FOLDER;
  Folder moving;
  if (moving_folder) {
    if (!handlers::ReadTyped(database_, proto::id::FOLDER, object_id,
                             &moving)) {
      return false;
    }
    // Only standard folders can be moved, so a personal, trash or desktop folder gets an empty
    // answer instead of a failure.
    if (moving.folder_class() != proto::folders::FolderEnum::STANDARD) {
      return true;
    }
  }

  std::vector<MoveTarget> targets;
  // The loop variable is a non-const reference so that an accepted id can be moved out of the
  // temporary list below.
  for (std::string& id : IndexedFolderIds(database_->autocomplete())) {
    if (id == request.from_folder_id()) continue;
    Folder candidate;
    // The index supplies only ids. Class, access, path and score come from the loaded record, and
    // an entry whose record does not load is passed over.
    if (!LoadTyped(database_, proto::id::FOLDER, id, &candidate) ||
        candidate.inaccessible()) {
      continue;
    }
    if (moving_folder && !IsFolderMoveAllowed(moving, candidate)) continue;
    MoveTarget target;
    if (MoveTargetScore(candidate, &target.score)) {
      // The index's id is answered, not the one in the loaded record. It is moved only here
      // because the filters above still read it.
      target.id = std::move(id);
      targets.push_back(std::move(target));
    }
  }

  // Sorting must come before std::unique, which drops only neighbouring repeats. Two entries for
  // one id load the same record, hence get equal scores, and the tie rule on ids puts them side by
  // side.
  std::sort(targets.begin(), targets.end(), MoveTargetBefore);
  // An id the index lists twice is answered once.
  targets.erase(std::unique(targets.begin(), targets.end(),
                            [](const MoveTarget& a, const MoveTarget& b) {
                              return a.id == b.id;
                            }),
                targets.end());
  // Scores are not sent: the position in the list is all the caller learns about rank.
  for (MoveTarget& target : targets) {
    response->add_folder_ids(std::move(target.id));
  }
  return true;
}

// Walks the tree breadth first from the requested folder, following the link lists. It counts
// thread links, not distinct threads, so a thread filed in two folders of the tree counts twice.
bool Handlers::FolderContainedThreadCount(
    const proto::handlers::FolderContainedThreadCount::Request& request,
    proto::handlers::FolderContainedThreadCount::Response* response,
    Changes* /*changes*/) {
  int32_t count = 0;
  bool complete = true;
  // Folders whose parent links loop (corrupt or hostile data) are walked
  // once each, so the walk ends and every link counts once.
  std::set<std::string> visited;
  std::deque<std::string> queue;
  // An id of another type leaves the queue empty and gives a successful 0. The starting folder is
  // not loaded, so an unknown folder whose list is empty gives 0 as well.
  if (ID::Type(request.folder_id()) == proto::id::FOLDER) {
    visited.insert(request.folder_id());
    queue.push_back(request.folder_id());
  }
  while (!queue.empty()) {
    // The id has to be taken out before pop_front, which destroys the element that front() refers
    // to.
    const std::string folder_id = std::move(queue.front());
    queue.pop_front();
    std::vector<std::string> link_ids;
    if (!handlers::LoadList(database_, "FolderObject/folder/" + folder_id,
                            &link_ids)) {
      LOG(ERROR) << "Thread count of " << request.folder_id()
                 << ": the links of " << folder_id << " could not be read";
      // One unreadable list does not stop the walk. The remaining folders are still counted, but
      // the result of the whole call becomes false.
      complete = false;
      continue;
    }
    for (const std::string& link_id : link_ids) {
      FolderObject link;
      if (!ReadTypedAsStored(database_, proto::id::FOLDER_OBJECT, link_id,
                             &link) ||
          link.deleted() || link.position().empty()) {
        continue;
      }
      // The link alone decides. The thread is not loaded, so the count does not depend on its
      // record being stored.
      if (link.object_type() == proto::folders::FolderObjectEnum::THREAD) {
        ++count;
        continue;
      }
      if (link.object_type() != proto::folders::FolderObjectEnum::FOLDER) {
        continue;
      }
      Folder child;
      // A folder is entered only from the parent it names itself, so one that is merely linked
      // here adds nothing. The insert stands last on purpose: a folder is marked visited only when
      // it is really queued, and a link from a foreign folder cannot hide it from its true parent.
      if (ReadTypedAsStored(database_, proto::id::FOLDER, link.object_id(),
                            &child) &&
          child.parent_id() == folder_id &&
          visited.insert(link.object_id()).second) {
        queue.push_back(link.object_id());
      }
    }
  }
  // The count is filled in even when the call returns false; it then covers just the folders whose
  // lists were read.
  response->set_thread_count(count);
  return complete;
}

// The order of the || operands is the priority of the sources: company membership, workgroup
// membership, then the user's own company. The first one that answers wins, and the call fails if
// none does.
bool Handlers::GetHovercardInfo(
    const proto::handlers::GetHovercardInfo::Request& request,
    proto::handlers::GetHovercardInfo::Response* response, Changes* /*changes*/) {
  std::string info;
  if (CompanyMemberInfo(database_, request.user_id(), &info) ||
      WorkgroupMemberInfo(database_, request.user_id(), &info) ||
      UserCompanyInfo(database_, request.user_id(), &info)) {
    response->set_info(info);
    return true;
  }
  return false;
}

// A miss is not an error here: the call succeeds and `contact_id` stays unset. A user id that is
// present decides alone, so an unknown user is not retried through the chat thread.
bool Handlers::ContactGet(const proto::handlers::ContactGet::Request& request,
                          proto::handlers::ContactGet::Response* response,
                          Changes* /*changes*/) {
  Autocomplete* autocomplete = database_->autocomplete();
  std::string contact_id;
  bool found = false;
  if (request.has_user_id()) {
    found = autocomplete->GetContactIdByUserId(request.user_id(), &contact_id);
  } else if (request.has_chat_thread_id()) {
    found = autocomplete->GetContactIdByChatThreadId(request.chat_thread_id(),
                                                     &contact_id);
  }
  if (found) response->set_contact_id(contact_id);
  return true;
}

// Unlike ContactGet, an unknown document makes the call fail.
bool Handlers::GetThreadIdForDocId(
    const proto::handlers::GetThreadIdForDocId::Request& request,
    proto::handlers::GetThreadIdForDocId::Response* response,
    Changes* /*changes*/) {
  std::string thread_id;
  if (!database_->local_indexes()->GetThreadIdForDocumentId(
          request.document_id(), &thread_id)) {
    return false;
  }
  response->set_thread_id(thread_id);
  return true;
}

// An unknown root is a success with no ids. The index's order is passed on unchanged.
bool Handlers::GetFolderIdsByRootFolderId(
    const proto::handlers::GetFolderIdsByRootFolderId::Request& request,
    proto::handlers::GetFolderIdsByRootFolderId::Response* response,
    Changes* /*changes*/) {
  std::vector<std::string> ids;
  database_->autocomplete()->GetFolderIdsByRootFolderId(
      request.root_folder_id(), &ids);
  for (std::string& id : ids) response->add_folder_ids(std::move(id));
  return true;
}

// Filtering and order are left to the index, and what it returns is passed on as it is, repeats
// included.
bool Handlers::GetThreadIdsWithTablesFromList(
    const proto::handlers::GetThreadIdsWithTablesFromList::Request& request,
    proto::handlers::GetThreadIdsWithTablesFromList::Response* response,
    Changes* /*changes*/) {
  const std::vector<std::string> asked(request.thread_ids().begin(),
                                       request.thread_ids().end());
  std::vector<std::string> ids;
  database_->autocomplete()->GetThreadIdsWithTablesFromList(asked, &ids);
  for (std::string& id : ids) response->add_thread_ids(std::move(id));
  return true;
}

// Users without a company member are left out, so the answer can be shorter than the request. Each
// pair carries its user id because positions do not match the request.
bool Handlers::GetCompanyMemberIdsByUserIds(
    const proto::handlers::GetCompanyMemberIdsByUserIds::Request& request,
    proto::handlers::GetCompanyMemberIdsByUserIds::Response* response,
    Changes* /*changes*/) {
  Autocomplete* autocomplete = database_->autocomplete();
  for (const std::string& user_id : request.user_ids()) {
    std::string member_id;
    if (!autocomplete->GetCompanyMemberIdByUserId(user_id, &member_id)) {
      continue;
    }
    auto* pair = response->add_company_member_users();
    pair->set_user_id(user_id);
    pair->set_company_member_id(member_id);
  }
  return true;
}

}  // namespace syncer

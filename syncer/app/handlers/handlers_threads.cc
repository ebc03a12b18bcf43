// Edit handlers that make new threads: a conversation with its members and
// first message (or a reused direct chat), and a new document in a folder.

#include <set>
#include <string>
#include <vector>

#include "access.pb.h"
#include "folders_common.pb.h"
#include "handlers.pb.h"
#include "id.pb.h"
#include "rollouts.pb.h"
#include "syncer/app/handlers/edit_builders.h"
#include "syncer/app/handlers/handler_routines.h"
#include "syncer/app/handlers/handler_table.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/record_batch.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/search/autocomplete.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/preferences.h"
#include "teams_common.pb.h"
#include "threads_common.pb.h"

namespace syncer {

namespace {

namespace ph = proto::handlers;
using handlers::MarkDirty;
using handlers::ReadTyped;
using handlers::ReadTypedAsIs;
using proto::access::ThreadAccess;
using proto::threads::ThreadEnum;

constexpr char kUntitled[] = "Untitled";

// Writing to one person, with nothing else asked for, may reuse the direct
// chat with them.
bool MayReuseChat(const ph::StartThread::Request& request,
                  const std::vector<std::string>& user_ids,
                  const std::vector<std::string>& folder_ids) {
  // Title is tested for presence, not content, so a request with title "" still gets a new thread.
  // A message does not rule out reuse. Repeats must already be gone from the ids, or one person
  // named twice would count as two.
  return user_ids.size() == 1 && !request.has_title() &&
         request.contacts_size() == 0 && folder_ids.empty() &&
         (!request.has_thread_class() ||
          request.thread_class() == ThreadEnum::TWO_PERSON_CHAT ||
          request.thread_class() == ThreadEnum::GROUP_CHAT);
}

// The direct chat with `user_id`, through the contact the search index
// knows; "" when there is none.
std::string DirectChatWith(Database* database, const std::string& user_id) {
  Autocomplete* autocomplete = database->autocomplete();
  std::string contact_id;
  // The index yields only the contact's id, so the contact record has to be read as well. If
  // either step fails, StartThread goes on to make a new thread.
  if (autocomplete == nullptr ||
      !autocomplete->GetContactIdByUserId(user_id, &contact_id)) {
    return "";
  }
  Contact contact;
  if (!ReadTyped(database, proto::id::CONTACT, contact_id, &contact)) return "";
  // An empty thread id on the contact reads the same as no contact: the caller reuses nothing.
  return contact.thread_id();
}

// One user alone gives a two-person chat; one user and one contact make two recipients, so a
// group; one user and one folder also make a group. With nobody named, `known` is false and the
// returned NONE must not be stored.
ThreadEnum::Class ClassByRecipients(const ph::StartThread::Request& request,
                                    size_t users, size_t folders, bool* known) {
  const size_t recipients = users + request.contacts_size();
  *known = true;
  if (recipients == 1 && folders == 0) return ThreadEnum::TWO_PERSON_CHAT;
  if (recipients > 1 || folders > 0) {
    return ThreadEnum::GROUP_CHAT;
  }
  *known = false;
  return ThreadEnum::NONE;
}

// "A, B, C + 2" for five names.
std::string NamesText(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size() && i < 3; ++i) {
    if (i > 0) text += ", ";
    text += names[i];
  }
  // Counts the names past the first three, so four names end in " + 1". The size is unsigned, so
  // the subtraction has to stay behind this test.
  if (names.size() >= 4) text += " + " + std::to_string(names.size() - 3);
  return text;
}

// The signed-in user's own membership of a thread they make.
ThreadMember OwnMembership(const std::string& thread_id,
                           const std::string& user_id, int64_t now_usec) {
  // No thread access level is set here, unlike the memberships made through AddThreadMember. The
  // user counts as having added themselves, and the caller's time is used so the record agrees
  // with its thread.
  ThreadMember member;
  member.set_id(ID::TempId(proto::id::THREAD_MEMBER));
  member.add_dirty(ThreadMember::kIdFieldNumber);
  member.set_thread_id(thread_id);
  member.set_root_id(thread_id);
  member.set_user_id(user_id);
  member.set_added_by(user_id);
  member.set_added_usec(now_usec);
  member.set_level(proto::threads::ThreadMemberEnum::PARTICIPANT);
  return member;
}

// Both calls append, so this is meant to run once per new thread; a second run would list the
// permit twice.
void PermitAll(Thread* thread) {
  thread->add_permits(proto::access::ALL);
  thread->add_reachable_permits(proto::access::ALL);
}

// The second folder a new document is linked into: the personal folder for
// the starred one; the archive folder when the user reaches the folder only
// as an editing company member of its open workgroup. False when the
// folder's members or workgroup cannot be determined.
bool SecondFolderOf(Database* database, const User& user, const Folder& folder,
                    const std::set<std::string>& members,
                    std::string* second) {
  // True with an empty `second` means the document needs only its own folder, so an old value must
  // not survive.
  second->clear();
  if (folder.id() == user.starred_folder_id()) {
    *second = user.personal_folder_id();
    return true;
  }
  // Only an inheriting folder that does not list the user as a member goes on to the workgroups.
  // For the others the answer is already no second folder, and a workgroup that cannot be loaded
  // does no harm.
  if (folder.inherit_mode() != proto::folders::FolderEnum::INHERIT ||
      members.count(user.id()) > 0) {
    return true;
  }
  std::vector<Workgroup> workgroups;
  if (!LoadFolderWorkgroups(database, folder, &workgroups)) return false;
  for (const Workgroup& workgroup : workgroups) {
    // Reading the settings before the presence test is fine, since protobuf returns a default
    // message for an unset field. One workgroup that meets the whole condition is enough to pick
    // the archive.
    const proto::teams::CompanyPrivacySettings& privacy =
        workgroup.company_privacy_settings();
    if (workgroup.company_id() == user.company_id() &&
        workgroup.has_company_privacy_settings() &&
        privacy.privacy_type() == proto::teams::WorkgroupEnum::OPEN &&
        privacy.company_mode() == proto::teams::WorkgroupEnum::EDIT) {
      *second = user.archive_folder_id();
    }
  }
  return true;
}

// The options a new document takes from the document it copies; none when
// that cannot be read.
void CopyDocumentOptions(Database* database, const std::string& copy_id,
                         Document* document) {
  // Set before the read, so the new document still names its source when the source cannot be
  // loaded.
  document->set_copy_document_id(copy_id);
  Document original;
  if (!ReadTyped(database, proto::id::DOCUMENT, copy_id, &original)) return;
  if (original.table_metadatas().metadatas_size() > 0) {
    document->set_copy_cells_status(
        proto::threads::CopyCellsStatus::INCOMPLETE);
  }
  // Without options on the original the field stays unset; the explicit false values of a fresh
  // document are not filled in.
  if (original.has_document_style_options()) {
    *document->mutable_document_style_options() =
        original.document_style_options();
  }
  if (original.import_range_metadatas_size() > 0) {
    document->set_need_refetch_formula_import(true);
  }
}

proto::threads::Theme::Type ThemeOf(
    const ph::CreateDocument::Request& request, const User& user,
    const proto::rollouts::RolloutState& rollouts) {
  if (request.has_theme()) return request.theme();
  if (user.user_preferences().has_default_theme()) {
    return user.user_preferences().default_theme().type();
  }
  return rollouts.use_system_fonts() ? proto::threads::Theme::MODERN_THEME
                                     : proto::threads::Theme::BRASTOVEL_THEME;
}

// `shard_chars` must be the characters `thread_id` was built from, because the document stores
// them beside that id and nothing here compares the two.
Document NewDocument(Database* database,
                     const ph::CreateDocument::Request& request,
                     const User& user, const std::string& thread_id,
                     const std::string& shard_chars, int64_t now_usec) {
  proto::rollouts::RolloutState rollouts;
  database->preferences()->GetRolloutState(&rollouts);
  Document document;
  document.set_id(ID::TempId(proto::id::DOCUMENT));
  document.add_dirty(Document::kIdFieldNumber);
  document.set_thread_id(thread_id);
  document.set_root_id(thread_id);
  document.set_title(request.title());
  document.set_updated_usec(now_usec);
  document.set_has_spreadsheets_cell_formats(true);
  document.set_has_10x_format(request.has_10x_format());
  // Set even when the request has no country code, so the field is present and empty rather than
  // absent.
  document.set_country_code(request.country_code());
  document.set_shard_chars(shard_chars);
  if (!request.copy_document_id().empty()) {
    CopyDocumentOptions(database, request.copy_document_id(), &document);
  } else {
    // Setting false explicitly makes both options present on a fresh document, which differs from
    // leaving them unset.
    proto::threads::DocumentStyleOptions* style =
        document.mutable_document_style_options();
    style->set_capitalize_h3(false);
    style->set_bold_checklist_parents(false);
  }
  if (rollouts.spreadsheets_modern_font()) {
    document.set_spreadsheet_theme(proto::threads::MODERN_SPREADSHEET_THEME);
  }
  document.mutable_theme()->set_type(ThemeOf(request, user, rollouts));
  // An explicit NONE leaves the document without a mode, while CreateDocument still puts that NONE
  // in the thread's inbox record.
  if (request.has_miniapp_mode() &&
      request.miniapp_mode() != proto::threads::MiniAppMode::NONE) {
    document.mutable_miniapp_mode()->set_type(request.miniapp_mode());
  }
  if (request.has_print_options()) {
    *document.mutable_print_options() = request.print_options();
  }
  return document;
}

}  // namespace

void ServeThreadHandlers(HandlerTable* table) {
  table->Serve<&Handlers::StartThread>();
  table->Serve<&Handlers::CreateDocument>();
}

// Either answers with an existing chat or collects the new thread and its records in one batch
// that is written at the end. The response gets its id before that write, so it counts only when
// the call returns true.
bool Handlers::StartThread(const ph::StartThread::Request& request,
                           ph::StartThread::Response* response,
                           Changes* changes) {
  // A user or folder named twice is asked for once.
  const std::vector<std::string> user_ids =
      handlers::FirstOfEach(request.user_ids());
  const std::vector<std::string> folder_ids =
      handlers::FirstOfEach(request.folder_ids());
  if (MayReuseChat(request, user_ids, folder_ids)) {
    const std::string chat_id = DirectChatWith(database_, user_ids[0]);
    if (!chat_id.empty()) {
      response->set_thread_id(chat_id);
      if (!request.has_message()) return true;
      ph::SendMessage::Request send;
      *send.mutable_message() = request.message();
      // Overrides any thread id the request's message came with, so the message cannot land
      // outside the chat just found.
      send.mutable_message()->set_thread_id(chat_id);
      ph::SendMessage::Response sent;
      return SendMessage(send, &sent, changes);
    }
  }

  // Read once, so the inbox position, the memberships and the first message share one time.
  const int64_t now = database_->clock()->NowMicros();
  RecordBatch batch;
  // The thread is already in the batch and is filled in through this pointer until the end, so the
  // batch must keep it valid while more records are added.
  Thread* thread = batch.Add(Thread());
  thread->set_id(ID::TempId(proto::id::THREAD));
  thread->add_dirty(Thread::kIdFieldNumber);
  thread->set_author_id(user_id_);
  // Only an explicitly requested channel goes without an inbox position; ClassByRecipients does
  // not return CHANNEL.
  if (!(request.has_thread_class() &&
        request.thread_class() == ThreadEnum::CHANNEL)) {
    thread->set_inbox_position(now);
  }
  PermitAll(thread);
  // An empty title stays off the thread, although its presence was enough to prevent reuse of a
  // chat.
  if (!request.title().empty()) thread->set_title(request.title());
  bool class_known = true;
  const ThreadEnum::Class thread_class =
      request.has_thread_class()
          ? request.thread_class()
          : ClassByRecipients(request, user_ids.size(), folder_ids.size(),
                              &class_known);
  if (class_known) thread->set_thread_class(thread_class);
  const std::string thread_id = thread->id();
  response->set_thread_id(thread_id);

  batch.Add(OwnMembership(thread_id, user_id_, now));
  // Two ids may name one folder (its temp id and its server id).
  std::set<std::string> filed;
  for (const std::string& folder_id : folder_ids) {
    Folder folder;
    // A folder that cannot be read is skipped and the call goes on. The id is compared after the
    // read, as the record's own id is what two names for one folder share. These links get no
    // position.
    if (ReadTyped(database_, proto::id::FOLDER, folder_id, &folder) &&
        filed.insert(folder.id()).second) {
      batch.Add(CreateFolderObject(folder.id(), thread_id, ThreadAccess::OWN));
    }
  }
  Thread::InboxRecord* inbox = thread->mutable_inbox_record();
  // The request's message keeps its other fields, but its id, thread, time and author are set
  // here. The snippet is a copy, so it has to be taken after they are set.
  if (request.has_message()) {
    Message* first = batch.Add(request.message());
    first->set_id(ID::TempId(proto::id::MESSAGE));
    MarkDirty(first, Message::kIdFieldNumber);
    first->set_thread_id(thread_id);
    first->set_root_id(thread_id);
    first->set_created_usec(now);
    first->set_author_id(user_id_);
    *inbox->mutable_snippet_message() = *first;
  }

  // Counts the ids named, the user's own included. The user's picture then leads the list, and the
  // loop below skips them, so it does not appear twice.
  if (user_ids.size() >= 2) inbox->add_snippet_picture_user_ids(user_id_);
  // With one id named the full name is used, with more the first names: "Ann Lee" alone, but "Ann"
  // once a second id is named, even if that id adds no name.
  const bool first_names = user_ids.size() > 1;
  std::vector<std::string> names;
  int members_added = 0;
  for (const std::string& member_id : user_ids) {
    // Only a user can be a member.
    if (member_id == user_id_ ||
        !handlers::NamesType(database_, proto::id::USER, member_id)) {
      continue;
    }
    batch.Add(AddThreadMember(thread_id, member_id, ThreadAccess::OWN, now));
    ++members_added;
    inbox->add_snippet_picture_user_ids(member_id);
    User user;
    // A member whose record is not stored still gets a membership and a picture; only the name is
    // left out.
    if (ReadTyped(database_, proto::id::USER, member_id, &user)) {
      names.push_back(first_names ? user.first_name() : user.name());
    }
  }
  const std::string names_text = NamesText(names);
  inbox->set_title_from_other_user_names(names_text);
  inbox->set_effective_title(thread->has_title() ? thread->title()
                             : !names.empty()    ? names_text
                                                 : kUntitled);
  // Contacts become invitations, not members. They add no name, so a thread with one contact and
  // no title is called "Untitled".
  for (const proto::users::AddressBookContact& contact : request.contacts()) {
    batch.Add(InviteThreadMember(thread_id, contact, ThreadAccess::OWN));
  }

  metrics_->Record("start_thread",
                   {{"num_recipients", std::to_string(members_added)},
                    {"num_invitees", std::to_string(request.contacts_size())}});
  return batch.Write(database_, changes);
}

// Each lookup that can fail comes before the batch is written, so a false from one of them leaves
// nothing half made.
bool Handlers::CreateDocument(const ph::CreateDocument::Request& request,
                              ph::CreateDocument::Response* response,
                              Changes* changes) {
  User user;
  if (!ReadTypedAsIs(database_, proto::id::USER, user_id_, &user)) {
    return false;
  }
  Folder folder;
  // A folder named in the request that cannot be read fails the call; the personal folder is used
  // only when none was named.
  if (!ReadTyped(database_, proto::id::FOLDER,
                 request.has_folder_id() ? request.folder_id()
                                         : user.personal_folder_id(),
                 &folder)) {
    return false;
  }
  std::set<std::string> members;
  // Used twice: to decide on the archive link and, further down, to choose the pictures.
  if (!LoadFolderMembers(database_, folder.id(), &members)) return false;
  std::string second_folder;
  if (!SecondFolderOf(database_, user, folder, members, &second_folder)) {
    return false;
  }
  // The second folder comes from the user's record; only a folder can take
  // the document.
  if (!second_folder.empty() &&
      !handlers::NamesType(database_, proto::id::FOLDER, second_folder)) {
    LOG(WARN) << "Refused to file a new document into " << second_folder
              << ": no folder";
    return false;
  }
  const int64_t now = database_->clock()->NowMicros();

  RecordBatch batch;
  Thread* thread = batch.Add(Thread());
  // Drawn once and used for both the thread's id and the document, which keeps the two on the same
  // shard characters.
  const std::string shard_chars =
      ID::GetShardCharsFromShard(ID::RandomShard());
  thread->set_id(ID::ShardedTempThreadId(shard_chars));
  thread->add_dirty(Thread::kIdFieldNumber);
  thread->set_author_id(user_id_);
  thread->set_inbox_position(now);
  PermitAll(thread);
  // Must be set before the inbox record is filled, where it decides whether pictures are added.
  if (folder.folder_type() != proto::folders::FolderEnum::SHARED) {
    thread->set_personal(true);
  }
  if (request.has_template_mode()) {
    thread->set_template_mode(request.template_mode());
    thread->set_draft_template_creator_id(user_id_);
  }
  const std::string thread_id = thread->id();
  response->set_thread_id(thread_id);

  const Document* document = batch.Add(
      NewDocument(database_, request, user, thread_id, shard_chars, now));
  thread->set_document_id(document->id());

  ThreadMember* member = batch.Add(OwnMembership(thread_id, user_id_, now));
  // Always set: the enum's default when the folder has none.
  member->set_folder_notification_level(folder.notification_level());
  if (folder.has_notification_settings()) {
    *member->mutable_folder_notification_settings() =
        folder.notification_settings();
  }

  for (const std::string& folder_id : {folder.id(), second_folder}) {
    if (folder_id.empty()) continue;
    // Positions are worked out per folder, since the two folders hold different links. A failure
    // here drops the whole batch, the first link included.
    FolderObject link =
        CreateFolderObject(folder_id, thread_id, ThreadAccess::OWN);
    if (!GenerateFolderObjectPosition(database_, folder_id, request.append(),
                                      link.mutable_position())) {
      return false;
    }
    batch.Add(std::move(link));
  }

  Thread::InboxRecord* inbox = thread->mutable_inbox_record();
  // The title in the request goes on the document only; the inbox starts at "Untitled" even for a
  // document called "Notes".
  inbox->set_effective_title(kUntitled);
  if (!thread->personal()) {
    inbox->add_snippet_picture_user_ids(user_id_);
    for (const std::string& member_id : members) {
      // Stops at three pictures, the user's own included. The set is sorted, so members E1 to E5
      // give the user, E1 and E2.
      if (inbox->snippet_picture_user_ids_size() > 2) break;
      if (member_id != user_id_) inbox->add_snippet_picture_user_ids(member_id);
    }
  }
  if (request.has_miniapp_mode()) {
    inbox->set_miniapp_mode_type(request.miniapp_mode());
  }

  metrics_->Record("create_document", {{"folder_id", folder.id()}});
  return batch.Write(database_, changes);
}

}  // namespace syncer

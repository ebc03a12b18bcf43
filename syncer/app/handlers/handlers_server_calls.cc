// Handlers that pass a request on to the servers in one call: folder
// conversion, on-demand workgroup and user data, sharing and member-limit
// checks, insights, meetings, linked spreadsheets and debug roots; and the
// local edit of the user's task changes. The CRM record handlers are in
// handlers_crm.cc.

#include <map>
#include <string>

#include "api.pb.h"
#include "handlers.pb.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handler_routines.h"
#include "syncer/app/handlers/handler_table.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/server_call.h"
#include "syncer/core/store/database.h"

namespace syncer {

namespace {

namespace ph = proto::handlers;
using handlers::Answer;
using handlers::Fields;
using handlers::NoCopy;
using handlers::Returns;
using handlers::Row;

// A flag is sent only when true and an id only when non-empty: false and
// empty are absent on the wire.
void BuildWorkgroupChatThread(const ph::UpdateWorkgroupChatThread::Request& from,
                              proto::api::UpdateWorkgroupChatThreadRequest* to,
                              Database*) {
  // Set without a test, so an empty request still sends an empty workgroup id. The function takes
  // the place of a Fields list because DRUX_IF_PRESENT would send a flag that the request sets to
  // false.
  to->set_workgroup_id(from.workgroup_id());
  if (from.create_new_thread()) to->set_create_new_thread(true);
  if (!from.existing_thread_id().empty()) {
    to->set_existing_thread_id(from.existing_thread_id());
  }
  if (from.unlink_existing_thread()) to->set_unlink_existing_thread(true);
}

// The root's stored objects, cell chunks and receipt; no root without an id.
void BuildDebugRoot(const ph::DebugRoot::Request& from,
                    proto::api::DebugRootRequest* to, Database* database) {
  // Presence is tested, not emptiness: a root id set to the empty string still goes to the
  // database. With no id, `to` stays as it came and the call is still made.
  if (from.has_root_id()) database->GetDebugRootRequest(from.root_id(), to);
}

// A copier for the row below, needed because the readers of the two responses are different
// message types. Entries are appended in the order of the answer.
void CopyReaders(const proto::api::GetThreadInsightsResponse& from,
                 ph::GetInsightsData::Response* to) {
  for (const auto& reader : from.readers()) {
    // Fields gives a callable that copies from its first argument to its second. A reader without
    // a user id still gets one in the response, present and empty.
    Fields(DRUX_ALWAYS(user_id), DRUX_EACH(seen_slide_section_ids))(
        reader, to->add_readers());
  }
}

// The section is assigned even when the answer has none, which leaves a present, empty section in
// the response. The row must therefore copy on success: copying after a failed call would hand the
// page such a section too.
void CopyMagicPaste(const proto::api::UpdateMagicPasteResponse& from,
                    ph::UpdateMagicPaste::Response* to) {
  *to->mutable_section() = from.section();
  // An indication with neither title nor link is kept, with both strings present and empty, so the
  // count matches the answer's.
  for (const auto& indication : from.indication_data()) {
    Fields(DRUX_ALWAYS(doc_title), DRUX_ALWAYS(external_link))(
        indication, to->add_indication_data());
  }
}

// --- The rows --------------------------------------------------------------

constexpr auto kUpdateSpreadsheetLink =
    Row<Answer::kCopyOnSuccess, Returns::kTrue>(
        &API::UpdateSpreadsheetLink,
        Fields(DRUX_ALWAYS(section_id), DRUX_ALWAYS(thread_id),
               DRUX_ALWAYS(unlink), DRUX_ALWAYS(check_for_updates),
               DRUX_ALWAYS(section_sequence),
               DRUX_IF_PRESENT(spreadsheet_link_metadata)),
        Fields(DRUX_IF_PRESENT(updates_available)));

// The first template argument says what is done with the answer, the second what the handler
// returns. Here the answer is merged into the store and the response stays empty; an answer
// carrying `error` is not merged and gives false.
constexpr auto kConvertFolderToWorkgroup =
    Row<Answer::kApply, Returns::kOutcome>(&API::ConvertFolderToWorkgroup,
                                           Fields(DRUX_ALWAYS(folder_id)),
                                           NoCopy());

// Nothing reads the answer, so one that carries `error` still gives true; a failed call gives
// false.
constexpr auto kUpdateInsightsData = Row<Answer::kNone, Returns::kOutcome>(
    &API::UpdateThreadInsights,
    Fields(DRUX_ALWAYS(thread_id), DRUX_ALWAYS(secret_path),
           DRUX_EACH(read_slide_ids)),
    NoCopy());

// Unlike kCopyOnSuccess, an `error` in the answer does not stop the copy: the readers that came
// with it are returned, and the result is true.
constexpr auto kGetInsightsData = Row<Answer::kCopyAnyway, Returns::kOutcome>(
    &API::GetThreadInsights, Fields(DRUX_ALWAYS(thread_id)), CopyReaders);

constexpr auto kUpdateWorkgroupChatThread =
    Row<Answer::kApply, Returns::kOutcome>(&API::UpdateWorkgroupChatThread,
                                           BuildWorkgroupChatThread, NoCopy());

// True means that the call succeeded, not that sharing is allowed. The caller has to look at the
// two id lists.
constexpr auto kCanShare = Row<Answer::kCopyAnyway, Returns::kOutcome>(
    &API::CanExternallyShare,
    Fields(DRUX_ALWAYS(company_id), DRUX_ALWAYS(object_id),
           DRUX_EACH(user_ids), DRUX_EACH(user_emails)),
    Fields(DRUX_EACH(disallowed_user_ids), DRUX_EACH(allowed_user_ids)));

// A request without a minimum time sends 0 rather than leaving the field out.
constexpr auto kLoadWorkgroupData = Row<Answer::kApply, Returns::kOutcome>(
    &API::LoadWorkgroupData,
    Fields(DRUX_ALWAYS(workgroup_id), DRUX_ALWAYS(min_updated_usec)),
    NoCopy());

constexpr auto kLoadUserData = Row<Answer::kApply, Returns::kOutcome>(
    &API::LoadUserData, Fields(DRUX_ALWAYS(user_id)), NoCopy());

// The result and `success` are separate: an empty answer to a successful call returns true with
// success and needs_auth both explicitly false.
constexpr auto kPerformZoomAction =
    Row<Answer::kCopyOnSuccess, Returns::kOutcome>(
        &API::PerformZoomAction,
        Fields(DRUX_ALWAYS(thread_id), DRUX_ALWAYS(action_type)),
        Fields(DRUX_ALWAYS(success), DRUX_ALWAYS(needs_auth),
               DRUX_IF_PRESENT(start_meeting_response)));

// When the answer names no thread, the handler returns true and thread_id is absent.
constexpr auto kGetExistingChatThreadForRecipients =
    Row<Answer::kCopyOnSuccess, Returns::kOutcome>(
        &API::GetExistingChatThreadForRecipients,
        Fields(DRUX_EACH(user_ids), DRUX_EACH(contact_emails)),
        Fields(DRUX_IF_PRESENT(thread_id)));

// The two flags go out whenever the request has them, even as false, so the servers can tell false
// from not given. The result is true even after a failed call; the missing section is then the
// sign of it.
constexpr auto kUpdateMagicPaste = Row<Answer::kCopyOnSuccess, Returns::kTrue>(
    &API::UpdateMagicPaste,
    Fields(DRUX_ALWAYS(thread_id), DRUX_ALWAYS(section_id),
           DRUX_IF_PRESENT(update_automatic), DRUX_IF_PRESENT(update_indication)),
    CopyMagicPaste);

// Even an answer with objects in it is neither merged nor copied.
constexpr auto kDebugRoot = Row<Answer::kNone, Returns::kOutcome>(
    &API::DebugRoot, BuildDebugRoot, NoCopy());

// True with an empty response means that the servers sent no alert. The folder row below works the
// same way on a folder id.
constexpr auto kCheckThreadMemberLimit =
    Row<Answer::kCopyOnSuccess, Returns::kOutcome>(
        &API::CheckThreadMemberLimit, Fields(DRUX_ALWAYS(thread_id)),
        Fields(DRUX_IF_PRESENT(alert_user_error)));

constexpr auto kCheckFolderMemberLimit =
    Row<Answer::kCopyOnSuccess, Returns::kOutcome>(
        &API::CheckFolderMemberLimit, Fields(DRUX_ALWAYS(folder_id)),
        Fields(DRUX_IF_PRESENT(alert_user_error)));

}  // namespace

// Registers the fourteen handlers made from rows and the handwritten UpdateTasks. A new server
// call needs its row, a line here and a DRUX_SERVER_CALL_HANDLER line.
void ServeServerCallHandlers(HandlerTable* table) {
  table->Serve<&Handlers::UpdateSpreadsheetLink>();
  table->Serve<&Handlers::ConvertFolderToWorkgroup>();
  table->Serve<&Handlers::UpdateTasks>();
  table->Serve<&Handlers::UpdateInsightsData>();
  table->Serve<&Handlers::GetInsightsData>();
  table->Serve<&Handlers::UpdateWorkgroupChatThread>();
  table->Serve<&Handlers::CanShare>();
  table->Serve<&Handlers::LoadWorkgroupData>();
  table->Serve<&Handlers::LoadUserData>();
  table->Serve<&Handlers::PerformZoomAction>();
  table->Serve<&Handlers::GetExistingChatThreadForRecipients>();
  table->Serve<&Handlers::UpdateMagicPaste>();
  table->Serve<&Handlers::DebugRoot>();
  table->Serve<&Handlers::CheckThreadMemberLimit>();
  table->Serve<&Handlers::CheckFolderMemberLimit>();
}

// Each line ties a Handlers method to its row, so a change in behaviour belongs in the row.
DRUX_SERVER_CALL_HANDLER(UpdateSpreadsheetLink, kUpdateSpreadsheetLink)
DRUX_SERVER_CALL_HANDLER(ConvertFolderToWorkgroup, kConvertFolderToWorkgroup)
DRUX_SERVER_CALL_HANDLER(UpdateInsightsData, kUpdateInsightsData)
DRUX_SERVER_CALL_HANDLER(GetInsightsData, kGetInsightsData)
DRUX_SERVER_CALL_HANDLER(UpdateWorkgroupChatThread, kUpdateWorkgroupChatThread)
DRUX_SERVER_CALL_HANDLER(CanShare, kCanShare)
DRUX_SERVER_CALL_HANDLER(LoadWorkgroupData, kLoadWorkgroupData)
DRUX_SERVER_CALL_HANDLER(LoadUserData, kLoadUserData)
DRUX_SERVER_CALL_HANDLER(PerformZoomAction, kPerformZoomAction)
DRUX_SERVER_CALL_HANDLER(GetExistingChatThreadForRecipients,
                         kGetExistingChatThreadForRecipients)
DRUX_SERVER_CALL_HANDLER(UpdateMagicPaste, kUpdateMagicPaste)
DRUX_SERVER_CALL_HANDLER(DebugRoot, kDebugRoot)
DRUX_SERVER_CALL_HANDLER(CheckThreadMemberLimit, kCheckThreadMemberLimit)
DRUX_SERVER_CALL_HANDLER(CheckFolderMemberLimit, kCheckFolderMemberLimit)

bool Handlers::UpdateTasks(const proto::handlers::UpdateTasks::Request& request,
                           proto::handlers::UpdateTasks::Response* /*response*/,
                           Changes* changes) {
  // Works on a copy of the user's own record and writes it once at the end. With no stored user it
  // returns false before anything is changed.
  User user;
  if (!handlers::ReadTyped(database_, proto::id::USER, user_id_, &user)) {
    return false;
  }
  // Entries appended below are not indexed: two changes of one new task in
  // a request append two entries. Entries keep their addresses as others
  // are appended.
  std::map<std::string, User::TaskChange*> by_task_id;
  // When stored entries share a task id, the later one overwrites the earlier in the map, so the
  // last is the one edited.
  for (User::TaskChange& entry : *user.mutable_task_changes()) {
    by_task_id[entry.task_id()] = &entry;
  }
  for (const auto& change : request.task_changes()) {
    auto it = by_task_id.find(change.task_id());
    User::TaskChange* entry =
        it != by_task_id.end() ? it->second : user.add_task_changes();
    // Needed for an appended entry; for a found one it sets the same id again.
    entry->set_task_id(change.task_id());
    // An absent flag leaves the stored value alone. For one task, pinned and hidden true followed
    // by pinned false ends as pinned false, hidden true.
    if (change.has_pinned()) entry->set_pinned(change.pinned());
    if (change.has_hidden()) entry->set_hidden(change.hidden());
  }
  // Comes before the write because the dirty mark is stored with the user. A request without
  // changes marks and writes as well.
  handlers::MarkDirty(&user, User::kTaskChangesFieldNumber);
  return handlers::WriteObjects(database_, {&user}, changes);
}

}  // namespace syncer

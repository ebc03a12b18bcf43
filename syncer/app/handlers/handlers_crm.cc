// The CRM record handlers: records, describes, subscriptions, actions and
// record views, passed on to the servers; the two describes kept as parcels
// and fetched only when missing; and the two local edits of CRM data held in
// synced objects.

#include <string>

#include "api.pb.h"
#include "handlers.pb.h"
#include "id.pb.h"
#include "orrimantle.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handler_routines.h"
#include "syncer/app/handlers/handler_table.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/server_call.h"
#include "syncer/core/base/id.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/storage.h"
#include "threads_common.pb.h"

namespace syncer {

namespace {

namespace ph = proto::handlers;
using handlers::Answer;
using handlers::Fields;
using handlers::NoCopy;
using handlers::Returns;
using handlers::Row;

// The template's source: only the first selector present, in this order.
void BuildSubscriptionTemplate(
    const ph::GenerateOrrimantleRecordSubscriptionTemplate::Request& from,
    proto::api::GenerateOrrimantleRecordSubscriptionTemplateRequest* to,
    Database*) {
  // Both fields are copied without a presence check, so even an empty request sends an org id of
  // "" and the reason DEFAULT.
  to->set_orrimantle_org_id(from.orrimantle_org_id());
  to->set_creation_reason(from.creation_reason());
  // The chain tests presence, not content: a selector set to an empty string still shuts out the
  // ones after it. With list view, report and shared message all set, list_view_id alone is sent;
  // with none set, the request goes out without a selector.
  if (from.has_object_type()) {
    to->set_object_type(from.object_type());
  } else if (from.has_list_view_id()) {
    to->set_list_view_id(from.list_view_id());
  } else if (from.has_report_id()) {
    to->set_report_id(from.report_id());
  } else if (from.has_shared_subscription_message_id()) {
    to->set_shared_subscription_message_id(
        from.shared_subscription_message_id());
  }
}

// Of the server's error only its message reaches the page.
void CopyRecordViewError(const proto::api::SyncerResponse& from,
                         ph::EditOrrimantleRecordView::Response* to) {
  // mutable_error() makes the error present even when its message is empty. An applied edit leaves
  // the response without an error, so presence is what marks a refusal.
  to->mutable_error()->set_message(from.error().message());
}

// --- The rows --------------------------------------------------------------

constexpr auto kRefreshRecordLinks = Row<Answer::kNone, Returns::kOutcome>(
    &API::RefreshRecordLinks,
    Fields(DRUX_ALWAYS(thread_id), DRUX_EACH(org_ids),
           DRUX_IF_PRESENT(manual)),
    NoCopy());

// All the parameter messages are sent, as empty ones when the page left them out. A
// SEARCH_SUGGESTIONS request with only search_params filled therefore still carries an empty
// recent_params, and so on.
constexpr auto kGetOrrimantleRecordsRaw =
    Row<Answer::kCopyAnyway, Returns::kOutcome>(
        &API::GetOrrimantleRecordsRaw,
        Fields(DRUX_ALWAYS(org_id), DRUX_ALWAYS(request_type),
               DRUX_ALWAYS(request_mode), DRUX_ALWAYS(get_records_params),
               DRUX_ALWAYS(recent_params), DRUX_ALWAYS(search_params),
               DRUX_ALWAYS(list_view_records_params),
               DRUX_ALWAYS(list_views_params)),
        Fields(DRUX_EACH(records), DRUX_IF_PRESENT(list_view_info)));

// The handler's result is the answer's own `success`: a call that goes through but comes back
// without it returns false. The plain flags are sent whether or not the page set them, so a
// left-out `enabled` reaches the servers as an explicit false.
constexpr auto kUpdateOrrimantleRecordSubscription =
    Row<Answer::kCopyOnSuccess, Returns::kAnswerSuccess>(
        &API::UpdateOrrimantleRecordSubscription,
        Fields(DRUX_ALWAYS(subscription_id), DRUX_ALWAYS(thread_id),
               DRUX_ALWAYS(name), DRUX_ALWAYS(enabled),
               DRUX_ALWAYS(delete_all_rules),
               DRUX_ALWAYS(hide_changes_made_by_self),
               DRUX_ALWAYS(record_space), DRUX_EACH(rules),
               DRUX_EACH(report_alert_rules), DRUX_EACH(child_subscriptions),
               DRUX_IF_PRESENT(record_space_change_alert_rule),
               DRUX_IF_PRESENT(staleness_checker_params)),
        Fields(DRUX_IF_PRESENT(success), DRUX_IF_PRESENT(error_message)));

// An answer without `size` still returns true and leaves the field absent, so a reader of the
// response has to test presence to tell an unknown size from zero.
constexpr auto kQuantifyOrrimantleRecordSpace =
    Row<Answer::kCopyOnSuccess, Returns::kOutcome>(
        &API::QuantifyOrrimantleRecordSpace,
        Fields(DRUX_ALWAYS(record_type), DRUX_ALWAYS(orrimantle_org_id),
               DRUX_ALWAYS(record_space)),
        Fields(DRUX_IF_PRESENT(size),
               DRUX_IF_PRESENT(record_space_size_limit_exceeded)));

// An answer without describes counts as success and gives an empty list; only a failed call
// returns false.
constexpr auto kGetOrrimantleGlobalDescribe =
    Row<Answer::kCopyOnSuccess, Returns::kOutcome>(
        &API::GetOrrimantleGlobalDescribe,
        Fields(DRUX_ALWAYS(org_id), DRUX_ALWAYS(api_source)),
        Fields(DRUX_EACH(object_describes)));

// Only listed fields cross to the servers: the page's hide_changes_made_by_self is not in this
// list and is dropped. A field added to the request message needs an entry here before it is sent.
constexpr auto kSaveOrrimantleReportSubscription =
    Row<Answer::kCopyOnSuccess, Returns::kAnswerSuccess>(
        &API::SaveOrrimantleReportSubscription,
        Fields(DRUX_ALWAYS(subscription_id), DRUX_ALWAYS(thread_id),
               DRUX_ALWAYS(orrimantle_org_id), DRUX_ALWAYS(report_id),
               DRUX_ALWAYS(enabled), DRUX_ALWAYS(primary_column_label),
               DRUX_ALWAYS(type), DRUX_ALWAYS(name), DRUX_EACH(alert_rules)),
        Fields(DRUX_IF_PRESENT(success)));

// A function builds this request, as the choice of one selector depends on the others and a field
// list copies each field by itself. The template is always set in the response of an answered
// call, empty if the servers sent none.
constexpr auto kGenerateOrrimantleRecordSubscriptionTemplate =
    Row<Answer::kCopyOnSuccess, Returns::kOutcome>(
        &API::GenerateOrrimantleRecordSubscriptionTemplate,
        BuildSubscriptionTemplate, Fields(DRUX_ALWAYS(subscription_template)));

// The result is true even when the call fails. The response tells the two apart: after an answer
// action_describe is present, if need be empty, and after a failed call it is absent.
constexpr auto kGetOrrimantleActionDescribe =
    Row<Answer::kCopyOnSuccess, Returns::kTrue>(
        &API::GetOrrimantleActionDescribe,
        Fields(DRUX_ALWAYS(org_id), DRUX_ALWAYS(record_id),
               DRUX_IF_PRESENT(preset_action_type),
               DRUX_IF_PRESENT(custom_action_name), DRUX_IF_PRESENT(metadata)),
        Fields(DRUX_ALWAYS(action_describe)));

// The result is true whatever happens; the servers' verdict travels in `success` and `errors`. A
// failed call leaves the whole response empty, so a missing `success` does not mean the action was
// accepted.
constexpr auto kSubmitOrrimantleAction =
    Row<Answer::kCopyOnSuccess, Returns::kTrue>(
        &API::SubmitOrrimantleAction,
        Fields(DRUX_ALWAYS(org_id), DRUX_ALWAYS(action_name),
               DRUX_ALWAYS(action_type), DRUX_IF_PRESENT(object_type),
               DRUX_IF_PRESENT(context_record_id), DRUX_EACH(form_fields)),
        Fields(DRUX_IF_PRESENT(success), DRUX_EACH(errors),
               DRUX_IF_PRESENT(created_record_id),
               DRUX_IF_PRESENT(success_message)));

// An answer without an error is merged into the store; one with an error merges nothing and goes
// through CopyRecordViewError instead. The result is true in both cases and also when the call
// fails.
constexpr auto kEditOrrimantleRecordView = Row<Answer::kApply, Returns::kTrue>(
    &API::EditOrrimantleRecordView,
    Fields(DRUX_IF_PRESENT(edits), DRUX_IF_PRESENT(record_view_id)),
    CopyRecordViewError);

// The result says only that the call went through: an error inside the answer does not change it,
// and threads in the answer are not merged. An optional field set to false is sent as false, which
// differs from leaving it out.
constexpr auto kRefreshRecordViews = Row<Answer::kNone, Returns::kOutcome>(
    &API::RefreshRecordViews,
    Fields(DRUX_ALWAYS(thread_id), DRUX_IF_PRESENT(refresh_now),
           DRUX_IF_PRESENT(record_view_id), DRUX_IF_PRESENT(take_ownership),
           DRUX_IF_PRESENT(control_id)),
    NoCopy());

// Returns true even when the call fails, which then looks like a record without actions: an empty
// list.
constexpr auto kGetKwobActionsForRecord =
    Row<Answer::kCopyOnSuccess, Returns::kTrue>(
        &API::GetKwobActionsForRecord,
        Fields(DRUX_ALWAYS(org_id), DRUX_ALWAYS(record_id)),
        Fields(DRUX_EACH(action_describes)));

// Kept apart from the rows because CreateOrrimantleRecordSubscription has to treat its answer in a
// way of its own, and calls this list directly. The page's hide_changes_made_by_self and
// created_from_templates_flow are not listed, so they are not sent.
constexpr auto kCreateSubscriptionFields = Fields(
    DRUX_ALWAYS(thread_id), DRUX_ALWAYS(record_type),
    DRUX_ALWAYS(orrimantle_org_id), DRUX_ALWAYS(name),
    DRUX_ALWAYS(creation_reason), DRUX_ALWAYS(record_space), DRUX_EACH(rules),
    DRUX_EACH(report_alert_rules), DRUX_EACH(child_subscriptions),
    DRUX_IF_PRESENT(record_space_change_alert_rule),
    DRUX_IF_PRESENT(staleness_checker_params));

// --- Parcels ---------------------------------------------------------------

// Asks the servers for parcel (type, key). The answer is merged like any
// server answer, and its first parcel, whatever its key, is the one kept.
bool FetchParcel(Engine* engine, Parcel_Type type,
                 const std::string& key, Parcel* out) {
  // The request names one parcel by type and key and carries nothing else, neither a version nor
  // data.
  proto::api::GetParcelsRequest request;
  Parcel* wanted = request.add_parcels();
  wanted->set_type(type);
  wanted->set_key(key);
  proto::api::SyncerResponse answer;
  // An answer without parcels is treated like a failed call, and nothing is merged. The emptiness
  // test has to stay ahead of parcels(0), which needs at least one element.
  if (!handlers::CallServer(engine, &API::GetParcels, request, &answer) ||
      answer.payloads().parcels().empty()) {
    return false;
  }
  *out = answer.payloads().parcels(0);
  // The merge stores the parcel under the key it came with. If "k2" is answered by a parcel keyed
  // "other", the caller gets that data, but the store gains "other" and the next read of "k2" asks
  // the servers again.
  handlers::MergeFromServer(engine, answer, Source::GET_PARCELS);
  return true;
}

// The stored parcel (type, key), or else the servers', parsed into `out`.
bool ReadParcelData(Database* database, Engine* engine,
                    Parcel_Type type, const std::string& key,
                    google::protobuf::MessageLite* out) {
  // The && keeps the servers out of it when the store has the parcel: FetchParcel runs only after
  // a failed load. A stored parcel is used as it is, with no look at its version.
  Parcel parcel;
  if (!database->LoadParcel(type, key, &parcel) &&
      !FetchParcel(engine, type, key, &parcel)) {
    return false;
  }
  // Data that does not parse gives false with no second try: a bad stored parcel does not lead to
  // a fetch, and a bad fetched one has already been merged by then.
  return out->ParseFromString(parcel.data());
}

}  // namespace

// Enters both kinds of handler in the table: those defined through a row and the five written out
// below. A new CRM handler needs a line here as well as its definition.
void ServeCrmHandlers(HandlerTable* table) {
  table->Serve<&Handlers::RefreshRecordLinks>();
  table->Serve<&Handlers::GetOrrimantleRecordsRaw>();
  table->Serve<&Handlers::UpdateOrrimantleRecord>();
  table->Serve<&Handlers::CreateOrrimantleRecordSubscription>();
  table->Serve<&Handlers::UpdateOrrimantleRecordSubscription>();
  table->Serve<&Handlers::QuantifyOrrimantleRecordSpace>();
  table->Serve<&Handlers::GetOrrimantleGlobalDescribe>();
  table->Serve<&Handlers::SaveOrrimantleReportSubscription>();
  table->Serve<&Handlers::GenerateOrrimantleRecordSubscriptionTemplate>();
  table->Serve<&Handlers::GetRedactedOrrimantleData>();
  table->Serve<&Handlers::DeleteOrrimantleRecordSubscription>();
  table->Serve<&Handlers::GetOrrimantleActionDescribe>();
  table->Serve<&Handlers::SubmitOrrimantleAction>();
  table->Serve<&Handlers::EditOrrimantleRecordView>();
  table->Serve<&Handlers::RefreshRecordViews>();
  table->Serve<&Handlers::GetOrrimantleRecordDescribe>();
  table->Serve<&Handlers::GetKwobActionsForRecord>();
}

// Each use supplies the body of the named Handlers method from its row, so these methods must not
// be defined again by hand.
DRUX_SERVER_CALL_HANDLER(RefreshRecordLinks, kRefreshRecordLinks)
DRUX_SERVER_CALL_HANDLER(GetOrrimantleRecordsRaw, kGetOrrimantleRecordsRaw)
DRUX_SERVER_CALL_HANDLER(UpdateOrrimantleRecordSubscription,
                         kUpdateOrrimantleRecordSubscription)
DRUX_SERVER_CALL_HANDLER(QuantifyOrrimantleRecordSpace,
                         kQuantifyOrrimantleRecordSpace)
DRUX_SERVER_CALL_HANDLER(GetOrrimantleGlobalDescribe,
                         kGetOrrimantleGlobalDescribe)
DRUX_SERVER_CALL_HANDLER(SaveOrrimantleReportSubscription,
                         kSaveOrrimantleReportSubscription)
DRUX_SERVER_CALL_HANDLER(GenerateOrrimantleRecordSubscriptionTemplate,
                         kGenerateOrrimantleRecordSubscriptionTemplate)
DRUX_SERVER_CALL_HANDLER(GetOrrimantleActionDescribe,
                         kGetOrrimantleActionDescribe)
DRUX_SERVER_CALL_HANDLER(SubmitOrrimantleAction, kSubmitOrrimantleAction)
DRUX_SERVER_CALL_HANDLER(EditOrrimantleRecordView, kEditOrrimantleRecordView)
DRUX_SERVER_CALL_HANDLER(RefreshRecordViews, kRefreshRecordViews)
DRUX_SERVER_CALL_HANDLER(GetKwobActionsForRecord, kGetKwobActionsForRecord)

bool Handlers::CreateOrrimantleRecordSubscription(
    const proto::handlers::CreateOrrimantleRecordSubscription::Request& request,
    proto::handlers::CreateOrrimantleRecordSubscription::Response* response,
    Changes* /*changes*/) {
  // Written out because the servers' payloads sit inside the answer, in syncer_response, beside a
  // `success` of the answer's own.
  proto::api::CreateOrrimantleRecordSubscriptionRequest server_request;
  kCreateSubscriptionFields(request, &server_request);
  proto::api::CreateOrrimantleRecordSubscriptionResponse answer;
  if (!handlers::CallServer(engine_,
                            &API::CreateOrrimantleRecordSubscription,
                            server_request, &answer)) {
    // The response is still untouched here, so a failed call leaves it empty.
    return false;
  }
  // Copied before `success` is looked at, so that a refusal's error_message reaches the page. All
  // three fields are set even from an empty answer, giving false, "" and "".
  Fields(DRUX_ALWAYS(subscription_id), DRUX_ALWAYS(success),
         DRUX_ALWAYS(error_message))(answer, response);
  // The answer's `success` decides the merge, not an error inside the
  // merged response.
  if (answer.success()) {
    // If the answer has no syncer_response, the accessor yields an empty default message, and the
    // merge still runs with it.
    handlers::MergeFromServer(engine_, answer.syncer_response());
  }
  // True means that the servers answered, not that a subscription exists; for that the page reads
  // `success` in the response.
  return true;
}

bool Handlers::GetRedactedOrrimantleData(
    const proto::handlers::GetRedactedOrrimantleData::Request& request,
    proto::handlers::GetRedactedOrrimantleData::Response* response,
    Changes* /*changes*/) {
  // The type is part of the lookup, so a describe parcel stored under the same key is not taken
  // for message data and the servers are asked.
  return ReadParcelData(database_, engine_, Parcel::ORRIMANTLE_MESSAGE_DATA,
                        request.parcel_id(), response->mutable_redacted_data());
}

bool Handlers::GetOrrimantleRecordDescribe(
    const proto::handlers::GetOrrimantleRecordDescribe::Request& request,
    proto::handlers::GetOrrimantleRecordDescribe::Response* response,
    Changes* /*changes*/) {
  // mutable_record_describe() is evaluated before the lookup, so the field is present even after a
  // failed read. Go by the result, not by presence.
  return ReadParcelData(database_, engine_,
                        Parcel::ORRIMANTLE_RECORD_DESCRIBE, request.parcel_id(),
                        response->mutable_record_describe());
}

// Replaces the record's pending edits in the local store and makes no server call.
bool Handlers::UpdateOrrimantleRecord(
    const proto::handlers::UpdateOrrimantleRecord::Request& request,
    proto::handlers::UpdateOrrimantleRecord::Response* /*response*/,
    Changes* changes) {
  const std::string& id = request.record_syncer_id();
  OrrimantleRecord record;
  // Read by type so that no other object is written back as a record; CRM
  // record ids are never temporary.
  if (ID::Type(db::Slice(id)) != proto::id::ORRIMANTLE_RECORD ||
      !database_->storage()->Read(id, &record, /*follow_temp_ids=*/false)) {
    // Reached for an empty id, an id of another type and an unknown record alike; nothing has been
    // written and `changes` is left as it was.
    return false;
  }
  *record.mutable_edits() = request.edits();
  // The assignment replaces the old edits whole instead of merging into them, and a request
  // without edits leaves them present but empty. The field is marked dirty either way.
  handlers::MarkDirty(&record, OrrimantleRecord::kEditsFieldNumber);
  return handlers::WriteObjects(database_, {&record}, changes);
}

bool Handlers::DeleteOrrimantleRecordSubscription(
    const proto::handlers::DeleteOrrimantleRecordSubscription::Request& request,
    proto::handlers::DeleteOrrimantleRecordSubscription::Response* /*response*/,
    Changes* changes) {
  Thread thread;
  // An id of another type, such as a record's, fails here just as an absent thread does, before
  // anything is written.
  if (!handlers::ReadTyped(database_, proto::id::THREAD, request.thread_id(),
                           &thread)) {
    return false;
  }
  // The save cycle uploads the removal; no server call here.
  auto* subscriptions = thread.mutable_orrimantle_record_subscriptions();
  // Only the first match goes. From a, dup, b, dup a call for "dup" leaves a, b, dup, and a second
  // call removes the other. Stopping there also means that the index is not used after
  // DeleteSubrange has moved the later elements down.
  for (int i = 0; i < subscriptions->size(); ++i) {
    if (subscriptions->Get(i).subscription_id() == request.subscription_id()) {
      subscriptions->DeleteSubrange(i, 1);
      // Marked only when something was removed, so an unknown subscription id does not make the
      // thread dirty.
      handlers::MarkDirty(&thread,
                          Thread::kOrrimantleRecordSubscriptionsFieldNumber);
      break;
    }
  }
  // Written even without a match: the result is then true and the unchanged thread still appears
  // in `changes`.
  return handlers::WriteObjects(database_, {&thread}, changes);
}

}  // namespace syncer

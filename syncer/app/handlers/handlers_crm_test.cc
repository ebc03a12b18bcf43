/*
 * Checks the CRM handlers from the page's request down to what is sent, answered, stored and
 * reported as changed. Handlers that pass a request on are table cases, each run by the shared
 * fixture against several outcomes of the same call: a failure, an error, an empty answer and a
 * full one. The parcel reads are tried against a store that has, lacks or holds a bad copy, with a
 * stubbed get-parcels call behind it. The local edits must change the store and send nothing.
 * Within a test the cases share one store and some build on what earlier ones left, so their order
 * matters.
 */
#include <string>
#include <tuple>
#include <vector>

#include "api.pb.h"
#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "orrimantle.pb.h"
#include "syncer/app/handlers/testing/server_call_cases.h"
#include "threads_common.pb.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

namespace ph = proto::handlers;
namespace po = proto::orrimantle;
using testing::Bytes;
using testing::ServerCallCase;
using testing::Text;

class CrmHandlersTest : public testing::ServerCallFixture {};

// An answer in text form that carries one thread. The literals are joined at compile time, so `id`
// has to be a string literal and not a variable. A case names the same id in merged_id, and the
// thread's presence in the store then shows whether the answer was merged.
#define MERGED_THREAD(id) "payloads { threads { id: \"" id "\" sequence: 1 } }"

// Builds a request in which each flag sets one selector. Switching them off from the front, one at
// a time, shows which selector wins among those left.
ph::GenerateOrrimantleRecordSubscriptionTemplate::Request TemplateRequest(
    bool object_type, bool list_view, bool report, bool shared) {
  ph::GenerateOrrimantleRecordSubscriptionTemplate::Request r;
  r.set_orrimantle_org_id("o1");
  r.set_creation_reason(po::SUGGESTED);
  // A flag that is off leaves its field absent, not empty, since BuildSubscriptionTemplate goes by
  // presence.
  if (object_type) r.set_object_type("Account");
  if (list_view) r.set_list_view_id("lv");
  if (report) r.set_report_id("rep");
  if (shared) r.set_shared_subscription_message_id("abcAD000149");
  // Never sent.
  r.set_use_new_templates_flow(true);
  // If the builder began to copy this or its neighbours, the sent request would no longer match
  // the text expected in the cases.
  r.add_explicit_record_ids("r1");
  r.mutable_lookup_column()->set_column_name("c");
  r.set_for_existing_subscription(true);
  return r;
}

// A template case: only the first present selector is sent.
ServerCallCase TemplateCase(const char* name,
                            const ph::GenerateOrrimantleRecordSubscriptionTemplate::Request& request,
                            const char* sent) {
  // The template cases differ only in name, request and expected request. An empty answer must
  // still give a response with subscription_template present, because that row always copies it.
  // The answer has no payloads, hence the null merged_id. A failed call returns false and leaves
  // the response empty.
  return {
      .name = name,
      .handler = ph::GENERATE_ORRIMANTLE_RECORD_SUBSCRIPTION_TEMPLATE,
      .request = request.SerializeAsString(),
      .path = "generate-orrimantle-record-subscription-template",
      .sent = sent,
      .sent_for_empty = R"(orrimantle_org_id: "" creation_reason: DEFAULT)",
      .answer = R"(subscription_template { name: "t" })",
      .merged_id = nullptr,
      .failed = {.result = false, .merged = false, .response = ""},
      .with_error = {},
      .empty = {.result = true,
                .merged = false,
                .response = Bytes<
                    ph::GenerateOrrimantleRecordSubscriptionTemplate::Response>(
                    [](auto* r) { r->mutable_subscription_template(); })},
      .full = {
          .result = true,
          .merged = false,
          .response =
              Bytes<ph::GenerateOrrimantleRecordSubscriptionTemplate::Response>(
                  [](auto* r) {
                    // The one field of the answer's template, which shows that its content is
                    // copied and not just its presence.
                    r->mutable_subscription_template()->set_name("t");
                  })}};
}

// Fills in everything that kCreateSubscriptionFields lists, plus two fields it leaves out. The
// three creation cases share this request, so they differ only in the answer.
std::string CreateSubscriptionRequest() {
  return Bytes<ph::CreateOrrimantleRecordSubscription::Request>([](auto* r) {
    r->set_thread_id("abcAA000143");
    r->set_record_type("Account");
    *r->mutable_record_space() = Text<po::RecordSpace>("type: EXPLICIT");
    r->set_orrimantle_org_id("o1");
    *r->add_rules() = Text<po::Alert>(R"(name: "r")");
    r->set_name("sub");
    *r->add_report_alert_rules() =
        Text<po::ReportAlertRule>(R"(diff { primary_fieldname: "f" })");
    // An optional message with one flag set, so that the expected text shows its content crossing
    // and not only its presence.
    r->mutable_record_space_change_alert_rule()->set_notify_removal(true);
    r->set_creation_reason(po::SHARED);
    r->set_hide_changes_made_by_self(true);  // not sent
    // The nested subscription is forwarded as it stands; its id is enough to recognise it in what
    // was sent.
    r->add_child_subscriptions()->set_subscription_id("child");
    *r->mutable_staleness_checker_params() = Text<po::StalenessCheckerParams>(
        R"(fields { field_name: "f" })");
    r->set_created_from_templates_flow(true);  // not sent
  });
}

// What the servers must receive for CreateSubscriptionRequest(). The two fields marked there as
// not sent are missing here, so sending either would fail the three cases that use this text.
constexpr char kCreateSubscriptionSent[] =
    R"(thread_id: "abcAA000143" record_type: "Account"
       record_space { type: EXPLICIT } orrimantle_org_id: "o1"
       rules { name: "r" } name: "sub"
       report_alert_rules { diff { primary_fieldname: "f" } }
       record_space_change_alert_rule { notify_removal: true }
       creation_reason: SHARED child_subscriptions { subscription_id: "child" }
       staleness_checker_params { fields { field_name: "f" } })";
// For an empty page request the six fields that are always copied arrive with their defaults,
// record_space as an empty message. Lists and optional fields do not appear at all.
constexpr char kCreateSubscriptionSentForEmpty[] =
    R"(thread_id: "" record_type: "" record_space { } orrimantle_org_id: ""
       name: "" creation_reason: DEFAULT)";

// Sets all three fields even when they are false or "", as the handler does. A field set to its
// default is still present in the bytes, so an empty answer gives this response with false, "" and
// "", and not an empty string.
std::string CreateSubscriptionResponse(bool success, const char* error,
                                       const char* id) {
  return Bytes<ph::CreateOrrimantleRecordSubscription::Response>([&](auto* r) {
    r->set_success(success);
    r->set_error_message(error);
    r->set_subscription_id(id);
  });
}

// In a case, `sent` is what the servers must receive for `request`, and sent_for_empty what they
// receive for an empty one. The expectations `failed`, `with_error`, `empty` and `full` give the
// result, the merge and the response bytes for each outcome. Only the three cases whose whole
// answer consists of payloads fill in with_error; the others leave it as {}.
TEST_F(CrmHandlersTest, EachHandlerSendsItsRequestAndUsesItsAnswer) {
  const ServerCallCase cases[] = {
      // `manual` is passed on when the page asks for it.
      {.name = "REFRESH_RECORD_LINKS: answer unread",
       .handler = ph::REFRESH_RECORD_LINKS,
       .request = Bytes<ph::RefreshRecordLinks::Request>([](auto* r) {
         // This thread id comes back in the answer too, yet no outcome expects a merge: the row
         // does not read its answer, and even an error in it leaves the result true.
         r->set_thread_id("abcAA000138");
         // Two ids, to show that the list is passed on whole and in order.
         r->add_org_ids("o1");
         r->add_org_ids("o2");
         r->set_manual(true);
       }),
       .path = "refresh-record-links",
       .sent =
           R"(thread_id: "abcAA000138" org_ids: "o1" org_ids: "o2" manual: true)",
       .sent_for_empty = R"(thread_id: "")",
       .answer = MERGED_THREAD("abcAA000138"),
       .merged_id = "abcAA000138",
       .failed = {.result = false, .merged = false, .response = ""},
       .with_error = {.result = true, .merged = false, .response = ""},
       .empty = {.result = true, .merged = false, .response = ""},
       .full = {.result = true, .merged = false, .response = ""}},

      {.name = "GET_ORRIMANTLE_RECORDS_RAW: parameters always, copies anyway",
       .handler = ph::GET_ORRIMANTLE_RECORDS_RAW,
       .request = Bytes<ph::GetOrrimantleRecordsRaw::Request>([](auto* r) {
         r->set_org_id("o1");
         r->set_request_type(po::GetOrrimantleRecordsRequest::SEARCH_SUGGESTIONS);
         // The one parameter message that is filled in. The other four must still arrive, as empty
         // messages.
         r->mutable_search_params()->set_query("acme");
         r->set_request_mode(po::GetOrrimantleRecordsRequest::UDM);
       }),
       .path = "get-orrimantle-records-raw",
       .sent =
           R"(org_id: "o1" request_type: SEARCH_SUGGESTIONS recent_params { }
          search_params { query: "acme" } get_records_params { }
          list_view_records_params { } list_views_params { }
          request_mode: UDM)",
       // The enumerations' defaults, present on the wire.
       .sent_for_empty =
           R"(org_id: "" request_type: GET_RECORDS recent_params { }
          search_params { } get_records_params { }
          list_view_records_params { } list_views_params { }
          request_mode: ISOTOPE)",
       .answer =
           R"(records { id: "r1" } records { id: "r2" } list_view_info { id: "lv" })",
       .merged_id = nullptr,
       .failed = {.result = false, .merged = false, .response = ""},
       .with_error = {},
       .empty = {.result = true, .merged = false, .response = ""},
       .full = {.result = true,
                .merged = false,
                .response =
                    Bytes<ph::GetOrrimantleRecordsRaw::Response>([](auto* r) {
                      // Both records and the view have to be copied, in the answer's order. With
                      // an empty answer nothing is set, yet the result is true.
                      r->add_records()->set_id("r1");
                      r->add_records()->set_id("r2");
                      r->mutable_list_view_info()->set_id("lv");
                    })}},

      // Merged on `success` even though the merged response holds an error.
      {.name = "CREATE_ORRIMANTLE_RECORD_SUBSCRIPTION: success merges",
       .handler = ph::CREATE_ORRIMANTLE_RECORD_SUBSCRIPTION,
       .request = CreateSubscriptionRequest(),
       .path = "create-orrimantle-record-subscription",
       .sent = kCreateSubscriptionSent,
       .sent_for_empty = kCreateSubscriptionSentForEmpty,
       .answer = R"(success: true subscription_id: "sub1"
          syncer_response { error { message: "partly" }
                            payloads { threads { id: "abcAA001143"
                                                 sequence: 1 } } })",
       .merged_id = "abcAA001143",
       .failed = {.result = false, .merged = false, .response = ""},
       .with_error = {},
       .empty = {.result = true,
                 .merged = false,
                 .response = CreateSubscriptionResponse(false, "", "")},
       .full = {.result = true,
                .merged = true,
                .response = CreateSubscriptionResponse(true, "", "sub1")}},

      {.name =
           "CREATE_ORRIMANTLE_RECORD_SUBSCRIPTION: success false merges nothing",
       .handler = ph::CREATE_ORRIMANTLE_RECORD_SUBSCRIPTION,
       .request = CreateSubscriptionRequest(),
       .path = "create-orrimantle-record-subscription",
       .sent = kCreateSubscriptionSent,
       .sent_for_empty = kCreateSubscriptionSentForEmpty,
       .answer = R"(success: false error_message: "too many"
          syncer_response { payloads { threads { id: "abcAA002143"
                                                 sequence: 1 } } })",
       .merged_id = "abcAA002143",
       .failed = {.result = false, .merged = false, .response = ""},
       .with_error = {},
       .empty = {.result = true,
                 .merged = false,
                 .response = CreateSubscriptionResponse(false, "", "")},
       .full = {.result = true,
                .merged = false,
                .response = CreateSubscriptionResponse(false, "too many", "")}},

      {.name =
           "CREATE_ORRIMANTLE_RECORD_SUBSCRIPTION: success without a response "
           "merges an empty one",
       .handler = ph::CREATE_ORRIMANTLE_RECORD_SUBSCRIPTION,
       .request = CreateSubscriptionRequest(),
       .path = "create-orrimantle-record-subscription",
       .sent = kCreateSubscriptionSent,
       .sent_for_empty = kCreateSubscriptionSentForEmpty,
       .answer = "success: true",
       .merged_id = nullptr,
       .failed = {.result = false, .merged = false, .response = ""},
       .with_error = {},
       .empty = {.result = true,
                 .merged = false,
                 .response = CreateSubscriptionResponse(false, "", "")},
       .full = {.result = true,
                .merged = true,
                .response = CreateSubscriptionResponse(true, "", "")}},

      {.name =
           "UPDATE_ORRIMANTLE_RECORD_SUBSCRIPTION: the answer's success decides",
       .handler = ph::UPDATE_ORRIMANTLE_RECORD_SUBSCRIPTION,
       .request =
           Bytes<ph::UpdateOrrimantleRecordSubscription::Request>([](auto* r) {
             // The subscription is named by its own id and its thread's id; both are sent even
             // when empty, as sent_for_empty shows.
             r->set_subscription_id("sub1");
             *r->mutable_record_space() = Text<po::RecordSpace>("type: REPORT");
             r->set_thread_id("abcAA000144");
             *r->add_rules() = Text<po::Alert>(R"(name: "r")");
             r->set_name("n");
             // Set explicitly to false, which is also what goes out when the page leaves it unset.
             r->set_enabled(false);
             *r->add_report_alert_rules() = Text<po::ReportAlertRule>(
                 R"(diff { primary_fieldname: "f" })");
             r->mutable_record_space_change_alert_rule()->set_notify_addition(
                 true);
             // Sent together with a rule of the same request: the handler passes both on and does
             // not weigh one against the other.
             r->set_delete_all_rules(true);
             r->set_hide_changes_made_by_self(true);
             r->add_child_subscriptions()->set_subscription_id("child");
             *r->mutable_staleness_checker_params() =
                 Text<po::StalenessCheckerParams>(
                     R"(fields { field_name: "f" })");
             r->set_delete_all_child_subscriptions(true);  // not sent
           }),
       .path = "update-orrimantle-record-subscription",
       .sent = R"(subscription_id: "sub1" record_space { type: REPORT }
          thread_id: "abcAA000144" rules { name: "r" } name: "n"
          enabled: false report_alert_rules { diff { primary_fieldname: "f" } }
          record_space_change_alert_rule { notify_addition: true }
          delete_all_rules: true hide_changes_made_by_self: true
          child_subscriptions { subscription_id: "child" }
          staleness_checker_params { fields { field_name: "f" } })",
       .sent_for_empty =
           R"(subscription_id: "" record_space { } thread_id: "" name: ""
          enabled: false delete_all_rules: false
          hide_changes_made_by_self: false)",
       .answer = R"(success: true error_message: "warn")",
       .merged_id = nullptr,
       .failed = {.result = false, .merged = false, .response = ""},
       .with_error = {},
       .empty = {.result = false, .merged = false, .response = ""},
       .full = {.result = true,
                .merged = false,
                .response =
                    Bytes<ph::UpdateOrrimantleRecordSubscription::Response>(
                        [](auto* r) {
                          // A success that also carries a message: both fields are copied, and the
                          // message does not turn the result false. The empty answer, which has no
                          // `success`, is the one that must return false.
                          r->set_success(true);
                          r->set_error_message("warn");
                        })}},

      {.name = "QUANTIFY_ORRIMANTLE_RECORD_SPACE: copies on success",
       .handler = ph::QUANTIFY_ORRIMANTLE_RECORD_SPACE,
       .request =
           Bytes<ph::QuantifyOrrimantleRecordSpace::Request>([](auto* r) {
             // The three fields of this request are always sent, so an empty request still has an
             // empty record_space message on the wire.
             r->set_record_type("Account");
             *r->mutable_record_space() =
                 Text<po::RecordSpace>("type: LISTVIEW");
             r->set_orrimantle_org_id("o1");
           }),
       .path = "quantify-orrimantle-record-space",
       .sent = R"(record_type: "Account" record_space { type: LISTVIEW }
          orrimantle_org_id: "o1")",
       .sent_for_empty =
           R"(record_type: "" record_space { } orrimantle_org_id: "")",
       .answer = R"(size: 12 record_space_size_limit_exceeded: true)",
       .merged_id = nullptr,
       .failed = {.result = false, .merged = false, .response = ""},
       .with_error = {},
       .empty = {.result = true, .merged = false, .response = ""},
       .full = {.result = true,
                .merged = false,
                .response = Bytes<ph::QuantifyOrrimantleRecordSpace::Response>(
                    [](auto* r) {
                      // Both fields are copied when the servers send them. The empty outcome
                      // expects neither, so the handler must not fill in a size of 0 by itself.
                      r->set_size(12);
                      r->set_record_space_size_limit_exceeded(true);
                    })}},

      {.name = "GET_ORRIMANTLE_GLOBAL_DESCRIBE: copies on success",
       .handler = ph::GET_ORRIMANTLE_GLOBAL_DESCRIBE,
       .request = Bytes<ph::GetOrrimantleGlobalDescribe::Request>([](auto* r) {
         r->set_org_id("o1");
         // Not the default, which sent_for_empty shows to be UNKNOWN; a handler that forgot to
         // copy the field would be caught here.
         r->set_api_source(po::RestApi::UIAPI);
       }),
       .path = "get-orrimantle-global-describe",
       .sent = R"(org_id: "o1" api_source: UIAPI)",
       .sent_for_empty = R"(org_id: "" api_source: UNKNOWN)",
       .answer =
           R"(object_describes { name: "Account" } object_describes { name: "Lead" })",
       .merged_id = nullptr,
       .failed = {.result = false, .merged = false, .response = ""},
       .with_error = {},
       .empty = {.result = true, .merged = false, .response = ""},
       .full = {.result = true,
                .merged = false,
                .response = Bytes<ph::GetOrrimantleGlobalDescribe::Response>(
                    [](auto* r) {
                      // Two describes in the answer's order, so that copying just one or reversing
                      // them would fail.
                      r->add_object_describes()->set_name("Account");
                      r->add_object_describes()->set_name("Lead");
                    })}},

      {.name =
           "SAVE_ORRIMANTLE_REPORT_SUBSCRIPTION: the answer's success decides",
       .handler = ph::SAVE_ORRIMANTLE_REPORT_SUBSCRIPTION,
       .request =
           Bytes<ph::SaveOrrimantleReportSubscription::Request>([](auto* r) {
             // As with the update of a subscription, the result follows the answer's `success`:
             // the empty answer gives false although the call itself went through.
             r->set_subscription_id("sub1");
             r->set_thread_id("abcAA000148");
             r->set_orrimantle_org_id("o1");
             r->set_report_id("rep");
             *r->add_alert_rules() = Text<po::ReportAlertRule>(
                 R"(diff { primary_fieldname: "f" })");
             r->set_primary_column_label("col");
             // DIGEST because an unset type goes out as ALERT; with ALERT here a dropped field
             // might go unnoticed.
             r->set_type(po::OrrimantleReportSubscription::DIGEST);
             r->set_name("n");
             r->set_enabled(true);
             r->set_hide_changes_made_by_self(true);  // not sent
           }),
       .path = "save-orrimantle-report-subscription",
       .sent = R"(subscription_id: "sub1" thread_id: "abcAA000148"
          orrimantle_org_id: "o1" report_id: "rep"
          alert_rules { diff { primary_fieldname: "f" } }
          primary_column_label: "col" type: DIGEST name: "n" enabled: true)",
       .sent_for_empty =
           R"(subscription_id: "" thread_id: "" orrimantle_org_id: ""
          report_id: "" primary_column_label: "" type: ALERT name: ""
          enabled: false)",
       .answer = "success: true",
       .merged_id = nullptr,
       .failed = {.result = false, .merged = false, .response = ""},
       .with_error = {},
       .empty = {.result = false, .merged = false, .response = ""},
       .full = {.result = true,
                .merged = false,
                .response =
                    Bytes<ph::SaveOrrimantleReportSubscription::Response>(
                        [](auto* r) { r->set_success(true); })}},

      TemplateCase("GENERATE_..._TEMPLATE: the object type first",
                   TemplateRequest(true, true, true, true),
                   R"(orrimantle_org_id: "o1" object_type: "Account"
                      creation_reason: SUGGESTED)"),
      TemplateCase("GENERATE_..._TEMPLATE: list view before report",
                   TemplateRequest(false, true, true, true),
                   R"(orrimantle_org_id: "o1" list_view_id: "lv"
                      creation_reason: SUGGESTED)"),
      TemplateCase("GENERATE_..._TEMPLATE: report before shared message",
                   TemplateRequest(false, false, true, true),
                   R"(orrimantle_org_id: "o1" report_id: "rep"
                      creation_reason: SUGGESTED)"),
      TemplateCase("GENERATE_..._TEMPLATE: the shared message last",
                   TemplateRequest(false, false, false, true),
                   R"(orrimantle_org_id: "o1"
                      shared_subscription_message_id: "abcAD000149"
                      creation_reason: SUGGESTED)"),

      {.name = "GET_ORRIMANTLE_ACTION_DESCRIBE: always true",
       .handler = ph::GET_ORRIMANTLE_ACTION_DESCRIBE,
       .request = Bytes<ph::GetOrrimantleActionDescribe::Request>([](auto* r) {
         // The org and the record are always sent; the three fields after them appear in
         // sent_for_empty not at all, being optional.
         r->set_org_id("o1");
         r->set_record_id("r1");
         // The preset type and the custom name are both set and both expected in the request.
         // Unlike the template's selectors, optional fields of a row are copied independently of
         // each other.
         r->set_preset_action_type(po::NEW_TASK_PRESET);
         r->set_custom_action_name("act");
         // Reaches two levels down, so the expected text also checks that the nested content is
         // kept.
         r->mutable_metadata()->mutable_update_record()->add_field_names("f");
       }),
       .path = "get-orrimantle-action-describe",
       .sent =
           R"(org_id: "o1" record_id: "r1" preset_action_type: NEW_TASK_PRESET
          custom_action_name: "act"
          metadata { update_record { field_names: "f" } })",
       .sent_for_empty = R"(org_id: "" record_id: "")",
       .answer = R"(action_describe { api_name: "NewTask" })",
       .merged_id = nullptr,
       .failed = {.result = true, .merged = false, .response = ""},
       .with_error = {},
       .empty = {.result = true,
                 .merged = false,
                 .response = Bytes<ph::GetOrrimantleActionDescribe::Response>(
                     [](auto* r) { r->mutable_action_describe(); })},
       .full = {.result = true,
                .merged = false,
                .response = Bytes<ph::GetOrrimantleActionDescribe::Response>(
                    [](auto* r) {
                      // Compare the outcomes: after a failed call the response is empty, after an
                      // empty answer it holds an empty action_describe. The result is true in
                      // both, so these bytes are the only difference.
                      r->mutable_action_describe()->set_api_name("NewTask");
                    })}},

      {.name = "SUBMIT_ORRIMANTLE_ACTION: always true",
       .handler = ph::SUBMIT_ORRIMANTLE_ACTION,
       .request = Bytes<ph::SubmitOrrimantleAction::Request>([](auto* r) {
         // Of the scalar fields only the org, the action's name and its type are always sent; an
         // empty request leaves out the object type and the context record.
         r->set_org_id("o1");
         r->set_action_name("a");
         r->set_object_type("Task");
         r->set_context_record_id("r1");
         r->add_form_fields()->set_name("Subject");
         // Differs from QUICK_ACTION, which is what an empty request sends.
         r->set_action_type(po::CREATE_RECORD);
       }),
       .path = "submit-orrimantle-action",
       .sent = R"(org_id: "o1" action_name: "a" object_type: "Task"
          context_record_id: "r1" form_fields { name: "Subject" }
          action_type: CREATE_RECORD)",
       .sent_for_empty =
           R"(org_id: "" action_name: "" action_type: QUICK_ACTION)",
       .answer =
           R"(success: true errors { message: "e1" } errors { message: "e2" }
          created_record_id: "r2" success_message: "done")",
       .merged_id = nullptr,
       .failed = {.result = true, .merged = false, .response = ""},
       .with_error = {},
       .empty = {.result = true, .merged = false, .response = ""},
       .full = {.result = true,
                .merged = false,
                .response =
                    Bytes<ph::SubmitOrrimantleAction::Response>([](auto* r) {
                      // Success and errors come in one answer on purpose: the handler copies
                      // whatever is there and does not let `success` suppress the errors, or the
                      // errors change the result.
                      r->set_success(true);
                      r->add_errors()->set_message("e1");
                      r->add_errors()->set_message("e2");
                      r->set_created_record_id("r2");
                      r->set_success_message("done");
                    })}},

      // Of the error only its message is copied.
      {.name = "EDIT_ORRIMANTLE_RECORD_VIEW: applies, or reports the error",
       .handler = ph::EDIT_ORRIMANTLE_RECORD_VIEW,
       .request = Bytes<ph::EditOrrimantleRecordView::Request>([](auto* r) {
         // Both fields of this request are optional, so an empty page request makes an empty
         // server request.
         r->set_record_view_id("v1");
         r->mutable_edits()->set_id("r1");
       }),
       .path = "edit-orrimantle-record-view",
       .sent = R"(record_view_id: "v1" edits { id: "r1" })",
       .sent_for_empty = "",
       .answer = MERGED_THREAD("abcAA000157"),
       .merged_id = "abcAA000157",
       .failed = {.result = true, .merged = false, .response = ""},
       .with_error = {.result = true,
                      .merged = false,
                      .response = Bytes<ph::EditOrrimantleRecordView::Response>(
                          [](auto* r) {
                            // The error is all that the response may hold, and the thread that
                            // comes with the answer must stay out of the store. Without an error
                            // the answer is merged and the response stays empty.
                            r->mutable_error()->set_message("denied");
                          })},
       .empty = {.result = true, .merged = true, .response = ""},
       .full = {.result = true, .merged = true, .response = ""}},

      // `take_ownership` and `control_id` are passed on when present.
      {.name = "REFRESH_RECORD_VIEWS: answer unread",
       .handler = ph::REFRESH_RECORD_VIEWS,
       .request = Bytes<ph::RefreshRecordViews::Request>([](auto* r) {
         // The thread id is the only field sent for an empty request. The same id is in the
         // answer, where it must not lead to a merge.
         r->set_thread_id("abcAA000158");
         r->set_refresh_now(true);
         r->set_record_view_id("v1");
         // An explicit false has to reach the servers as false. A test of the value instead of its
         // presence would drop it, and the expected text would not match.
         r->set_take_ownership(false);
         r->set_control_id("ctl");
       }),
       .path = "refresh-record-views",
       .sent =
           R"(thread_id: "abcAA000158" refresh_now: true record_view_id: "v1"
          take_ownership: false control_id: "ctl")",
       .sent_for_empty = R"(thread_id: "")",
       .answer = MERGED_THREAD("abcAA000158"),
       .merged_id = "abcAA000158",
       .failed = {.result = false, .merged = false, .response = ""},
       .with_error = {.result = true, .merged = false, .response = ""},
       .empty = {.result = true, .merged = false, .response = ""},
       .full = {.result = true, .merged = false, .response = ""}},

      {.name = "GET_KWOB_ACTIONS_FOR_RECORD: always true",
       .handler = ph::GET_KWOB_ACTIONS_FOR_RECORD,
       .request = Bytes<ph::GetKwobActionsForRecord::Request>([](auto* r) {
         // Both ids are always sent. The result is true even for a failed call, with an empty
         // response.
         r->set_org_id("o1");
         r->set_record_id("r1");
       }),
       .path = "get-kwob-actions-for-record",
       .sent = R"(org_id: "o1" record_id: "r1")",
       .sent_for_empty = R"(org_id: "" record_id: "")",
       .answer =
           R"(action_describes { api_name: "a" } action_describes { api_name: "b" })",
       .merged_id = nullptr,
       .failed = {.result = true, .merged = false, .response = ""},
       .with_error = {},
       .empty = {.result = true, .merged = false, .response = ""},
       .full = {.result = true,
                .merged = false,
                .response =
                    Bytes<ph::GetKwobActionsForRecord::Response>([](auto* r) {
                      // Two actions, to check that the list is copied whole and in the answer's
                      // order.
                      r->add_action_describes()->set_api_name("a");
                      r->add_action_describes()->set_api_name("b");
                    })}},
  };
  // The cases' non-null merged_ids all differ, so a thread merged by one case cannot be mistaken
  // for another's. Keep that so when adding a case.
  for (const ServerCallCase& c : cases) RunCase(c);
}

#undef MERGED_THREAD

// --- Parcel-backed reads -----------------------------------------------------

class CrmParcelsTest : public testing::HandlersFixture {
 protected:
  // `data` is the content already serialized, which lets a case pass bytes that are no valid
  // message.
  static Parcel MakeParcel(Parcel_Type type, const std::string& key,
                           const std::string& data) {
    Parcel parcel;
    parcel.set_type(type);
    parcel.set_key(key);
    // The same for every parcel, since neither ReadParcelData nor FetchParcel looks at the
    // version.
    parcel.set_version("1");
    parcel.set_data(data);
    return parcel;
  }

  // Puts a parcel in the store as if it had come from the servers, without passing through a
  // handler or the stubbed call.
  void StoreParcel(const Parcel& parcel) {
    proto::api::SyncerResponse answer;
    *answer.mutable_payloads()->add_parcels() = parcel;
    // A Changes of its own, so that this preparation does not show up in the fixture's changes_,
    // which the test checks after the handler has run.
    Changes changes(Changes::Source::SYNC, &clock_);
    // A fatal gtest assertion needs a function returning void, and it leaves only this helper:
    // after a failure here the calling test goes on.
    ASSERT_TRUE(database_->UpdateFromNetwork(answer, &changes, Source::PARTIAL));
  }

  // The bytes of a describe that holds just a name. The name is how a case recognises which
  // describe was answered.
  static std::string Describe(const std::string& name) {
    po::RecordDescribe describe;
    describe.set_name(name);
    return describe.SerializeAsString();
  }

  // The bytes of message data that holds just an error state, which marks the parcel's origin in
  // the response.
  static std::string Redacted(proto::threads::RedactedOrrimantleMessageData::ErrorState state) {
    proto::threads::RedactedOrrimantleMessageData data;
    data.set_error_state(state);
    return data.SerializeAsString();
  }
};

// Follows one read through its branches: a stored copy, a fetch after a miss, and the ways in
// which each can fail. For a fetch it also checks what was asked for and what the merge left in
// the store.
TEST_F(CrmParcelsTest, RecordDescribeFromTheStoreOrTheServers) {
  constexpr auto kDescribe = Parcel::ORRIMANTLE_RECORD_DESCRIBE;
  // Only the two keys stored here can be served without a call; the other cases' keys must lead to
  // a fetch.
  StoreParcel(MakeParcel(kDescribe, "stored", Describe("Name")));
  StoreParcel(MakeParcel(kDescribe, "stored-bad", "\xff\xff"));

  struct Case {
    const char* name;
    std::string key;
    // The two cases with a stored parcel use 0 as well. Were the servers asked there, the call
    // would fail, so a true result shows that the store alone supplied the describe.
    int answer;  // 0: call fails, 1: no parcel, 2: a parcel
    // Usually the requested key; one case has the servers answer "k2" with a parcel keyed "other".
    // The check of the store afterwards looks under this key.
    std::string answered_key;
    std::string answered_data;
    bool result;
    // Separate from `result`, because a read can fail without a call, as with a bad stored parcel,
    // and also after one.
    bool called;
    std::string field;  // the answered describe's name
    // True even for fetched data that does not parse: the merge comes before the parsing, so the
    // parcel is kept although the handler returns false.
    bool stored_after;  // the answered parcel is in the store afterwards
  } cases[] = {
      {.name = "a stored parcel: no call",
       .key = "stored",
       .answer = 0,
       .answered_key = "",
       .answered_data = "",
       .result = true,
       .called = false,
       .field = "Name",
       .stored_after = false},
      {.name = "stored data that does not parse",
       .key = "stored-bad",
       .answer = 0,
       .answered_key = "",
       .answered_data = "",
       .result = false,
       .called = false,
       .field = "",
       .stored_after = false},
      {.name = "fetched under its own key",
       .key = "k1",
       .answer = 2,
       .answered_key = "k1",
       .answered_data = Describe("Id"),
       .result = true,
       .called = true,
       .field = "Id",
       .stored_after = true},
      {.name = "fetched under another key: answered and stored",
       .key = "k2",
       .answer = 2,
       .answered_key = "other",
       .answered_data = Describe("Other"),
       .result = true,
       .called = true,
       .field = "Other",
       .stored_after = true},
      {.name = "fetched data that does not parse: false after the merge",
       .key = "k3",
       .answer = 2,
       .answered_key = "k3",
       .answered_data = "\xff\xff",
       .result = false,
       .called = true,
       .field = "",
       .stored_after = true},
      {.name = "an answer without parcels",
       .key = "k4",
       .answer = 1,
       .answered_key = "",
       .answered_data = "",
       .result = false,
       .called = true,
       .field = "",
       .stored_after = false},
      {.name = "a failed call",
       .key = "k5",
       .answer = 0,
       .answered_key = "",
       .answered_data = "",
       .result = false,
       .called = true,
       .field = "",
       .stored_after = false},
  };
  // The store lives on from case to case, which is why each fetching case has a key of its own. A
  // key fetched earlier would be found in the store and no call made.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the earlier cases' calls and answers, so that the number of requests below is this
    // case's own.
    api_.Reset();
    // Starts empty for each case; otherwise content reported by one would show up in the check of
    // the next.
    changes_ = Changes(Changes::Source::CLIENT, &clock_);
    proto::api::SyncerResponse answer;
    // With 1 the answer stays empty and is still delivered as a success, which is how FetchParcel
    // meets an answer without parcels.
    if (c.answer == 2) {
      *answer.mutable_payloads()->add_parcels() =
          MakeParcel(kDescribe, c.answered_key, c.answered_data);
    }
    if (c.answer == 0) {
      // An HTTP 500 makes the call itself fail, as opposed to an answer that holds nothing.
      api_.Fail("get-parcels", 500);
    } else {
      api_.Answer("get-parcels", answer);
    }
    // Remembered because the delegate's list is not cleared between cases; only its growth tells
    // about this one.
    const size_t applied = delegate_.calls().applied.size();

    ph::GetOrrimantleRecordDescribe::Request request;
    request.set_parcel_id(c.key);
    ph::GetOrrimantleRecordDescribe::Response response;
    EXPECT_EQ(Call(ph::GET_ORRIMANTLE_RECORD_DESCRIBE, request, &response),
              c.result);
    // After a failed read the content of the response is not specified by the case, so it is
    // compared only on success.
    if (c.result) {
      EXPECT_EQ(response.record_describe().name(), c.field);
    }
    // The fetched parcel goes into the store through the engine's merge, and the handler does not
    // use its Changes argument. Even a case that stores something therefore reports no change
    // here.
    EXPECT_FALSE(changes_.HasContent());

    const auto sent = api_.Requests<proto::api::GetParcelsRequest>("get-parcels");
    // Fatal, because the lines below index the first request and would run past the end if there
    // were none.
    ASSERT_EQ(sent.size(), c.called ? 1u : 0u);
    if (c.called) {
      ASSERT_EQ(sent[0].parcels_size(), 1);
      // Comparing the whole text also proves what is absent: the request has no version and no
      // data, just the type and the requested key.
      EXPECT_EQ(sent[0].parcels(0).ShortDebugString(),
                "type: ORRIMANTLE_RECORD_DESCRIBE key: \"" + c.key + "\"");
    }
    // Something is applied exactly when the answer held a parcel. That includes the parcel with
    // the other key and the one whose data does not parse.
    EXPECT_EQ(delegate_.calls().applied.size() > applied, c.answer == 2);
    Parcel stored;
    // Looks under the key that was answered, not the one asked for. In the case with two keys this
    // shows that the parcel was stored as "other".
    EXPECT_EQ(database_->LoadParcel(kDescribe, c.answered_key, &stored),
              c.stored_after);
  }
}

// The same read path with the other parcel type. What matters here is that the type takes part in
// the lookup and in the request, not the key alone.
TEST_F(CrmParcelsTest, RedactedDataIsAMessageDataParcel) {
  using Data = proto::threads::RedactedOrrimantleMessageData;
  // A describe parcel of the same key is not message data.
  StoreParcel(MakeParcel(Parcel::ORRIMANTLE_RECORD_DESCRIBE, "m1",
                         Describe("Name")));
  // The right type under its own key, so "m2" has to be served from the store without a call.
  StoreParcel(MakeParcel(Parcel::ORRIMANTLE_MESSAGE_DATA, "m2",
                         Redacted(Data::MESSAGE_LOADING_ERROR)));
  // Holds the parcel for "m1" and is set up for both rounds, though only the round for "m1" may
  // use it.
  proto::api::SyncerResponse answer;
  *answer.mutable_payloads()->add_parcels() = MakeParcel(
      Parcel::ORRIMANTLE_MESSAGE_DATA, "m1", Redacted(Data::NONE));

  // The two states differ, so the response shows where it came from: the loading error from the
  // store, NONE from the servers. For "m1" the store has a parcel, but of the wrong type, so one
  // call is expected.
  for (const auto& [key, state, calls] :
       std::vector<std::tuple<std::string, Data::ErrorState, size_t>>{
           {"m2", Data::MESSAGE_LOADING_ERROR, 0}, {"m1", Data::NONE, 1}}) {
    SCOPED_TRACE(key);
    // Clears the requests of the round before; the answer has to be set again afterwards.
    api_.Reset();
    api_.Answer("get-parcels", answer);
    ph::GetRedactedOrrimantleData::Request request;
    request.set_parcel_id(key);
    ph::GetRedactedOrrimantleData::Response response;
    ASSERT_TRUE(Call(ph::GET_REDACTED_ORRIMANTLE_DATA, request, &response));
    // Checked apart from the state, which can be read from an absent message too and would then
    // give a default.
    EXPECT_TRUE(response.has_redacted_data());
    EXPECT_EQ(response.redacted_data().error_state(), state);
    const auto sent =
        api_.Requests<proto::api::GetParcelsRequest>("get-parcels");
    // Must hold before sent[0] is read below.
    ASSERT_EQ(sent.size(), calls);
    if (calls == 1) {
      // A fetch with the describe type would find the wrong kind of parcel, so the type sent is
      // checked as well as the number of calls.
      EXPECT_EQ(sent[0].parcels(0).type(), Parcel::ORRIMANTLE_MESSAGE_DATA);
    }
  }
}

// --- Local edits ---------------------------------------------------------------

class CrmLocalEditsTest : public testing::HandlersFixture {};

// Shows that an update replaces the stored edits, marks just that field dirty and stays local, and
// that an id which is no record's changes nothing.
TEST_F(CrmLocalEditsTest, UpdateOrrimantleRecordReplacesItsEdits) {
  OrrimantleRecord record;
  record.set_id("ozr:o1:Account:001");
  record.set_sequence(1);
  record.mutable_edits()->set_name("old");
  // Here to tell replacing from merging: the new edits set only a name, so a merge would leave
  // "Phone" in the list.
  record.mutable_edits()->add_fields()->set_name("Phone");
  // A second record with the same old edits, so that the case without edits starts from something
  // that has to be cleared.
  OrrimantleRecord other = record;
  other.set_id("ozr:o1:Account:002");
  // Its id is tried as a record id. The thread must come out of the test as it went in.
  Thread thread = MakeThread(ServerId('A', 1), "t");
  Seed({&record, &other, &thread});

  struct Case {
    const char* name;
    std::string id;
    // When false the request's edits are left unset, not set to an empty message.
    bool with_edits;
    bool result;
  } cases[] = {
      {.name = "new edits replace the old",
       .id = record.id(),
       .with_edits = true,
       .result = true},
      {.name = "no edits: present and empty",
       .id = other.id(),
       .with_edits = false,
       .result = true},
      {.name = "a thread id is no record",
       .id = thread.id(),
       .with_edits = true,
       .result = false},
      {.name = "an unknown record",
       .id = "ozr:o1:Account:999",
       .with_edits = true,
       .result = false},
      {.name = "an empty id", .id = "", .with_edits = true, .result = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Changes per case, so that HasContent() speaks of this call alone.
    changes_ = Changes(Changes::Source::CLIENT, &clock_);
    ph::UpdateOrrimantleRecord::Request request;
    request.set_record_syncer_id(c.id);
    if (c.with_edits) request.mutable_edits()->set_name("new");
    // No response is passed, as the handler never touches it.
    EXPECT_EQ(Call(ph::UPDATE_ORRIMANTLE_RECORD, request, nullptr), c.result);
    EXPECT_EQ(changes_.HasContent(), c.result);
    // A refused update has nothing of its own to load; the thread is checked once after the loop.
    if (!c.result) continue;
    OrrimantleRecord stored;
    ASSERT_TRUE(Load(c.id, &stored));
    // Holds for the case without edits too: the handler assigns the request's default edits, which
    // leaves the field set but empty.
    EXPECT_TRUE(stored.has_edits());
    EXPECT_EQ(stored.edits().name(), c.with_edits ? "new" : "");
    // Zero in both cases, which rules out a merge with the old list.
    EXPECT_EQ(stored.edits().fields_size(), 0);
    // The whole list is compared, so the edits field, number 7, must be marked once and nothing
    // else with it.
    EXPECT_EQ(std::vector<int>(stored.dirty().begin(), stored.dirty().end()),
              std::vector<int>{7});
  }
  // The thread was not written as a record.
  Thread stored_thread;
  // Had the thread's bytes been read and written back as a record, this load or the dirty check
  // would be where it shows.
  ASSERT_TRUE(Load(thread.id(), &stored_thread));
  EXPECT_TRUE(stored_thread.dirty().empty());
  // There was no reset between the cases, so this covers all the updates of the test at once.
  EXPECT_TRUE(api_.exchanges().empty());
}

// Shows that a removal takes one subscription at a time, by position, and is kept in the local
// thread without a call to the servers.
TEST_F(CrmLocalEditsTest, DeleteSubscriptionRemovesTheFirstMatchLocally) {
  const std::string kThread = ServerId('A', 1);
  Thread thread = MakeThread(kThread, "t");
  // The repeated id is split by "b", so that the order left behind tells which of the two was
  // removed.
  for (const char* id : {"a", "dup", "b", "dup"}) {
    auto* subscription = thread.add_orrimantle_record_subscriptions();
    subscription->set_subscription_id(id);
    subscription->set_name(std::string("name-") + id);
  }
  // Supplies an existing id of the wrong type, which the handler must refuse although the object
  // is in the store.
  OrrimantleRecord record;
  record.set_id("ozr:o1:Account:001");
  record.set_sequence(1);
  Seed({&thread, &record});

  struct Case {
    const char* name;
    std::string thread_id;
    std::string subscription_id;
    bool result;
    // Describes the stored thread after the case, whatever thread the case asked about. The cases
    // run in order on the same thread, so each list continues from the one before: four entries,
    // then three, then two.
    std::vector<std::string> left;  // subscription ids, in order
    // Expected false until the first real removal and true from then on, since nothing in the test
    // clears the mark. The cases that remove nothing therefore have to come first.
    bool dirty;
  } cases[] = {
      {.name = "an unknown subscription: written unchanged, nothing dirty",
       .thread_id = kThread,
       .subscription_id = "zzz",
       .result = true,
       .left = {"a", "dup", "b", "dup"},
       .dirty = false},
      {.name = "a record id is no thread",
       .thread_id = record.id(),
       .subscription_id = "a",
       .result = false,
       .left = {"a", "dup", "b", "dup"},
       .dirty = false},
      {.name = "an absent thread",
       .thread_id = ServerId('A', 2),
       .subscription_id = "a",
       .result = false,
       .left = {"a", "dup", "b", "dup"},
       .dirty = false},
      {.name = "of two with one id only the first goes",
       .thread_id = kThread,
       .subscription_id = "dup",
       .result = true,
       .left = {"a", "b", "dup"},
       .dirty = true},
      {.name = "the second goes on the next call",
       .thread_id = kThread,
       .subscription_id = "dup",
       .result = true,
       .left = {"a", "b"},
       .dirty = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api_.Reset();
    // Needed for the count of changed threads below, which would otherwise add up over the cases.
    changes_ = Changes(Changes::Source::CLIENT, &clock_);
    ph::DeleteOrrimantleRecordSubscription::Request request;
    request.set_thread_id(c.thread_id);
    request.set_subscription_id(c.subscription_id);
    // Taken as bytes, because a `success` set to false would be invisible in a parsed message read
    // by value but would make these bytes non-empty.
    std::string response;
    EXPECT_EQ(CallBytes(ph::DELETE_ORRIMANTLE_RECORD_SUBSCRIPTION,
                        request.SerializeAsString(), &response),
              c.result);
    EXPECT_EQ(response, "");  // success and error_message are never set
    EXPECT_TRUE(api_.exchanges().empty());
    // One thread for each accepted call, also for the unknown subscription, where the thread is
    // written back unchanged. A refused call reports none.
    ASSERT_EQ(changes_.payload().threads_size(), c.result ? 1 : 0);
    Thread stored;
    // Loads the seeded thread and not c.thread_id, so that the refused cases also check that it
    // was left alone.
    ASSERT_TRUE(Load(kThread, &stored));
    std::vector<std::string> left;
    for (const auto& s : stored.orrimantle_record_subscriptions()) {
      left.push_back(s.subscription_id());
    }
    // Order counts: with "dup" removed from the end instead of the front, the list would be a,
    // dup, b.
    EXPECT_EQ(left, c.left);
    // Shows that writing alone does not make the thread dirty; only an actual removal marks the
    // field.
    EXPECT_EQ(!stored.dirty().empty(), c.dirty);
  }
  OrrimantleRecord stored_record;
  // The record whose id was passed as a thread id must still load as a record and carry no dirty
  // mark.
  ASSERT_TRUE(Load(record.id(), &stored_record));
  EXPECT_TRUE(stored_record.dirty().empty());
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

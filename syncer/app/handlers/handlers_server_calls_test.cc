/*
 * Calls the handlers by their request numbers, with answers set in advance for the server paths,
 * and checks what was sent, what was returned and what reached the store. The handlers built from
 * rows share one table, where each case gives a request and the results expected for four kinds of
 * answer. Two more tests follow the section of a magic paste answer down to the response bytes.
 * The task tests edit a seeded user and read it back from the store. The last tests cover two
 * requests that must finish without any exchange with the servers.
 */
#include <string>
#include <vector>

#include "api.pb.h"
#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "section.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/testing/server_call_cases.h"
#include "syncer/core/store/checksum.h"
#include "teams_common.pb.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

namespace ph = proto::handlers;
using testing::Bytes;
using testing::ServerCallCase;
using testing::Text;

// Adds nothing to the fixture, which supplies the store, the server answers in api_, the recorded
// changes_ and the call helpers used below.
class ServerCallHandlersTest : public testing::ServerCallFixture {};

// Answers that a merge shows: a thread the store did not hold.
#define MERGED_THREAD(id) "payloads { threads { id: \"" id "\" sequence: 1 } }"

// What an apply row gives: merged only for a successful answer without
// `error`.
#define APPLIED                                                     \
  .failed = {.result = false, .merged = false, .response = ""},     \
  .with_error = {.result = false, .merged = false, .response = ""}, \
  .empty = {.result = true, .merged = true, .response = ""},        \
  .full = {.result = true, .merged = true, .response = ""}

// Covers the fourteen handlers built from rows; UPDATE_WORKGROUP_CHAT_THREAD appears twice because
// its builder drops false flags and empty ids.
TEST_F(ServerCallHandlersTest, EachHandlerSendsItsRequestAndUsesItsAnswer) {
  // The debug root's stored object.
  Thread debug_root = MakeThread("abcAA000160", "root");
  // Has to come before the cases run: DEBUG_ROOT expects this thread, with sequence 1, in the
  // request it sends.
  Seed({&debug_root});

  // `sent` is the request expected for the filled-in input and `sent_for_empty` the one for an
  // empty input, which shows the fields that go out regardless. `failed`, `with_error`, `empty`
  // and `full` are the expected results for a failed call, an answer with `error`, an empty answer
  // and the one in `answer`. `merged_id` names the object whose presence in the store would show a
  // merge.
  const ServerCallCase cases[] = {
      {.name = "UPDATE_SPREADSHEET_LINK: copies on success, always true",
       .handler = ph::UPDATE_SPREADSHEET_LINK,
       .request = Bytes<ph::UpdateSpreadsheetLink::Request>([](auto* r) {
         r->set_section_id("s1");
         r->set_thread_id("abcAA000120");
         // The metadata is the one field here that is sent only if present: the empty request
         // below leaves it out but carries the other five with their default values.
         r->mutable_spreadsheet_link_metadata()->set_source_table_id("tbl");
         r->set_unlink(true);
         r->set_check_for_updates(true);
         r->set_section_sequence(7);
       }),
       .path = "update-spreadsheet-link",
       .sent = R"(section_id: "s1" thread_id: "abcAA000120"
          spreadsheet_link_metadata { source_table_id: "tbl" } unlink: true
          check_for_updates: true section_sequence: 7)",
       .sent_for_empty =
           R"(section_id: "" thread_id: "" unlink: false check_for_updates: false
          section_sequence: 0)",
       .answer = "updates_available: true",
       .merged_id = nullptr,
       .failed = {.result = true, .merged = false, .response = ""},
       .with_error = {},
       .empty = {.result = true, .merged = false, .response = ""},
       .full = {.result = true,
                .merged = false,
                .response = Bytes<ph::UpdateSpreadsheetLink::Response>(
                    [](auto* r) { r->set_updates_available(true); })}},

      {.name = "CONVERT_FOLDER_TO_WORKGROUP: applies",
       .handler = ph::CONVERT_FOLDER_TO_WORKGROUP,
       .request = Bytes<ph::ConvertFolderToWorkgroup::Request>(
           [](auto* r) { r->set_folder_id("abcAO000121"); }),
       .path = "convert-folder-to-workgroup",
       .sent = R"(folder_id: "abcAO000121")",
       .sent_for_empty = R"(folder_id: "")",
       .answer = MERGED_THREAD("abcAA000121"),
       .merged_id = "abcAA000121",
       APPLIED},

      {.name = "UPDATE_INSIGHTS_DATA: answer unread, the call decides",
       .handler = ph::UPDATE_INSIGHTS_DATA,
       .request = Bytes<ph::UpdateInsightsData::Request>([](auto* r) {
         r->set_thread_id("abcAA000125");
         // Two ids show that each is sent, in order. An empty list leaves no trace in
         // sent_for_empty, while the two strings do.
         r->add_read_slide_ids("c1");
         r->add_read_slide_ids("c2");
         r->set_secret_path("sp");
       }),
       .path = "update-thread-insights",
       .sent =
           R"(thread_id: "abcAA000125" secret_path: "sp" read_slide_ids: "c1"
          read_slide_ids: "c2")",
       .sent_for_empty = R"(thread_id: "" secret_path: "")",
       .answer = "unused: true",
       .merged_id = nullptr,
       .failed = {.result = false, .merged = false, .response = ""},
       .with_error = {.result = true, .merged = false, .response = ""},
       .empty = {.result = true, .merged = false, .response = ""},
       .full = {.result = true, .merged = false, .response = ""}},

      {.name = "GET_INSIGHTS_DATA: copies whatever the call returned",
       .handler = ph::GET_INSIGHTS_DATA,
       .request = Bytes<ph::GetInsightsData::Request>(
           [](auto* r) { r->set_thread_id("abcAA000126"); }),
       .path = "get-thread-insights",
       .sent = R"(thread_id: "abcAA000126")",
       .sent_for_empty = R"(thread_id: "")",
       .answer =
           R"(readers { user_id: "abcAE000001" seen_slide_section_ids: "c1"
                    seen_slide_section_ids: "c2" }
          readers { seen_slide_section_ids: "c3" })",
       .merged_id = nullptr,
       .failed = {.result = false, .merged = false, .response = ""},
       .with_error = {.result = true,
                      .merged = false,
                      .response =
                          Bytes<ph::GetInsightsData::Response>([](auto* r) {
                            // The same readers as in `full` are expected although this answer
                            // carries `error`: the row copies without looking at it.
                            auto* first = r->add_readers();
                            first->set_user_id("abcAE000001");
                            first->add_seen_slide_section_ids("c1");
                            first->add_seen_slide_section_ids("c2");
                            auto* second = r->add_readers();
                            // The second reader in the answer has no user id. The response must
                            // hold an empty one that is present, so it has to be set here for the
                            // bytes to match.
                            second->set_user_id("");
                            second->add_seen_slide_section_ids("c3");
                          })},
       .empty = {.result = true, .merged = false, .response = ""},
       .full = {.result = true,
                .merged = false,
                .response = Bytes<ph::GetInsightsData::Response>([](auto* r) {
                  // Has to stay equal to the readers under with_error, since both come from the
                  // same `answer` text.
                  auto* first = r->add_readers();
                  first->set_user_id("abcAE000001");
                  first->add_seen_slide_section_ids("c1");
                  first->add_seen_slide_section_ids("c2");
                  auto* second = r->add_readers();
                  second->set_user_id("");
                  second->add_seen_slide_section_ids("c3");
                })}},

      {.name = "UPDATE_WORKGROUP_CHAT_THREAD: every flag set",
       .handler = ph::UPDATE_WORKGROUP_CHAT_THREAD,
       .request = Bytes<ph::UpdateWorkgroupChatThread::Request>([](auto* r) {
         r->set_workgroup_id("abcAR000129");
         // Set to true because false would not be sent at all; the next case covers that side.
         r->set_create_new_thread(true);
         r->set_existing_thread_id("abcAA000001");
         r->set_unlink_existing_thread(true);
       }),
       .path = "update-workgroup-chat-thread",
       .sent = R"(workgroup_id: "abcAR000129" create_new_thread: true
          existing_thread_id: "abcAA000001" unlink_existing_thread: true)",
       .sent_for_empty = R"(workgroup_id: "")",
       .answer = MERGED_THREAD("abcAA000129"),
       .merged_id = "abcAA000129",
       APPLIED},

      {.name =
           "UPDATE_WORKGROUP_CHAT_THREAD: false flags and an empty id are absent",
       .handler = ph::UPDATE_WORKGROUP_CHAT_THREAD,
       .request = Bytes<ph::UpdateWorkgroupChatThread::Request>([](auto* r) {
         r->set_workgroup_id("abcAR000130");
         // These three fields are present in the request but hold false or empty. What is sent
         // must equal a request that has the workgroup id alone, which shows that the builder goes
         // by value and not by presence.
         r->set_create_new_thread(false);
         r->set_existing_thread_id("");
         r->set_unlink_existing_thread(false);
       }),
       .path = "update-workgroup-chat-thread",
       .sent = R"(workgroup_id: "abcAR000130")",
       .sent_for_empty = R"(workgroup_id: "")",
       .answer = MERGED_THREAD("abcAA000130"),
       .merged_id = "abcAA000130",
       APPLIED},

      {.name = "CAN_SHARE: copies whatever the call returned",
       .handler = ph::CAN_SHARE,
       .request = Bytes<ph::CanShare::Request>([](auto* r) {
         r->set_company_id("abcAc000134");
         r->add_user_ids("abcAE000001");
         // A second user id shows that the list is sent whole; the email travels in a list of its
         // own.
         r->add_user_ids("abcAE000002");
         r->add_user_emails("a@example.com");
         r->set_object_id("abcAA000134");
       }),
       .path = "can-externally-share",
       .sent = R"(company_id: "abcAc000134" user_ids: "abcAE000001"
          user_ids: "abcAE000002" user_emails: "a@example.com"
          object_id: "abcAA000134")",
       .sent_for_empty = R"(company_id: "" object_id: "")",
       .answer =
           R"(allowed_user_ids: "abcAE000001" disallowed_user_ids: "abcAE000002")",
       .merged_id = nullptr,
       .failed = {.result = false, .merged = false, .response = ""},
       .with_error = {},
       .empty = {.result = true, .merged = false, .response = ""},
       .full = {.result = true,
                .merged = false,
                .response = Bytes<ph::CanShare::Response>([](auto* r) {
                  // The two lists hold different ids, so a copy into the wrong list would show.
                  // The result is true although one user is disallowed.
                  r->add_allowed_user_ids("abcAE000001");
                  r->add_disallowed_user_ids("abcAE000002");
                })}},

      {.name = "LOAD_WORKGROUP_DATA: applies",
       .handler = ph::LOAD_WORKGROUP_DATA,
       .request = Bytes<ph::LoadWorkgroupData::Request>([](auto* r) {
         r->set_workgroup_id("abcAR000136");
         // Any value other than 0 would do: 0 is what the empty request sends, so a lost field
         // could not be told apart from it.
         r->set_min_updated_usec(99);
       }),
       .path = "load-workgroup-data",
       .sent = R"(workgroup_id: "abcAR000136" min_updated_usec: 99)",
       .sent_for_empty = R"(workgroup_id: "" min_updated_usec: 0)",
       .answer = MERGED_THREAD("abcAA000136"),
       .merged_id = "abcAA000136",
       APPLIED},

      // An answer with `error` leaves the store untouched.
      {.name = "LOAD_USER_DATA: applies",
       .handler = ph::LOAD_USER_DATA,
       .request = Bytes<ph::LoadUserData::Request>(
           [](auto* r) { r->set_user_id("abcAE000137"); }),
       .path = "load-user-data",
       .sent = R"(user_id: "abcAE000137")",
       .sent_for_empty = R"(user_id: "")",
       .answer = MERGED_THREAD("abcAA000137"),
       .merged_id = "abcAA000137",
       APPLIED},

      {.name = "PERFORM_ZOOM_ACTION: success and needs_auth always reported",
       .handler = ph::PERFORM_ZOOM_ACTION,
       .request = Bytes<ph::PerformZoomAction::Request>([](auto* r) {
         r->set_thread_id("abcAA000142");
         // Not the default action: the empty request goes out as START_MEETING, so losing this
         // field would change what is sent.
         r->set_action_type(proto::teams::Zoom::CHECK_THREAD);
       }),
       .path = "perform-zoom-action",
       .sent = R"(thread_id: "abcAA000142" action_type: CHECK_THREAD)",
       .sent_for_empty = R"(thread_id: "" action_type: START_MEETING)",
       .answer = R"(success: true needs_auth: true
          start_meeting_response { meeting_id: "m1" })",
       .merged_id = nullptr,
       .failed = {.result = false, .merged = false, .response = ""},
       .with_error = {},
       .empty = {.result = true,
                 .merged = false,
                 .response =
                     Bytes<ph::PerformZoomAction::Response>([](auto* r) {
                       // Both flags are set to false on purpose. The answer is empty, yet the
                       // response must carry them explicitly, so the expected bytes are not empty
                       // as in most other cases.
                       r->set_success(false);
                       r->set_needs_auth(false);
                     })},
       .full = {.result = true,
                .merged = false,
                .response = Bytes<ph::PerformZoomAction::Response>([](auto* r) {
                  r->set_success(true);
                  // The meeting response is copied only when the answer has one, which is why the
                  // expectation for the empty answer lacks it.
                  r->mutable_start_meeting_response()->set_meeting_id("m1");
                  r->set_needs_auth(true);
                })}},

      {.name = "GET_EXISTING_CHAT_THREAD_FOR_RECIPIENTS: copies on success",
       .handler = ph::GET_EXISTING_CHAT_THREAD_FOR_RECIPIENTS,
       .request =
           Bytes<ph::GetExistingChatThreadForRecipients::Request>([](auto* r) {
             // Both fields are lists, so an empty request sends nothing at all and sent_for_empty
             // is an empty text.
             r->add_user_ids("abcAE000001");
             r->add_contact_emails("a@example.com");
           }),
       .path = "get-existing-chat-thread-for-recipients",
       .sent = R"(user_ids: "abcAE000001" contact_emails: "a@example.com")",
       .sent_for_empty = "",
       .answer = R"(thread_id: "abcAA000146")",
       .merged_id = nullptr,
       .failed = {.result = false, .merged = false, .response = ""},
       .with_error = {},
       .empty = {.result = true, .merged = false, .response = ""},
       .full = {.result = true,
                .merged = false,
                .response =
                    Bytes<ph::GetExistingChatThreadForRecipients::Response>(
                        [](auto* r) { r->set_thread_id("abcAA000146"); })}},

      // True also when the server is unreachable.
      {.name = "UPDATE_MAGIC_PASTE: copies on success, always true",
       .handler = ph::UPDATE_MAGIC_PASTE,
       .request = Bytes<ph::UpdateMagicPaste::Request>([](auto* r) {
         r->set_thread_id("abcAA000152");
         r->set_section_id("s1");
         // An explicit false has to reach the servers, as `sent` shows. The chat thread flags
         // above behave the other way and drop it.
         r->set_update_automatic(false);
         r->set_update_indication(true);
       }),
       .path = "update-magic-paste",
       .sent =
           R"(thread_id: "abcAA000152" section_id: "s1" update_automatic: false
          update_indication: true)",
       .sent_for_empty = R"(thread_id: "" section_id: "")",
       .answer = R"(section { id: "s1" }
          indication_data { doc_title: "Doc" external_link: "https://x.test" }
          indication_data { })",
       .merged_id = nullptr,
       .failed = {.result = true, .merged = false, .response = ""},
       .with_error = {},
       .empty = {.result = true,
                 .merged = false,
                 .response = Bytes<ph::UpdateMagicPaste::Response>(
                     [](auto* r) { r->mutable_section(); })},
       .full = {.result = true,
                .merged = false,
                .response = Bytes<ph::UpdateMagicPaste::Response>([](auto* r) {
                  // The section is copied whole. Compare the neighbouring results: a failed call
                  // gives an empty response, while an empty answer gives a section that is present
                  // and empty, because the copier runs only after a success.
                  r->mutable_section()->set_id("s1");
                  auto* first = r->add_indication_data();
                  first->set_doc_title("Doc");
                  first->set_external_link("https://x.test");
                  // Stands for the empty indication_data in the answer. It must not be skipped,
                  // and both of its strings come back present and empty.
                  auto* second = r->add_indication_data();
                  second->set_doc_title("");
                  second->set_external_link("");
                })}},

      // Without a root id the call is made all the same, with no root.
      {.name = "DEBUG_ROOT: the stored root, answer unread",
       .handler = ph::DEBUG_ROOT,
       .request = Bytes<ph::DebugRoot::Request>(
           [](auto* r) { r->set_root_id("abcAA000160"); }),
       .path = "debug-root",
       .sent = R"(roots { root_id: "abcAA000160"
                  elements { id: "abcAA000160" id_type: THREAD sequence: 1 } })",
       .sent_for_empty = "",
       .answer = MERGED_THREAD("abcAA000161"),
       .merged_id = "abcAA000161",
       .failed = {.result = false, .merged = false, .response = ""},
       .with_error = {.result = true, .merged = false, .response = ""},
       .empty = {.result = true, .merged = false, .response = ""},
       .full = {.result = true, .merged = false, .response = ""}},

      {.name = "CHECK_THREAD_MEMBER_LIMIT: copies the alert if any",
       .handler = ph::CHECK_THREAD_MEMBER_LIMIT,
       .request = Bytes<ph::CheckThreadMemberLimit::Request>(
           [](auto* r) { r->set_thread_id("abcAA000164"); }),
       .path = "check-thread-member-limit",
       .sent = R"(thread_id: "abcAA000164")",
       .sent_for_empty = R"(thread_id: "")",
       .answer = "alert_user_error { error: HIT_MEMBER_CAP }",
       .merged_id = nullptr,
       .failed = {.result = false, .merged = false, .response = ""},
       .with_error = {},
       .empty = {.result = true, .merged = false, .response = ""},
       .full = {.result = true,
                .merged = false,
                .response =
                    Bytes<ph::CheckThreadMemberLimit::Response>([](auto* r) {
                      // The alert is a nested message copied as a unit. With an empty answer it
                      // stays absent and the result is still true.
                      r->mutable_alert_user_error()->set_error(
                          proto::users::AlertUserError::HIT_MEMBER_CAP);
                    })}},

      {.name = "CHECK_FOLDER_MEMBER_LIMIT: copies the alert if any",
       .handler = ph::CHECK_FOLDER_MEMBER_LIMIT,
       .request = Bytes<ph::CheckFolderMemberLimit::Request>(
           [](auto* r) { r->set_folder_id("abcAO000165"); }),
       .path = "check-folder-member-limit",
       .sent = R"(folder_id: "abcAO000165")",
       .sent_for_empty = R"(folder_id: "")",
       .answer = "alert_user_error { error: HIT_MEMBER_CAP }",
       .merged_id = nullptr,
       .failed = {.result = false, .merged = false, .response = ""},
       .with_error = {},
       .empty = {.result = true, .merged = false, .response = ""},
       .full = {.result = true,
                .merged = false,
                .response =
                    Bytes<ph::CheckFolderMemberLimit::Response>([](auto* r) {
                      // The same alert as in the thread case; the two cases differ in handler,
                      // path and the id field they send.
                      r->mutable_alert_user_error()->set_error(
                          proto::users::AlertUserError::HIT_MEMBER_CAP);
                    })}},
  };
  // The merged ids differ from case to case, so a thread merged by one case cannot pass for the
  // merge of another.
  for (const ServerCallCase& c : cases) RunCase(c);
}

#undef APPLIED
#undef MERGED_THREAD

// A server section whose layout lacks its required section id still
// reaches the page: the answer is encoded without that check.
TEST_F(ServerCallHandlersTest, MagicPasteSectionWithoutRequiredFieldIsAnswered) {
  // Built as a message and not as text, so that the nested layout section can be left without its
  // id.
  proto::api::UpdateMagicPasteResponse answer;
  answer.mutable_section()->set_id("s1");
  answer.mutable_section()
      ->mutable_content()
      ->mutable_layout_grid()
      ->add_layers()
      ->add_sections();
  // Guards the premise: if the answer were complete, the rest of the test would pass without
  // showing anything about missing fields.
  ASSERT_FALSE(answer.IsInitialized());
  api_.Answer("update-magic-paste", answer);
  std::string bytes;
  // The request can be empty because only the answer matters here. The raw bytes are taken so that
  // the test can choose how to parse them.
  ASSERT_TRUE(CallBytes(ph::UPDATE_MAGIC_PASTE,
                        ph::UpdateMagicPaste::Request().SerializeAsString(),
                        &bytes));
  ph::UpdateMagicPaste::Response response;
  // The full parse would fail on the missing required field, so the partial one is needed to look
  // inside.
  ASSERT_TRUE(response.ParsePartialFromString(bytes));
  EXPECT_EQ(response.section().id(), "s1");
  // The incomplete layout section itself must arrive, not just the section around it.
  EXPECT_EQ(response.section().content().layout_grid().layers(0).sections_size(),
            1);
}

// A read mark in what the servers answer, at the top of the section or
// deeper in it, never reaches the page; the rest of the answer does.
TEST_F(ServerCallHandlersTest, MagicPasteAnswerCarriesNoReadMark) {
  // The largest field number that protobuf allows, 536870911. The mark is added below as an
  // unknown field under this number.
  constexpr int kMark = (1 << 29) - 1;
  // The tag that precedes the mark on the wire: field number times 8 plus 2, the wire type for
  // length-delimited data. That is 536870911 * 8 + 2 = 4294967290, or 0xFFFFFFFA, and as a varint,
  // seven bits at a time from the low end, FA FF FF FF 0F.
  const std::string kMarkTag("\xFA\xFF\xFF\xFF\x0F", 5);
  proto::api::UpdateMagicPasteResponse answer;
  Section* section = answer.mutable_section();
  section->set_id("s1");
  section->mutable_unknown_fields()->AddLengthDelimited(kMark, "mark");
  // A second unknown field that is not a mark. It must survive, which rules out a handler that
  // simply drops all unknown fields.
  section->mutable_unknown_fields()->AddVarint(7777, 1);
  auto* inner = section->mutable_content()
                    ->mutable_layout_grid()
                    ->add_layers()
                    ->add_sections();
  // The id lets the nested section be recognised in the response once its mark is gone.
  inner->set_section_id("s2");
  // The same mark two levels below the content, so that clearing the top of the section alone
  // would not be enough.
  inner->mutable_unknown_fields()->AddLengthDelimited(kMark, "mark");
  api_.Answer("update-magic-paste", answer);
  std::string bytes;
  ASSERT_TRUE(CallBytes(ph::UPDATE_MAGIC_PASTE,
                        ph::UpdateMagicPaste::Request().SerializeAsString(),
                        &bytes));
  // Searches the encoded bytes and not the parsed message, so a mark at any depth would be found.
  EXPECT_EQ(bytes.find(kMarkTag), std::string::npos);
  ph::UpdateMagicPaste::Response response;
  ASSERT_TRUE(response.ParsePartialFromString(bytes));
  EXPECT_EQ(response.section().id(), "s1");
  // Two unknown fields were added to this section; the one left is field 7777.
  EXPECT_EQ(response.section().unknown_fields().field_count(), 1);
  EXPECT_EQ(
      response.section().content().layout_grid().layers(0).sections(0)
          .section_id(),
      "s2");
}

// --- UPDATE_TASKS ------------------------------------------------------------

class UpdateTasksTest : public testing::HandlersFixture {
 protected:
  // Builds one change from small numbers: a negative value leaves the flag absent, 0 sets false
  // and 1 sets true. Change("t1", 0, -1) thus carries pinned false and no hidden flag.
  static ph::UpdateTasks::Request::TaskChange Change(const std::string& id,
                                                     int pinned, int hidden) {
    ph::UpdateTasks::Request::TaskChange change;
    change.set_task_id(id);
    if (pinned >= 0) change.set_pinned(pinned);
    if (hidden >= 0) change.set_hidden(hidden);
    return change;
  }

  // The user's task changes as "id:pinned:hidden", '-' for absent flags.
  std::vector<std::string> StoredTasks() {
    User user;
    // EXPECT and not ASSERT, because gtest's fatal checks can be used only in functions that
    // return void. If the load fails, the list comes from an empty user.
    EXPECT_TRUE(Load(kUserId, &user));
    std::vector<std::string> out;
    for (const User::TaskChange& t : user.task_changes()) {
      // Keeps absent apart from false: a task with pinned true and no hidden flag reads "n1:1:-",
      // while hidden false would read "n1:1:0".
      out.push_back(t.task_id() + ":" +
                    (t.has_pinned() ? std::to_string(t.pinned()) : "-") + ":" +
                    (t.has_hidden() ? std::to_string(t.hidden()) : "-"));
    }
    return out;
  }
};

// No user is seeded, so the handler stops at its first read. The request holds a change, which
// shows that it is not turned into a new user.
TEST_F(UpdateTasksTest, AbsentUserAnswersFalse) {
  ph::UpdateTasks::Request request;
  *request.add_task_changes() = Change("t1", 1, -1);
  EXPECT_FALSE(Call(ph::UPDATE_TASKS, request, nullptr));
  EXPECT_FALSE(changes_.HasContent());
}

// The cases run in order against one stored user, and each expected list starts from what the case
// before it left. Moving or removing a case changes the lists of those after it.
TEST_F(UpdateTasksTest, ChangesEditIndexedEntriesAndAppendNewOnes) {
  User user = MakeUser(kUserId, "me");
  // Leaves hidden absent, so a seeded entry reads as "t1:0:-" until a case sets the flag.
  auto add = [&](const std::string& id, bool pinned) {
    User::TaskChange* t = user.add_task_changes();
    t->set_task_id(id);
    t->set_pinned(pinned);
  };
  add("t1", false);
  add("dup", false);
  add("dup", false);  // of two entries with one id the last is edited
  Seed({&user});

  // Follow "dup": two entries are seeded, the second case hides the last of them, and from then on
  // the lists show "dup:0:-" followed by "dup:0:1".
  struct Case {
    const char* name;
    std::vector<ph::UpdateTasks::Request::TaskChange> changes;
    std::vector<std::string> stored;
  } cases[] = {
      {"two changes of one existing task: the later's present flags win",
       {Change("t1", 1, 1), Change("t1", 0, -1)},
       {"t1:0:1", "dup:0:-", "dup:0:-"}},
      {"the last of duplicated entries is edited",
       {Change("dup", -1, 1)},
       {"t1:0:1", "dup:0:-", "dup:0:1"}},
      {"two changes of one new task append two entries",
       {Change("n1", 1, -1), Change("n1", -1, 1)},
       {"t1:0:1", "dup:0:-", "dup:0:1", "n1:1:-", "n1:-:1"}},
      {"no changes: still marked and written",
       {},
       {"t1:0:1", "dup:0:-", "dup:0:1", "n1:1:-", "n1:-:1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case with an empty record of changes, so that the count of one user below
    // belongs to this case alone.
    changes_ = Changes(Changes::Source::CLIENT, &clock_);
    ph::UpdateTasks::Request request;
    for (const auto& change : c.changes) *request.add_task_changes() = change;
    ph::UpdateTasks::Response response;
    ASSERT_TRUE(Call(ph::UPDATE_TASKS, request, &response));
    EXPECT_EQ(StoredTasks(), c.stored);
    User stored;
    ASSERT_TRUE(Load(kUserId, &stored));
    // 89 must be the number of the task_changes field, the one the handler marks dirty. It is
    // expected once after every case, so repeated marks do not pile up, and it is there after the
    // case without changes too.
    EXPECT_EQ(std::vector<int>(stored.dirty().begin(), stored.dirty().end()),
              std::vector<int>{89});
    // The edited user must also be reported in the changes, exactly once, even when the request
    // held nothing to change.
    ASSERT_EQ(changes_.payload().users_size(), 1);
    EXPECT_EQ(changes_.payload().users(0).id(), kUserId);
  }
  // Checked after all four cases: the edit is local and calls no server.
  EXPECT_TRUE(api_.exchanges().empty());
}

// --- Steps the dispatcher runs inline -----------------------------------------

TEST_F(ServerCallHandlersTest, ClearReceiptClearsOnlyANamedRoot) {
  // Two roots, so that clearing one can be seen to leave the other alone. The first is the
  // "abcAA000001" that the last case names.
  const std::string kRoots[] = {ServerId('A', 1), ServerId('A', 2)};
  proto::api::SyncerResponse markers;
  for (const std::string& root : kRoots) {
    proto::api::RootData* data = markers.add_group_marker_updates();
    data->set_root_id(root);
    // The receipt is what the request is meant to clear; both roots get one.
    data->mutable_receipt()->set_version(3);
  }
  Changes seeded(Changes::Source::SYNC, &clock_);
  // Stores the receipts as an update from the network, with a separate Changes object so that
  // changes_ is not touched by the setup.
  ASSERT_TRUE(database_->UpdateFromNetwork(markers, &seeded, Source::PARTIAL));
  // Reads a receipt back through the debug root request, which carries it if the store has one.
  // Reading roots(0) relies on the database filling in a root even after its receipt is cleared.
  auto has_receipt = [&](const std::string& root) {
    proto::api::DebugRootRequest request;
    database_->GetDebugRootRequest(root, &request);
    return request.roots(0).has_receipt();
  };
  // Without this check, a setup that stored nothing would make the last case pass for the wrong
  // reason.
  ASSERT_TRUE(has_receipt(kRoots[0]));

  // The case that clears has to come last: nothing puts the receipt back, and the two before it
  // expect the first root to have one still.
  struct Case {
    const char* name;
    const char* root_id;  // null: absent
    bool first_kept;
  } cases[] = {
      {"without root id nothing is cleared", nullptr, true},
      {"an unknown root", "abcAA999999", true},
      {"the named root", "abcAA000001", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ph::ClearReceipt::Request request;
    // A null keeps the field absent, which is a different request from one with an empty id.
    if (c.root_id != nullptr) request.set_root_id(c.root_id);
    std::string response;
    // All three cases answer true with an empty response, so the caller cannot tell from it
    // whether a receipt was cleared.
    EXPECT_TRUE(CallBytes(ph::CLEAR_RECEIPT, request.SerializeAsString(),
                          &response));
    EXPECT_EQ(response, "");
    EXPECT_EQ(has_receipt(kRoots[0]), c.first_kept);
    // The second root is not named by any case and must keep its receipt throughout.
    EXPECT_TRUE(has_receipt(kRoots[1]));
  }
  EXPECT_TRUE(api_.exchanges().empty());
}

// The request is accepted and answered with true, but has no effect. The checks cover the places
// where one could show: the response, the recorded changes, the server exchanges and the stored
// thread.
TEST_F(ServerCallHandlersTest, UpdateObjectTagChangesNothing) {
  Thread thread = MakeThread(ServerId('A', 1), "t");
  // The thread must exist, or the missing effect could be put down to an unknown object id.
  Seed({&thread});
  ph::UpdateObjectTag::Request request;
  request.set_object_id(thread.id());
  request.set_key("k");
  request.set_value("v");
  std::string response;
  EXPECT_TRUE(CallBytes(ph::UPDATE_OBJECT_TAG, request.SerializeAsString(),
                        &response));
  EXPECT_EQ(response, "");
  EXPECT_FALSE(changes_.HasContent());
  EXPECT_TRUE(api_.exchanges().empty());
  Thread stored;
  ASSERT_TRUE(Load(thread.id(), &stored));
  // An edit meant for a later upload would leave a field number here, as UPDATE_TASKS does on the
  // user.
  EXPECT_TRUE(stored.dirty().empty());
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
